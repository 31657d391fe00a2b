// Le serveur local : écoute sur 127.0.0.1 (tout le réseau en mode réseau avec un code d'accès)
// au port PORT_SERVEUR ou à l'un des neuf suivants, portes de chaque requête (hôte et origine,
// session du mode réseau, jeton de page) et aiguillage vers les tables de routes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tessilombe/http.hpp"

namespace tessilombe::serveur {

// Un corps arrive au moins à ce débit, en octets par seconde, passé la grâce comptée depuis
// l'acceptation : bien au-dessous de ce que donne le réseau local le plus lent, bien au-dessus
// d'un envoi au goutte-à-goutte. L'avance qu'un corps prend sur ce débit ne vaut jamais plus
// d'une fenêtre : une rafale suivie d'un silence est coupée une fenêtre après son dernier octet,
// pas quand la moyenne depuis l'acceptation finit par tomber.
inline constexpr std::size_t DEBIT_MINIMUM = 16 * 1024;
inline constexpr std::chrono::milliseconds GRACE_DEBIT{10000};
inline constexpr std::chrono::milliseconds FENETRE_DEBIT{10000};

// Le nom du serveur local dans l'en-tête Server de chaque réponse, sans version : il ne dit rien
// du programme qu'une page n'ait pas déjà.
inline constexpr std::string_view PRODUIT = "Tessilombe";

struct Options {
    bool reseau = false;  // écouter toutes les interfaces
    std::uint16_t premier_port = 8765;
    int nombre_de_ports = 10;
    std::chrono::milliseconds delai{30000};  // tête et corps de la requête ; chaque écriture
    // Depuis l'acceptation, avant que le corps doive arriver au débit minimum du serveur.
    std::chrono::milliseconds grace_debit = GRACE_DEBIT;
    // Le plus long silence d'un corps passé la grâce, quelle que soit l'avance prise avant.
    std::chrono::milliseconds fenetre_debit = FENETRE_DEBIT;
    // Connexions ouvertes au plus, et parts de la prélecture des corps courts : celle des
    // requêtes qui tiennent un droit (jeton de page ou session), celle des autres (http::Limites).
    std::size_t connexions = http::Limites{}.connexions;
    std::size_t prelecture_courts = http::Limites{}.prelecture_courts;
    std::size_t prelecture_sans_droit = http::Limites{}.prelecture_sans_droit;
};

// Les options que donnent les réglages : PORT_SERVEUR, et le réseau seulement quand le mode
// réseau a un code d'accès.
Options options_des_reglages();

class ServeurLocal {
  public:
    virtual ~ServeurLocal() = default;
    virtual std::uint16_t port() const = 0;
    virtual bool reseau() const = 0;
    // Sert jusqu'à `arreter` ou `fermer`, puis attend les requêtes en cours.
    virtual void servir() = 0;
    virtual void arreter() = 0;
    // Ferme la porte (plus aucune requête acceptée), laisse `delai` au plus aux requêtes en
    // traitement pour répondre, puis coupe les autres (http::Serveur::fermer).
    virtual void fermer(std::chrono::milliseconds delai) = 0;
};

class TableRoutes;  // serveur/routes.hpp

// Ouvre l'écoute et note le port dans acces::PORT ; lève http::PortsOccupes quand les dix ports
// sont pris. Les routes sont celles que le démarrage a rassemblées (projet::routes_du_programme).
std::unique_ptr<ServeurLocal> creer_serveur(std::string jeton, Options options, TableRoutes routes);

// Le module d'importation en lot dit ici comment savoir s'il travaille (sans lui : jamais).
void brancher_importation(bool (*actif)());
bool importation_en_cours();

// Le lecteur de musique : quand `actif` répond vrai, une page HTML 200 demandée en GET comme
// document entier part enveloppée par `page` (adresse demandée, jeton de page).
struct Lecteur {
    bool (*actif)() = nullptr;
    std::string (*page)(std::string_view adresse, std::string_view jeton) = nullptr;
};
void brancher_lecteur(Lecteur lecteur);

}  // namespace tessilombe::serveur
