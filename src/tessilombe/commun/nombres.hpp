// Écritures de nombres partagées : arrondi au pair le plus proche et texte décimal le plus court
// qui se relit à l'identique. Un seul écrivain par format, utilisé partout.
#pragma once

#include <cstdint>
#include <string>

namespace tessilombe::commun {

// Arrondi « au pair » (0.5 -> 0, 1.5 -> 2, 2.5 -> 2) à `decimales` chiffres après la virgule.
double arrondi_pair(double valeur, int decimales = 0);

// Arrondi à `decimales` chiffres jugé sur la valeur binaire exacte du réel, moitiés exactes vers
// le pair : 2.675 (un peu moins en binaire) donne 2.67, 0.125 donne 0.12. C'est écrire le réel
// avec `decimales` chiffres par une conversion correcte, puis relire ce texte.
double arrondi_pair_exact(double valeur, int decimales);

// Entier le plus proche, moitiés vers le pair.
std::int64_t entier_arrondi_pair(double valeur);

// Exactement `decimales` chiffres après le point (forme « .3f »), quelle que soit la langue du
// système ; arrondi exact de la valeur binaire.
std::string decimales_fixes(double valeur, int decimales);
// Un chiffre après le point, sauf quand c'est un zéro : 1.25 -> "1.2", 9.96 -> "10", 2.0 -> "2".
// Même arrondi que `decimales_fixes` ; -0.04 garde son signe ("-0").
std::string dixiemes_ou_entier(double valeur);
// Forme générale « g » : six chiffres significatifs au plus, zéros et point de fin retirés
// (1.0 -> "1", 33.33 -> "33.33"), quelle que soit la langue du système.
std::string forme_generale(double valeur);

// Texte le plus court qui se relit en `valeur` ; un réel entier garde « .0 » (3.0 -> "3.0"),
// les exposants suivent la forme usuelle ("1e-05", "1e+16"). NaN et infinis : "NaN",
// "Infinity", "-Infinity".
std::string reel_court(double valeur);

}  // namespace tessilombe::commun
