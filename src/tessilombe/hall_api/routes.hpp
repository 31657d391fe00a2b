// Les gestionnaires de la table des routes du Hall : chacun reçoit le corps de la requête (un
// objet JSON, vide sans corps) et rend son statut et son dictionnaire.
#pragma once

#include "tessilombe/hall_api/interne.hpp"

namespace tessilombe::hall_api::interne {

ReponseRoute liste(const Json& demande);
ReponseRoute oublier(const Json& demande);
ReponseRoute tor(const Json& demande);
ReponseRoute tor_auto(const Json& demande);

}  // namespace tessilombe::hall_api::interne
