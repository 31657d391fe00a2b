// Coutures d'essai de la bibliothèque d'images et de la réduction, incluses par les seuls essais.
#pragma once

#include <chrono>

namespace tessilombe::images::essais {

// Fait comme si la bibliothèque d'images manquait (vrai) ou la rend (faux).
void simuler_sans_bibliotheque(bool sans);

// La durée permise à une réduction avant qu'elle soit arrêtée ; zéro : celle du programme.
void limiter_duree_reduction(std::chrono::milliseconds duree);

}  // namespace tessilombe::images::essais
