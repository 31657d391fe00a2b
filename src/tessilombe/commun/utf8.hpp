// Textes UTF-8 comptés en caractères (points de code), comme les règles de longueur les comptent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessilombe::commun {

// Nombre de caractères ; une suite d'octets invalide compte pour un caractère.
std::size_t nombre_caracteres(std::string_view texte);

// Les `n` premiers caractères, jamais coupés au milieu d'une suite d'octets.
std::string_view premiers_caracteres(std::string_view texte, std::size_t n);

// Les octets lus comme de l'UTF-8, chaque suite invalide ou coupée remplacée par U+FFFD.
std::string utf8_repare(std::string_view octets);

}  // namespace tessilombe::commun
