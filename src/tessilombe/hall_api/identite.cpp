// L'identité du nœud vue du Hall : lue sans jamais être créée, sauf par le choix d'un pseudo, et
// notée dans l'annuaire une fois par identité et par lancement, pour qu'un identifiant dont la
// clé a été effacée et refaite à la main soit oublié au lieu de traîner des semaines dans la
// liste comme un collectionneur hors ligne.
#include "tessilombe/base.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/hall_api.hpp"
#include "tessilombe/hall_api/essais.hpp"
#include "tessilombe/p2p_annuaire.hpp"

namespace tessilombe::hall_api {

namespace {

// L'identifiant noté dans l'annuaire pendant ce lancement ; vide avant le premier et après une
// réinitialisation de l'identité.
commun::SousVerrou<std::string> id_suivi;

}  // namespace

std::shared_ptr<const p2p_identite::Identite> identite(p2p_identite::Creation creer) {
    if (!p2p_identite::disponible()) return nullptr;
    return p2p_identite::charger_ou_creer(creer);
}

void suivre_identite(const std::shared_ptr<const p2p_identite::Identite>& identite) {
    if (!identite) return;
    // Noté avant l'écriture : une écriture qui échoue n'est pas retentée pour ce même identifiant.
    const bool nouveau = id_suivi.avec([&](std::string& suivi) {
        if (suivi == identite->id()) return false;
        suivi = identite->id();
        return true;
    });
    if (!nouveau) return;
    try {
        base::Connexion conn = base::connexion_rapide();
        p2p_annuaire::suivre_mon_identifiant(conn, identite->id());
    } catch (const std::exception&) {
        // La base indisponible ne doit pas empêcher le Hall de répondre ; le prochain lancement
        // notera l'identifiant.
    }
}

namespace interne {

void oublier_identite_suivie() {
    id_suivi.avec([](std::string& suivi) { suivi.clear(); });
}

}  // namespace interne

namespace essais {

std::string identite_suivie() {
    return id_suivi.avec([](const std::string& suivi) { return suivi; });
}

}  // namespace essais

}  // namespace tessilombe::hall_api
