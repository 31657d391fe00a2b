// L'apparence du programme : catalogues des angles, palettes du site, effets de survol et
// animations de zoom ; arithmétique des couleurs "#rrggbb" et couleur de texte lisible (contraste
// WCAG) ; variables de couleur d'un rang ; les deux feuilles de style générées (palettes du site,
// thème configuré). Les motifs, les reflets, la règle des couleurs et le style d'une carte faite
// à la main, que le magasin des cartes vérifie, sont au socle (tessilombe/valeurs/style_perso.hpp).
//
// Les catalogues sont construits au premier appel puis seulement lus ; toutes les fonctions sont
// pures et s'appellent de n'importe quel fil sans verrou.
#pragma once

#include <array>
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessilombe/theme/rang.hpp"
#include "tessilombe/valeurs/style_perso.hpp"

namespace tessilombe::theme {

// --- Catalogues (MOTIFS et REFLETS : valeurs/style_perso.hpp) ---

const Catalogue& ANGLES();           // "arrondis", "carres"
const Catalogue& EFFETS_SURVOL();    // ..., "aucun" en dernier (11)
const Catalogue& ANIMATIONS_ZOOM();  // ..., "aucune" en dernier (7)

// Une palette du site. `accent`, `motif` et `taille` peuvent manquer ; les textes sont recopiés
// tels quels dans la feuille de style.
struct PaletteSite {
    std::string libelle;
    std::string mode;  // "sombre" ou "clair"
    std::string fond;
    std::string texte;
    std::string discret;
    std::string erreur;
    std::string lueur;
    std::optional<std::string> accent;
    std::optional<std::string> motif;
    std::optional<std::string> taille;
    bool operator==(const PaletteSite&) const = default;
};
void to_json(nlohmann::json& j, const PaletteSite& palette);
void from_json(const nlohmann::json& j, PaletteSite& palette);

using Palettes = TableOrdonnee<PaletteSite>;
const Palettes& PALETTES_SITE();  // 20 palettes
const Catalogue& THEMES_SITE();   // code -> libellé de chaque palette, même ordre

// Palettes dont les règles sont dans la feuille de style statique.
inline constexpr std::array<std::string_view, 2> THEMES_STATIQUES{"sombre", "clair"};

// L'apparence neutre d'un rang qui n'en a pas.
inline constexpr std::string_view MOTIF_PAR_DEFAUT = "vagues";
inline constexpr std::array<std::string_view, 3> COULEURS_PAR_DEFAUT{"#c9ccd6", "#eceef3",
                                                                     "#b4b9c9"};
inline constexpr std::string_view REFLET_PAR_DEFAUT = "aucune";

inline constexpr std::string_view TEXTE_FONCE = "#1a1a1f";
inline constexpr std::string_view TEXTE_CLAIR = "#ffffff";

// --- Couleurs (couleur_valide : valeurs/style_perso.hpp) ---

struct Rvb {
    int rouge, vert, bleu;
    bool operator==(const Rvb&) const = default;
};
// std::invalid_argument pour un texte que couleur_valide refuse.
Rvb hex_vers_rvb(std::string_view couleur);
// Luminance relative WCAG, de 0 (noir) à 1 (blanc).
double luminance(std::string_view couleur);
// TEXTE_FONCE ou TEXTE_CLAIR : celui qui contraste le plus avec un fond de cette luminance.
std::string_view couleur_lisible(double lum);
// "rgba(240, 138, 93, 0.34)".
std::string rgba(std::string_view couleur, double opacite);

// --- Variables de couleur d'un rang ---

using Variables = std::vector<std::pair<std::string, std::string>>;

// "texte", "badge-texte", "motif", "halo" calculés depuis les trois couleurs (haut, bas, accent).
// std::invalid_argument si la liste ne compte pas exactement trois couleurs valides.
TableOrdonnee<std::string> derives(const std::vector<std::string>& couleurs);
// Les huit propriétés --c1, --c2, --c3, --texte, --badge-fond, --badge-texte, --halo, --motif.
Variables variables_rang(const std::vector<std::string>& couleurs);
// Les mêmes en attribut style : "--c1: #...; --c2: ...", à échapper par l'appelant.
std::string style_en_ligne(const std::vector<std::string>& couleurs);

// --- Apparences des rangs (ThemeRang : theme/rang.hpp) ---

// Apparences par code de rang, dans l'ordre de la table (pour les réglages : celui de PALIERS).
using ThemesRangs = TableOrdonnee<ThemeRang>;
// Dans l'ordre de l'objet JSON (celui d'un nlohmann::json est l'ordre alphabétique des codes).
void from_json(const nlohmann::json& j, ThemesRangs& themes);
void from_json(const nlohmann::ordered_json& j, ThemesRangs& themes);

// L'apparence de `code` dans `themes`, ou l'apparence neutre (copie dans les deux cas).
ThemeRang theme_du_rang(const ThemesRangs& themes, std::string_view code);

// --- Feuilles de style générées ---

// Les règles des palettes du site (sauf les statiques), selon `data-theme` et `data-accent`.
std::string css_themes_site();
std::string css_themes_site(const Palettes& palettes);

// Les angles, l'accent, les couleurs du palier des cartes personnalisées et une règle par rang
// (`data-rarete`). Un rang au code ou aux couleurs invalides est laissé de côté ; des couleurs
// invalides du palier personnalisé sont remplacées par celles de STYLE_PERSO_DEFAUT.
std::string css_theme(const ThemesRangs& themes, std::string_view angles_cartes,
                      std::string_view angles_site, std::string_view accent,
                      const std::optional<ThemeRang>& perso = std::nullopt);

}  // namespace tessilombe::theme
