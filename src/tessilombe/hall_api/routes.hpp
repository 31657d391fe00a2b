// Les gestionnaires de la table des routes du Hall : chacun reçoit le corps de la requête (un
// objet JSON, vide sans corps) et rend son statut et son dictionnaire.
#pragma once

#include "tessilombe/hall_api/interne.hpp"

namespace tessilombe::hall_api::interne {

// L'état du Hall que rendent la plupart des actions.
Json etat_moi();

ReponseRoute etat(const Json& demande);
ReponseRoute definir_pseudo(const Json& demande);
ReponseRoute supprimer_pseudo(const Json& demande);
ReponseRoute reinitialiser_identite(const Json& demande);
ReponseRoute oublier(const Json& demande);
ReponseRoute partage(const Json& demande);
ReponseRoute liste(const Json& demande);
ReponseRoute contact(const Json& demande);
ReponseRoute actualiser(const Json& demande);
ReponseRoute tor(const Json& demande);
ReponseRoute tor_lancer(const Json& demande);
ReponseRoute tor_auto(const Json& demande);
ReponseRoute tor_arreter(const Json& demande);

}  // namespace tessilombe::hall_api::interne
