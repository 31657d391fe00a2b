// Le travailleur « reserve » : un fil qui lance un tour de remplissage chaque fois que la réserve
// peut manquer de cartes et dort sinon sur son réveil, si bien qu'une réserve pleine ne coûte
// rien. Ses attentes, dans l'ordre des tests d'un tour :
//
//   arrêt demandé ........................................ fin du fil
//   pré-chargement éteint ................................ 10 s, pas de tour
//   une action de l'utilisateur attend Wikipédia .......... 2 s, pas de tour
//   pause d'échec pas finie après le tour (r s) ........... min(600, max(r, 5))
//   sous le seuil bas, ou ouverture rationnée incomplète .. 5 s
//   sinon ................................................ 30 s
//   restauration en cours, ou qui a coupé le tour ......... 2 s, rien d'écrit
//   une erreur imprévue ................................... 60 s, ligne console
//
// Chaque attente finit plus tôt au réveil (demande de remplissage, arrêt, cartes prises par un
// paquet, fin d'une action de l'utilisateur).
#include <algorithm>
#include <iostream>

#include "tessilombe/base.hpp"
#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_reserve.hpp"
#include "tessilombe/reserve/interne.hpp"

namespace tessilombe::reserve {

namespace interne {

Module& Module::module() {
    static Module m;
    return m;
}

void remettre_a_zero() {
    Module& m = module();
    {
        auto partage = m.partage.verrouiller();
        partage->etat = {};
        partage->travail = {};
    }
    m.pas_garde.store(Module::PAS_INCONNU);
    m.commandes.reinitialiser();
    m.reglees.avec([](auto& reglees) { reglees.clear(); });
}

namespace {

horloge::Secondes attente_du_tour() {
    using horloge::Secondes;
    Module& m = module();
    if (!config::RESERVE_ACTIVE()) return Secondes(10);
    if (m.priorite.en_attente() > 0) return Secondes(2);
    bool forcer;
    {
        auto partage = m.partage.verrouiller();
        forcer = partage->etat.demande;
    }
    cycle(forcer ? Forcer::Oui : Forcer::Non);
    horloge::Monotone fin_pause;
    {
        auto partage = m.partage.verrouiller();
        fin_pause = partage->etat.pause_jusqu_a;
    }
    if (auto attente = commun::attente_de_pause(fin_pause)) return *attente;
    std::int64_t presentes;
    {
        base::Connexion conn = base::connexion_rapide();
        presentes = base::reserve_compter(conn);
    }
    const bool en_attente_de_complet = bloque_actif() && !complete();
    if (presentes >= seuil() && !en_attente_de_complet) return ATTENTE_REPOS;
    return Secondes(5);
}

}  // namespace

horloge::Secondes tour_de_boucle() {
    try {
        return base::en_cycle_de_fond(attente_du_tour, base::ATTENTE_RESTAURATION);
    } catch (const std::exception& erreur) {
        std::cout << "  (Pré-chargement : " << erreur.what() << ")" << std::endl;
        return horloge::Secondes(60);
    }
}

}  // namespace interne

using interne::module;

commun::Travailleur travailleur() {
    return commun::Travailleur("reserve", module().commandes, interne::tour_de_boucle);
}

void demarrer_avec_le_serveur(commun::Travailleur& fil) {
    try {
        if (std::int64_t reprises = reprendre_prises(); reprises > 0) {
            std::cout << "Réserve de cartes : " << reprises
                      << (reprises > 1 ? " cartes d'un paquet interrompu remises en réserve."
                                       : " carte d'un paquet interrompu remise en réserve.")
                      << std::endl;
        }
    } catch (const std::exception& erreur) {
        // Les cartes restent gardées à part ; le prochain démarrage réessaiera.
        std::cout << "  (Réserve : cartes d'un paquet interrompu non reprises : " << erreur.what()
                  << ")" << std::endl;
    }
    if (config::RESERVE_ACTIVE()) {
        std::cout << "Réserve de cartes : " << cible()
                  << " cartes préparées d'avance, poliment ; premier remplissage dans "
                  << static_cast<int>(DELAI_DEMARRAGE.count()) << " s." << std::endl;
    }
    fil.demarrer_tours();
}

void arreter() {
    module().commandes.arreter();
}

void reveiller(Demande demande) {
    if (demande == Demande::Oui) {
        interne::modifier_etat([](interne::Etat& etat) {
            etat.demande = true;
            // Une pause d'un plafond horaire (sans échec compté) se lève ; celle d'une vraie
            // série d'échecs reste.
            if (etat.echecs == 0) etat.pause_jusqu_a = {};
        });
    }
    module().reveiller_le_fil();
}

PrioriteUtilisateur::PrioriteUtilisateur() {
    module().priorite.entrer();
}

PrioriteUtilisateur::~PrioriteUtilisateur() {
    module().priorite.sortir();
}

std::int64_t utilisateurs() {
    return module().priorite.en_attente();
}

}  // namespace tessilombe::reserve
