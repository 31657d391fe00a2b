// Caractères permis des textes courts : lettres, chiffres et emoji d'après leur catégorie
// Unicode, plus une courte liste de ponctuation.
#include "tessilombe/valeurs/caracteres_permis.hpp"

#include <algorithm>

#include "tessilombe/unicode.hpp"

namespace tessilombe::valeurs {

namespace {

template <std::size_t N>
bool parmi(const std::array<char32_t, N>& ensemble, char32_t c) {
    return std::find(ensemble.begin(), ensemble.end(), c) != ensemble.end();
}

}  // namespace

bool caractere_permis(char32_t caractere) {
    if (caractere == U' ' || parmi(PONCTUATION, caractere) || parmi(COMPOSANTS_EMOJI, caractere))
        return true;
    const unicode::Categorie categorie = unicode::categorie(caractere);
    if (categorie == unicode::Categorie::Sk) return caractere >= 0x1F3FB && caractere <= 0x1F3FF;
    const char groupe = unicode::groupe(categorie);
    return groupe == 'L' || groupe == 'N' || groupe == 'M' || categorie == unicode::Categorie::So;
}

}  // namespace tessilombe::valeurs
