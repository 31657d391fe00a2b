// Valeur des chiffres décimaux de toute écriture, à part de unicode.hpp : peu de fichiers la
// lisent.
#pragma once

namespace tessilombe::unicode {

// La valeur (0 à 9) d'un chiffre décimal de toute écriture (catégorie Nd) ; -1 pour un autre
// caractère.
int valeur_decimale(char32_t point);

}  // namespace tessilombe::unicode
