// Tables des routes du serveur local, déclarées ensemble dans routes.cpp : un chemin, un
// gestionnaire. Chaque module qui sert des pages ou des actions y ajoute ses lignes ; les portes
// (hôte, session, jeton) sont appliquées avant, par l'aiguillage.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tessilombe/reponse_route.hpp"
#include "tessilombe/serveur/echange.hpp"

namespace tessilombe::serveur {

using Gestion = void (*)(Echange&);

enum class Correspondance { Exacte, Prefixe };

struct RouteGet {
    std::string_view chemin;
    Correspondance correspondance;
    Gestion gestion;
};

struct RoutePost {
    std::string_view chemin;
    Gestion gestion;
};

// Les routes d'un serveur. Les chemins POST sont exacts, et leur liste est aussi celle des POST
// admis (les autres reçoivent 404 avant toute porte).
struct Tables {
    std::vector<RouteGet> get;
    std::vector<RoutePost> post;
};

// Les routes du programme : les siennes, et celles des tables des modules (journal...).
Tables tables_du_programme();

// Chemins GET servis avant la porte d'accès du mode réseau : l'icône, et la page de connexion.
inline constexpr std::array<std::string_view, 3> CHEMINS_SANS_SESSION = {"/favicon", "/favicon.ico",
                                                                         "/connexion"};

// Les POST dont le travail demande Wikipédia : refusés tant qu'une importation en lot tourne.
inline constexpr std::array<std::string_view, 12> ROUTES_RESEAU = {
    "/api/paquet",
    "/api/paquet/flux",
    "/api/paquet/retirer",
    "/api/cartes/image",
    "/api/cartes/image/choisir",
    "/api/cartes/image/retirer",
    "/api/cartes/stats",
    "/api/profil/photo/carte",
    "/api/recherche",
    "/api/recherche/completer",
    "/api/recherche/importer",
    "/api/reserve/remplir",
};

// L'en-tête X-Jeton porte le jeton de page du lancement (comparaison en temps constant). Les
// POST le passent à l'aiguillage ; un GET qui consomme un état le vérifie lui-même.
bool jeton_valide(const Echange& echange);

// Gestionnaires propres au serveur : pages provisoires, connexion et déconnexion.
void page_provisoire(Echange& echange);
void page_connexion(Echange& echange);
void api_connexion(Echange& echange);
void deconnexion(Echange& echange);

// Relais d'une table de routes JSON : corps d'au plus `maximum` octets, lu seulement quand sa
// longueur est positive (sinon un objet vide), refusé s'il n'est pas un objet JSON.
void relayer(Echange& echange, std::span<const RouteJson> table, std::int64_t maximum);
void api_journal(Echange& echange);

}  // namespace tessilombe::serveur
