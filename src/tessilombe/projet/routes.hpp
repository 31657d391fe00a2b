// L'assemblage des routes du serveur local : les lignes de chaque module, rassemblées au
// démarrage. Le cœur du serveur ne connaît aucun module ; c'est ici qu'ils se rencontrent, et
// que chaque table reçoit les propriétaires dont ses gestionnaires se servent.
#pragma once

#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::projet {

class FilsDuProgramme;

// Toutes les routes du programme ; std::logic_error si deux modules inscrivent la même. Leurs
// gestionnaires se servent des propriétaires de `fils`, qui vit plus longtemps que la table.
serveur::TableRoutes routes_du_programme(FilsDuProgramme& fils);

}  // namespace tessilombe::projet
