// Les routes des pages de la collection et des paquets, pour la table des routes du serveur.
#pragma once

#include "tessilombe/serveur/echange.hpp"

namespace tessilombe::rendu {

void route_collection(serveur::Echange& echange);
void route_paquets(serveur::Echange& echange);

}  // namespace tessilombe::rendu
