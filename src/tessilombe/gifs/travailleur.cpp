// Le travailleur « gifs-animes ». Ses états :
//
//   arrêté ──demarrer──> délai de départ (4 s, l'arrêt seul l'abrège) ──> en service ──> arrêté
//                          └── arrêt pendant le délai : fin sans aucun lot ───────────────┘
//
// En service, un lot puis une attente sur le réveil : 1 s après un lot qui a travaillé, 120 s
// quand il n'y avait rien à faire (ou la vérification a échoué), 60 s après une erreur imprévue.
// Le réveil n'est baissé qu'après une attente : un réveil reçu pendant un lot coupe l'attente qui
// suit. Une carte restée sans verdict (ou dont le lot a échoué) est mise de côté 30 minutes sur
// l'horloge monotone ; cette mémoire ne vit que le temps du lancement, et seul le fil la touche.
//
// Des milliers de cartes peuvent partager un même GIF : le verdict d'une adresse est gardé
// (30 minutes, 1000 adresses au plus), et le lot suivant ne redemande pas ce qu'il vient
// d'apprendre ; un lot dont toutes les adresses sont connues ne fait aucune requête.
#include <algorithm>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>

#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/config/reglages_reserve.hpp"
#include "tessilombe/gifs.hpp"
#include "tessilombe/gifs/essais.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/wikipedia/articles.hpp"
#include "tessilombe/wikipedia/images.hpp"

namespace tessilombe::gifs {

namespace {

struct VerdictGarde {
    bool anime;
    horloge::Monotone appris;
};

// Le fil appartient à la racine du programme ; le module n'en tient que les commandes.
struct Module {
    commun::Commandes commandes{DELAI_DEMARRAGE};
    std::map<std::int64_t, horloge::Monotone> echecs;  // carte -> dernier échec ; le fil seul
    std::map<std::string, VerdictGarde> verdicts;      // adresse -> verdict appris ; le fil seul
};
Module& module() {
    static Module m;
    return m;
}

void signaler(const std::exception& erreur) {
    std::cout << "  (GIF animés : " << erreur.what() << ")" << std::endl;
}

void mettre_de_cote(std::int64_t carte) {
    module().echecs[carte] = horloge::monotone();
}

bool verdict_frais(const VerdictGarde& garde) {
    return horloge::monotone() - garde.appris < DUREE_VERDICT;
}

wikipedia::Verdict verdict_garde(const std::string& adresse) {
    auto garde = module().verdicts.find(adresse);
    if (garde == module().verdicts.end() || !verdict_frais(garde->second)) return std::nullopt;
    return garde->second.anime;
}

void garder_verdict(const std::string& adresse, bool anime) {
    auto& verdicts = module().verdicts;
    verdicts.insert_or_assign(adresse, VerdictGarde{anime, horloge::monotone()});
    std::erase_if(verdicts, [](const auto& entree) { return !verdict_frais(entree.second); });
    while (verdicts.size() > VERDICTS_MAX) {
        auto plus_ancien = std::min_element(
            verdicts.begin(), verdicts.end(),
            [](const auto& a, const auto& b) { return a.second.appris < b.second.appris; });
        verdicts.erase(plus_ancien);
    }
}

// Les verdicts du lot : ceux gardés, puis une vérification pour les adresses qui restent, dont
// les verdicts sont gardés à leur tour. Lève l'échec de la vérification.
std::map<std::string, wikipedia::Verdict> verdicts_du_lot(
    const std::vector<std::pair<std::int64_t, std::string>>& lot) {
    std::map<std::string, wikipedia::Verdict> verdicts;
    std::vector<std::string> a_demander;
    for (const auto& [carte, adresse] : lot) {
        if (verdicts.contains(adresse)) continue;
        verdicts[adresse] = verdict_garde(adresse);
        if (!verdicts[adresse]) a_demander.push_back(adresse);
    }
    if (a_demander.empty()) return verdicts;
    auto reponses = wikipedia::en_arriere_plan(
        wikipedia::OptionsArrierePlan(horloge::Secondes(config::RESERVE_PAUSE()), {}, std::nullopt,
                                      wikipedia::Discretion::SeTaitPendantLesPaquets),
        [&](wikipedia::ModeArrierePlan&) { return wikipedia::verifier_gifs(a_demander); });
    for (const auto& [adresse, verdict] : reponses) {
        verdicts[adresse] = verdict;
        if (verdict) garder_verdict(adresse, *verdict);
    }
    return verdicts;
}

std::vector<std::pair<std::int64_t, std::string>> choisir_le_lot() {
    std::vector<std::pair<std::int64_t, std::string>> candidats;
    {
        base::Connexion conn = base::connexion_rapide();
        candidats = base::gifs_a_verifier(conn, 4 * LOT);
    }
    std::vector<std::pair<std::int64_t, std::string>> lot;
    for (auto& candidat : candidats) {
        if (lot.size() >= static_cast<std::size_t>(LOT)) break;
        auto echec = module().echecs.find(candidat.first);
        if (echec == module().echecs.end() || horloge::monotone() - echec->second >= REESSAI)
            lot.push_back(std::move(candidat));
    }
    return lot;
}

}  // namespace

bool verifier_lot() {
    if (!config::ANIMEE_ACTIF()) return false;
    auto lot = choisir_le_lot();
    if (lot.empty()) return false;

    std::map<std::string, wikipedia::Verdict> verdicts;
    try {
        verdicts = verdicts_du_lot(lot);
    } catch (const std::exception& erreur) {
        if (!wikipedia::erreur_de_requete_ou_de_donnees(erreur)) throw;
        signaler(erreur);
        for (const auto& [carte, adresse] : lot) mettre_de_cote(carte);
        return false;
    }

    std::int64_t animees = 0;
    {
        base::Connexion conn = base::connexion_rapide();
        for (const auto& [carte, adresse] : lot) {
            const wikipedia::Verdict verdict = verdicts[adresse];
            if (!verdict) {
                mettre_de_cote(carte);
                continue;
            }
            if (*verdict) ++animees;
            base::marquer_gif(conn, carte, *verdict);
        }
    }
    journal::logiciel("GIF : " + std::to_string(lot.size()) + " image(s) vérifiée(s) (" +
                      std::to_string(animees) + " animée(s))");
    return true;
}

horloge::Secondes tour_de_boucle() {
    try {
        return verifier_lot() ? ATTENTE_TRAVAIL : ATTENTE_REPOS;
    } catch (const std::exception& erreur) {
        signaler(erreur);
        return ATTENTE_ERREUR;
    }
}

commun::Travailleur travailleur() {
    return commun::Travailleur("gifs-animes", module().commandes, tour_de_boucle);
}

void arreter() {
    module().commandes.arreter();
}

void reveiller() {
    module().commandes.reveiller();
}

namespace essais {

void remettre_a_zero() {
    module().echecs.clear();
    module().verdicts.clear();
    module().commandes.reinitialiser();
}

bool fil_vivant() {
    return module().commandes.vivant();
}

}  // namespace essais

}  // namespace tessilombe::gifs
