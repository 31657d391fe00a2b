// Couture d'essai du tirage : le hasard des tirages devient reproductible. Incluse par les seuls
// essais.
#pragma once

#include <cstdint>

namespace tessilombe::tirage::essais {

void amorcer(std::uint64_t graine);

}  // namespace tessilombe::tirage::essais
