// Le pré-chargeur contre le faux Wikipédia : préparer de nouvelles cartes, compléter celles de la
// réserve, un tour entier. Le tirage des titres est écrit d'avance (il a ses propres tests) ; les
// détails et les statistiques passent par la vraie couche de requêtes, en arrière-plan, sous le
// plafond horaire compté dans la vraie base.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>

#include "outils/essai_articles.hpp"
#include "outils/essai_wikipedia.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/reserve.hpp"
#include "tessilombe/reserve/interne.hpp"
#include "tessilombe/wikipedia.hpp"

using namespace tessilombe;
using tests::MODIFICATIONS;
using tests::ReponseScriptee;
using tests::RequeteRecue;
using Json = nlohmann::ordered_json;

namespace {

// Une prise de la réserve sur une connexion à elle, comme un paquet qui ne range pas encore.
std::vector<Carte> prelever_cartes(std::int64_t nombre) {
    base::Connexion conn = base::connexion_rapide();
    return reserve::prelever(conn, nombre);
}

// The figures here come back in the tests: edits 5000 is expected in nb_revisions and backlinks
// 700 in nb_liens_entrants, unless a scripted reply takes the place of the model.
Json page(const std::string& titre, int id) {
    return {{"title", titre},         {"pageid", id},
            {"description", "ville"}, {"extract", titre + " est une ville."},
            {"vues_par_jour", 900},   {"langlinks", 40},
            {"edits", 5000},          {"backlinks", 700}};
}

// Each test drives the preloader against a fake server, a manual clock and a scripted draw. The
// helpers then read the result from three sides: the rows of the reserve, the requests charged to
// the hourly budget and those the server received.
class PrechargementWikipedia : public tests::AvecFauxWikipedia {
  protected:
    void SetUp() override {
        AvecFauxWikipedia::SetUp();
        horloge_ = horloge_manuelle();
        base::connexion();
        // The preloader's state sits behind free functions, not in the fixture, so a stop request
        // or a failure count left by one test would reach the next. Hence the reset both here and
        // in TearDown.
        reserve::interne::remettre_a_zero();
        serveur().definir_modele(
            {{"wikis",
              {{"fr",
                {{"pages", Json::array({page("Lyon", 1), page("Nantes", 2), page("Brest", 3),
                                        page("Disparu", 4), page("Rennes", 5), page("Tours", 6),
                                        page("Metz", 7)})}}}}}});
        // L'historique de « Disparu » n'existe plus.
        serveur().traiter(MODIFICATIONS, [](const RequeteRecue& r) {
            // An empty optional hands the request back to the model, so only the edit history of
            // this one title answers 404.
            if (r.chemin.find("/Disparu/") == std::string::npos)
                return std::optional<ReponseScriptee>();
            return std::optional(ReponseScriptee::json(404, {{"httpCode", 404}}));
        });
        titres = {"Lyon", "Nantes", "Disparu"};
        // The draw reads titres at the moment it is called, so a test can reassign the list after
        // SetUp and the next preparation follows it.
        reserve::interne::remplacer_tirage(
            [this](std::int64_t nombre, const std::set<std::string>& exclus) {
                std::vector<wikipedia::TitreTire> tirages;
                // Excluded titles are skipped without using up the quota: with Lyon excluded and
                // nombre at 1, the list Lyon, Nantes gives Nantes. The cast keeps the comparison
                // signed.
                for (const auto& titre : titres)
                    if (!exclus.count(titre) && static_cast<std::int64_t>(tirages.size()) < nombre)
                        tirages.push_back({titre, "", "2027-01-15T09:00:00+01:00"});
                return tirages;
            },
            [](std::int64_t) { return std::int64_t{4}; });
    }
    void TearDown() override {
        reserve::interne::remettre_a_zero();
        // The scripted draw holds a pointer to this fixture, so it has to be removed before the
        // fixture is destroyed. Empty functions bring back the real draw.
        reserve::interne::remplacer_tirage({}, {});
        AvecFauxWikipedia::TearDown();
    }

    // The column name is concatenated because SQL cannot bind an identifier, which also lets a
    // caller pass COUNT(*); the title is bound. COUNT(*) gives a number even when no row matches,
    // so it is the way to check that a card is present, while an empty result for a statistic
    // means no value.
    std::optional<std::int64_t> colonne(const std::string& nom, const std::string& titre) {
        base::Connexion conn = base::connexion_rapide();
        return conn.valeur<std::int64_t>("SELECT " + nom + " FROM reserve WHERE titre = ?", titre);
    }
    std::int64_t requetes_notees() {
        base::Connexion conn = base::connexion_rapide();
        return reserve::interne::budget(conn).utilisees;
    }
    // Counts both kinds of statistics request, the edit counts by their path and the searches by
    // their parameter, so a card fully asked for adds 2. It reads the server's journal, and
    // emptying that journal restarts the count.
    std::size_t requetes_de_statistiques() {
        std::size_t n = 0;
        for (const auto& r : serveur().requetes())
            if (r.chemin.find("/history/counts/edits") != std::string::npos ||
                r.parametre("srsearch"))
                ++n;
        return n;
    }
    // These cards carry no statistics, so the reserve sees them as still to be completed. A failed
    // ASSERT leaves only this helper; the calling test carries on.
    void ranger_incompletes(const std::vector<std::string>& noms) {
        std::vector<Carte> cartes;
        for (const auto& nom : noms) {
            Carte a;
            a.titre = nom;
            a.rarete = "C";
            a.url = "https://fr.wikipedia.org/wiki/" + nom;
            a.langue = "fr";
            cartes.push_back(a);
        }
        base::Connexion conn = base::connexion_rapide();
        ASSERT_EQ(base::reserve_ajouter(conn, cartes), static_cast<std::int64_t>(noms.size()));
    }

    // The order matters: cards get their statistics in this order, so Lyon is served before Nantes
    // when a test cuts the work short.
    std::vector<std::string> titres;
    std::shared_ptr<horloge::HorlogeManuelle> horloge_;
};

}  // namespace

TEST_F(PrechargementWikipedia, UnArticleSupprimeNeBloqueNiLaPreparationNiLaReserve) {
    EXPECT_EQ(reserve::interne::preparer(3), 3) << "le 404 d'une statistique n'est pas un échec";
    EXPECT_EQ(colonne("nb_revisions", "Lyon"), 5000);
    EXPECT_EQ(colonne("nb_liens_entrants", "Nantes"), 700);
    EXPECT_FALSE(colonne("nb_revisions", "Disparu")) << "pas de valeur";
    // The 404 is charged like any other request: 2 for the batch, then 2 for each of the 3 cards,
    // makes 8.
    EXPECT_EQ(requetes_notees(), 2 + 6) << "détails, langues, deux statistiques par carte";
    // Disparu counts as complete although its value is empty: what makes a card complete is that
    // its statistics were settled, not that a number was found.
    EXPECT_EQ(reserve::cartes_completes(), 3);

    serveur().vider_journal();
    EXPECT_EQ(reserve::interne::completer_stats_reserve(), 0);
    EXPECT_EQ(requetes_de_statistiques(), 0u) << "une valeur réglée ne se redemande pas";
    // The target becomes 1 packet of 3 cards, exactly the three settled ones. The reserve could
    // not be full if the card without a value were left out.
    config::appliquer("RESERVE_PAQUETS", 1);
    config::appliquer("NOMBRE_CARTES_PAQUET", 3);
    EXPECT_TRUE(reserve::complete());
}

TEST_F(PrechargementWikipedia, UnTitreDejaEnReserveNEstPasRetireEtLesAutresSeRangent) {
    ranger_incompletes({"Lyon"});
    titres = {"Lyon", "Nantes"};
    // With this setting off, the card is stored without a single statistics request.
    config::appliquer("STATS_AVEC_PAQUET", false);
    EXPECT_EQ(reserve::interne::preparer(0), 1) << "0 carte demandée en prépare une";
    EXPECT_EQ(colonne("COUNT(*)", "Nantes"), 1);
    EXPECT_FALSE(colonne("nb_revisions", "Nantes")) << "statistiques non voulues";
    EXPECT_EQ(requetes_de_statistiques(), 0u);
}

TEST_F(PrechargementWikipedia, UnRalentissementPendantLesStatistiquesRangeDAbordLesCartes) {
    titres = {"Lyon", "Nantes"};
    // The replies are used up in order: Lyon's edit count gets 12, then Nantes' gets the 429.
    // Lyon's links are on another route and still come from the model, hence 700.
    serveur().scripter(MODIFICATIONS, {ReponseScriptee::json(200, {{"count", 12}}),
                                       ReponseScriptee::json(429, {}).avec("Retry-After", "90")});
    // The exception leaves preparer only after the cards are stored. Lyon keeps both its figures
    // and Nantes is in the reserve without any, ready to be completed later.
    EXPECT_THROW(reserve::interne::preparer(2), wikipedia::LimiteDebit);
    EXPECT_EQ(colonne("nb_revisions", "Lyon"), 12);
    EXPECT_EQ(colonne("nb_liens_entrants", "Lyon"), 700);
    EXPECT_EQ(colonne("COUNT(*)", "Nantes"), 1);
    EXPECT_FALSE(colonne("nb_revisions", "Nantes"));
    // The work marker must also be lowered when an exception ends the preparation.
    EXPECT_FALSE(reserve::interne::copie_travail().actif);
}

TEST_F(PrechargementWikipedia, LePlafondAtteintPendantLesStatistiquesRangeDAbordLesCartes) {
    titres = {"Lyon", "Nantes"};
    // Four requests cover details, languages and Lyon's two statistics. The fifth, for Nantes, is
    // refused before being charged, so the count stays at 4.
    config::appliquer("RESERVE_REQUETES_HEURE", 4);
    EXPECT_THROW(reserve::interne::preparer(2), wikipedia::BudgetEpuise);
    EXPECT_EQ(requetes_notees(), 4);
    EXPECT_EQ(colonne("nb_liens_entrants", "Lyon"), 700);
    EXPECT_FALSE(colonne("nb_revisions", "Nantes"));

    // An exhausted budget is an expected wait, so it does not raise the failure counter.
    reserve::interne::echec(wikipedia::BudgetEpuise("plafond"));
    EXPECT_EQ(reserve::interne::copie_etat().echecs, 0);
}

TEST_F(PrechargementWikipedia, LesStatistiquesSeCompletentParVingtLesPlusAnciennesDAbord) {
    for (int i = 0; i < 25; ++i) {
        ranger_incompletes({"Ville " + std::to_string(i)});
        // One second between insertions gives each card its own age; without it, "oldest first"
        // would have no defined order.
        horloge_->avancer(std::chrono::seconds(1));
    }
    // These invented towns are not in the model, so the edit route gets one fixed reply for them
    // all.
    serveur().toujours(MODIFICATIONS, ReponseScriptee::json(200, {{"count", 3}}));
    // A batch stops at 20 of the 25 cards, with 2 requests each, so 40. Ville 0 to Ville 19 are
    // served and Ville 20 to Ville 24 wait for a later batch.
    EXPECT_EQ(reserve::interne::completer_stats_reserve(), 20);
    EXPECT_EQ(requetes_de_statistiques(), 40u);
    base::Connexion conn = base::connexion_rapide();
    EXPECT_EQ(base::reserve_compter_completes(conn), 20);
    EXPECT_EQ(colonne("nb_revisions", "Ville 19"), 3);
    EXPECT_FALSE(colonne("nb_revisions", "Ville 20"));
}

TEST_F(PrechargementWikipedia, UnTourPrepareOuCompleteEtLeDitAuJournal) {
    allumer_journal();
    titres = {"Lyon", "Nantes", "Brest"};
    EXPECT_EQ(reserve::interne::cycle(), 3);
    auto e = reserve::interne::copie_etat();
    EXPECT_EQ(e.preparees_total, 3);
    EXPECT_TRUE(e.dernier_remplissage);
    EXPECT_FALSE(e.en_cours);

    // One incomplete card is enough to turn the next cycle towards completion. Its 404 settles it
    // without a value, which frees the cycle after that to prepare new cards.
    ranger_incompletes({"Disparu"});
    serveur().vider_journal();
    EXPECT_EQ(reserve::interne::cycle(), 1) << "une statistique manque : on complète d'abord";
    titres = {"Rennes", "Tours", "Metz"};
    EXPECT_EQ(reserve::interne::cycle(), 3) << "puis on prépare, la carte sans valeur réglée";

    // This is the program's log, not the server's journal emptied above, so the line of the first
    // cycle is still there: 3/50 can only come from it, since the reserve holds 7 cards at the
    // end.
    const auto lignes = journal();
    EXPECT_NE(std::find(lignes.begin(), lignes.end(),
                        "LOGICIEL Réserve : 3 carte(s) préparée(s) à l'avance (réserve : 3/50)"),
              lignes.end());
    EXPECT_NE(std::find(lignes.begin(), lignes.end(),
                        "LOGICIEL Réserve : statistiques de 1 carte(s) complétées"),
              lignes.end());
}

TEST_F(PrechargementWikipedia, LArretDuProgrammeCoupeLeTourASaProchaineRequete) {
    // The draw still returns a title after asking for the stop, so the cycle has work in hand and
    // must notice the stop before its next request.
    reserve::interne::remplacer_tirage(
        [](std::int64_t, const std::set<std::string>&) {
            reserve::arreter();  // l'arrêt arrive pendant le tirage
            return std::vector<wikipedia::TitreTire>{{"Lyon", "", "2027-01-15T09:00:00+01:00"}};
        },
        [](std::int64_t) { return std::int64_t{4}; });
    EXPECT_EQ(reserve::interne::cycle(), 0);
    EXPECT_TRUE(serveur().requetes().empty()) << "aucune requête après l'arrêt";
    // A requested stop is not a failure: no failure is counted and no pause is set.
    const auto e = reserve::interne::copie_etat();
    EXPECT_EQ(e.echecs, 0);
    EXPECT_EQ(e.pause_jusqu_a, horloge::Monotone{});
    EXPECT_FALSE(e.en_cours);
}

TEST_F(PrechargementWikipedia, UnTourAvecLeVraiTirageRemplitLaReserveDepuisLesPlusVus) {
    // In mid-March 2025 the last full month is February, the one month for which the model has a
    // list of most viewed pages.
    horloge_->regler(tests::mi_mars_2025());
    Json pages = Json::array();
    Json top = Json::array();
    for (const std::string titre : {"Lyon", "Nantes", "Brest", "Rennes", "Tours"}) {
        Json p = page(titre, static_cast<int>(pages.size()) + 1);
        p["vues_par_jour"] = 700;  // toujours le même rang
        pages.push_back(p);
        // February 2025 has 28 days, so 700 * 28 = 19600 monthly views average 700 a day, the same
        // figure as the page's own.
        top.push_back({{"article", titre}, {"views", 700 * 28}});
    }
    serveur().definir_modele(
        {{"wikis", {{"fr", {{"pages", pages}, {"top", {{"2025/02", top}}}}}}}});
    // Only SR has a weight, so every draw must give SR whatever the random number.
    config::appliquer("POIDS", {{"L", 0}, {"UR", 0}, {"SR", 1}, {"R", 0}, {"PC", 0}, {"C", 0}});
    config::appliquer("RESERVE_PAQUETS", 1);  // une cible de 5 cartes : un seul tour
    // A reply kept in the cache would save a request and change the exact total checked at the
    // end.
    wikipedia::vider_cache();
    reserve::interne::remplacer_tirage({}, {});

    EXPECT_EQ(reserve::interne::cycle(), 5);
    EXPECT_EQ(reserve::cartes_completes(), 5);
    const auto cartes = prelever_cartes(5);
    ASSERT_EQ(cartes.size(), 5u);
    for (const Carte& c : cartes) {
        EXPECT_EQ(c.rarete_tiree, "SR");
        EXPECT_EQ(c.nb_revisions, 5000);
    }
    EXPECT_EQ(requetes_notees(), 2 + 2 + 10)
        << "plus vus et page d'accueil, détails et langues, deux statistiques par carte";
}
