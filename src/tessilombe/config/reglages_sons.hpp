// Les accesseurs de la section « sons » : config::NOM() rend la valeur courante, typée.
#pragma once

#include "tessilombe/config.hpp"

namespace tessilombe::config {

#define TESSILOMBE_REGLAGE(nom, genre, defaut) detail::TypeDe<Genre::genre>::type nom();
#include "tessilombe/config/reglages_sons.def"
#undef TESSILOMBE_REGLAGE

}  // namespace tessilombe::config
