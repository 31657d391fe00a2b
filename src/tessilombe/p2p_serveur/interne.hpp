// Ce que se partagent le cœur du serveur de pairs et ses routes : la requête vue par une route,
// la ligne de la table des routes, et la lecture de la cible (chemin et formulaire).
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessilombe/http.hpp"
#include "tessilombe/http/cible.hpp"
#include "tessilombe/http/lignes.hpp"
#include "tessilombe/p2p_serveur.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/reponse.hpp"

namespace tessilombe::p2p_serveur {

// La phrase du 404 d'un chemin qu'aucune route ne sert.
inline constexpr std::string_view INTROUVABLE = "introuvable";

// Champs d'une requête de formulaire : le premier nom donné l'emporte.
using Parametres = std::map<std::string, std::string, std::less<>>;

// Ce qu'un appel du serveur partage entre toutes ses connexions et que ses routes utilisent.
struct Contexte {
    Noeud service;
    Limiteur annonces{20, 0.5};
};

// Une requête admise, telle que la voit sa route.
struct Demande {
    const http::Requete& requete;
    http::Connexion& connexion;
    Contexte& contexte;
    std::string chemin;        // composante chemin de la cible, telle que reçue
    Parametres parametres;     // GET seulement
    std::size_t longueur = 0;  // corps annoncé, admis par la ligne qui donne son corps
};

// Portes d'une ligne, en plus de l'admission que toute requête passe d'abord (longueur de la
// cible, nonce, place, seau des requêtes).
enum class Porte : std::uint8_t {
    Aucune = 0,
    // Le seau des annonces : vide, 429 « trop d'annonces ».
    Annonces = 1 << 0,
};

constexpr bool contient(Porte portes, Porte porte) {
    return (static_cast<std::uint8_t>(portes) & static_cast<std::uint8_t>(porte)) != 0;
}

// Une ligne de la table, de la forme de celles du serveur local (http::Ligne) : la méthode, le
// chemin (exact, ou un préfixe dont le gestionnaire lit lui-même la suite), le gestionnaire (qui
// rend sa réponse, un JSON ou des octets, comme au serveur local ; un flux n'a pas cours ici), ses
// portes, puis le délai propre et le plus grand corps. Une ligne qui donne son corps exige une
// longueur annoncée (411 « longueur attendue »), d'un octet à `corps` (413 « corps trop gros »),
// avant son gestionnaire, qui le lit. Un RefusDuNoeud levé par une route ou une porte répond son
// statut et sa phrase ; un refus du propriétaire, 403 {"refus": ...} seul ; toute autre erreur
// d'un GET, 500 « erreur du nœud » ; celle d'un POST, qui lit un corps, finit sans réponse.
using Route = http::Ligne<Reponse (*)(Demande&), Porte>;

// Un refus d'une route du serveur de pairs, ou d'une porte de sa ligne : le pair reçoit son statut
// et {"erreur": phrase}. Un Refus venu d'ailleurs (la base, le service) est une erreur du nœud :
// sa phrase est pour l'utilisateur d'ici, pas pour un pair.
class RefusDuNoeud : public Refus {
  public:
    RefusDuNoeud(const std::string& phrase, int statut) : Refus(phrase, statut) {}
};

// La table des routes du serveur de pairs.
std::span<const Route> routes();

// --- Cible ---

// La cible est vue comme du Latin-1 (un caractère par octet) ; le texte signé et les noms
// décodés la prennent en UTF-8.
std::string latin1_vers_utf8(std::string_view octets);

using http::Cible;
using http::decouper_cible;

inline constexpr std::size_t CHAMPS_MAX = 12;
// Les champs de la requête décodés comme un formulaire ; rien au-delà de 12 champs (1 plus le
// nombre de « & » d'une requête non vide), qui ne sont alors pas lus du tout.
std::optional<Parametres> lire_formulaire(std::string_view requete);
// Les « %XX » décodés en UTF-8 (une suite invalide devient U+FFFD), un « + » restant un « + ».
std::string decoder_segment(std::string_view segment);

}  // namespace tessilombe::p2p_serveur
