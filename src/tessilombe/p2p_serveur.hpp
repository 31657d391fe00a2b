// Le serveur de pairs : ce que les nœuds des autres collectionneurs peuvent demander à ce nœud,
// et rien de plus. Il ne fait que lire (sa seule écriture est la fiche d'annuaire qu'un pair
// annonce, vérifiée avant d'être rangée), sur son propre port, avec sa propre table de routes.
// Chaque réponse à une requête bien formée est signée par la clé du nœud et liée à la requête
// par son nonce. Les requêtes sont bornées en nombre (un seau de jetons pour tout le serveur), en
// simultanéité (8 à la fois), en taille (adresse et corps) et en durée (10 s pour toute la
// requête, tête et corps, puis pour l'écriture de la réponse).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/p2p_identite.hpp"

namespace tessilombe::p2p_serveur {

// Requêtes traitées à la fois (places du sémaphore du serveur).
inline constexpr std::size_t SIMULTANES_MAX = 8;
// Plus grand corps de requête, en octets (l'annonce).
inline constexpr std::size_t CORPS_MAX = 8192;
// Plus longue cible de requête, en octets de la ligne de requête, telle que reçue.
inline constexpr std::size_t CHEMINS_MAX = 600;
// Pour toute la requête depuis l'acceptation, puis pour l'écriture de la réponse.
inline constexpr std::chrono::milliseconds DELAI{10000};
// Le seul nom que porte l'en-tête Server.
inline constexpr std::string_view PRODUIT = "Tessilombe-P2P";

using LectureHorloge = std::function<horloge::Monotone()>;

// Seau de jetons partagé par toutes les connexions d'un serveur (aucun seau par adresse) :
// `rafale` requêtes passent d'un coup, puis `debit` par seconde. Le remplissage se calcule à
// chaque appel, accordé ou non : un refus ne prend rien et ne perd aucun temps de remplissage.
class Limiteur {
  public:
    explicit Limiteur(double rafale = 60, double debit = 3.0,
                      LectureHorloge horloge = &horloge::monotone);
    // Vrai quand un jeton a été pris ; faux quand le seau est vide.
    bool autoriser();

  private:
    struct Seau {
        double jetons;
        horloge::Monotone dernier;
    };
    double rafale_;
    double debit_;
    LectureHorloge horloge_;
    commun::SousVerrou<Seau> seau_;  // jetons et dernier remplissage
};

// Ce que le serveur demande au nœud qui le crée, appelé depuis de nombreux fils à la fois :
// l'identité qui signe les réponses, et la fiche signée du nœud (qui lève quand elle ne peut pas
// être faite).
struct Noeud {
    std::function<std::shared_ptr<const p2p_identite::Identite>()> identite;
    std::function<p2p_identite::Fiche()> ma_fiche;
};

struct Options {
    std::string hote = "127.0.0.1";
    std::uint16_t port = 0;  // 0 : un port libre, que `port()` rend
    double rafale = 60;      // seau des requêtes
    double debit = 3.0;
    std::chrono::milliseconds delai = DELAI;
    LectureHorloge horloge = &horloge::monotone;  // celle des seaux
};

class Serveur {
  public:
    struct Interne;
    explicit Serveur(std::unique_ptr<Interne> interne);
    ~Serveur();
    Serveur(const Serveur&) = delete;
    Serveur& operator=(const Serveur&) = delete;

    std::uint16_t port() const;
    // Sert jusqu'à `arreter`, sur le fil appelant ; à l'arrêt, l'écoute se ferme, les requêtes
    // en cours sont coupées et chaque fil du serveur est rejoint.
    void servir();
    // Depuis n'importe quel fil, autant de fois qu'on veut.
    void arreter();

  private:
    std::unique_ptr<Interne> interne_;
};

// Le serveur lié à (`hote`, `port`) et à l'écoute, mais qui ne sert pas encore : les connexions
// attendent dans la file du système jusqu'à `servir`. Chaque appel fait des seaux pleins et 8
// places libres. Un échec de l'écoute (http::PortsOccupes) parvient tel quel à l'appelant.
std::unique_ptr<Serveur> creer_serveur(Noeud service, Options options = {});

}  // namespace tessilombe::p2p_serveur
