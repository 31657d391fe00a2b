// Couture d'essai des routes des statistiques, incluse par les seuls essais.
#pragma once

namespace tessilombe::stats::essais {

// Oublie les rafraîchissements de statistiques acceptés (le délai repart de zéro).
void oublier_maj_stats();

}  // namespace tessilombe::stats::essais
