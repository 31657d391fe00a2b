// La réponse d'un gestionnaire de route, du serveur local comme du serveur de pairs : ce qu'il
// répond, jamais comment cela part. Une page (HTML), un JSON, des octets d'un type donné (un
// fichier, une image) ou un flux qui s'écrit morceau par morceau ; seul le serveur la change en
// octets (en-têtes communs, politique de la page ou des fichiers, signature d'un pair, journal) :
// le gestionnaire ne donne que les en-têtes qui sont les siens (un nom de fichier, une plage, un
// cache plus long).
// Un échec ne se rend pas : il se lève, en Refus qui porte son statut et sa phrase.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>

#include "tessilombe/http.hpp"

namespace tessilombe {

inline constexpr std::string_view TYPE_JSON = "application/json; charset=utf-8";
inline constexpr std::string_view TYPE_HTML = "text/html; charset=utf-8";

// Là où s'écrit le corps d'une réponse en flux, une fois la ligne d'état et les en-têtes partis.
class Sortie {
  public:
    virtual ~Sortie() = default;
    // Une écriture vers un client parti lève http::ConnexionPerdue.
    virtual void ecrire(std::string_view octets) = 0;
    // Vrai quand le client a fermé sa connexion : une écriture réussie ne dit pas qu'il l'a lue.
    virtual bool client_parti() = 0;
};

class Reponse {
  public:
    using Ecrivain = std::function<void(Sortie&)>;
    enum class Genre { Json, Octets, Flux };

    // Une réponse 200 en JSON : `return resultat;` suffit à une route qui répond son objet.
    Reponse(nlohmann::ordered_json corps);  // NOLINT(google-explicit-constructor)

    static Reponse json(int statut, nlohmann::ordered_json corps, http::Entetes entetes = {});
    // Une page entière ou une courte page HTML ; ses scripts sont ceux que le programme y a
    // déclarés en la bâtissant.
    static Reponse page(std::string html, int statut = 200, http::Entetes entetes = {});
    // Un corps d'un autre type, tel quel (un fichier, une image, un texte).
    static Reponse octets(int statut, std::string corps, std::string_view type,
                          http::Entetes entetes = {});
    // La ligne d'état et les en-têtes, puis `ecrivain` qui écrit le corps de type `type` : une
    // suite d'évènements, un fichier lu par morceaux. Le gestionnaire donne sa Content-Length
    // quand il la connaît ; sans type, la réponse n'a pas de contenu. Ce qui en sort après
    // l'en-tête coupe la connexion.
    static Reponse flux(int statut, std::string_view type, http::Entetes entetes,
                        Ecrivain ecrivain);
    // Un renvoi vers `adresse`, sans corps.
    static Reponse redirection(std::string adresse, int statut = 303);

    Genre genre() const { return genre_; }
    int statut() const { return statut_; }
    // Le JSON d'une réponse Json.
    const nlohmann::ordered_json& valeur() const { return valeur_; }
    // Le corps d'une réponse Octets (vide pour une autre) ; le type de toute réponse.
    const std::string& corps() const { return corps_; }
    const std::string& type() const { return type_; }
    const http::Entetes& entetes() const { return entetes_; }
    const Ecrivain& ecrivain() const { return ecrivain_; }

  private:
    Reponse(Genre genre, int statut) : genre_(genre), statut_(statut) {}

    Genre genre_ = Genre::Json;
    int statut_ = 200;
    nlohmann::ordered_json valeur_;
    std::string corps_;
    std::string type_;
    http::Entetes entetes_;
    Ecrivain ecrivain_;
};

}  // namespace tessilombe
