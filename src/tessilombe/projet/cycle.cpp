// Registre ordonné des crochets de démarrage et d'arrêt, et arrêt ordonné unique.
// Les crochets sont inscrits au tout début (un seul fil), puis seulement lus ; le verrou couvre
// quand même les deux tables, pour qu'un module qui s'inscrit plus tard ne fasse pas de course.
#include "tessilombe/projet/cycle.hpp"

#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/identite.hpp"
#include "tessilombe/journal.hpp"

namespace tessilombe::projet {

namespace {

struct Crochet {
    std::string nom;
    std::function<void()> fonction;
};

// Les crochets inscrits, par étape et par arrêt, sous un seul verrou.
struct Crochets {
    std::map<Etape, std::vector<Crochet>> demarrages;
    std::map<Arret, std::vector<Crochet>> arrets;
};
commun::SousVerrou<Crochets> crochets;

// Vrai une fois l'arrêt demandé ; `arret_signale` réveille qui l'attend.
commun::SousVerrou<bool> arret_demande{false};
std::condition_variable arret_signale;

std::once_flag nettoyage_unique;

std::vector<Crochet> copie_du_demarrage(Etape etape) {
    auto tenus = crochets.verrouiller();
    auto trouve = tenus->demarrages.find(etape);
    return trouve == tenus->demarrages.end() ? std::vector<Crochet>{} : trouve->second;
}

void lancer(const std::vector<Crochet>& crochets) {
    for (const auto& crochet : crochets) {
        try {
            crochet.fonction();
        } catch (const std::exception& erreur) {
            signaler_echec(crochet.nom, erreur);
        }
    }
}

void nettoyer() {
    journal::systeme("Arrêt du programme");
    std::cout << "Arrêt de " << identite::NOM << "…" << std::endl;
    // La table est rangée par valeur de `Arret` : son parcours suit l'ordre de l'arrêt.
    for (const auto& [arret, crochets_de] : crochets.copie(&Crochets::arrets)) lancer(crochets_de);
    std::cout << identite::NOM << " est arrêté." << std::endl;
    // Un arrêt venu d'ailleurs que la boucle principale (fenêtre fermée) la réveille aussi.
    demander_arret();
}

}  // namespace

void au_demarrage(Etape etape, std::string nom, std::function<void()> crochet) {
    crochets.verrouiller()->demarrages[etape].push_back({std::move(nom), std::move(crochet)});
}

void a_l_arret(Arret arret, std::string nom, std::function<void()> crochet) {
    crochets.verrouiller()->arrets[arret].push_back({std::move(nom), std::move(crochet)});
}

void passer_etape(Etape etape) {
    lancer(copie_du_demarrage(etape));
}

void demander_arret() {
    arret_demande.avec([](bool& demande) { demande = true; });
    arret_signale.notify_all();
}

void attendre_arret() {
    arret_demande.attendre(arret_signale, [](bool demande) { return demande; });
}

void arreter_tout() {
    std::call_once(nettoyage_unique, nettoyer);
}

bool verifier_fils_rejoints() {
    auto vivants = commun::fils_vivants();
    if (vivants.empty()) return true;
    std::string noms;
    for (const auto& nom : vivants) noms += (noms.empty() ? "" : ", ") + nom;
    signaler_echec("arrêt des fils", std::runtime_error("encore en vie : " + noms));
    return false;
}

void signaler_echec(const std::string& quoi, const std::exception& erreur) {
    std::cout << "  " << quoi << " : échec (" << erreur.what() << ")" << std::endl;
    journal::erreur(quoi + " : échec", erreur);
}

}  // namespace tessilombe::projet
