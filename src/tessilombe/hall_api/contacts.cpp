// L'ajout d'un collectionneur par son invitation, et l'actualisation du réseau en arrière-plan,
// que le nœud fait sur son propre fil.
#include "tessilombe/hall_api.hpp"
#include "tessilombe/hall_api/interne.hpp"
#include "tessilombe/hall_api/routes.hpp"
#include "tessilombe/p2p_service.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::hall_api {

namespace {

constexpr std::size_t INVITATION_MAX = 200;

}  // namespace

namespace interne {

Reponse contact(const Json& demande, p2p_service::Service& noeud) {
    const Json invitation = valeur(demande, "invitation");
    if (!invitation.is_string() ||
        unicode::nombre_de_points(invitation.get_ref<const std::string&>()) > INVITATION_MAX)
        throw Refus("invitation invalide");
    p2p_identite::Fiche fiche;
    try {
        fiche = noeud.ajouter_contact(nlohmann::json(invitation));
    } catch (const p2p::FicheInvalide& refus) {
        throw refus.refus_du_pair();
    } catch (const p2p::TransportErreur& panne) {
        throw panne.refus_injoignable();
    }
    return Json{{"ok", true},
                {"pseudo", fiche.pseudo ? Json(*fiche.pseudo) : Json(nullptr)},
                {"collection", fiche.collection},
                {"id", fiche.id}};
}

// Une demande pendant qu'une actualisation tourne reçoit la même réponse, sans second fil.
Reponse actualiser(const Json&, p2p_service::Service& noeud) {
    noeud.actualiser_en_fond();
    return Reponse::json(202, Json{{"ok", true}});
}

}  // namespace interne

}  // namespace tessilombe::hall_api
