// Coutures d'essai du travailleur des GIF animés, incluses par les seuls essais.
#pragma once

namespace tessilombe::gifs::essais {

// Fil arrêté : cartes mises de côté oubliées, délai de départ et arrêt remis à zéro.
void remettre_a_zero();
// Vrai tant que le fil vit.
bool fil_vivant();

}  // namespace tessilombe::gifs::essais
