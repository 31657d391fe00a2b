// Arithmétique des couleurs "#rrggbb" et variables de couleur d'un rang. Le script de la page de
// configuration refait ces calculs pour son aperçu en direct : changer une formule ici, c'est la
// changer là-bas aussi.
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/theme.hpp"
#include "tessilombe/theme/interne.hpp"

namespace tessilombe::theme {

namespace {

// Reads two characters without checking the length, and ignores the result of from_chars: the
// caller must have validated the colour. "d3" gives 13 × 16 + 3 = 211.
int octet_hexadecimal(std::string_view deux_chiffres) {
    int valeur = 0;
    std::from_chars(deux_chiffres.data(), deux_chiffres.data() + 2, valeur, 16);
    return valeur;
}

// Callers index 0 to 2 without further checks, so this must run before any access to the colours.
void exiger_trois_couleurs(const std::vector<std::string>& couleurs) {
    if (couleurs.size() != 3)
        throw std::invalid_argument("une apparence a exactement trois couleurs");
    for (const auto& couleur : couleurs)
        if (!couleur_valide(couleur)) throw std::invalid_argument("couleur invalide : " + couleur);
}

}  // namespace

// Validation comes before the cuts at 1, 3 and 5, which skip the "#": "#ffd34d" gives 255, 211 and
// 77.
Rvb hex_vers_rvb(std::string_view couleur) {
    if (!couleur_valide(couleur))
        throw std::invalid_argument("couleur invalide : " + std::string(couleur));
    return {octet_hexadecimal(couleur.substr(1, 2)), octet_hexadecimal(couleur.substr(3, 2)),
            octet_hexadecimal(couleur.substr(5, 2))};
}

double luminance(std::string_view couleur) {
    const Rvb rvb = hex_vers_rvb(couleur);
    const double r = interne::lineaire(rvb.rouge);
    const double v = interne::lineaire(rvb.vert);
    const double b = interne::lineaire(rvb.bleu);
    // The weights add up to 1, so black gives 0 and white gives 1.
    return (0.2126 * r + 0.7152 * v) + 0.0722 * b;
}

// Picks the text colour with the higher contrast, dark on a tie. For a black background, lum is 0:
// light text scores 1.05 / 0.05 = 21, dark text at most 1.
std::string_view couleur_lisible(double lum) {
    static const double luminance_fonce = luminance(TEXTE_FONCE);
    const double contraste_fonce = (lum + 0.05) / (luminance_fonce + 0.05);
    // 1.05 : la luminance du blanc plus 0.05, quel que soit TEXTE_CLAIR.
    const double contraste_clair = 1.05 / (lum + 0.05);
    return contraste_fonce >= contraste_clair ? TEXTE_FONCE : TEXTE_CLAIR;
}

std::string rgba(std::string_view couleur, double opacite) {
    return "rgba(" + interne::composantes(couleur) + ", " + commun::reel_court(opacite) + ")";
}

TableOrdonnee<std::string> derives(const std::vector<std::string>& couleurs) {
    exiger_trois_couleurs(couleurs);
    const std::string& c3 = couleurs[2];
    // On fait la moyenne des luminances, pas des couleurs.
    const double moyenne = (luminance(couleurs[0]) + luminance(couleurs[1])) / 2;
    return {{"texte", std::string(couleur_lisible(moyenne))},
            {"badge-texte", std::string(couleur_lisible(luminance(c3)))},
            {"motif", rgba(c3, 0.34)},
            {"halo", rgba(c3, 0.5)}};
}

// derives runs first because it rejects a list without exactly three valid colours; only then is
// couleurs[2] read. The lookups are dereferenced unchecked, so their four keys must match those
// derives returns.
Variables variables_rang(const std::vector<std::string>& couleurs) {
    const TableOrdonnee<std::string> calcules = derives(couleurs);
    const std::string& c3 = couleurs[2];
    return {{"--c1", couleurs[0]},
            {"--c2", couleurs[1]},
            {"--c3", c3},
            {"--texte", *calcules.chercher("texte")},
            {"--badge-fond", c3},
            {"--badge-texte", *calcules.chercher("badge-texte")},
            {"--halo", *calcules.chercher("halo")},
            {"--motif", *calcules.chercher("motif")}};
}

std::string style_en_ligne(const std::vector<std::string>& couleurs) {
    std::string style;
    for (const auto& [nom, valeur] : variables_rang(couleurs)) {
        // The separator goes before each declaration except the first, so the text has no trailing
        // semicolon.
        if (!style.empty()) style += "; ";
        style += nom + ": " + valeur;
    }
    return style;
}

namespace interne {

double lineaire(int composante) {
    const double v = composante / 255.0;
    // Le seuil de la norme sRGB ; celui du texte WCAG 2.0 (0.03928) donne la même branche.
    if (v <= 0.04045) return v / 12.92;
    return std::pow((v + 0.055) / 1.055, 2.4);
}

// An invalid accent throws, through luminance. The returned view points to one of the text
// constants, not into the argument.
std::string_view accent_texte(std::string_view accent) {
    return couleur_lisible(luminance(accent));
}

std::string composantes(std::string_view couleur) {
    const Rvb rvb = hex_vers_rvb(couleur);
    return std::to_string(rvb.rouge) + ", " + std::to_string(rvb.vert) + ", " +
           std::to_string(rvb.bleu);
}

std::string joindre_lignes(const std::vector<std::string>& lignes) {
    std::string texte;
    for (const auto& ligne : lignes) texte += ligne + '\n';
    return texte;
}

}  // namespace interne

}  // namespace tessilombe::theme
