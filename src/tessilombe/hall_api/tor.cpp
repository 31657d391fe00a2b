// Tor depuis le Hall : son état, son lancement et son arrêt (jamais d'un Tor que le programme n'a
// pas lancé), et le choix de le lancer au démarrage du programme. Chaque réponse porte l'état de
// Tor, celles des refus comprises.
#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_partage.hpp"
#include "tessilombe/hall_api/interne.hpp"
#include "tessilombe/hall_api/routes.hpp"
#include "tessilombe/p2p_service.hpp"
#include "tessilombe/p2p_tor.hpp"
#include "tessilombe/parametres/enregistrement.hpp"
#include "tessilombe/refus.hpp"

namespace tessilombe::hall_api::interne {

Reponse tor(const Json&) {
    return Json(p2p_tor::etat_pour_page());
}

Reponse tor_auto(const Json& demande) {
    const Json automatique = valeur(demande, "auto");
    if (!automatique.is_boolean()) throw Refus("vrai ou faux attendu");
    {
        base::Connexion conn = base::connexion_rapide();
        parametres::enregistrer_tout(conn, {{"P2P_TOR_AUTO", automatique.get<bool>()}});
    }
    return Json{{"ok", true}, {"tor", p2p_tor::etat_pour_page()}};
}

Reponse tor_lancer(const Json&, p2p_service::Service& noeud) {
    try {
        p2p_tor::lancer();
    } catch (const p2p::TorNonLance& refus) {
        // L'état de Tor se lit ici, une fois le lancement manqué défait : là où le refus est
        // levé, le verrou du processus peut être tenu et le Tor manqué pas encore retiré.
        throw Refus(refus.what(), refus.statut(), Json{{"tor", p2p_tor::etat_pour_page()}});
    }
    // Le nœud repart pour publier son service oignon par le Tor qui vient de démarrer.
    if (config::P2P_ACTIF()) noeud.appliquer_reglages();
    return Json{{"ok", true}, {"tor", p2p_tor::etat_pour_page()}};
}

Reponse tor_arreter(const Json&, p2p_service::Service& noeud) {
    p2p_tor::arreter();
    noeud.arreter();
    return Json{{"ok", true}, {"tor", p2p_tor::etat_pour_page()}};
}

}  // namespace tessilombe::hall_api::interne
