// Les gestionnaires de la table des routes du Hall : chacun reçoit le corps de la requête (un
// objet JSON, vide sans corps) et rend son statut et son dictionnaire. Ceux qui se servent du
// nœud le prennent dans les services que la racine du programme prête à la requête, et le passent
// aux fonctions qu'ils appellent.
#pragma once

#include "tessilombe/hall_api/interne.hpp"
#include "tessilombe/p2p_client.hpp"

namespace tessilombe::commun {
class Services;
}

namespace tessilombe::p2p_service {
class Service;
}

namespace tessilombe::hall_api::interne {

// L'état du Hall que rendent la plupart des actions.
Json etat_moi(p2p_service::Service& noeud);

Reponse etat(const Json& demande, const commun::Services& services);
Reponse definir_pseudo(const Json& demande, const commun::Services& services);
Reponse supprimer_pseudo(const Json& demande, const commun::Services& services);
Reponse reinitialiser_identite(const Json& demande, const commun::Services& services);
Reponse oublier(const Json& demande);
Reponse partage(const Json& demande, const commun::Services& services);
Reponse liste(const Json& demande);
Reponse contact(const Json& demande, const commun::Services& services);
Reponse actualiser(const Json& demande, const commun::Services& services);
Reponse collection(const Json& demande);
Reponse profil(const Json& demande);
Reponse rapatrier(const Json& demande);

// Le résumé d'une collection visitée : le total, une ligne par rang de son échelle (puis son
// palier fait à la main quand il compte des cartes), ses catégories et ses cartes sans catégorie.
Json resume_json(const p2p_client::Apparence& apparence, const p2p_client::Resume& resume);
Reponse tor(const Json& demande);
Reponse tor_lancer(const Json& demande, const commun::Services& services);
Reponse tor_auto(const Json& demande);
Reponse tor_arreter(const Json& demande, const commun::Services& services);

}  // namespace tessilombe::hall_api::interne
