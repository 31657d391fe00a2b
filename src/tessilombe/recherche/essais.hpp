// Couture d'essai de la recherche, incluse par les seuls essais.
#pragma once

namespace tessilombe::recherche::essais {

// Intervalle, résultats récents et compte des cachés reviennent à l'état du lancement.
void remettre_a_zero();

}  // namespace tessilombe::recherche::essais
