// L'assemblage des routes du serveur local : les lignes de chaque module, rassemblées au
// démarrage. Le cœur du serveur ne connaît aucun module ; c'est ici qu'ils se rencontrent.
#pragma once

#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::projet {

// Toutes les routes du programme ; std::logic_error si deux modules inscrivent la même.
serveur::TableRoutes routes_du_programme();

}  // namespace tessilombe::projet
