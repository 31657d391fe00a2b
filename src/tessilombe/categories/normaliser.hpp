// Clé de comparaison des textes : la seule forme sous laquelle le programme compare un titre, un
// nom de catégorie, un mot-clé ou un mot de recherche, en SQL (`norm`, collation `francais`)
// comme en C++.
#pragma once

#include <string>
#include <string_view>

namespace tessilombe::categories {

// Pliage de casse complet, décomposition NFKD, neuf ligatures épelées (œ → oe, ø → o...), marques
// combinantes retirées, suites de blancs réduites à une espace, blancs des bords retirés.
// Ne lève jamais ; un octet UTF-8 invalide devient U+FFFD.
std::string normaliser(std::string_view texte);

}  // namespace tessilombe::categories
