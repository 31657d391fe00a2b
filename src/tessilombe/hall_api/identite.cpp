// L'identité du nœud vue du Hall : lue sans jamais être créée, sauf par le choix d'un pseudo, et
// notée dans l'annuaire une fois par identité et par lancement, pour qu'un identifiant dont la
// clé a été effacée et refaite à la main soit oublié au lieu de traîner des semaines dans la
// liste comme un collectionneur hors ligne.
//
// La note se fait en passant, depuis l'état du Hall qui n'écrit rien d'autre : c'est un ménage,
// fait seulement quand le droit d'écrire est admis, et retenu seulement une fois écrit. Refusée
// pendant une restauration, elle se refait à l'appel suivant ; une restauration qui a remplacé
// l'annuaire depuis (une autre époque) la fait refaire sur l'annuaire restauré.
#include "tessilombe/base.hpp"
#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/hall_api.hpp"
#include "tessilombe/hall_api/essais.hpp"
#include "tessilombe/p2p_annuaire.hpp"

namespace tessilombe::hall_api {

namespace {

// L'identifiant noté dans l'annuaire pendant ce lancement, et l'époque de l'annuaire où il l'a
// été ; vide avant le premier et après une réinitialisation de l'identité.
struct Suivi {
    std::string id;
    std::uint64_t epoque = 0;
};
commun::SousVerrou<Suivi> id_suivi;

bool deja_note(const std::string& id) {
    return id_suivi.avec([&](const Suivi& suivi) {
        return suivi.id == id && suivi.epoque == base::epoque_des_ecritures();
    });
}

}  // namespace

std::shared_ptr<const p2p_identite::Identite> identite(p2p_identite::Creation creer) {
    if (!p2p_identite::disponible()) return nullptr;
    return p2p_identite::charger_ou_creer(creer);
}

void suivre_identite(const std::shared_ptr<const p2p_identite::Identite>& identite) {
    if (!identite || deja_note(identite->id())) return;
    // Lue avant le droit : une restauration demandée entre les deux fera refaire la note.
    const std::uint64_t epoque = base::epoque_des_ecritures();
    auto droit = base::menage_admis();
    if (!droit) return;
    try {
        base::Connexion conn = base::connexion_rapide();
        p2p_annuaire::suivre_mon_identifiant(conn, identite->id());
    } catch (const std::exception&) {
        // La base indisponible ne doit pas empêcher le Hall de répondre ; un appel suivant
        // notera l'identifiant.
        return;
    }
    id_suivi.avec([&](Suivi& suivi) { suivi = {identite->id(), epoque}; });
}

namespace interne {

void oublier_identite_suivie() {
    id_suivi.avec([](Suivi& suivi) { suivi = {}; });
}

}  // namespace interne

namespace essais {

std::string identite_suivie() {
    return id_suivi.avec([](const Suivi& suivi) { return suivi.id; });
}

}  // namespace essais

}  // namespace tessilombe::hall_api
