// Ce que les pages de la collection et des paquets montrent autour des cartes : la barre de
// pagination, la phrase sous le titre, les pastilles des rangs, les menus des catégories et du
// tri, la barre de sélection, la zone du paquet avec son booster, et le halo de la page. Des
// textes HTML tirés des arguments et des réglages lus à l'appel ; aucun état, aucun verrou.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessilombe/carte.hpp"
#include "tessilombe/categories.hpp"
#include "tessilombe/reserve.hpp"

namespace tessilombe::rendu {

using ComptesRangs = std::map<std::string, std::int64_t>;

// --- Pagination et phrase ---------------------------------------------------------------------

// Vide pour une seule page ; les liens portent seulement « ?page=n » (rien pour la page 1).
std::string html_pagination(std::int64_t page, std::int64_t pages, std::string_view chemin = "/");
// « 7 cartes affichées sur 120 · Wikipédia (fr) · page du 14/12/2026 à 09:05 ».
std::string texte_infos(std::int64_t total, std::optional<std::int64_t> filtre = std::nullopt);

// --- Barre d'outils de la collection ----------------------------------------------------------

// Nombre de cartes par rang, et nombre de favorites, d'une liste de cartes.
std::pair<ComptesRangs, std::int64_t> comptes_depuis(const std::vector<Carte>& articles);
// Une pastille par rang présent (échelle d'abord, puis les autres codes), puis celle des favoris ;
// vide quand `comptes` est vide.
std::string html_resume(const ComptesRangs& comptes, std::int64_t nb_favoris,
                        const std::vector<std::string>& filtre_rangs = {},
                        bool favoris_seulement = false);
// Le menu « Catégorie » ; `compteurs` est le CompteursCategories de la base (ou null).
std::string html_filtre_categorie(const std::vector<categories::Categorie>& categories,
                                  std::optional<std::int64_t> courante,
                                  std::int64_t nb_doublons = 0,
                                  const nlohmann::ordered_json* compteurs = nullptr);
std::string html_tri(std::optional<std::string_view> courant);
std::string html_panneau_selection(const std::vector<categories::Categorie>& categories);

// --- Booster ----------------------------------------------------------------------------------

// Image de paquet personnalisée : l'adresse de BOOSTER_IMAGE et le rapport largeur / hauteur.
struct ImagePaquet {
    std::string adresse;
    double ratio = 1.0;
};
// Rien quand BOOSTER_IMAGE ne désigne aucune image stockée présente sur le disque.
std::optional<ImagePaquet> image_paquet();
enum class Apercu { Non, Oui };
enum class Cache { Non, Oui };
// Le sachet (classique ou image selon le style et l'image sur le disque) suivi des particules ;
// l'aperçu de la configuration porte les deux variantes, une seule visible.
std::string html_booster(const std::optional<std::string>& logo_src, std::string_view texte,
                         std::string_view theme_booster, Apercu apercu = Apercu::Non);
std::string html_booster_classique(const std::optional<std::string>& logo_src,
                                   std::string_view texte, std::string_view theme_booster,
                                   Apercu apercu = Apercu::Non, Cache cache = Cache::Non);
std::string html_booster_image(std::string_view image, double ratio,
                               const std::optional<std::string>& logo_src, std::string_view texte,
                               Apercu apercu = Apercu::Non, Cache cache = Cache::Non);
std::string marque_paquet_image(const std::optional<std::string>& logo_src, std::string_view texte,
                                std::string_view contenu, Apercu apercu);
// Le bloc de la page de configuration : téléversement, aperçu vivant, bouton d'essai.
std::string html_apercu_booster(const std::optional<std::string>& logo_src);

// --- Zone du paquet ---------------------------------------------------------------------------

// « 1 paquet prêt sur 10 ».
std::string texte_stock(std::int64_t prets, std::int64_t capacite);
// Le statut vient de la réserve ; son échec donne un statut fixe non bloqué, sans capacité.
std::string html_paquet(const std::optional<std::string>& logo_src);
std::string html_attente_paquet(const reserve::StatutOuverture& statut);
std::string html_decompte();
std::string html_fenetre_paquet();
// Propriétés CSS du halo du corps de la page (couleur HALO_COULEUR, teinte claire, triplet).
std::string style_halo();
inline constexpr int HALO_DUREE = 0;

}  // namespace tessilombe::rendu
