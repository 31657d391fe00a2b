// Le travailleur « gifs-animes ». Ses états :
//
// clang-format off
//   arrêté ──demarrer──> délai de départ (4 s, l'arrêt seul l'abrège) ──> en service ──> arrêté
//                          └── arrêt pendant le délai : fin sans aucun lot ───────────────┘
// clang-format on
//
// En service, un lot puis une attente sur le réveil : 1 s après un lot qui a travaillé, 120 s
// quand il n'y avait rien à faire (ou la vérification a échoué), 60 s après une erreur imprévue,
// 2 s sans rien écrire pendant une restauration (ou quand elle a coupé le lot).
// Le réveil n'est baissé qu'après une attente : un réveil reçu pendant un lot coupe l'attente qui
// suit. Une carte restée sans verdict (ou dont le lot a échoué) est mise de côté 30 minutes sur
// l'horloge monotone ; cette mémoire ne vit que le temps du lancement, et seul le fil la touche.
// Chaque lot fait une vérification, pour toutes ses adresses à la fois.
#include <algorithm>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>

#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/config/reglages_reserve.hpp"
#include "tessilombe/gifs.hpp"
#include "tessilombe/gifs/essais.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/wikipedia/articles.hpp"
#include "tessilombe/wikipedia/erreurs.hpp"
#include "tessilombe/wikipedia/images.hpp"

namespace tessilombe::gifs {

namespace {

// Le fil appartient à la racine du programme ; le module n'en tient que les commandes.
struct Module {
    commun::Commandes commandes{DELAI_DEMARRAGE};
    std::map<std::int64_t, horloge::Monotone> echecs;  // carte -> dernier échec ; le fil seul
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

// Une vérification pour tout le lot, ses adresses dans l'ordre du lot. Lève son échec.
std::map<std::string, wikipedia::Verdict> verdicts_du_lot(
    const std::vector<std::pair<std::int64_t, std::string>>& lot) {
    std::vector<std::string> adresses;
    for (const auto& [carte, adresse] : lot) adresses.push_back(adresse);
    auto reponses = wikipedia::en_arriere_plan(
        wikipedia::OptionsArrierePlan(horloge::Secondes(config::RESERVE_PAUSE())),
        [&](wikipedia::ModeArrierePlan&) { return wikipedia::verifier_gifs(adresses); });
    return {reponses.begin(), reponses.end()};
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
            const auto trouve = verdicts.find(adresse);
            const wikipedia::Verdict verdict =
                trouve == verdicts.end() ? std::nullopt : trouve->second;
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
        return base::en_cycle_de_fond(
            [] { return verifier_lot() ? ATTENTE_TRAVAIL : ATTENTE_REPOS; },
            base::ATTENTE_RESTAURATION);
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
    module().commandes.reinitialiser();
}

bool fil_vivant() {
    return module().commandes.vivant();
}

}  // namespace essais

}  // namespace tessilombe::gifs
