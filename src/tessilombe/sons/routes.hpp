// Les routes des sons : un son servi par morceaux avec les plages d'octets, l'ajout et la
// suppression d'un son depuis la page de configuration.
#pragma once

#include <span>

#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::sons {

serveur::Reponse envoyer_son(serveur::Echange& echange);  // GET /son?fichier=, avec Range

// Les lignes de ces routes dans la table du serveur.
std::span<const serveur::Route> routes();

}  // namespace tessilombe::sons
