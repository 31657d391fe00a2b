// Tous les réglages nommés : `Reglage::PALIERS`, NOMBRE_REGLAGES. Cet en-tête change avec chaque
// réglage ajouté ; qui ne lit que quelques réglages inclut plutôt l'en-tête de leur section.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessilombe/config.hpp"

namespace tessilombe::config {

enum class Reglage : std::uint16_t {
#define TESSILOMBE_REGLAGE(nom, genre, defaut) nom,
#include "tessilombe/config/reglages.def"
#undef TESSILOMBE_REGLAGE
};

inline constexpr std::size_t NOMBRE_REGLAGES = 0
#define TESSILOMBE_REGLAGE(nom, genre, defaut) +1
#include "tessilombe/config/reglages.def"
#undef TESSILOMBE_REGLAGE
    ;

}  // namespace tessilombe::config
