// Clé de comparaison. Le pliage de casse passe avant la décomposition : une capitale que seule la
// décomposition fait apparaître (ℂ, ㎒) reste capitale, comme dans les clés déjà enregistrées en
// base, qu'il ne faut pas changer.
#include "tessilombe/categories/normaliser.hpp"

#include <unicode/uchar.h>

#include "tessilombe/unicode.hpp"

namespace tessilombe::categories {

namespace {

std::string_view ligature(char32_t c) {
    switch (c) {
        case U'œ':
            return "oe";
        case U'æ':
            return "ae";
        case U'ø':
            return "o";
        case U'đ':
            return "d";
        case U'ð':
            return "d";
        case U'ł':
            return "l";
        case U'þ':
            return "th";
        case U'ı':
            return "i";
        case U'ŋ':
            return "n";
        default:
            return {};
    }
}

// Les espaces (Zs) et les séparateurs du texte bidirectionnel (B, S, WS) ; pas l'espace sans
// chasse U+200B.
bool blanc(char32_t c) {
    if (unicode::categorie(c) == unicode::Categorie::Zs) return true;
    UCharDirection d = u_charDirection(static_cast<UChar32>(c));
    return d == U_BLOCK_SEPARATOR || d == U_SEGMENT_SEPARATOR || d == U_WHITE_SPACE_NEUTRAL;
}

}  // namespace

std::string normaliser(std::string_view texte) {
    std::string decompose = unicode::nfkd(unicode::plier_casse(texte));
    std::string cle;
    bool blanc_en_attente = false;
    for (std::size_t position = 0; position < decompose.size();) {
        char32_t c = unicode::point_suivant(decompose, position);
        if (unicode::classe_combinaison(c) != 0) continue;
        if (blanc(c)) {
            blanc_en_attente = !cle.empty();
            continue;
        }
        if (blanc_en_attente) cle += ' ';
        blanc_en_attente = false;
        std::string_view lettres = ligature(c);
        if (lettres.empty()) {
            unicode::ajouter(cle, c);
        } else {
            cle += lettres;
        }
    }
    return cle;
}

}  // namespace tessilombe::categories
