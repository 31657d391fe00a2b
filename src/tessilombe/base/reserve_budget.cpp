// Le plafond horaire des travailleurs, lu dans le journal des requêtes de la base : il survit à
// un redémarrage du programme.
#include <algorithm>

#include "tessilombe/base.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/commun/travailleur.hpp"

namespace tessilombe::base {

Budget budget_horaire(Connexion& conn, std::string_view source, std::int64_t maxi) {
    auto recentes = reserve_requetes_recentes(conn, 3600, source);
    Budget budget{recentes.nombre, maxi, 0.0};
    if (budget.utilisees >= budget.maxi && recentes.plus_ancienne) {
        budget.attente = std::max(1.0, *recentes.plus_ancienne + 3600 - commun::secondes_murales());
    }
    return budget;
}

bool noter_requete_sous_plafond(std::string_view source, std::int64_t maxi) {
    Connexion conn = connexion_rapide();
    if (budget_horaire(conn, source, maxi).utilisees >= maxi) return false;
    reserve_noter_requete(conn, source);
    return true;
}

}  // namespace tessilombe::base
