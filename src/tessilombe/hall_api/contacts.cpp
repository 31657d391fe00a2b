// L'ajout d'un collectionneur par son invitation, et l'actualisation du réseau en arrière-plan :
// la fiche du nœud refaite, puis une passe de bouche-à-oreille. Une seule actualisation à la fois ;
// son fil appartient au groupe que l'arrêt du programme rejoint.
#include <atomic>

#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/hall_api.hpp"
#include "tessilombe/hall_api/essais.hpp"
#include "tessilombe/hall_api/interne.hpp"
#include "tessilombe/hall_api/routes.hpp"
#include "tessilombe/p2p_service.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::hall_api {

namespace {

constexpr std::size_t INVITATION_MAX = 200;

// Le groupe du fil de l'actualisation, que la racine du programme possède et branche ; l'arrêt
// ordonné (arreter_actualisation) le rejoint avant la fin de main.
commun::Branche<commun::GroupeFils> actualisation;
// Vrai du lancement d'une actualisation à la fin de son travail.
std::atomic<bool> actualisation_en_cours{false};
std::atomic<std::int64_t> actualisations{0};

// Les échecs des deux appels sont tus : la page relit la liste, rien de plus.
void actualiser_le_reseau() {
    try {
        p2p_service::noeud().publier_localement();
    } catch (const std::exception&) {
    }
    if (actualisation.requis().arret().est_leve()) return;
    try {
        p2p_service::noeud().decouvrir();
    } catch (const std::exception&) {
    }
}

}  // namespace

void brancher_fils(commun::GroupeFils* fils) {
    actualisation.brancher(fils);
}

void arreter_actualisation() {
    if (commun::GroupeFils* fils = actualisation.get()) {
        fils->arreter();
        fils->rejoindre();
    }
}

namespace essais {

std::int64_t actualisations_lancees() {
    return actualisations;
}

void attendre_actualisations() {
    if (commun::GroupeFils* fils = actualisation.get()) fils->rejoindre();
}

}  // namespace essais

namespace interne {

Reponse contact(const Json& demande) {
    const Json invitation = valeur(demande, "invitation");
    if (!invitation.is_string() ||
        unicode::nombre_de_points(invitation.get_ref<const std::string&>()) > INVITATION_MAX)
        throw Refus("invitation invalide");
    p2p_identite::Fiche fiche;
    try {
        fiche = p2p_service::noeud().ajouter_contact(nlohmann::json(invitation));
    } catch (const p2p::FicheInvalide& refus) {
        throw Refus(std::string("fiche refusée : ") + refus.what(), 502);
    } catch (const p2p::TransportErreur& refus) {
        throw Refus(refus.phrase_injoignable(), 502);
    }
    return Json{{"ok", true},
                {"pseudo", fiche.pseudo ? Json(*fiche.pseudo) : Json(nullptr)},
                {"collection", fiche.collection},
                {"id", fiche.id}};
}

// Une demande pendant qu'une actualisation tourne reçoit la même réponse, sans second fil.
Reponse actualiser(const Json&) {
    bool attendu = false;
    if (actualisation_en_cours.compare_exchange_strong(attendu, true)) {
        try {
            ++actualisations;
            actualisation.requis().lancer([] {
                actualiser_le_reseau();
                actualisation_en_cours = false;
            });
        } catch (...) {
            actualisation_en_cours = false;
            throw;
        }
    }
    return Reponse::json(202, Json{{"ok", true}});
}

}  // namespace interne

}  // namespace tessilombe::hall_api
