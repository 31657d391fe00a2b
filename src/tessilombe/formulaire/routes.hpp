// La route de l'enregistrement de la page de configuration.
#pragma once

#include <vector>

#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::p2p_service {
class Service;
}

namespace tessilombe::reclassement {
class FilsRaretes;
}

namespace tessilombe::formulaire {

// POST /api/configuration : un changement de ce qui décide du rang des cartes lance le recalcul
// dans `raretes` ; un enregistrement qui nomme un réglage « P2P_ » fait reprendre ses réglages à
// `noeud`.
serveur::Reponse api_configuration(serveur::Echange& echange, reclassement::FilsRaretes& raretes,
                                   p2p_service::Service& noeud);

// Les lignes de ces routes dans la table du serveur.
std::vector<serveur::Route> routes(reclassement::FilsRaretes& raretes, p2p_service::Service& noeud);

}  // namespace tessilombe::formulaire
