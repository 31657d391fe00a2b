// L'apparence du programme : catalogues des motifs, reflets, angles, palettes du site, effets de
// survol et animations de zoom ; arithmétique des couleurs "#rrggbb" et couleur de texte lisible
// (contraste WCAG) ; variables de couleur d'un rang ; style d'une carte faite à la main ; les deux
// feuilles de style générées (palettes du site, thème configuré).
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

#include "tessilombe/theme/style_perso.hpp"

namespace tessilombe::theme {

// Une table code -> valeur qui garde l'ordre de ses entrées : celui des listes de choix et des
// feuilles de style. L'appartenance compare les codes exactement (casse comprise).
template <class Valeur>
class TableOrdonnee {
  public:
    using Entree = std::pair<std::string, Valeur>;

    TableOrdonnee() = default;
    TableOrdonnee(std::initializer_list<Entree> entrees) : entrees_(entrees) {}

    const Valeur* chercher(std::string_view code) const {
        for (const auto& [cle, valeur] : entrees_)
            if (cle == code) return &valeur;
        return nullptr;
    }
    bool contient(std::string_view code) const { return chercher(code) != nullptr; }
    void ajouter(std::string code, Valeur valeur) {
        entrees_.emplace_back(std::move(code), std::move(valeur));
    }
    std::size_t size() const { return entrees_.size(); }
    bool empty() const { return entrees_.empty(); }
    auto begin() const { return entrees_.begin(); }
    auto end() const { return entrees_.end(); }

  private:
    std::vector<Entree> entrees_;
};

// Code -> libellé français.
using Catalogue = TableOrdonnee<std::string>;

// --- Catalogues ---

const Catalogue& MOTIFS();           // "aucun", "vagues", ... (6)
const Catalogue& REFLETS();          // "aucune", "balayage", ... (11)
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

// Le plus de points de code dans les lettres et dans le nom de palier d'une carte faite à la main.
inline constexpr std::size_t SYMBOLE_PERSO_MAX = 5;
inline constexpr std::size_t PALIER_PERSO_MAX = 40;

// --- Couleurs ---

// Vrai seulement pour un texte "#" suivi de six chiffres hexadécimaux (l'une ou l'autre casse).
bool couleur_valide(const nlohmann::json& valeur);
bool couleur_valide(std::string_view valeur);
inline bool couleur_valide(const std::string& valeur) {
    return couleur_valide(std::string_view(valeur));
}
inline bool couleur_valide(const char* valeur) {
    return couleur_valide(std::string_view(valeur));
}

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

// --- Apparence d'un rang et style d'une carte faite à la main ---

// L'apparence d'un rang : motif (MOTIFS), trois couleurs (haut, bas, accent), reflet (REFLETS).
// Vide quand ses trois champs le sont.
struct ThemeRang {
    std::string motif;
    std::vector<std::string> couleurs;
    std::string reflet;
    bool empty() const { return motif.empty() && couleurs.empty() && reflet.empty(); }
    bool operator==(const ThemeRang&) const = default;
};
// {"motif", "couleurs", "reflet"} ; une clé absente laisse son champ vide, un type faux lève.
void to_json(nlohmann::json& j, const ThemeRang& theme);
void to_json(nlohmann::ordered_json& j, const ThemeRang& theme);
void from_json(const nlohmann::json& j, ThemeRang& theme);
void from_json(const nlohmann::ordered_json& j, ThemeRang& theme);

// Apparences par code de rang, dans l'ordre de la table (pour les réglages : celui de PALIERS).
using ThemesRangs = TableOrdonnee<ThemeRang>;
// Dans l'ordre de l'objet JSON (celui d'un nlohmann::json est l'ordre alphabétique des codes).
void from_json(const nlohmann::json& j, ThemesRangs& themes);
void from_json(const nlohmann::ordered_json& j, ThemesRangs& themes);

// Le style par défaut d'une carte faite à la main (StylePerso, theme/style_perso.hpp).
const StylePerso& STYLE_PERSO_DEFAUT();

// Un style valide dans chaque champ, depuis un texte JSON, un objet déjà lu ou n'importe quelle
// autre valeur : chaque champ absent ou invalide prend celui de STYLE_PERSO_DEFAUT. Ne lève pas.
StylePerso style_perso(const nlohmann::json& brut);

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
