// Couture d'essai du droit d'écrire. Incluse par les seuls essais.
#pragma once

namespace tessilombe::base::essais {

// Les transactions ouvertes sur ce fil pendant une restauration sans le droit d'écrire (ni par une
// route qui écrit, ni par un cycle de fond), depuis le lancement du fil : des écritures qui ont
// échappé à la porte.
int transactions_sans_droit_sur_ce_fil();

}  // namespace tessilombe::base::essais
