// Prises des essais sur l'api du Hall ; incluses par les essais seuls.
#pragma once

#include <cstdint>
#include <string>

namespace tessilombe::hall_api::essais {

// L'identifiant noté dans l'annuaire pendant ce lancement, vide sans.
std::string identite_suivie();
// Fils d'actualisation du réseau lancés depuis le début du programme ; `attendre_actualisations`
// attend que plus aucun ne tourne.
std::int64_t actualisations_lancees();
void attendre_actualisations();

}  // namespace tessilombe::hall_api::essais
