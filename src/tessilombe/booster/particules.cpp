// Durées des animations en JSON, classe de taille du texte et particules de l'éclat. Les
// particules sont tirées une fois, par un générateur privé de graine fixe : aucun autre tirage
// du programme ne les décale, et chaque page n'en fait qu'une copie.
#include <cmath>
#include <numbers>
#include <random>

#include "tessilombe/booster.hpp"
#include "tessilombe/commun/json_canonique.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::booster {

namespace {

// The first `sous_ensemble` particles of a family get the extra class `a`; with 0, as for `h`,
// none does.
struct Famille {
    std::string_view genre;
    int nombre;
    std::vector<std::string_view> couleurs;
    double distance_min, distance_max;
    double taille_min, taille_max;
    int sous_ensemble;
};

// One generator serves the families in this order, so changing a count or moving a row shifts the
// draws of the particles after it.
const std::vector<Famille>& familles() {
    static const std::vector<Famille> liste = {
        {"c",
         18,
         {"#ffd24a", "#ff5c8a", "#4ad8ff", "#7cff6b", "#b07bff", "#ff9a3c", "#ffffff"},
         70,
         170,
         7,
         12,
         6},
        {"e", 14, {"#ffffff", "#fff3b0", "#ffe08a", "#cfeaff"}, 50, 150, 11, 22, 6},
        {"p", 12, {"#ffffff", "#e8e8f0", "#d6d6e4"}, 40, 130, 3, 7, 6},
        {"h", 10, {"#ff4d6d", "#ff7096", "#ff8fab", "#e63950"}, 40, 120, 16, 28, 0},
    };
    return liste;
}

// Réel de [0, 1) sur 53 bits à partir de deux tirages de 32 bits : même suite partout.
double reel(std::mt19937& generateur) {
    // Separate statements fix which draw becomes the high part. With 27 bits in `a` and 26 in `b`,
    // the numerator peaks at 2^53 - 1, so the quotient stays below 1.
    auto a = generateur() >> 5;
    auto b = generateur() >> 6;
    return (a * 67108864.0 + b) / 9007199254740992.0;
}

double uniforme(std::mt19937& generateur, double bas, double haut) {
    return bas + (haut - bas) * reel(generateur);
}

// Both bounds can come out: for 0 and 89, a draw of 0.999 gives 89.91, cut to 89. The cut comes
// before `bas` is added, so a negative `bas` doesn't skew the result.
int entier(std::mt19937& generateur, int bas, int haut) {
    return bas + static_cast<int>(reel(generateur) * (haut - bas + 1));
}

// Arrondi au plus proche (égalités vers le pair), le signe de zéro gardé : « -0 ».
std::string arrondi(double valeur) {
    double r = std::nearbyint(valeur);
    // Negative zero also equals 0, and the integer conversion below would lose its sign: -0.3
    // rounds to -0.0 and gives `-0`.
    if (r == 0) return std::signbit(r) ? "-0" : "0";
    return std::to_string(static_cast<long long>(r));
}

std::string particules() {
    std::mt19937 generateur(2026);
    std::string html = "<span class=\"paquet__particules\" aria-hidden=\"true\">";
    for (const Famille& famille : familles()) {
        for (int i = 0; i < famille.nombre; ++i) {
            // Each particle takes six draws in a fixed order: angle, radius, size, `t`, `r`, then
            // colour. Adding or swapping one changes the markup.
            double angle = uniforme(generateur, 0, 360);
            double rayon = uniforme(generateur, famille.distance_min, famille.distance_max);
            double radians = angle * std::numbers::pi / 180;
            double dx = rayon * std::cos(radians);
            double dy = rayon * std::sin(radians);
            std::string classes(famille.genre);
            if (i < famille.sous_ensemble) classes += " a";
            double taille = uniforme(generateur, famille.taille_min, famille.taille_max);
            int t = entier(generateur, 0, 89);
            int r = entier(generateur, -540, 539);
            auto couleur = famille.couleurs[static_cast<std::size_t>(
                entier(generateur, 0, static_cast<int>(famille.couleurs.size()) - 1))];
            html += "<i class=\"" + classes + "\" style=\"--dx:" + arrondi(dx) +
                    ";--dy:" + arrondi(dy) + ";--ay:" + arrondi(std::fabs(dy)) +
                    ";--a:" + arrondi(angle) + ";--rad:" + arrondi(rayon) +
                    ";--s:" + arrondi(taille) + ";--t:" + std::to_string(t) +
                    ";--r:" + std::to_string(r) + ";--c:" + std::string(couleur) + "\"></i>";
        }
    }
    return html + "</span>";
}

}  // namespace

std::string json_animations() {
    std::string json = "{";
    for (const Animation& animation : ANIMATIONS) {
        if (json.size() > 1) json += ",";
        // An animation with no exit, such as `aucune`, gets a return of 0 instead of 350.
        json += commun::chaine_json(animation.code) +
                ":{\"attente\":" + std::to_string(animation.attente) +
                ",\"sortie\":" + std::to_string(animation.sortie) +
                ",\"retour\":" + std::to_string(animation.sortie ? DUREE_RETOUR : 0) + "}";
    }
    return json + "}";
}

// Limits are inclusive and count code points, not bytes: 8 gives `xl`, 9 gives `l`, 29 gives `s`.
std::string_view classe_texte(std::string_view texte) {
    auto longueur = unicode::nombre_de_points(texte);
    if (longueur <= 8) return "booster__texte--xl";
    if (longueur <= 16) return "booster__texte--l";
    if (longueur <= 28) return "booster__texte--m";
    return "booster__texte--s";
}

// The local static is built on the first call, even with several threads, and the reference stays
// valid until program exit.
const std::string& particules_html() {
    static const std::string html = particules();
    return html;
}

}  // namespace tessilombe::booster
