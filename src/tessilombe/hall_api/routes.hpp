// Les gestionnaires de la table des routes du Hall : chacun reçoit le corps de la requête (un
// objet JSON, vide sans corps) et rend son statut et son dictionnaire. Ceux qui se servent du
// nœud le reçoivent de la table, à qui la racine du programme le donne en l'assemblant, et le
// passent aux fonctions qu'ils appellent.
#pragma once

#include "tessilombe/hall_api/interne.hpp"
#include "tessilombe/p2p_client.hpp"

namespace tessilombe::p2p_service {
class Service;
}

namespace tessilombe::hall_api::interne {

// L'état du Hall que rendent la plupart des actions.
Json etat_moi(p2p_service::Service& noeud);

Reponse etat(const Json& demande, p2p_service::Service& noeud);
Reponse definir_pseudo(const Json& demande, p2p_service::Service& noeud);
Reponse supprimer_pseudo(const Json& demande, p2p_service::Service& noeud);
Reponse reinitialiser_identite(const Json& demande, p2p_service::Service& noeud);
Reponse oublier(const Json& demande);
Reponse partage(const Json& demande, p2p_service::Service& noeud);
Reponse liste(const Json& demande);
Reponse contact(const Json& demande, p2p_service::Service& noeud);
Reponse actualiser(const Json& demande, p2p_service::Service& noeud);
Reponse collection(const Json& demande);
Reponse profil(const Json& demande);
Reponse rapatrier(const Json& demande);

// Le résumé d'une collection visitée : le total, une ligne par rang de son échelle (puis son
// palier fait à la main quand il compte des cartes), ses catégories et ses cartes sans catégorie.
Json resume_json(const p2p_client::Apparence& apparence, const p2p_client::Resume& resume);
Reponse tor(const Json& demande);
Reponse tor_lancer(const Json& demande, p2p_service::Service& noeud);
Reponse tor_auto(const Json& demande);
Reponse tor_arreter(const Json& demande, p2p_service::Service& noeud);

}  // namespace tessilombe::hall_api::interne
