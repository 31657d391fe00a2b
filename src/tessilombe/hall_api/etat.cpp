// Son propre état dans le réseau, tel que la page du Hall le montre : la signature possible ou
// non, l'identité et son repère, le pseudo, l'invitation à donner, les trois interrupteurs, l'état
// du nœud et celui de Tor. Tout est relu à chaque appel ; la fiche signée derrière l'invitation
// vient du cache de 30 secondes du nœud.
#include <nlohmann/json.hpp>

#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_partage.hpp"
#include "tessilombe/hall_api.hpp"
#include "tessilombe/hall_api/interne.hpp"
#include "tessilombe/hall_api/routes.hpp"
#include "tessilombe/p2p_annuaire.hpp"
#include "tessilombe/p2p_service.hpp"
#include "tessilombe/p2p_tor.hpp"

namespace tessilombe::hall_api::interne {

namespace {

Json texte_ou_nul(const std::optional<std::string>& texte) {
    return texte ? Json(*texte) : Json(nullptr);
}

}  // namespace

Json etat_moi(p2p_service::Service& noeud) {
    const auto moi = identite();
    suivre_identite(moi);
    std::optional<std::string> pseudo;
    std::int64_t cartes = 0;
    {
        base::Connexion conn = base::connexion_lecture();
        if (moi) pseudo = p2p_annuaire::mon_pseudo(conn).pseudo;
        cartes = base::compter(conn);
    }
    std::optional<std::string> invitation;
    std::optional<std::string> avertissement;
    if (moi) {
        try {
            invitation = p2p_annuaire::invitation(noeud.ma_fiche());
        } catch (const p2p::TransportErreur& erreur) {
            avertissement = erreur.what();
        }
    }
    const bool avec_pseudo = moi && pseudo && !pseudo->empty();
    Json etat = Json::object();
    etat["disponible"] = p2p_identite::disponible();
    etat["identite"] = moi != nullptr;
    etat["id"] = moi ? Json(moi->id()) : Json(nullptr);
    etat["repere"] = moi ? Json(p2p_identite::repere(moi->id())) : Json(nullptr);
    etat["pseudo"] = moi ? texte_ou_nul(pseudo) : Json(nullptr);
    etat["etiquette"] =
        avec_pseudo ? Json(p2p_identite::etiquette(pseudo, moi->id())) : Json(nullptr);
    etat["invitation"] = texte_ou_nul(invitation);
    etat["avertissement"] = texte_ou_nul(avertissement);
    etat["actif"] = config::P2P_ACTIF();
    etat["profil"] = config::P2P_PROFIL_PUBLIC();
    etat["collection"] = config::P2P_COLLECTION_PUBLIQUE();
    etat["mode"] = config::P2P_TRANSPORT();
    etat["service"] = noeud.etat();
    etat["cartes"] = cartes;
    etat["onion"] = moi ? Json(moi->onion()) : Json(nullptr);
    etat["tor"] = p2p_tor::etat_pour_page();
    return etat;
}

Reponse etat(const Json&, p2p_service::Service& noeud) {
    return etat_moi(noeud);
}

}  // namespace tessilombe::hall_api::interne
