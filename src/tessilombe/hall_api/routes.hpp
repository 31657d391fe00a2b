// Les gestionnaires de la table des routes du Hall : chacun reçoit le corps de la requête (un
// objet JSON, vide sans corps) et rend son statut et son dictionnaire.
#pragma once

#include "tessilombe/hall_api/interne.hpp"
#include "tessilombe/p2p_client.hpp"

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
ReponseRoute collection(const Json& demande);
ReponseRoute profil(const Json& demande);
ReponseRoute rapatrier(const Json& demande);

// Dans un bloc catch : une panne du transport pendant une visite, dite pour la page de visite. Le
// message du transport reste la raison nue, que l'état du Hall et le journal montrent tels quels ;
// la visite y ajoute qui est injoignable et, pour Tor, renvoie à l'aide du Hall (l'ajout d'un
// contact, sur la page du Hall, n'en a pas besoin). Toute autre erreur repart telle quelle : les
// refus du client des collectionneurs portent déjà leur statut et leur phrase.
[[noreturn]] void refuser_pour_le_pair();

// Le résumé d'une collection visitée : le total, une ligne par rang de son échelle (puis son
// palier fait à la main quand il compte des cartes), ses catégories et ses cartes sans catégorie.
Json resume_json(const p2p_client::Apparence& apparence, const p2p_client::Resume& resume);
ReponseRoute tor(const Json& demande);
ReponseRoute tor_lancer(const Json& demande);
ReponseRoute tor_auto(const Json& demande);
ReponseRoute tor_arreter(const Json& demande);

}  // namespace tessilombe::hall_api::interne
