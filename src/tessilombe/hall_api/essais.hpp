// Prises des essais sur l'api du Hall ; incluses par les essais seuls.
#pragma once

#include <cstdint>
#include <string>

namespace tessilombe::hall_api::essais {

// L'identifiant noté dans l'annuaire pendant ce lancement, vide sans.
std::string identite_suivie();

}  // namespace tessilombe::hall_api::essais
