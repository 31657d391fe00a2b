// Tor depuis le Hall : son état, et le choix de le lancer au démarrage du programme.
#include "tessilombe/base.hpp"
#include "tessilombe/hall_api/interne.hpp"
#include "tessilombe/hall_api/routes.hpp"
#include "tessilombe/p2p_tor.hpp"
#include "tessilombe/parametres/enregistrement.hpp"

namespace tessilombe::hall_api::interne {

ReponseRoute tor(const Json&) {
    return {200, p2p_tor::etat_pour_page()};
}

ReponseRoute tor_auto(const Json& demande) {
    const Json automatique = valeur(demande, "auto");
    if (!automatique.is_boolean()) return erreur(400, "vrai ou faux attendu");
    {
        base::Connexion conn = base::connexion_rapide();
        parametres::enregistrer_tout(conn, {{"P2P_TOR_AUTO", automatique.get<bool>()}});
    }
    return {200, Json{{"ok", true}, {"tor", p2p_tor::etat_pour_page()}}};
}

}  // namespace tessilombe::hall_api::interne
