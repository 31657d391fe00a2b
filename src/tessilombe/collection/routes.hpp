// Les routes de la collection : les petites routes d'une carte (favori, image sensible montrée ou
// floutée), les catégories données ou retirées à une sélection, la corbeille et les préférences
// que les pages gardent d'elles-mêmes ; et ce que partagent les routes qui changent une carte
// (la carte hors corbeille, les effets sur les doublons). Chaque gestionnaire vérifie toute sa
// demande avant d'ouvrir la base et rend sa seule réponse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tessilombe/carte.hpp"
#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::collection {

// Corps d'une demande sur une sélection de cartes (catégories, corbeille) : leurs identifiants.
inline constexpr std::size_t CORPS_SELECTION = 100000;

serveur::Reponse api_favori(serveur::Echange& echange);       // POST /api/favori?id=&valeur=
serveur::Reponse api_flou(serveur::Echange& echange);         // POST /api/flou
serveur::Reponse api_preferences(serveur::Echange& echange);  // POST /api/preferences
serveur::Reponse api_assigner(serveur::Echange& echange);     // POST /api/categories/assigner
serveur::Reponse api_reclasser(serveur::Echange& echange);    // POST /api/categories/reclasser
// POST /api/corbeille/mettre, /api/corbeille/restaurer, /api/corbeille/supprimer
serveur::Reponse api_corbeille_mettre(serveur::Echange& echange);
serveur::Reponse api_corbeille_restaurer(serveur::Echange& echange);
serveur::Reponse api_corbeille_supprimer(serveur::Echange& echange);

// --- Pour les routes d'une carte --------------------------------------------------------------

// La phrase des routes qui redemandent une carte à Wikipédia quand il ne répond pas.
inline constexpr std::string_view WIKIPEDIA_MUETTE = "Wikipédia ne répond pas pour le moment";
// La phrase d'une telle route quand Wikipédia demande de ralentir.
inline constexpr std::string_view WIKIPEDIA_RETIENT =
    "Wikipédia demande de patienter : réessaie dans quelques minutes";

// Ce qu'une route dit d'un ralentissement demandé par Wikipédia (limite de débit, maxlag) :
// « patiente » en 429 (les statistiques d'une carte), ou un échec comme un autre (l'illustration).
enum class Ralentissement { Patienter, CommeUnEchec };
// `relecture`, la requête à Wikipédia d'une route qui redemande une carte : un ralentissement
// demandé en sort en Refus 429 WIKIPEDIA_RETIENT ou en échec, selon `ralentissement` ; tout autre
// échec de la requête ou une réponse illisible en Refus 502 WIKIPEDIA_MUETTE. Le reste passe tel
// quel (l'article introuvable compris).
void depuis_wikipedia(const std::function<void()>& relecture,
                      Ralentissement ralentissement = Ralentissement::Patienter);

// La carte hors corbeille de cet identifiant, lue sur une connexion à elle. Lève EchecStockage
// « lecture impossible : … » quand la base échoue, un Refus 404 « carte inconnue » sans elle ou à
// la corbeille.
Carte carte_active(std::int64_t identifiant);
// Ce qu'un changement d'image, de cadrage ou de statistiques fait aux doublons : "bandeaux" des
// autres cartes du même titre, "doublons", "compteurs". Objet vide quand la base échoue.
nlohmann::ordered_json effets_sur_doublons(const Carte& carte);
// `reponse` suivie des clés de `ajout`, dans leur ordre.
void fusionner(nlohmann::ordered_json& reponse, const nlohmann::ordered_json& ajout);

// La page de la corbeille ; `logo_src` : rien pour le logo des réglages, "" pour aucun logo,
// sinon cette adresse.
std::string page_corbeille(std::string_view jeton = "", std::int64_t page = 1,
                           const std::optional<std::string>& logo_src = std::nullopt);
serveur::Reponse route_corbeille(serveur::Echange& echange);  // GET /corbeille?page=

// Les lignes de ces routes dans la table du serveur.
std::span<const serveur::Route> routes();

}  // namespace tessilombe::collection
