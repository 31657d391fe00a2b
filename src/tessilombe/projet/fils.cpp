// Les propriétaires des fils de fond, construits ici ; les groupes que la racine ne lance pas
// elle-même vont aux tables des routes qui s'en servent (routes.cpp). Les noms des fils sont ceux
// que la console et le registre des fils vivants montrent.
#include "tessilombe/projet/fils.hpp"

#include <initializer_list>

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
    tirage::FilsCandidats candidats;
    reclassement::FilsRaretes raretes;
    paquet::FilsStats stats_paquet;
    p2p_service::Service noeud;

    // Ce que l'arrêt ordonné n'a pas fermé s'arrête, puis tout est rejoint. Le nœud, lui, coupe
    // tout sans rien noter à sa destruction : ses fils reçoivent le nœud lui-même, aucun ne le
    // cherche ailleurs.
    void arreter_et_rejoindre() {
        const auto travailleurs = {&reserve, &statistiques, &gifs};
        const std::initializer_list<commun::GroupeFils*> groupes = {&lot, &prechauffage, &candidats,
                                                                    &raretes, &stats_paquet};
        for (commun::Travailleur* travailleur : travailleurs) travailleur->arreter();
        for (commun::GroupeFils* groupe : groupes) groupe->fermer();
        for (commun::Travailleur* travailleur : travailleurs) travailleur->rejoindre();
        for (commun::GroupeFils* groupe : groupes) groupe->rejoindre();
    }
};

FilsDuProgramme::FilsDuProgramme() : proprietaires_(std::make_unique<Proprietaires>()) {}

FilsDuProgramme::~FilsDuProgramme() {
    proprietaires_->arreter_et_rejoindre();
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

tirage::FilsCandidats& FilsDuProgramme::candidats() {
    return proprietaires_->candidats;
}

paquet::FilsStats& FilsDuProgramme::stats_paquet() {
    return proprietaires_->stats_paquet;
}

reclassement::FilsRaretes& FilsDuProgramme::raretes() {
    return proprietaires_->raretes;
}

}  // namespace tessilombe::projet
