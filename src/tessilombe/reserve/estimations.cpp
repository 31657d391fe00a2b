// Les attentes annoncées aux pages : combien de temps avant tant de cartes complètes, avant un
// paquet, avant une réserve pleine. Une seule règle : d'abord les statistiques des cartes déjà là,
// puis de nouvelles cartes, au pas du pré-chargeur, le plafond horaire rejoué sur le vrai journal
// des requêtes. Rien n'est changé ; les lectures ne forment pas un instantané exact, l'estimation
// est approchée et rien de ce qui bloque une ouverture n'en dépend.
#include <algorithm>
#include <cmath>

#include "tessilombe/base.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_paquets.hpp"
#include "tessilombe/reserve/interne.hpp"

namespace tessilombe::reserve {

namespace interne {

Contexte contexte(horloge::InstantReel maintenant) {
    Contexte c;
    std::vector<horloge::InstantReel> instants;
    {
        base::Connexion conn = base::connexion_rapide();
        c.presentes = base::reserve_compter(conn);
        c.completes = completes_en_base(conn);
        c.manques = manques_stats(conn);
        instants = base::reserve_instants(conn);
    }
    for (const horloge::InstantReel instant : instants) c.instants.push_back(instant - maintenant);
    horloge::Monotone fin_pause;
    {
        auto partage = module().partage.verrouiller();
        fin_pause = partage->etat.pause_jusqu_a;
    }
    c.pause = fin_pause - horloge::monotone();
    return c;
}

}  // namespace interne

namespace {

// La fin commune des estimations : derrière le travail en cours (pause ignorée, pas de délai de
// départ), sinon après le délai de départ et la pause d'échec.
horloge::Secondes attendre(const std::optional<AvancementTravail>& travail, std::int64_t requetes,
                           std::int64_t lots, const interne::Contexte& c) {
    if (travail)
        return travail->reste +
               interne::simuler(requetes, lots, c.instants, horloge::Secondes::zero());
    return interne::attente_depart() + interne::simuler(requetes, lots, c.instants, c.pause);
}

std::int64_t tours_pour(std::int64_t elements, std::int64_t par_tour) {
    return (elements + par_tour - 1) / par_tour;
}

}  // namespace

horloge::Secondes estimer_attente_cartes(std::int64_t voulues,
                                         std::optional<horloge::InstantReel> maintenant) {
    const interne::Contexte c = interne::contexte(maintenant.value_or(horloge::maintenant()));
    const auto travail = reste_travail();
    const horloge::Secondes reste_en_cours = travail ? travail->reste : horloge::Secondes::zero();
    const std::int64_t gain = travail ? travail->gain : 0;
    const std::int64_t a_obtenir = std::max<std::int64_t>(0, voulues - c.completes - gain);
    if (a_obtenir == 0) return reste_en_cours;
    const std::int64_t gain_stats = travail && travail->type == "stats" ? travail->gain : 0;
    const std::int64_t incompletes =
        std::max<std::int64_t>(0, c.presentes - c.completes - gain_stats);
    const std::int64_t utilisables = std::min(a_obtenir, incompletes);
    std::int64_t requetes = 0;
    std::int64_t lots = 0;
    if (utilisables > 0) {
        requetes = std::min(2 * utilisables, c.manques);
        lots = tours_pour(utilisables, LOT_MAX);
    }
    auto [r, l] = interne::requetes_nouvelles(a_obtenir - utilisables);
    return attendre(travail, requetes + r, lots + l, c);
}

horloge::Secondes estimer_attente_paquet(std::optional<horloge::InstantReel> maintenant) {
    return estimer_attente_cartes(config::NOMBRE_CARTES_PAQUET(), maintenant);
}

horloge::Secondes estimer_attente(std::optional<horloge::InstantReel> maintenant) {
    interne::Contexte c = interne::contexte(maintenant.value_or(horloge::maintenant()));
    const auto travail = reste_travail();
    if (travail && travail->type == "tirage")
        c.presentes += travail->gain;
    else if (travail)
        c.manques = std::max<std::int64_t>(0, c.manques - 2 * travail->gain);
    const std::int64_t manquantes = std::max<std::int64_t>(0, cible() - c.presentes);
    if (manquantes == 0 && c.manques == 0)
        return travail ? travail->reste : horloge::Secondes::zero();
    auto [requetes, lots] = interne::requetes_nouvelles(manquantes);
    requetes += c.manques;
    if (c.manques > 0) lots += tours_pour(c.manques, 2 * LOT_MAX);
    return attendre(travail, requetes, lots, c);
}

}  // namespace tessilombe::reserve
