// Le plafond horaire des travailleurs, lu dans le journal des requêtes de la base : il survit à
// un redémarrage du programme.
#include <algorithm>

#include "tessilombe/base.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/commun/horloge.hpp"

namespace tessilombe::base {

Budget budget_horaire(Connexion& conn, std::string_view source, std::int64_t maxi) {
    constexpr horloge::Secondes FENETRE = std::chrono::hours(1);
    auto recentes = reserve_requetes_recentes(conn, FENETRE, source);
    Budget budget{recentes.nombre, maxi, horloge::Secondes::zero()};
    if (budget.utilisees >= budget.maxi && recentes.plus_ancienne) {
        const horloge::InstantReel present = horloge::maintenant();
        budget.attente =
            std::max(horloge::Secondes(1), *recentes.plus_ancienne + FENETRE - present);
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
