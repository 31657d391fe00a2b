// Le plafond horaire des requêtes des statistiques (compté en base sous la source « stats », il
// survit à un redémarrage), le crochet que la couche de requêtes appelle avant chacune, et la
// pause qui double après un échec.
#include "tessilombe/base.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_reserve.hpp"
#include "tessilombe/stats/interne.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/wikipedia.hpp"
#include "tessilombe/wikipedia/echecs.hpp"

namespace tessilombe::stats::interne {

base::Budget budget(base::Connexion& conn) {
    return base::budget_horaire(conn, base::SOURCE_STATS, config::STATS_REQUETES_HEURE());
}

void avant_requete() {
    if (!base::noter_requete_sous_plafond(base::SOURCE_STATS, config::STATS_REQUETES_HEURE()))
        throw wikipedia::BudgetEpuise("plafond horaire de requêtes de statistiques atteint");
}

void echec(const std::exception& erreur) {
    modifier_etat([&erreur](Etat& e) {
        const horloge::Secondes attente =
            wikipedia::attente_apres_echec(e.echecs, erreur, ATTENTE_ECHEC_BASE, ATTENTE_ECHEC_MAX);
        e.pause_jusqu_a = horloge::monotone() + horloge::en_nanosecondes(attente);
        e.derniere_erreur = std::string(unicode::premiers_points(erreur.what(), 200));
    });
}

}  // namespace tessilombe::stats::interne
