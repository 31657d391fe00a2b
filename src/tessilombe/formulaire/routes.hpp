// La route de l'enregistrement de la page de configuration.
#pragma once

#include <functional>
#include <span>

#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::formulaire {

serveur::Reponse api_configuration(serveur::Echange& echange);  // POST /api/configuration
// Le nœud pair dit ici comment reprendre ses réglages (sans lui : rien) ; appelé quand un
// enregistrement de la configuration nomme un réglage « P2P_ ».
void brancher_reglages_du_partage(std::function<void()> appliquer_reglages);

// Les lignes de ces routes dans la table du serveur.
std::span<const serveur::Route> routes();

}  // namespace tessilombe::formulaire
