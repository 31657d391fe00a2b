// Les statistiques d'un nouveau paquet (modifications et liens entrants, une requête chacune).
// En série, l'ouverture les demande avec les cartes, avant de les ranger, dans le compte à
// rebours promis ; en parallèle, un fil bref « stats-paquet » les recueille après l'ouverture et
// les écrit dans les cartes rangées. Ce qui manque encore après 90 s revient au travailleur des
// statistiques, que le fil réveille. Rien de ce qui arrive ici n'atteint la page.
#include <atomic>
#include <memory>

#include "tessilombe/base.hpp"
#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/config/reglages_reserve.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/paquet/interne.hpp"
#include "tessilombe/wikipedia.hpp"

namespace tessilombe::paquet {

namespace {

constexpr horloge::Secondes LIMITE_STATS{90};

bool complete(const Carte& carte) {
    return carte.nb_revisions.has_value() && carte.nb_liens_entrants.has_value();
}

void ecrire_stats(std::int64_t identifiant, const Carte& art) {
    base::StatsRelues valeurs;
    valeurs.nb_revisions = art.nb_revisions;
    if (art.nb_revisions) valeurs.revisions_plafonnees = art.revisions_plafonnees;
    valeurs.nb_liens_entrants = art.nb_liens_entrants;
    valeurs.maj_date = false;
    if (!valeurs.nb_revisions && !valeurs.nb_liens_entrants) return;
    auto conn = base::connexion_rapide();
    base::mettre_a_jour_stats_carte(conn, identifiant, valeurs);
}

}  // namespace

std::size_t cle_rang(const Carte& carte, const std::map<std::string, std::size_t>& ordre) {
    auto trouve = ordre.find(carte.rarete);
    return trouve == ordre.end() ? ordre.size() : trouve->second;
}

void completer_stats_du_paquet(std::vector<Carte>& articles, Annonceur* annonceur) {
    if (!config::STATS_CARTES() || !config::STATS_AVEC_PAQUET()) return;
    int total = wikipedia::stats_manquantes_des(articles);
    if (total == 0) return;
    std::optional<horloge::Monotone> echeance;
    if (annonceur) {
        annonceur->etape(0, total);
        echeance = annonceur->echeance_stats();
    }
    PrioriteUtilisateur priorite;
    if (config::PAQUET_SIMULTANEES() > 1) {
        wikipedia::completer_stats_rapide(articles, echeance);
        return;
    }
    const horloge::Secondes pause(config::STATS_PAUSE_PAQUET());
    // Sans crochet avant requête : ni noté au journal des requêtes de fond, ni compté dans un
    // plafond horaire. C'est l'action de l'utilisateur, bornée par la taille du paquet.
    wikipedia::en_arriere_plan(
        wikipedia::OptionsArrierePlan(pause, {}, pause), [&](wikipedia::ModeArrierePlan&) {
            std::function<void(int)> rappel;
            if (annonceur) rappel = [annonceur](int restantes) { annonceur->etape(0, restantes); };
            wikipedia::completer_stats(articles, rappel, echeance);
        });
}

void travail_stats(std::vector<Carte>& articles,
                   const std::map<std::string, std::int64_t>& ids_par_titre,
                   std::unique_ptr<wikipedia::SuiteStats> suite, horloge::Monotone debut,
                   base::Epoque epoque) {
    PrioriteUtilisateur priorite;
    std::vector<std::unique_ptr<wikipedia::SuiteStats>> suites;
    if (suite) suites.push_back(std::move(suite));
    try {
        // Les identifiants viennent de l'ouverture : le fil écrit sous l'époque de sa requête,
        // et rien quand une restauration a été demandée depuis (elle les donne à d'autres
        // cartes).
        base::CycleDeFond cycle(epoque);
        std::vector<Carte> manquantes;
        for (const auto& art : articles) {
            bool deja = !suites.empty() && suites.front()->futurs.count(art.titre);
            if (!deja && !complete(art)) manquantes.push_back(art);
        }
        if (!manquantes.empty()) {
            suites.push_back(
                std::make_unique<wikipedia::SuiteStats>(wikipedia::lancer_stats(manquantes)));
        }
        const horloge::Monotone limite =
            horloge::monotone() + horloge::en_nanosecondes(LIMITE_STATS);
        std::size_t complets = 0;
        for (auto& art : articles) {
            auto identifiant = ids_par_titre.find(art.titre);
            const wikipedia::StatsEnAttente* futurs = nullptr;
            for (const auto& s : suites) {
                auto trouve = s->futurs.find(art.titre);
                if (trouve != s->futurs.end()) {
                    futurs = &trouve->second;
                    break;
                }
            }
            if (identifiant != ids_par_titre.end() && futurs) {
                wikipedia::ranger_stats(art, futurs->modifications, futurs->liens, limite);
                ecrire_stats(identifiant->second, art);
            }
            if (complete(art)) ++complets;
        }
        journal::logiciel(
            "Statistiques du paquet : " + std::to_string(complets) + "/" +
            std::to_string(articles.size()) + " cartes complètes, " +
            commun::decimales_fixes(horloge::Secondes(horloge::monotone() - debut).count(), 1) +
            " s après le clic");
        if (complets < articles.size()) voisins()->reveiller_stats();
    } catch (const base::EcritureSuspendue&) {
        // Le travailleur des statistiques complétera les cartes restaurées.
    } catch (const std::exception& erreur) {
        journal::erreur("Statistiques du paquet interrompues : " + journal::nom_du_type(erreur));
        voisins()->reveiller_stats();
    }
    for (auto& s : suites) s->fermer();
}

void stats_en_fond(FilsStats& fils, std::vector<Carte> articles,
                   std::map<std::string, std::int64_t> ids_par_titre,
                   std::unique_ptr<wikipedia::SuiteStats> suite, horloge::Monotone debut) {
    // Le groupe fermé (arrêt du programme), aucun fil ne part, même un lancement qui croiserait
    // la fermeture : l'arrêt ordonné le rejoint ensuite, et personne ne rejoindrait un fil lancé
    // après. La suite se ferme avec son pointeur ; ce qui manque revient au travailleur des
    // statistiques.
    if (fils.arret().est_leve()) return;
    // Le groupe prend une fonction copiable : la suite, propriété unique, passe par l'état partagé.
    struct Etat {
        std::vector<Carte> articles;
        std::map<std::string, std::int64_t> ids;
        std::unique_ptr<wikipedia::SuiteStats> suite;
    };
    auto etat = std::make_shared<Etat>(
        Etat{std::move(articles), std::move(ids_par_titre), std::move(suite)});
    fils.lancer([etat, debut, epoque = base::epoque_de_ce_fil()] {
        travail_stats(etat->articles, etat->ids, std::move(etat->suite), debut, epoque);
    });
}

}  // namespace tessilombe::paquet
