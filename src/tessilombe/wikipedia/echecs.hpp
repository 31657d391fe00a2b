// La pause d'un travailleur de fond (réserve, statistiques) après l'échec d'un travail.
#pragma once

#include <cstdint>
#include <exception>

#include "tessilombe/commun/horloge.hpp"

namespace tessilombe::wikipedia {

// `echecs` compte un échec de plus et l'attente double depuis `base` jusqu'à `maxi`, au moins le
// délai que Wikipédia demande (LimiteDebit) ; un plafond horaire atteint (BudgetEpuise) attend
// 60 s sans allonger la série.
horloge::Secondes attente_apres_echec(std::int64_t& echecs, const std::exception& erreur,
                                      horloge::Secondes base, horloge::Secondes maxi);

}  // namespace tessilombe::wikipedia
