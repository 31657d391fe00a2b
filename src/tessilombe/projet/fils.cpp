// Les propriétaires des fils de fond, construits ici ; les groupes que la racine ne lance pas
// elle-même sont prêtés aux requêtes (`services`) ou branchés dans leurs modules. Les noms des fils
// sont ceux que la console et le registre des fils vivants montrent.
#include "tessilombe/projet/fils.hpp"

#include <initializer_list>

#include "tessilombe/commun/services.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/gifs.hpp"
#include "tessilombe/lot.hpp"
#include "tessilombe/p2p_service.hpp"
#include "tessilombe/paquet.hpp"
#include "tessilombe/reclassement.hpp"
#include "tessilombe/reserve.hpp"
#include "tessilombe/stats.hpp"
#include "tessilombe/tirage.hpp"
#include "tessilombe/wikipedia/articles.hpp"

namespace tessilombe::projet {

struct FilsDuProgramme::Proprietaires {
    commun::Travailleur reserve = reserve::travailleur();
    commun::Travailleur statistiques = stats::travailleur();
    commun::Travailleur gifs = gifs::travailleur();
    lot::FilsImportation lot;
    commun::GroupeFils prechauffage{"top-prechauffage"};
    commun::GroupeFils candidats{"candidats-paquet"};
    reclassement::FilsRaretes raretes;
    commun::GroupeFils stats_paquet{"stats-paquet"};
    p2p_service::Service noeud;
    commun::Services services;

    Proprietaires() {
        services.fournir(noeud);
        services.fournir(lot);
        services.fournir(raretes);
    }

    // Chaque module reçoit son propriétaire, ou nul pour le débrancher.
    void brancher(bool branche) {
        auto lequel = [branche](auto& proprietaire) { return branche ? &proprietaire : nullptr; };
        tirage::brancher_fils(lequel(candidats));
        paquet::brancher_fils(lequel(stats_paquet));
    }

    // Ce que l'arrêt ordonné n'a pas fermé s'arrête, puis tout est rejoint. Le nœud, lui, coupe
    // tout sans rien noter à sa destruction : ses fils reçoivent le nœud lui-même, aucun ne le
    // cherche ailleurs.
    void arreter_et_rejoindre() {
        const auto travailleurs = {&reserve, &statistiques, &gifs};
        const std::initializer_list<commun::GroupeFils*> groupes = {&lot, &prechauffage, &candidats,
                                                                    &raretes, &stats_paquet};
        for (commun::Travailleur* travailleur : travailleurs) travailleur->arreter();
        for (commun::GroupeFils* groupe : groupes) groupe->arreter();
        for (commun::Travailleur* travailleur : travailleurs) travailleur->rejoindre();
        for (commun::GroupeFils* groupe : groupes) groupe->rejoindre();
    }
};

FilsDuProgramme::FilsDuProgramme() : proprietaires_(std::make_unique<Proprietaires>()) {
    proprietaires_->brancher(true);
}

FilsDuProgramme::~FilsDuProgramme() {
    proprietaires_->arreter_et_rejoindre();
    proprietaires_->brancher(false);
}

commun::Travailleur& FilsDuProgramme::reserve() {
    return proprietaires_->reserve;
}

commun::Travailleur& FilsDuProgramme::statistiques() {
    return proprietaires_->statistiques;
}

commun::Travailleur& FilsDuProgramme::gifs() {
    return proprietaires_->gifs;
}

commun::GroupeFils& FilsDuProgramme::prechauffage() {
    return proprietaires_->prechauffage;
}

p2p_service::Service& FilsDuProgramme::noeud() {
    return proprietaires_->noeud;
}

lot::FilsImportation& FilsDuProgramme::lot() {
    return proprietaires_->lot;
}

reclassement::FilsRaretes& FilsDuProgramme::raretes() {
    return proprietaires_->raretes;
}

const commun::Services& FilsDuProgramme::services() const {
    return proprietaires_->services;
}

}  // namespace tessilombe::projet
