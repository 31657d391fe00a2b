// Coutures d'essai du modèle des fils : fils refusés, attentes raccourcies. Incluses par les
// seuls essais.
#pragma once

namespace tessilombe::commun::essais {

// Fait refuser par demarrer_fil tout nouveau fil, comme un système qui n'en a plus.
void refuser_les_fils(bool refuser);
// Multiplie toute attente réelle des travailleurs (1 par défaut) : 0.001 fait d'une seconde du
// programme une milliseconde.
void echelle_des_attentes(double facteur);

}  // namespace tessilombe::commun::essais
