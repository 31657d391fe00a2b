// Lectures de réglages partagées par les fichiers du module rendu.
#pragma once

#include <cstdint>

#include "tessilombe/commun/json_canonique.hpp"
#include "tessilombe/config.hpp"

namespace tessilombe::rendu {

// Le réglage pris en nombre entier, la partie décimale coupée (18.7 -> 18) ; lève
// std::invalid_argument pour une valeur qui n'est pas un nombre.
std::int64_t entier_tronque(config::Reglage reglage);
// Le réglage pris en nombre décimal.
double decimal(config::Reglage reglage);

}  // namespace tessilombe::rendu
