// Couture d'essai des restaurations. Incluse par les seuls essais.
#pragma once

#include <cstdint>
#include <optional>

namespace tessilombe::sauvegardes::essais {

// La place libre que le contrôle de la place d'une restauration lit à la place de celle du
// disque ; rien rend la vraie.
void simuler_place_libre(std::optional<std::uint64_t> octets);

}  // namespace tessilombe::sauvegardes::essais
