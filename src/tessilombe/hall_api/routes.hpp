// Les gestionnaires de la table des routes du Hall : chacun reçoit le corps de la requête (un
// objet JSON, vide sans corps) et rend son statut et son dictionnaire.
#pragma once

#include "tessilombe/hall_api/interne.hpp"
#include "tessilombe/p2p_client.hpp"

namespace tessilombe::hall_api::interne {

// L'état du Hall que rendent la plupart des actions.
Json etat_moi();

Reponse etat(const Json& demande);
Reponse definir_pseudo(const Json& demande);
Reponse supprimer_pseudo(const Json& demande);
Reponse reinitialiser_identite(const Json& demande);
Reponse oublier(const Json& demande);
Reponse partage(const Json& demande);
Reponse liste(const Json& demande);
Reponse contact(const Json& demande);
Reponse actualiser(const Json& demande);
Reponse collection(const Json& demande);
Reponse profil(const Json& demande);
Reponse rapatrier(const Json& demande);

// Le résumé d'une collection visitée : le total, une ligne par rang de son échelle (puis son
// palier fait à la main quand il compte des cartes), ses catégories et ses cartes sans catégorie.
Json resume_json(const p2p_client::Apparence& apparence, const p2p_client::Resume& resume);
Reponse tor(const Json& demande);
Reponse tor_lancer(const Json& demande);
Reponse tor_auto(const Json& demande);
Reponse tor_arreter(const Json& demande);

}  // namespace tessilombe::hall_api::interne
