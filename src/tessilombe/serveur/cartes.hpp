// Les routes qui agissent sur une carte de la collection : favori, flou d'une image sensible,
// statistiques (relues sur Wikipédia, pieds des cartes), full-art (calques, aperçu, application),
// créateur de cartes, images du magasin local et image du paquet personnalisé. Chaque gestionnaire
// vérifie toute sa demande avant d'ouvrir la base et répond une seule fois.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>

#include "tessilombe/carte.hpp"
#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::serveur {

// Favori et flou.
void api_favori(Echange& echange);  // POST /api/favori?id=&valeur=
void api_flou(Echange& echange);    // POST /api/flou

// Statistiques.
void api_carte_stats(Echange& echange);  // POST /api/cartes/stats
void envoyer_stats(Echange& echange);    // GET /api/cartes/stats?ids=
// Secondes entre les débuts de deux rafraîchissements acceptés d'une même carte.
inline constexpr double DELAI_MAJ_STATS = 30.0;

// Full-art.
void envoyer_calque_fullart(Echange& echange);  // GET /fullart/<genre>/<nom>.png
void envoyer_listes_fullart(Echange& echange);  // GET /api/fullart/listes
void api_fullart(Echange& echange);             // POST /api/fullart/apercu, /api/fullart/appliquer

// Créateur de cartes, images rangées et image du paquet.
void api_createur_apercu(Echange& echange);   // POST /api/createur/apercu
void api_createur_charger(Echange& echange);  // POST /api/createur/charger
void api_createur_image(Echange& echange);    // POST /api/createur/image
void api_createur_valider(Echange& echange);  // POST /api/createur/valider
void envoyer_image(Echange& echange);         // GET /image/<nom>
void api_booster_image(Echange& echange);     // POST /api/booster/image

// --- Pour les routes d'une carte --------------------------------------------------------------

// Une carte prête à être changée, ou le refus à répondre (statut et phrase).
struct CarteGardee {
    std::optional<Carte> carte;
    int statut = 200;
    std::string message;
};
// La carte hors corbeille de cet identifiant, lue sur une connexion à elle : 500 « lecture
// impossible : … » quand la base échoue, 404 « carte inconnue » sans elle ou à la corbeille.
CarteGardee carte_active(std::int64_t identifiant);
// Ce qu'un changement d'image, de cadrage ou de statistiques fait aux doublons : "bandeaux" des
// autres cartes du même titre, "doublons", "compteurs". Objet vide quand la base échoue.
nlohmann::ordered_json effets_sur_doublons(const Carte& carte);
// `reponse` suivie des clés de `ajout`, dans leur ordre.
void fusionner(nlohmann::ordered_json& reponse, const nlohmann::ordered_json& ajout);

// Les lignes de ces routes dans la table du serveur.
std::span<const Route> routes_des_cartes();

namespace essais {
// Oublie les rafraîchissements de statistiques acceptés (le délai repart de zéro).
void oublier_maj_stats();
}  // namespace essais

}  // namespace tessilombe::serveur
