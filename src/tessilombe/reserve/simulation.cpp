// Combien de requêtes et de tours demandent de nouvelles cartes, et combien de temps prennent des
// requêtes faites l'une après l'autre au pas du pré-chargeur, le plafond horaire rejoué requête
// par requête sur celles de l'heure passée. Ni requête ni base ; linéaire en requêtes simulées.
#include <algorithm>
#include <deque>

#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_reserve.hpp"
#include "tessilombe/reserve/interne.hpp"
#include "tessilombe/wikipedia.hpp"

namespace tessilombe::reserve::interne {

std::pair<std::int64_t, std::int64_t> requetes_nouvelles(std::int64_t nombre) {
    const std::int64_t stats_par_carte = stats_voulues() ? 2 : 0;
    std::int64_t requetes = 0;
    std::int64_t lots = 0;
    for (std::int64_t restant = nombre; restant > 0;) {
        const std::int64_t n = std::min(LOT_MAX, restant);
        requetes += estimer_requetes(n) + stats_par_carte * n;
        restant -= n;
        ++lots;
    }
    return {requetes, lots};
}

horloge::Secondes simuler(std::int64_t requetes, std::int64_t lots,
                          const std::vector<horloge::Secondes>& instants,
                          horloge::Secondes pause_jusqu_a) {
    using horloge::Secondes;
    constexpr Secondes HEURE{3600};
    const Secondes duree_requete = pas_mesure();
    const std::int64_t plafond = std::max<std::int64_t>(1, config::RESERVE_REQUETES_HEURE());
    Secondes t = std::max(Secondes::zero(), pause_jusqu_a);
    std::deque<Secondes> fenetre(instants.begin(), instants.end());
    // Un instant sort de la fenêtre dès qu'une heure pile est passée.
    auto oublier = [&] {
        while (!fenetre.empty() && fenetre.front() + HEURE <= t) fenetre.pop_front();
    };
    for (std::int64_t i = 0; i < requetes; ++i) {
        oublier();
        if (static_cast<std::int64_t>(fenetre.size()) >= plafond) {
            t = std::max(t, fenetre.front() + HEURE);
            oublier();
        }
        fenetre.push_back(t);
        t += duree_requete;
    }
    return t + static_cast<double>(lots) * ATTENTE_ENTRE_CYCLES + Secondes(wikipedia::TRAITEMENT);
}

}  // namespace tessilombe::reserve::interne
