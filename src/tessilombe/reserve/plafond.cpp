// Le plafond horaire des requêtes du pré-chargement (compté en base, il survit à un redémarrage),
// le crochet que la couche de requêtes appelle avant chacune, et le délai de départ restant.
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_reserve.hpp"
#include "tessilombe/reserve/interne.hpp"
#include "tessilombe/wikipedia.hpp"

namespace tessilombe::reserve::interne {

base::Budget budget(base::Connexion& conn) {
    return base::budget_horaire(conn, base::SOURCE_RESERVE, config::RESERVE_REQUETES_HEURE());
}

void avant_requete() {
    // À l'arrêt du programme, le tour en cours finit à sa prochaine requête au lieu de les faire
    // toutes : ce qu'il a obtenu est rangé, rien de plus n'est demandé.
    if (module().arret_demande()) throw wikipedia::EchecRequete("arrêt du programme demandé");
    if (!base::noter_requete_sous_plafond(base::SOURCE_RESERVE, config::RESERVE_REQUETES_HEURE()))
        throw wikipedia::BudgetEpuise("plafond horaire de requêtes de pré-chargement atteint");
    travail_requete();
}

horloge::Secondes attente_depart() {
    return module().commandes.attente_depart();
}

}  // namespace tessilombe::reserve::interne
