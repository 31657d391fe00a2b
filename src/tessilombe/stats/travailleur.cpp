// Le travailleur « statistiques » : un fil qui lance un cycle à chaque tour et dort entre deux
// sur son réveil. Ses attentes, dans l'ordre des tests d'un tour :
//
//   arrêt demandé ........................................ fin du fil
//   statistiques éteintes ................................ 10 s, pas de cycle
//   une action de l'utilisateur attend Wikipédia .......... 2 s, pas de cycle
//   pause d'échec en cours (r s restantes) ................ min(600, max(r, 5))
//   le cycle a travaillé .................................. 0,5 s
//   rien fait, plafond horaire libre ...................... 20 s
//   rien fait, plafond atteint (a s avant une place) ...... min(600, max(a, 20))
//   restauration en cours, ou qui a coupé le tour ......... 2 s, rien d'écrit
//   une erreur imprévue ................................... 60 s, ligne console
//
// Le délai de départ (20 s) ne cède qu'à l'arrêt ; toute autre attente finit au réveil, qui est
// baissé après chacune : un réveil reçu pendant un tour coupe l'attente suivante.
#include <algorithm>
#include <iostream>

#include "tessilombe/base.hpp"
#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/reserve.hpp"
#include "tessilombe/stats/interne.hpp"

namespace tessilombe::stats {

namespace interne {

Module& Module::module() {
    static Module m;
    return m;
}

void remettre_a_zero() {
    Module& m = module();
    m.partage.avec([](Partage& partage) { partage = {}; });
    m.commandes.reinitialiser();
    brancher_reveil_gifs({});
}

namespace {

horloge::Secondes attente_du_tour() {
    using horloge::Secondes;
    if (!config::STATS_CARTES()) return Secondes(10);
    if (reserve::utilisateurs() > 0) return Secondes(2);
    if (auto attente = commun::attente_de_pause(copie_etat().pause_jusqu_a)) return *attente;
    if (cycle()) return Secondes(0.5);
    Secondes attente_budget;
    {
        base::Connexion conn = base::connexion_rapide();
        attente_budget = budget(conn).attente;
    }
    if (attente_budget == Secondes::zero()) return ATTENTE_REPOS;
    return std::min(Secondes(600), std::max(attente_budget, ATTENTE_REPOS));
}

}  // namespace

horloge::Secondes tour_de_boucle() {
    try {
        return base::en_cycle_de_fond(attente_du_tour, base::ATTENTE_RESTAURATION);
    } catch (const std::exception& erreur) {
        std::cout << "  (Statistiques : " << erreur.what() << ")" << std::endl;
        return horloge::Secondes(60);
    }
}

}  // namespace interne

using interne::module;

commun::Travailleur travailleur() {
    return commun::Travailleur("statistiques", module().commandes, interne::tour_de_boucle);
}

void arreter() {
    module().commandes.arreter();
}

void reveiller() {
    module().commandes.reveiller();
    const std::function<void()> reveil = module().reveil_gifs.avec([](auto& r) { return r; });
    try {
        if (reveil) reveil();
    } catch (...) {
        // Le travailleur des GIF se rattrapera à son prochain tour : rien à dire ici.
    }
}

void brancher_reveil_gifs(std::function<void()> reveil) {
    module().reveil_gifs.avec([&reveil](auto& r) { r = std::move(reveil); });
}

}  // namespace tessilombe::stats
