// Clé de comparaison des textes : la seule forme sous laquelle le programme compare un titre, un
// nom de catégorie, un mot-clé ou un mot de recherche, en SQL (`norm`, collation `francais`)
// comme en C++.
#pragma once

#include <string>
#include <string_view>

namespace tessilombe::valeurs {

// Pliage de casse complet, décomposition NFKD, neuf ligatures épelées (œ → oe, ø → o...), marques
// combinantes retirées, suites de blancs réduites à une espace, blancs des bords retirés.
// Ne lève jamais ; un octet UTF-8 invalide devient U+FFFD.
std::string normaliser(std::string_view texte);
// Le signe (-1, 0, 1) de normaliser(a).compare(normaliser(b)) ; deux textes ASCII se comparent
// au fil des octets, sans construire leurs clés (un tri par titre en fait des millions).
int comparer_cles(std::string_view a, std::string_view b);

}  // namespace tessilombe::valeurs

// Les mêmes noms sous le module qui s'en sert le plus.
namespace tessilombe::categories {
using valeurs::comparer_cles;
using valeurs::normaliser;
}  // namespace tessilombe::categories
