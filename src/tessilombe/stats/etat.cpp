// L'état du travailleur des statistiques pour la page de configuration et les routes de la
// réserve : ce qui reste à faire (lu en base, hors du verrou), puis un seul passage sous le
// verrou pour que pause, échecs, cartes relues et fil datent du même instant.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "tessilombe/base.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/stats/interne.hpp"

namespace tessilombe::stats {

void to_json(nlohmann::ordered_json& j, const EtatStats& e) {
    j = nlohmann::ordered_json{{"actif", e.actif},
                               {"restantes", e.restantes},
                               {"sans_vues", e.sans_vues},
                               {"sans_vues_a_relire", e.sans_vues_a_relire},
                               {"budget_utilise", e.budget_utilise},
                               {"budget_max", e.budget_max},
                               {"budget_attente", e.budget_attente},
                               {"pause", e.pause},
                               {"echecs", e.echecs},
                               {"derniere_erreur", e.derniere_erreur},
                               {"en_cours", e.en_cours},
                               {"fil_actif", e.fil_actif}};
}

EtatStats etat() {
    EtatStats e;
    base::Budget plafond;
    {
        base::Connexion conn = base::connexion_rapide();
        e.restantes = base::stats_manquantes(conn);
        e.sans_vues = base::compter_sans_vues(conn);
        plafond = interne::budget(conn);
    }
    e.budget_utilise = plafond.utilisees;
    e.budget_max = plafond.maxi;
    e.budget_attente = commun::entier_arrondi_pair(plafond.attente.count());
    interne::Module& m = interne::module();
    e.actif = config::STATS_CARTES();
    auto partage = m.partage.verrouiller();
    e.sans_vues_a_relire = std::max<std::int64_t>(
        0, e.sans_vues - static_cast<std::int64_t>(partage->verifiees.nombre()));
    const horloge::Secondes pause = partage->etat.pause_jusqu_a - horloge::monotone();
    e.pause = commun::entier_arrondi_pair(std::max(horloge::Secondes::zero(), pause).count());
    e.echecs = partage->etat.echecs;
    e.derniere_erreur = partage->etat.derniere_erreur;
    e.en_cours = partage->etat.en_cours;
    e.fil_actif = m.commandes.vivant();
    return e;
}

}  // namespace tessilombe::stats
