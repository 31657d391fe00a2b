// Les deux feuilles de style générées à chaque construction de page : les palettes du site (selon
// `data-theme` et `data-accent` de la racine, toutes présentes pour que la page de configuration
// les change en direct) et le thème configuré (angles, accent, couleurs de chaque rang selon
// `data-rarete`). Un code n'entre dans un sélecteur qu'après son motif de vérification, une
// couleur dans une valeur qu'après couleur_valide : même les apparences d'un pair visité ne
// peuvent rien écrire d'autre dans la feuille.
#include <algorithm>

#include "tessilombe/config.hpp"
#include "tessilombe/theme.hpp"
#include "tessilombe/theme/interne.hpp"

namespace tessilombe::theme {

namespace {

bool code_sur(std::string_view code, std::size_t longueur_max, bool (*permis)(char)) {
    return !code.empty() && code.size() <= longueur_max &&
           std::all_of(code.begin(), code.end(), permis);
}

// [a-z0-9-]{1,20}
bool code_palette_valide(std::string_view code) {
    return code_sur(code, 20, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// [A-Za-z0-9]{1,6}
bool code_rang_valide(std::string_view code) {
    return code_sur(code, 6, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

bool trois_couleurs_valides(const std::vector<std::string>& couleurs) {
    return couleurs.size() == 3 &&
           std::all_of(couleurs.begin(), couleurs.end(),
                       [](const std::string& c) { return couleur_valide(c); });
}

bool statique(std::string_view code) {
    return std::find(THEMES_STATIQUES.begin(), THEMES_STATIQUES.end(), code) !=
           THEMES_STATIQUES.end();
}

bool non_vide(const std::optional<std::string>& texte) {
    return texte && !texte->empty();
}

void ajouter_regle_palette(std::vector<std::string>& lignes, const std::string& code,
                           const PaletteSite& palette) {
    const bool sombre = palette.mode == "sombre";
    const std::string base = sombre ? "255, 255, 255" : "0, 0, 0";
    auto voile = [&](const char* variable, const char* alpha_sombre, const char* alpha_clair) {
        lignes.push_back(std::string("  ") + variable + ": rgba(" + base + ", " +
                         (sombre ? alpha_sombre : alpha_clair) + ");");
    };
    lignes.push_back(":root[data-theme=\"" + code + "\"] {");
    lignes.push_back(std::string("  color-scheme: ") + (sombre ? "dark" : "light") + ";");
    lignes.push_back("  --page-fond: " + palette.fond + ";");
    lignes.push_back("  --page-texte: " + palette.texte + ";");
    lignes.push_back("  --page-discret: " + palette.discret + ";");
    voile("--surface", "0.07", "0.05");
    voile("--surface-survol", "0.13", "0.09");
    voile("--surface-active", "0.2", "0.14");
    voile("--bord", "0.14", "0.16");
    voile("--bord-fort", "0.6", "0.55");
    lignes.push_back("  --erreur: " + palette.erreur + ";");
    lignes.push_back("  --lueur-1: " + palette.lueur + ";");
    if (non_vide(palette.motif)) {
        lignes.push_back("  --motif-site: " + *palette.motif + ";");
        lignes.push_back(
            "  --motif-taille: " + (non_vide(palette.taille) ? *palette.taille : "auto") + ";");
    }
    lignes.push_back("}");
}

void ajouter_accent(std::vector<std::string>& lignes, std::string_view accent) {
    lignes.push_back("  --accent: " + std::string(accent) + ";");
    lignes.push_back("  --accent-rgb: " + interne::composantes(accent) + ";");
    lignes.push_back("  --accent-texte: " + std::string(interne::accent_texte(accent)) + ";");
}

void ajouter_regle_rang(std::vector<std::string>& lignes, std::string_view code,
                        const std::vector<std::string>& couleurs) {
    lignes.push_back("[data-rarete=\"" + std::string(code) + "\"] {");
    for (const auto& [nom, valeur] : variables_rang(couleurs))
        lignes.push_back("  " + nom + ": " + valeur + ";");
    lignes.push_back("}");
}

}  // namespace

std::string css_themes_site() {
    return css_themes_site(PALETTES_SITE());
}

std::string css_themes_site(const Palettes& palettes) {
    std::vector<std::string> lignes{
        "/* Thèmes du site (voir PALETTES_SITE dans tessilombe/theme) */"};
    for (const auto& [code, palette] : palettes) {
        // Le motif du code le rend sûr à écrire tel quel dans le sélecteur.
        if (statique(code) || !code_palette_valide(code)) continue;
        ajouter_regle_palette(lignes, code, palette);
        if (!non_vide(palette.accent)) continue;
        lignes.push_back(":root[data-theme=\"" + code + "\"][data-accent=\"theme\"] {");
        ajouter_accent(lignes, *palette.accent);
        lignes.push_back("}");
    }
    return interne::joindre_lignes(lignes);
}

std::string css_theme(const ThemesRangs& themes, std::string_view angles_cartes,
                      std::string_view angles_site, std::string_view accent,
                      const std::optional<ThemeRang>& perso) {
    const bool cartes_arrondies = angles_cartes == "arrondis";
    const bool site_arrondi = angles_site == "arrondis";
    std::vector<std::string> lignes{
        "/* Thème généré d'après la configuration (page Configuration) */", ":root {",
        std::string("  --angle-carte: ") + (cartes_arrondies ? "18" : "0") + ";",
        std::string("  --angle-site: ") + (site_arrondi ? "12px" : "0px") + ";",
        std::string("  --angle-pastille: ") + (site_arrondi ? "999px" : "0px") + ";"};
    ajouter_accent(lignes, accent);
    lignes.push_back("}");
    // L'apparence du palier personnalisé peut venir d'un pair : ses couleurs sont vérifiées ici
    // comme celles des rangs, et remplacées par celles du style par défaut si elles sont fautives.
    const bool perso_utilisable =
        perso && !perso->empty() && trois_couleurs_valides(perso->couleurs);
    ajouter_regle_rang(lignes, config::CODE_PERSO,
                       perso_utilisable ? perso->couleurs : STYLE_PERSO_DEFAUT().couleurs);
    for (const auto& [code, theme] : themes)
        if (code_rang_valide(code) && trois_couleurs_valides(theme.couleurs))
            ajouter_regle_rang(lignes, code, theme.couleurs);
    return interne::joindre_lignes(lignes);
}

}  // namespace tessilombe::theme
