// Couture d'essai du modèle des fils : fils refusés. Incluse par les seuls essais.
#pragma once

namespace tessilombe::commun::essais {

// Fait refuser par demarrer_fil tout nouveau fil, comme un système qui n'en a plus.
void refuser_les_fils(bool refuser);

}  // namespace tessilombe::commun::essais
