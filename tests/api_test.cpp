// La requête polie, le mode arrière-plan, les mesures et les échecs de la couche de requêtes,
// contre le faux Wikipédia en vrai TLS.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <latch>
#include <nlohmann/json.hpp>
#include <thread>

#include "outils/essai_wikipedia.hpp"
#include "tessilombe/api.hpp"
#include "tessilombe/api/essais.hpp"
#include "tessilombe/api/parallele.hpp"
#include "tessilombe/config.hpp"

using namespace tessilombe;
using namespace std::chrono_literals;
using tests::ReponseScriptee;
using tests::Route;
using Json = nlohmann::ordered_json;

namespace {

// Without retry_after the header is left out altogether, which is a different case from an empty
// or unreadable value.
ReponseScriptee ralenti(int statut, std::optional<std::string> retry_after = std::nullopt) {
    ReponseScriptee reponse = ReponseScriptee::json(statut, {{"error", "lent"}});
    if (retry_after) reponse.avec("Retry-After", *retry_after);
    return reponse;
}

// Puts a delay in seconds on a reply, a plain 200 by default. Tests on the manual clock can then
// compare durations exactly.
ReponseScriptee en(double secondes,
                   ReponseScriptee reponse = ReponseScriptee::json(200, tests::JSON_OK)) {
    reponse.delai = secondes;
    return reponse;
}

}  // namespace

TEST(EchecsDeLaCouche, TextesEtDelais) {
    struct Cas {
        std::function<std::string()> texte;
        std::string attendu;
    };
    // The explicit std::string return type matters: what() points into a temporary exception, and
    // the copy is made before that temporary dies. Without it the lambda would return a dangling
    // pointer. The rows at 2.5 and 3.5 show halves going to the even number, 2 and 4.
    const Cas cas[] = {
        {[]() -> std::string { return api::LimiteDebit(horloge::Secondes(12.6)).what(); },
         "Wikipédia demande de patienter 13 s"},
        {[]() -> std::string { return api::LimiteDebit(horloge::Secondes(2.5)).what(); },
         "Wikipédia demande de patienter 2 s"},
        {[]() -> std::string { return api::LimiteDebit(horloge::Secondes(3.5)).what(); },
         "Wikipédia demande de patienter 4 s"},
        {[]() -> std::string { return api::LimiteDebit(7s, "").what(); },
         "Wikipédia demande de patienter 7 s"},
        {[]() -> std::string {
             return api::LimiteDebit(30s, "importation en lot en cours").what();
         },
         "importation en lot en cours"},
        {[]() -> std::string {
             return api::LimiteParallele(0s, "requêtes simultanées arrêtées").what();
         },
         "requêtes simultanées arrêtées"},
        {[]() -> std::string { return api::LimiteParallele(4s).what(); },
         "Wikipédia demande de patienter 4 s"},
        {[]() -> std::string { return api::MaxLag(horloge::Secondes(5.0)).what(); },
         "Les serveurs de Wikipédia sont chargés : patienter 5 s"},
    };
    for (const auto& c : cas) EXPECT_EQ(c.texte(), c.attendu);
    // Rounding touches the text alone; delai() keeps the 12.6 seconds that a caller will wait.
    EXPECT_EQ(api::LimiteDebit(horloge::Secondes(12.6)).delai(), horloge::Secondes(12.6));
    EXPECT_EQ(api::LimiteDebit(30s, "importation en lot en cours").delai(), 30s);
}

// Vrai quand `lancer` lève une exception qu'un gestionnaire de `Famille` attrape.
template <class Famille, class Lancer>
bool attrape_par(Lancer lancer) {
    // False covers two outcomes, an exception from outside the family and no exception at all, so
    // the negative checks below depend on lambdas that do throw.
    try {
        lancer();
    } catch (const Famille&) {
        return true;
    } catch (...) {
    }
    return false;
}

TEST(EchecsDeLaCouche, FamillesAttrapees) {
    // These relations decide which handlers run across the program. A handler for EchecRequete
    // covers slowdowns, server lag and exhausted budgets, but not an article that does not exist.
    // LimiteParallele and MaxLag are not kinds of LimiteDebit, so a handler for the latter lets
    // both through.
    EXPECT_TRUE(attrape_par<api::EchecRequete>([] { throw api::LimiteDebit(1s); }));
    EXPECT_TRUE(attrape_par<api::EchecRequete>([] { throw api::LimiteParallele(1s); }));
    EXPECT_TRUE(attrape_par<api::EchecRequete>([] { throw api::MaxLag(1s); }));
    EXPECT_TRUE(attrape_par<api::EchecRequete>([] { throw api::BudgetEpuise("plafond"); }));
    EXPECT_FALSE(attrape_par<api::EchecRequete>([] { throw api::ArticleIntrouvable("Paris"); }));
    EXPECT_FALSE(attrape_par<api::LimiteDebit>([] { throw api::LimiteParallele(1s); }));
    EXPECT_FALSE(attrape_par<api::LimiteDebit>([] { throw api::MaxLag(1s); }));
}

TEST(AdresseWikimedia, SeulsLesSousDomainesEnHttpsPassent) {
    // The prefix is 29 characters long, so the address is exactly 2000 and passes; the next row
    // adds one and is refused.
    const std::string longue = "https://upload.wikimedia.org/" + std::string(2000 - 29, 'a');
    // The test bears on the real host, not on the text of the address: a wikipedia.org in the
    // query, in a comment or followed by another domain does not count. The dot before the domain
    // is required, which excludes frwikipedia.org as well as the bare wikipedia.org. A port and a
    // user name are tolerated.
    const std::pair<std::string, bool> cas[] = {
        {"https://fr.wikipedia.org/wiki/Paris", true},
        {"HTTPS://UPLOAD.WIKIMEDIA.ORG/A.JPG", true},
        {"https://user@commons.wikimedia.org:443/x", true},
        {longue, true},
        {longue + "b", false},
        {"https:/", false},
        {"http://fr.wikipedia.org/wiki/Paris", false},
        {"https://wikipedia.org/wiki/Paris", false},
        {"https://fr.wikipedia.org.exemple.com/x", false},
        {"https://frwikipedia.org/x", false},
        {"https://evil.com/?u=.wikipedia.org", false},
        {"https://[::1]/x", false},
        {"javascript:alert(1)//.wikipedia.org", false},
        {"https://fr.wikipedia.org\n/x", false},
    };
    for (const auto& [adresse, passe] : cas) {
        auto resultat = api::adresse_wikimedia(adresse);
        EXPECT_EQ(resultat.has_value(), passe) << adresse;
        if (passe) {
            // An accepted address comes back unchanged, capitals included.
            EXPECT_EQ(*resultat, adresse);
        }
    }
}

TEST(Caches, LesVuesGardentLesHuitCentsDerniersTitres) {
    // The caches belong to the whole process and these tests have no fixture, so they clear them
    // themselves.
    api::essais::reinitialiser();
    // Fills the cache to its limit of 800 titles, T0 being the oldest.
    for (int i = 0; i < 800; ++i)
        api::cache_vues_ranger("T" + std::to_string(i), {{"2025-01-01", i}});
    api::cache_vues_ranger("T0", {{"2025-01-01", -1}});  // même place : rien ne part
    EXPECT_TRUE(api::cache_vues_lire("T799"));
    EXPECT_EQ((*api::cache_vues_lire("T0"))["2025-01-01"], -1);
    // The 801st title pushes out T0. Neither rewriting it nor reading it just above made it
    // younger: age counts from the first insertion.
    api::cache_vues_ranger("nouveau", Json::object());
    EXPECT_FALSE(api::cache_vues_lire("T0"));
    EXPECT_TRUE(api::cache_vues_lire("T1"));
    EXPECT_TRUE(api::cache_vues_lire("nouveau"));
}

TEST(Caches, LaListeDesPlusVusNaQuUneEntree) {
    api::essais::reinitialiser();
    api::cache_top_ranger({"fr", 2025, 1}, {horloge::Monotone(1s), {{"Paris", 10.0}}});
    // The second key takes the single slot, so January is lost even though nothing expired.
    api::cache_top_ranger({"fr", 2025, 2}, {horloge::Monotone(2s), {{"Lyon", 5.0}}});
    EXPECT_FALSE(api::cache_top_lire({"fr", 2025, 1}));
    ASSERT_TRUE(api::cache_top_lire({"fr", 2025, 2}));
    EXPECT_EQ(api::cache_top_lire({"fr", 2025, 2})->articles.front().first, "Lyon");
    api::cache_top_vider();
    EXPECT_FALSE(api::cache_top_lire({"fr", 2025, 2}));
}

// Adds nothing to the shared fixture: GoogleTest needs a class under this name to group the tests.
// The same goes for the other empty fixtures below.
class RequetePolie : public tests::AvecFauxWikipedia {};

TEST_F(RequetePolie, RendLeJsonEtEnvoieAgentEtParametres) {
    config::appliquer("CONTACT", "moi@exemple.org");
    serveur().scripter(
        tests::ROUTE_API_FR,
        {ReponseScriptee::json(200, {{"query", {{"pages", {{"12", {{"title", "Lyon"}}}}}}}})});
    // appeler_api returns the content of query.pages, not the whole reply. The title mixes a bar,
    // an apostrophe, an accent and a space to show that the encoding survives the trip: the server
    // reads back the same pairs in the same order.
    Json pages =
        api::appeler_api({{"action", "query"}, {"titles", "Lyon|L'Été 42"}, {"format", "json"}});
    EXPECT_EQ(pages["12"]["title"], "Lyon");

    auto requetes = serveur().requetes();
    ASSERT_EQ(requetes.size(), 1u);
    EXPECT_EQ(requetes[0].hote, "fr.wikipedia.org");
    EXPECT_EQ(
        requetes[0].requete,
        (tests::Paires{{"action", "query"}, {"titles", "Lyon|L'Été 42"}, {"format", "json"}}));
    // The CONTACT setting ends up in the User-Agent, between the parentheses.
    EXPECT_EQ(requetes[0].entete("User-Agent"),
              "Tessilombe/1.0 (projet personnel local; moi@exemple.org)");
}

TEST_F(RequetePolie, AppelerApiSansQueryRendUnObjetVide) {
    serveur().scripter(tests::ROUTE_API_FR, {ReponseScriptee::json(200, {{"batchcomplete", ""}})});
    // A reply without "query" is a normal outcome and gives an empty object, so callers can loop
    // over it without a special case.
    EXPECT_EQ(api::appeler_api({{"action", "query"}}), Json::object());
}

TEST_F(RequetePolie, LaLangueChoisitLHote) {
    config::appliquer("LANGUE", "de");
    EXPECT_EQ(api::url_api(), "https://de.wikipedia.org/w/api.php");
    // The route is tied to the path and leaves the host open, so the request arrives whichever
    // language is chosen; the journal then tells which host was asked.
    serveur().toujours({"", "/w/api.php"}, ReponseScriptee::json(200, tests::JSON_OK));
    api::requete(api::url_api());
    EXPECT_EQ(serveur().requetes().at(0).hote, "de.wikipedia.org");
}

TEST_F(RequetePolie, LaPauseSeCompteDepuisLaDerniereReponse) {
    auto horloge = horloge_manuelle();
    config::appliquer("PAUSE", 1.0);
    // The 0.4 s reply makes the two ways of counting differ: a pause measured from the start of
    // the request would leave a gap of 0.6 s, not 1.0.
    serveur().toujours(tests::ROUTE_API_FR, en(0.4));
    auto depart = horloge->monotone();
    api::requete(tests::API_FR);
    EXPECT_DOUBLE_EQ(ecart(depart, serveur().requetes().at(0).debut),
                     0.0);  // premier : pas d'attente

    // Sent from another thread to show that the pause belongs to the program and not to the thread
    // that made the previous request.
    std::thread autre([] { api::requete(tests::API_FR); });
    autre.join();
    auto requetes = serveur().requetes();
    ASSERT_EQ(requetes.size(), 2u);
    EXPECT_GE(ecart(requetes[0].fin, requetes[1].debut), 1.0);
}

TEST_F(RequetePolie, UneSeuleRequeteSerieALaFoisMemeSansPause) {
    // Each reply takes 0.15 s, long enough for three threads started together to overlap if
    // nothing held them in line.
    serveur().toujours(tests::ROUTE_API_FR, en(0.15));
    std::vector<std::thread> fils;
    for (int i = 0; i < 3; ++i) fils.emplace_back([] { api::requete(tests::API_FR); });
    for (auto& fil : fils) fil.join();
    EXPECT_EQ(serveur().requetes().size(), 3u);
    // Seen from both sides: the server never had two requests open, and the client's own counter
    // agrees.
    EXPECT_EQ(serveur().max_en_vol(), 1u);
    EXPECT_EQ(api::mesures().simultanees_max, 1);
}

TEST_F(RequetePolie, RefusPendantUnImportEnLot) {
    api::remplacer_bloque_par_lot([] { return true; });
    serveur().toujours(tests::ROUTE_API_FR, ReponseScriptee::json(200, tests::JSON_OK));

    try {
        api::requete(tests::API_FR);
        FAIL();
    } catch (const api::LimiteDebit&) {
        FAIL() << "au premier plan, ce n'est pas un ralentissement";
    } catch (const api::EchecRequete& e) {
        EXPECT_STREQ(e.what(), "une importation en lot est en cours : patiente jusqu'à sa fin");
    }

    // In the background the same refusal becomes a LimiteDebit with a delay of 30 s, which a
    // background task can use to postpone its work. It is also kept in mode.erreur.
    api::en_arriere_plan({0s}, [](api::ModeArrierePlan& mode) {
        try {
            api::requete(tests::API_FR);
            FAIL();
        } catch (const api::LimiteDebit& e) {
            EXPECT_EQ(e.delai(), 30s);
            EXPECT_STREQ(e.what(), "importation en lot en cours");
        }
        EXPECT_TRUE(mode.erreur);
    });
    // The refusal comes before anything is sent: the server saw nothing and the counter did not
    // move.
    EXPECT_TRUE(serveur().requetes().empty());
    EXPECT_EQ(api::mesures().requetes, 0);

    // Le fil de l'import lui-même passe.
    std::thread import([] {
        // The flag belongs to the thread. Setting it on a thread made for the purpose leaves the
        // test's own thread unmarked.
        api::local().lot = true;
        api::en_arriere_plan({0s}, [](api::ModeArrierePlan&) {
            EXPECT_EQ(api::requete(tests::API_FR), tests::JSON_OK);
        });
    });
    import.join();
    EXPECT_EQ(serveur().requetes().size(), 1u);
}

class ModeArrierePlan : public tests::AvecFauxWikipedia {};

TEST_F(ModeArrierePlan, SaPauseEtLaPauseReseau) {
    struct Cas {
        horloge::Secondes pause;
        std::optional<horloge::Secondes> pause_reseau;
        double attendu;
    };
    const horloge::Secondes demi(0.5);
    // PAUSE is 1.0 for each row. The network pause can shorten it but not lengthen it, and the
    // mode's own pause is a floor: 0.5 gives 0.5, 2 s is brought down to 1.0, a pause of 3 s beats
    // 0.5, and no network pause falls back to 1.0.
    const Cas cas[] = {
        {0s, demi, 0.5}, {0s, 2s, 1.0}, {3s, demi, 3.0}, {0s, 0s, 0.0}, {0s, std::nullopt, 1.0}};
    for (const auto& c : cas) {
        // A new clock and an empty journal for each row, so that indexes 0 and 1 below are this
        // row's two requests.
        horloge_manuelle();
        serveur().vider_journal();
        config::appliquer("PAUSE", 1.0);
        serveur().toujours(tests::ROUTE_API_FR, ReponseScriptee::json(200, tests::JSON_OK));
        api::en_arriere_plan({c.pause, {}, c.pause_reseau}, [](api::ModeArrierePlan& mode) {
            // No request has left in this mode yet, so the first one has no earlier reply to wait
            // for.
            EXPECT_EQ(mode.derniere, api::JAMAIS);
            api::requete(tests::API_FR);
            api::requete(tests::API_FR);
        });
        auto requetes = serveur().requetes();
        ASSERT_EQ(requetes.size(), 2u);
        EXPECT_DOUBLE_EQ(ecart(requetes[0].fin, requetes[1].debut), c.attendu) << c.pause;
    }
}

TEST_F(ModeArrierePlan, LeCrochetArreteLaRequeteEtLEchecResteDansLeMode) {
    serveur().toujours(tests::ROUTE_API_FR, ReponseScriptee::json(200, tests::JSON_OK));
    // Captured by reference by both lambdas: the block flips it between its two requests, and the
    // hook sees the change.
    bool bloquer = true;
    api::en_arriere_plan(
        {0s,
         [&] {
             if (bloquer)
                 throw api::BudgetEpuise("plafond horaire de requêtes de statistiques atteint");
         }},
        [&](api::ModeArrierePlan& mode) {
            // The hook runs before the request is sent, so its exception reaches the caller and
            // the server receives just the second request.
            EXPECT_THROW(api::requete(tests::API_FR), api::BudgetEpuise);
            bloquer = false;
            api::requete(tests::API_FR);
            ASSERT_TRUE(mode.erreur);  // une réussite n'efface pas l'échec d'avant
            EXPECT_THROW(std::rethrow_exception(mode.erreur), api::BudgetEpuise);
        });
    EXPECT_EQ(serveur().requetes().size(), 1u);
    // Leaving the block detaches the mode from the thread; requests made afterwards are foreground
    // ones again.
    EXPECT_EQ(api::local().arriere, nullptr);
}

TEST_F(ModeArrierePlan, UnEchecDuBlocLaisseLeFilSansMode) {
    // The exception crosses en_arriere_plan unchanged, and the mode is still removed on the way
    // out. Otherwise the thread would keep a pointer to a mode that has ended.
    EXPECT_THROW(
        api::en_arriere_plan({1s}, [](api::ModeArrierePlan&) { throw std::runtime_error("x"); }),
        std::runtime_error);
    EXPECT_EQ(api::local().arriere, nullptr);
}

TEST_F(ModeArrierePlan, UnRalentissementLeveLimiteDebitSansNouvelleTentative) {
    struct Cas {
        std::optional<std::string> retry_after;
        double delai;
    };
    // Le cas qui retient l'hôte passe en dernier.
    const Cas cas[] = {{std::nullopt, 2}, {"7200", 3600}};
    int appels = 0;
    api::remplacer_ecouteur_ralentissement([&](horloge::Secondes) { ++appels; });
    for (const auto& c : cas) {
        // The journal is emptied for each row so that one request means no retry.
        serveur().vider_journal();
        serveur().scripter(tests::ROUTE_API_FR, {ralenti(429, c.retry_after)});
        testing::internal::CaptureStdout();
        api::en_arriere_plan({0s}, [&](api::ModeArrierePlan& mode) {
            try {
                api::requete(tests::API_FR);
                FAIL();
            } catch (const api::LimiteDebit& e) {
                EXPECT_EQ(e.delai(), horloge::Secondes(c.delai));
            }
            EXPECT_TRUE(mode.erreur);
            // The time of the last request is recorded even when that request failed, so the pause
            // still applies to the next one.
            EXPECT_GT(mode.derniere, api::JAMAIS);
        });
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(serveur().requetes().size(), 1u);
    }
    // The listener is for foreground waits; in the background the caller gets the exception and
    // decides.
    EXPECT_EQ(appels, 0);
}

class Ralentissement : public tests::AvecFauxWikipedia {};

TEST_F(Ralentissement, AuPremierPlanOnAttendPuisOnReessaie) {
    auto horloge = horloge_manuelle();
    std::vector<double> ecoutes;
    api::remplacer_ecouteur_ralentissement(
        [&](horloge::Secondes delai) { ecoutes.push_back(delai.count()); });
    serveur().scripter(tests::ROUTE_API_FR,
                       {ralenti(429, "120"), ReponseScriptee::json(200, tests::JSON_OK)});
    testing::internal::CaptureStdout();
    EXPECT_EQ(api::requete(tests::API_FR), tests::JSON_OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "  (Wikipedia demande de ralentir : nouvelle tentative dans 60 s...)\n");
    EXPECT_EQ(ecoutes, std::vector<double>{60});
    auto requetes = serveur().requetes();
    ASSERT_EQ(requetes.size(), 2u);
    EXPECT_DOUBLE_EQ(ecart(requetes[0].fin, requetes[1].debut), 60);
}

TEST_F(Ralentissement, ChaqueFormeDeRetryAfter) {
    struct Cas {
        int statut;
        std::optional<std::string> valeur;
        double attente;
        std::string ligne;
    };
    // An unreadable value falls back to 2 s, the same as no header: a date, "abc", "nan" and "inf"
    // all end there. A negative number is readable and becomes 0, and spaces around a number are
    // ignored. The last column is the rounded text for the console, where 1.5 reads 2 while the
    // wait stays 1.5.
    const Cas cas[] = {
        {429, "1.5", 1.5, "2"},      {503, " 3 ", 3, "3"},
        {429, "0", 0, "0"},          {503, "Wed, 21 Oct 2015 07:28:00 GMT", 2, "2"},
        {429, "-5", 0, "0"},         {429, "nan", 2, "2"},
        {503, "inf", 2, "2"},        {429, "abc", 2, "2"},
        {503, std::nullopt, 2, "2"},
    };
    for (const auto& c : cas) {
        horloge_manuelle();
        serveur().vider_journal();
        std::vector<double> ecoutes;
        api::remplacer_ecouteur_ralentissement(
            [&](horloge::Secondes delai) { ecoutes.push_back(delai.count()); });
        // The script holds one slowdown then one success, so each row costs exactly two requests
        // and the gap between them is the wait.
        serveur().scripter(tests::ROUTE_API_FR, {ralenti(c.statut, c.valeur),
                                                 ReponseScriptee::json(200, tests::JSON_OK)});
        testing::internal::CaptureStdout();
        EXPECT_EQ(api::requete(tests::API_FR), tests::JSON_OK);
        std::string console = testing::internal::GetCapturedStdout();
        std::string cas_lu = c.valeur.value_or("(absent)");
        EXPECT_EQ(console, "  (Wikipedia demande de ralentir : nouvelle tentative dans " + c.ligne +
                               " s...)\n")
            << cas_lu;
        EXPECT_EQ(ecoutes, std::vector<double>{c.attente}) << cas_lu;
        auto requetes = serveur().requetes();
        ASSERT_EQ(requetes.size(), 2u);
        EXPECT_DOUBLE_EQ(ecart(requetes[0].fin, requetes[1].debut), c.attente) << cas_lu;
    }
}

TEST_F(Ralentissement, LEchecFinalNommeLeStatutRecu) {
    // Both statuses follow the same path; the loop checks that the final message names the one
    // received and not a fixed 429.
    for (int statut : {503, 429}) {
        horloge_manuelle();
        serveur().vider_journal();
        config::appliquer("MAX_ESSAIS", 5);
        std::vector<double> ecoutes;
        api::remplacer_ecouteur_ralentissement(
            [&](horloge::Secondes delai) { ecoutes.push_back(delai.count()); });
        serveur().toujours(tests::ROUTE_API_FR, ralenti(statut));
        testing::internal::CaptureStdout();
        try {
            api::requete(tests::API_FR);
            FAIL();
        } catch (const api::EchecRequete& e) {
            EXPECT_EQ(std::string(e.what()), "Wikipedia limite le débit (" +
                                                 std::to_string(statut) +
                                                 "). Réessaie dans quelques minutes.");
        }
        testing::internal::GetCapturedStdout();
        // The delay doubles from 2 s when the server gives none. There are as many delays as
        // requests, so the listener is also told after the fifth and last failure, just before the
        // exception.
        EXPECT_EQ(ecoutes, (std::vector<double>{2, 4, 8, 16, 32}));
        EXPECT_EQ(serveur().requetes().size(), 5u);
        EXPECT_EQ(api::nb_mesures(), 0);  // les ralentissements ne font pas bouger la latence
        EXPECT_EQ(api::mesures().requetes, 5);
        // The permanent reply would otherwise remain in place for the next status.
        serveur().oublier_scripts();
    }
}

// Horloge réelle : les fils attendent vraiment la fin du délai demandé.
TEST_F(Ralentissement, UnRetryAfterRetientLHotePourTousLesFils) {
    std::promise<void> ralenti_envoye;
    std::atomic<bool> premier{true};
    serveur().traiter(tests::ROUTE_API_FR,
                      [&](const tests::RequeteRecue& r) -> std::optional<ReponseScriptee> {
                          // The order of the two conditions matters: the flag is consumed by
                          // thread a alone, and once. Its retry, like the requests of b and c,
                          // gets a 200.
                          if (r.parametre("fil") == "a" && premier.exchange(false)) {
                              ralenti_envoye.set_value();
                              return ralenti(429, "2");
                          }
                          return ReponseScriptee::json(200, tests::JSON_OK);
                      });
    // A host with another name, to show that the delay is kept per host and not for the whole
    // program.
    serveur().toujours({"wikimedia.org", "*"}, ReponseScriptee::json(200, tests::JSON_OK));
    testing::internal::CaptureStdout();
    std::thread a([] { api::requete(tests::API_FR, {{"fil", "a"}}); });
    // Starts the other requests once the server has handled a's first one, not at some arbitrary
    // moment.
    ralenti_envoye.get_future().wait();

    // En arrière-plan, le même hôte refuse sans rien envoyer ; un autre hôte n'est pas retenu.
    api::en_arriere_plan({0s}, [](api::ModeArrierePlan&) {
        try {
            api::requete(tests::API_FR, {{"fil", "c"}});
            ADD_FAILURE() << "la requête aurait dû être retenue";
        } catch (const api::LimiteDebit& e) {
            // What is announced is the time left on the held host, so it is above 0 and at most
            // the 2 s asked for.
            EXPECT_GT(e.delai(), 0s);
            EXPECT_LE(e.delai(), 2s);
        }
        EXPECT_EQ(api::requete("https://wikimedia.org/api/rest_v1/x"), tests::JSON_OK);
    });
    // Au premier plan, un autre fil attend la fin du délai avant de partir.
    api::requete(tests::API_FR, {{"fil", "b"}});
    a.join();
    testing::internal::GetCapturedStdout();

    auto requetes = serveur().requetes();
    // Sorts the journal by the "fil" parameter, since the arrival order of a and b after the delay
    // is not fixed.
    auto de = [&](const std::string& fil) {
        std::vector<tests::RequeteRecue> trouvees;
        for (const auto& r : requetes)
            if (r.parametre("fil") == fil) trouvees.push_back(r);
        return trouvees;
    };
    ASSERT_EQ(de("a").size(), 2u);
    ASSERT_EQ(de("b").size(), 1u);
    // The refused request of c never reached the server.
    EXPECT_TRUE(de("c").empty());
    // Both gaps start at the end of the 429: b waited as long as a although it had never been
    // slowed itself.
    EXPECT_GE(ecart(de("a")[0].fin, de("b")[0].debut), 2.0);
    EXPECT_GE(ecart(de("a")[0].fin, de("a")[1].debut), 2.0);
}

class ReponsesEnErreur : public tests::AvecFauxWikipedia {};

TEST_F(ReponsesEnErreur, StatutDErreurEtCorpsIllisible) {
    // Two kinds of bad reply in one script: an error status with valid JSON, then a success whose
    // body is not JSON.
    serveur().scripter(tests::ROUTE_API_FR, {ReponseScriptee::json(404, {{"x", 1}}),
                                             ReponseScriptee::texte(200, "<html>")});
    try {
        api::requete(tests::API_FR);
        FAIL();
    } catch (const api::ErreurHttp& e) {
        EXPECT_EQ(e.statut(), 404);
        // The body is given back raw, so a caller can read the details the server put in it.
        EXPECT_EQ(e.corps(), R"({"x":1})");
    }
    EXPECT_EQ(api::nb_mesures(), 1);  // un 404 compte dans la latence

    api::en_arriere_plan({0s}, [](api::ModeArrierePlan& mode) {
        EXPECT_THROW(api::requete(tests::API_FR), api::ErreurDecodage);
        ASSERT_TRUE(mode.erreur);
        EXPECT_THROW(std::rethrow_exception(mode.erreur), api::ErreurDecodage);
    });
    // Two requests for two failures: neither an error status nor an unreadable body is tried
    // again.
    EXPECT_EQ(serveur().requetes().size(), 2u);
}

TEST_F(ReponsesEnErreur, UnDelaiReseauEchoueToutDeSuite) {
    api::essais::Delais delais;
    // The whole request gets 200 ms and the reply needs 600, so the client gives up first.
    delais.total_requete = std::chrono::milliseconds(200);
    api::essais::regler_delais(delais);
    serveur().scripter(tests::ROUTE_API_FR, {en(0.6)});
    try {
        api::requete(tests::API_FR);
        FAIL();
    } catch (const api::EchecReseau& e) {
        EXPECT_EQ(e.genre(), "délai dépassé");
    }
    auto m = api::mesures();
    // A request that failed on the network still counts as a request and as one in flight. It
    // brings no latency sample, so the estimate stays at its starting value of 0.5.
    EXPECT_EQ(m.requetes, 1);
    EXPECT_EQ(m.simultanees_max, 1);
    EXPECT_EQ(api::latence(), 0.5);
    EXPECT_EQ(api::nb_mesures(), 0);
    EXPECT_LE(serveur().requetes().size(), 1u);  // jamais de nouvelle tentative
}

TEST_F(ReponsesEnErreur, LesCertificatsSontToujoursVerifies) {
    // Copied into a string at once: the pointer from getenv may no longer be valid after unsetenv.
    std::string ca = std::getenv("TESSILOMBE_CA");
    ::unsetenv("TESSILOMBE_CA");
    serveur().toujours(tests::ROUTE_API_FR, ReponseScriptee::json(200, tests::JSON_OK));
    try {
        api::requete(tests::API_FR);
        // ADD_FAILURE rather than FAIL, so that the test goes on to put the variable back for the
        // tests that follow.
        ADD_FAILURE() << "un certificat inconnu a été accepté";
    } catch (const api::EchecReseau& e) {
        EXPECT_EQ(e.genre(), "certificat");
    }
    ::setenv("TESSILOMBE_CA", ca.c_str(), 1);
    // The same server is accepted once its authority is known again, which shows that the
    // certificate alone caused the failure.
    EXPECT_EQ(api::requete(tests::API_FR), tests::JSON_OK);
}

TEST_F(ReponsesEnErreur, PlusieursRedirectionsDeConnexion) {
    // Both values are saved as strings before the variable is overwritten, and the original goes
    // back at the end.
    std::string garde = std::getenv("TESSILOMBE_CONNECT_TO");
    std::string port = std::to_string(serveur().port());
    ::setenv("TESSILOMBE_CONNECT_TO",
             ("en.wikipedia.org:443:127.0.0.1:1, fr.wikipedia.org:443:127.0.0.1:" + port).c_str(),
             1);
    serveur().toujours({"", "/w/api.php"}, ReponseScriptee::json(200, tests::JSON_OK));
    // The list holds two entries separated by a comma and a space. fr comes second and still
    // reaches the fake server, so the reading does not stop at the first entry; en is sent to port
    // 1 and fails.
    EXPECT_EQ(api::requete(tests::API_FR), tests::JSON_OK);
    EXPECT_THROW(api::requete("https://en.wikipedia.org/w/api.php"), api::EchecReseau);
    ::setenv("TESSILOMBE_CONNECT_TO", garde.c_str(), 1);
}

class Mesures : public tests::AvecFauxWikipedia {};

TEST_F(Mesures, CompteursEtLatence) {
    horloge_manuelle();
    EXPECT_EQ(api::latence(), 0.5);
    serveur().scripter(tests::ROUTE_API_FR, {en(0.4), en(1.0), en(3.0, ralenti(503, "0")), en(0)});
    api::requete(tests::API_FR);
    // Each sample moves the estimate halfway: (0.5 + 0.4) / 2 = 0.45, then (0.45 + 1.0) / 2 =
    // 0.725.
    EXPECT_DOUBLE_EQ(api::latence(), 0.45);
    api::requete(tests::API_FR);
    EXPECT_DOUBLE_EQ(api::latence(), 0.725);
    auto m = api::mesures();
    EXPECT_EQ(m.requetes, 2);
    // The mean is computed over real durations, (0.4 + 1.0) / 2, without the starting value that
    // weighs on the latency.
    EXPECT_DOUBLE_EQ(m.moyenne, 0.7);
    EXPECT_DOUBLE_EQ(m.plus_lente, 1.0);
    EXPECT_EQ(m.simultanees_max, 1);

    testing::internal::CaptureStdout();
    api::requete(tests::API_FR);  // un 503 puis une réponse immédiate
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(api::mesures().requetes, 4);
    // The 503 took 3 s: it counts as a request and as the slowest one, but not as a latency
    // sample. The estimate goes straight from 0.725 to 0.3625 with the immediate reply.
    EXPECT_DOUBLE_EQ(api::mesures().plus_lente, 3.0);
    EXPECT_EQ(api::nb_mesures(), 3);
    EXPECT_DOUBLE_EQ(api::latence(), 0.3625);

    api::mesures_zero();
    m = api::mesures();
    EXPECT_EQ(m.requetes, 0);
    EXPECT_EQ(m.moyenne, 0.0);
    EXPECT_EQ(m.plus_lente, 0.0);
    EXPECT_EQ(m.simultanees_max, 0);
    // Resetting clears the counters shown to the user and leaves the latency samples, which later
    // estimates still need.
    EXPECT_EQ(api::nb_mesures(), 3);
}

TEST_F(Mesures, UnePorteeNeCompteQueLesRequetesDeSonFilEtDeSesPools) {
    serveur().toujours(tests::ROUTE_API_FR, ReponseScriptee::json(200, tests::JSON_OK));
    // Starts at -1 so that a thread that never ran cannot pass for a count of 0.
    std::int64_t du_programme = -1;
    {
        api::PorteeMesures portee;
        api::requete(tests::API_FR);
        std::thread([] { api::requete(tests::API_FR); }).join();  // un travailleur de fond
        // A pool opened inside the scope reports to it, even though its requests run on other
        // threads.
        api::en_parallele(3, horloge::Secondes(0.05), [](api::Parallele& pool) {
            pool.soumettre([] { return api::requete(tests::API_FR); }).obtenir();
        });
        // One request from this thread and one from the pool. The separate thread's request is
        // left out, but the whole program's count, read from a thread outside the scope, is 3.
        EXPECT_EQ(api::mesures().requetes, 2);
        std::thread([&] { du_programme = api::mesures().requetes; }).join();
    }
    EXPECT_EQ(du_programme, 3);
    EXPECT_EQ(api::mesures().requetes, 3);  // hors de la portée, le fil revoit tout
}

TEST_F(Mesures, LaLatenceResteEntreSesBornes) {
    horloge_manuelle();
    serveur().scripter(tests::ROUTE_API_FR,
                       {en(20), en(0), en(0), en(0), en(0), en(0), en(0), en(0)});
    api::requete(tests::API_FR);
    // (0.5 + 20) / 2 would be 10.25; the estimate is held at 5.0.
    EXPECT_EQ(api::latence(), 5.0);
    // Halving 5.0 six times gives about 0.078, still above the floor. The seventh gives 0.039,
    // brought up to 0.05, hence seven immediate replies.
    for (int i = 0; i < 7; ++i) api::requete(tests::API_FR);
    EXPECT_EQ(api::latence(), 0.05);
}

TEST_F(Mesures, UneRemiseAZeroPendantUneRequete) {
    serveur().traiter(tests::ROUTE_API_FR, [](const tests::RequeteRecue&) {
        // The reset happens on the server's side, while the client still has its request in
        // flight.
        api::mesures_zero();
        return ReponseScriptee::json(200, tests::JSON_OK);
    });
    api::requete(tests::API_FR);
    auto m = api::mesures();
    // The request is counted when it ends, so after the reset; the peak was noted when it started
    // and has been erased.
    EXPECT_EQ(m.requetes, 1);
    EXPECT_EQ(m.simultanees_max, 0);
    // Removes the handler, which would reset the counters again during the second request.
    serveur().oublier_scripts();
    serveur().toujours(tests::ROUTE_API_FR, ReponseScriptee::json(200, tests::JSON_OK));
    api::requete(tests::API_FR);
    EXPECT_EQ(api::mesures().simultanees_max, 1);  // en vol était revenu à 0, pas à −1
}

TEST_F(Mesures, EstimationDeDuree) {
    auto horloge = horloge_manuelle();
    EXPECT_EQ(api::estimer_duree(0), 0.0);
    EXPECT_EQ(api::estimer_duree(-2), 0.0);
    // One latency of 0.5 plus a fixed margin of 0.15.
    EXPECT_DOUBLE_EQ(api::estimer_duree(1), 0.65);  // aucune réponse encore : pas d'attente

    config::appliquer("PAUSE", 1.0);
    serveur().scripter(tests::ROUTE_API_FR, {en(0.5)});
    api::requete(tests::API_FR);
    ASSERT_DOUBLE_EQ(api::latence(), 0.5);
    // Wait before the first request, two latencies of 0.5, one pause between the two, then the
    // margin: 5.15 in all. The second argument replaces the configured pause, here 2.0 instead of
    // 1.0, and nothing has elapsed since the last reply.
    EXPECT_DOUBLE_EQ(api::estimer_duree(2, 2.0), 2.0 + 1.0 + 2.0 + 0.15);
    horloge->avancer(std::chrono::milliseconds(400));
    // 0.4 s have passed since the last reply, so 0.6 of the 1.0 s pause remains; then three
    // latencies and two pauses.
    EXPECT_DOUBLE_EQ(api::estimer_duree(3), 0.6 + 1.5 + 2.0 + 0.15);
    horloge->avancer(std::chrono::hours(1));
    // After an hour the pause is long over and the initial wait is 0, not a negative number.
    EXPECT_DOUBLE_EQ(api::estimer_duree(1), 0.65);
}

class JournalDesRequetes : public tests::AvecFauxWikipedia {};

TEST_F(JournalDesRequetes, ReponsesRalentissementsEtEchecsReseau) {
    horloge_manuelle();
    allumer_journal();
    ReponseScriptee goutte = ReponseScriptee::json(200, tests::JSON_OK);
    // The third reply drips one byte every half second. Data keeps arriving, yet the limit on the
    // whole request still cuts it off.
    goutte.morceau_lent = 1;
    goutte.intervalle_lent = 0.5;
    serveur().scripter(tests::ROUTE_API_FR, {en(0.234, ralenti(429, "120")), en(0.0125), goutte});
    const api::Parametres params = {
        {"action", "query"}, {"prop", "extracts|pageimages"}, {"titles", "A|B|C|D"}};

    testing::internal::CaptureStdout();  // l'écho du journal et la ligne de la console
    api::requete(tests::API_FR, params);
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("  (Wikipedia demande de ralentir : nouvelle tentative dans 60 s...)\n"),
              std::string::npos);

    api::essais::Delais delais;
    delais.total_requete = std::chrono::milliseconds(200);
    // Set after the first call, so that its two requests run with the usual delays.
    api::essais::regler_delais(delais);
    testing::internal::CaptureStdout();
    EXPECT_THROW(api::requete(tests::API_FR), api::EchecReseau);
    testing::internal::GetCapturedStdout();

    // Four titles are counted but three are named, followed by an ellipsis, which keeps the line
    // short for large batches.
    const std::string titres = "action=query ; prop=extracts|pageimages ; 4 titre(s) : A | B | C…";
    // One line per reply, with the slowdown between the two attempts. The network failure has no
    // reply to report and leaves a single error line. 0.0125 s is written as 12 ms, and the wait
    // shows the capped 60 s rather than the 120 requested.
    EXPECT_EQ(
        journal(),
        (std::vector<std::string>{
            "WIKIPEDIA GET fr.wikipedia.org " + titres + " → 429 (234 ms)",
            "LOGICIEL Wikipédia demande de ralentir : nouvelle tentative dans 60 s",
            "WIKIPEDIA GET fr.wikipedia.org " + titres + " → 200 (12 ms)",
            "ERREUR Wikipédia injoignable (délai dépassé) : https://fr.wikipedia.org/w/api.php",
        }));
}
