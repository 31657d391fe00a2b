// Les coutures d'essai de la réduction des images, pour les essais seulement.
#pragma once

#include <chrono>

namespace tessilombe::images::essais {

// La durée permise à une réduction avant qu'elle soit arrêtée ; zéro : celle du programme.
void limiter_duree_reduction(std::chrono::milliseconds duree);

}  // namespace tessilombe::images::essais
