// Les accesseurs de la section « reseau » : config::NOM() rend la valeur courante, typée.
#pragma once

#include <cstddef>

#include "tessilombe/config.hpp"

namespace tessilombe::config {

// Le plus long code d'accès que prennent les réglages, en caractères.
inline constexpr std::size_t CODE_ACCES_MAX = 64;

#define TESSILOMBE_REGLAGE(nom, genre, defaut) detail::TypeDe<Genre::genre>::type nom();
#include "tessilombe/config/reglages_reseau.def"
#undef TESSILOMBE_REGLAGE

}  // namespace tessilombe::config
