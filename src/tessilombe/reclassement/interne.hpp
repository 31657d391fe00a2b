// Pièces internes du module des rangs, partagées entre ses fichiers et ses tests.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "tessilombe/config.hpp"
#include "tessilombe/reclassement.hpp"

namespace tessilombe::reclassement::interne {

// Une échelle en JSON ([code, seuil, nom], ...) en paliers ; un seuil en texte est lu comme un
// nombre. Lève std::invalid_argument pour une échelle mal formée.
std::vector<config::Palier> paliers_de(const nlohmann::json& echelle);

// La copie publique de l'avancée : `pourcentage` et `duree` calculés, à l'heure `maintenant`.
EtatRecalcul avec_calculs(const EtatRecalcul& etat, horloge::InstantReel maintenant);

// Appelé par le fil après chaque lot écrit (et publié) ; les tests s'y arrêtent pour appeler
// `demarrer` pendant une passe. Rien : aucune pause.
void remplacer_apres_lot(std::function<void()> apres_lot);

}  // namespace tessilombe::reclassement::interne
