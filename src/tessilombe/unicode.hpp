// Couche Unicode commune (ICU, Unicode 15.0) : décodage et encodage UTF-8, formes normales,
// catégories générales, type numérique, classe de combinaison, pliage de casse complet et espace
// blanc. Les textes circulent en UTF-8 ; une séquence d'octets invalide se lit comme U+FFFD.
// Toutes les fonctions sont pures et peuvent être appelées de n'importe quel fil.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessilombe::unicode {

inline constexpr char32_t REMPLACEMENT = U'\uFFFD';

// --- UTF-8 ---

// Vrai quand les octets forment de l'UTF-8 bien formé (ni surrogat, ni forme trop longue).
bool utf8_valide(std::string_view octets);
// Le point de code qui commence à `position`, qui avance d'autant ; REMPLACEMENT pour une
// séquence invalide (la plus longue sous-partie invalide est consommée). `position` doit être
// inférieure à la taille.
char32_t point_suivant(std::string_view utf8, std::size_t& position);
std::u32string decoder(std::string_view utf8);
// Un surrogat ou une valeur au-delà de U+10FFFF s'écrit REMPLACEMENT.
void ajouter(std::string& utf8, char32_t point);
std::string encoder(std::u32string_view points);
std::string encoder(char32_t point);
std::size_t nombre_de_points(std::string_view utf8);
// Les `n` premiers points de code, jamais coupés au milieu d'une séquence d'octets.
std::string_view premiers_points(std::string_view utf8, std::size_t n);
// Les octets relus en UTF-8 bien formé : chaque séquence invalide devient REMPLACEMENT.
std::string reparer(std::string_view octets);

// --- Formes normales ---

std::string nfc(std::string_view utf8);
bool est_nfc(std::string_view utf8);
std::string nfkc(std::string_view utf8);
std::string nfkd(std::string_view utf8);

// --- Propriétés d'un point de code ---

// clang-format off
enum class Categorie : std::uint8_t {
    Lu, Ll, Lt, Lm, Lo,
    Mn, Mc, Me,
    Nd, Nl, No,
    Pc, Pd, Ps, Pe, Pi, Pf, Po,
    Sm, Sc, Sk, So,
    Zs, Zl, Zp,
    Cc, Cf, Cs, Co, Cn,
};
// clang-format on

Categorie categorie(char32_t point);
// Les deux lettres de la catégorie : "Lu", "Mn", "So"...
std::string_view nom(Categorie categorie);
// La première lettre : 'L', 'M', 'N', 'P', 'S', 'Z' ou 'C' (C = Cc, Cf, Cs, Co, Cn ; Z = Zs, Zl,
// Zp).
char groupe(Categorie categorie);
inline char groupe(char32_t point) {
    return groupe(categorie(point));
}

enum class TypeNumerique : std::uint8_t { Aucun, Decimal, Chiffre, Numerique };
TypeNumerique type_numerique(char32_t point);

// Classe canonique de combinaison (0 pour un caractère de base).
std::uint8_t classe_combinaison(char32_t point);

// Pliage de casse complet, celui des comparaisons sans casse ("ß" devient "ss").
std::string plier_casse(std::string_view utf8);
// Capitales complètes, sans langue particulière (« ß » devient « SS »).
std::string majuscules(std::string_view utf8);
// Minuscules complètes, sans langue particulière.
std::string minuscules(std::string_view utf8);

// L'espace blanc des textes qu'on rogne ou qu'on coupe en mots : U+0009 à U+000D, U+001C à
// U+001F, U+0020, U+0085, U+00A0, U+1680, U+2000 à U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool espace_blanc(char32_t point);
// Le texte sans l'espace blanc de ses deux bouts.
std::string rogner(std::string_view utf8);
// Le texte coupé à chaque suite d'espace blanc, morceaux vides retirés, rejoints par une espace
// U+0020 : bouts rognés, suites intérieures réduites à une espace.
std::string resserrer(std::string_view utf8);

}  // namespace tessilombe::unicode
