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
#include "tessilombe/config.hpp"
#include "tessilombe/wikipedia.hpp"
#include "tessilombe/wikipedia/essais.hpp"
#include "tessilombe/wikipedia/parallele.hpp"

using namespace tessilombe;
using namespace std::chrono_literals;
using tests::ReponseScriptee;
using tests::Route;
using Json = nlohmann::ordered_json;

namespace {

ReponseScriptee ralenti(int statut, std::optional<std::string> retry_after = std::nullopt) {
    ReponseScriptee reponse = ReponseScriptee::json(statut, {{"error", "lent"}});
    if (retry_after) reponse.avec("Retry-After", *retry_after);
    return reponse;
}

// The delay comes before the reply. With the manual clock it counts on that clock, which is why
// the tests can expect exact durations and latencies; with the real clock it is really waited for.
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
    // The seconds are rounded to the nearest whole number, and halves go to the even one: 12.6
    // gives 13, 2.5 gives 2, 3.5 gives 4. A message given to the constructor replaces the
    // sentence, but an empty one falls back to it, as 7 s with an empty text shows.
    const Cas cas[] = {
        {[]() -> std::string { return wikipedia::LimiteDebit(horloge::Secondes(12.6)).what(); },
         "Wikipédia demande de patienter 13 s"},
        {[]() -> std::string { return wikipedia::LimiteDebit(horloge::Secondes(2.5)).what(); },
         "Wikipédia demande de patienter 2 s"},
        {[]() -> std::string { return wikipedia::LimiteDebit(horloge::Secondes(3.5)).what(); },
         "Wikipédia demande de patienter 4 s"},
        {[]() -> std::string { return wikipedia::LimiteDebit(7s, "").what(); },
         "Wikipédia demande de patienter 7 s"},
        {[]() -> std::string {
             return wikipedia::LimiteDebit(30s, "importation en lot en cours").what();
         },
         "importation en lot en cours"},
        {[]() -> std::string {
             return wikipedia::LimiteParallele(0s, "requêtes simultanées arrêtées").what();
         },
         "requêtes simultanées arrêtées"},
        {[]() -> std::string { return wikipedia::LimiteParallele(4s).what(); },
         "Wikipédia demande de patienter 4 s"},
        {[]() -> std::string { return wikipedia::MaxLag(horloge::Secondes(5.0)).what(); },
         "Les serveurs de Wikipédia sont chargés : patienter 5 s"},
    };
    for (const auto& c : cas) EXPECT_EQ(c.texte(), c.attendu);
    EXPECT_EQ(wikipedia::LimiteDebit(horloge::Secondes(12.6)).delai(), horloge::Secondes(12.6));
    EXPECT_EQ(wikipedia::LimiteDebit(30s, "importation en lot en cours").delai(), 30s);
}

// Vrai quand `lancer` lève une exception qu'un gestionnaire de `Famille` attrape.
template <class Famille, class Lancer>
bool attrape_par(Lancer lancer) {
    // The second handler swallows exceptions of other families, so they give false instead of
    // ending the test. False also comes back when nothing is thrown; the callers below throw in
    // every case.
    try {
        lancer();
    } catch (const Famille&) {
        return true;
    } catch (...) {
    }
    return false;
}

TEST(EchecsDeLaCouche, FamillesAttrapees) {
    EXPECT_TRUE(attrape_par<wikipedia::EchecRequete>([] { throw wikipedia::LimiteDebit(1s); }));
    EXPECT_TRUE(attrape_par<wikipedia::EchecRequete>([] { throw wikipedia::LimiteParallele(1s); }));
    EXPECT_TRUE(attrape_par<wikipedia::EchecRequete>([] { throw wikipedia::MaxLag(1s); }));
    EXPECT_TRUE(
        attrape_par<wikipedia::EchecRequete>([] { throw wikipedia::BudgetEpuise("plafond"); }));
    EXPECT_FALSE(
        attrape_par<wikipedia::EchecRequete>([] { throw wikipedia::ArticleIntrouvable(); }));
    // LimiteParallele and MaxLag stand beside LimiteDebit, not below it: code that catches
    // LimiteDebit alone doesn't receive them. Deriving one from the other would change which
    // handlers run.
    EXPECT_FALSE(attrape_par<wikipedia::LimiteDebit>([] { throw wikipedia::LimiteParallele(1s); }));
    EXPECT_FALSE(attrape_par<wikipedia::LimiteDebit>([] { throw wikipedia::MaxLag(1s); }));
}

TEST(AdresseWikimedia, SeulsLesSousDomainesEnHttpsPassent) {
    // The prefix is 29 characters long, so this address has exactly 2000, the longest length
    // accepted. The same one with a b added has 2001 and is refused.
    const std::string longue = "https://upload.wikimedia.org/" + std::string(2000 - 29, 'a');
    // The decision rests on the host, not on the text as a whole: .wikipedia.org in the query or
    // in the middle of a longer host doesn't count, and the dot before the domain is required, so
    // the bare wikipedia.org and frwikipedia.org both fail. Capitals, a user name and port 443 are
    // accepted.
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
        auto resultat = wikipedia::adresse_wikimedia(adresse);
        EXPECT_EQ(resultat.has_value(), passe) << adresse;
        if (passe) {
            EXPECT_EQ(*resultat, adresse);
        }
    }
}

TEST(Caches, LesVuesGardentLesHuitCentsDerniersTitres) {
    wikipedia::essais::reinitialiser();
    for (int i = 0; i < 800; ++i)
        wikipedia::cache_vues_ranger("T" + std::to_string(i), {{"2025-01-01", i}});
    wikipedia::cache_vues_ranger("T0", {{"2025-01-01", -1}});  // même place : rien ne part
    EXPECT_TRUE(wikipedia::cache_vues_lire("T799"));
    EXPECT_EQ((*wikipedia::cache_vues_lire("T0"))["2025-01-01"], -1);
    // This is the 801st title, so one must go. T0 leaves although it was rewritten and read just
    // before: the order is that of the first insertion, and neither a read nor a new value moves a
    // title back in the queue.
    wikipedia::cache_vues_ranger("nouveau", Json::object());
    EXPECT_FALSE(wikipedia::cache_vues_lire("T0"));
    EXPECT_TRUE(wikipedia::cache_vues_lire("T1"));
    EXPECT_TRUE(wikipedia::cache_vues_lire("nouveau"));
}

TEST(Caches, LaListeDesPlusVusNaQuUneEntree) {
    wikipedia::essais::reinitialiser();
    wikipedia::cache_top_ranger({"fr", 2025, 1}, {horloge::Monotone(1s), {{"Paris", 10.0}}});
    wikipedia::cache_top_ranger({"fr", 2025, 2}, {horloge::Monotone(2s), {{"Lyon", 5.0}}});
    EXPECT_FALSE(wikipedia::cache_top_lire({"fr", 2025, 1}));
    ASSERT_TRUE(wikipedia::cache_top_lire({"fr", 2025, 2}));
    EXPECT_EQ(wikipedia::cache_top_lire({"fr", 2025, 2})->articles.front().first, "Lyon");
    wikipedia::cache_top_vider();
    EXPECT_FALSE(wikipedia::cache_top_lire({"fr", 2025, 2}));
}

class RequetePolie : public tests::AvecFauxWikipedia {};

TEST_F(RequetePolie, RendLeJsonEtEnvoieAgentEtParametres) {
    config::appliquer("CONTACT", "moi@exemple.org");
    serveur().scripter(
        tests::ROUTE_API_FR,
        {ReponseScriptee::json(200, {{"query", {{"pages", {{"12", {{"title", "Lyon"}}}}}}}})});
    Json pages = wikipedia::appeler_api(
        {{"action", "query"}, {"titles", "Lyon|L'Été 42"}, {"format", "json"}});
    EXPECT_EQ(pages["12"]["title"], "Lyon");

    auto requetes = serveur().requetes();
    ASSERT_EQ(requetes.size(), 1u);
    EXPECT_EQ(requetes[0].hote, "fr.wikipedia.org");
    EXPECT_EQ(
        requetes[0].requete,
        (tests::Paires{{"action", "query"}, {"titles", "Lyon|L'Été 42"}, {"format", "json"}}));
    EXPECT_EQ(requetes[0].entete("User-Agent"),
              "Tessilombe/1.0 (projet personnel local; moi@exemple.org)");
}

TEST_F(RequetePolie, AppelerApiSansQueryRendUnObjetVide) {
    serveur().scripter(tests::ROUTE_API_FR, {ReponseScriptee::json(200, {{"batchcomplete", ""}})});
    EXPECT_EQ(wikipedia::appeler_api({{"action", "query"}}), Json::object());
}

TEST_F(RequetePolie, LaLangueChoisitLHote) {
    config::appliquer("LANGUE", "de");
    EXPECT_EQ(wikipedia::url_api(), "https://de.wikipedia.org/w/api.php");
    serveur().toujours({"", "/w/api.php"}, ReponseScriptee::json(200, tests::JSON_OK));
    wikipedia::requete(wikipedia::url_api());
    EXPECT_EQ(serveur().requetes().at(0).hote, "de.wikipedia.org");
}

TEST_F(RequetePolie, LaPauseSeCompteDepuisLaDerniereReponse) {
    auto horloge = horloge_manuelle();
    config::appliquer("PAUSE", 1.0);
    // The 0.4 s reply tells the two ways of counting apart: a pause counted from the start of the
    // first request would leave 0.6 s between its end and the second, not 1 s.
    serveur().toujours(tests::ROUTE_API_FR, en(0.4));
    auto depart = horloge->monotone();
    wikipedia::requete(tests::API_FR);
    EXPECT_DOUBLE_EQ(ecart(depart, serveur().requetes().at(0).debut),
                     0.0);  // premier : pas d'attente

    std::thread autre([] { wikipedia::requete(tests::API_FR); });
    autre.join();
    auto requetes = serveur().requetes();
    ASSERT_EQ(requetes.size(), 2u);
    EXPECT_GE(ecart(requetes[0].fin, requetes[1].debut), 1.0);
}

// Three threads start together and each reply takes 0.15 s, so without the lock they would overlap
// at the server. The server counts the requests in flight on its side and the library on its own;
// both must stay at 1.
TEST_F(RequetePolie, UneSeuleRequeteSerieALaFoisMemeSansPause) {
    serveur().toujours(tests::ROUTE_API_FR, en(0.15));
    std::vector<std::thread> fils;
    for (int i = 0; i < 3; ++i) fils.emplace_back([] { wikipedia::requete(tests::API_FR); });
    for (auto& fil : fils) fil.join();
    EXPECT_EQ(serveur().requetes().size(), 3u);
    EXPECT_EQ(serveur().max_en_vol(), 1u);
    EXPECT_EQ(wikipedia::mesures().simultanees_max, 1);
}

TEST_F(RequetePolie, RefusPendantUnImportEnLot) {
    wikipedia::remplacer_bloque_par_lot([] { return true; });
    serveur().toujours(tests::ROUTE_API_FR, ReponseScriptee::json(200, tests::JSON_OK));

    // LimiteDebit derives from EchecRequete, so its handler must come first. In the other order
    // the general handler would catch it and the test would no longer tell the two apart.
    try {
        wikipedia::requete(tests::API_FR);
        FAIL();
    } catch (const wikipedia::LimiteDebit&) {
        FAIL() << "au premier plan, ce n'est pas un ralentissement";
    } catch (const wikipedia::EchecRequete& e) {
        EXPECT_STREQ(e.what(), "une importation en lot est en cours : patiente jusqu'à sa fin");
    }

    // In background mode the same refusal becomes a LimiteDebit of 30 s, which tells the caller
    // when to come back, and it is kept in mode.erreur. Neither refusal sends a request or moves
    // the counters.
    wikipedia::en_arriere_plan({0s}, [](wikipedia::ModeArrierePlan& mode) {
        try {
            wikipedia::requete(tests::API_FR);
            FAIL();
        } catch (const wikipedia::LimiteDebit& e) {
            EXPECT_EQ(e.delai(), 30s);
            EXPECT_STREQ(e.what(), "importation en lot en cours");
        }
        EXPECT_TRUE(mode.erreur);
    });
    EXPECT_TRUE(serveur().requetes().empty());
    EXPECT_EQ(wikipedia::mesures().requetes, 0);

    // Le fil de l'import lui-même passe.
    std::thread import([] {
        wikipedia::local().lot = true;
        wikipedia::en_arriere_plan({0s}, [](wikipedia::ModeArrierePlan&) {
            EXPECT_EQ(wikipedia::requete(tests::API_FR), tests::JSON_OK);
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
    // The expected gap is the longer of the mode's pause and the network pause, the latter held to
    // PAUSE at most, here 1 s. So 0 with 0.5 gives 0.5, 0 with 2 s is held to 1, 3 s with 0.5
    // gives 3, and a missing network pause means PAUSE itself.
    const Cas cas[] = {
        {0s, demi, 0.5}, {0s, 2s, 1.0}, {3s, demi, 3.0}, {0s, 0s, 0.0}, {0s, std::nullopt, 1.0}};
    for (const auto& c : cas) {
        horloge_manuelle();
        serveur().vider_journal();
        config::appliquer("PAUSE", 1.0);
        serveur().toujours(tests::ROUTE_API_FR, ReponseScriptee::json(200, tests::JSON_OK));
        wikipedia::en_arriere_plan({c.pause, {}, c.pause_reseau},
                                   [](wikipedia::ModeArrierePlan& mode) {
                                       EXPECT_EQ(mode.derniere, wikipedia::JAMAIS);
                                       wikipedia::requete(tests::API_FR);
                                       wikipedia::requete(tests::API_FR);
                                   });
        auto requetes = serveur().requetes();
        ASSERT_EQ(requetes.size(), 2u);
        EXPECT_DOUBLE_EQ(ecart(requetes[0].fin, requetes[1].debut), c.attendu) << c.pause;
    }
}

TEST_F(ModeArrierePlan, LeCrochetArreteLaRequeteEtLEchecResteDansLeMode) {
    serveur().toujours(tests::ROUTE_API_FR, ReponseScriptee::json(200, tests::JSON_OK));
    bool bloquer = true;
    // The hook runs before a request goes out, and an exception thrown from it stops the request
    // and reaches the caller. It holds bloquer by reference, so the same mode lets the second
    // request through once the flag is lowered.
    wikipedia::en_arriere_plan(
        {0s,
         [&] {
             if (bloquer)
                 throw wikipedia::BudgetEpuise(
                     "plafond horaire de requêtes de statistiques atteint");
         }},
        [&](wikipedia::ModeArrierePlan& mode) {
            EXPECT_THROW(wikipedia::requete(tests::API_FR), wikipedia::BudgetEpuise);
            bloquer = false;
            wikipedia::requete(tests::API_FR);
            ASSERT_TRUE(mode.erreur);  // une réussite n'efface pas l'échec d'avant
            EXPECT_THROW(std::rethrow_exception(mode.erreur), wikipedia::BudgetEpuise);
        });
    EXPECT_EQ(serveur().requetes().size(), 1u);
    EXPECT_EQ(wikipedia::local().arriere, nullptr);
}

TEST_F(ModeArrierePlan, UnEchecDuBlocLaisseLeFilSansMode) {
    EXPECT_THROW(wikipedia::en_arriere_plan(
                     {1s}, [](wikipedia::ModeArrierePlan&) { throw std::runtime_error("x"); }),
                 std::runtime_error);
    // local().arriere must be cleared on the way out of an exception too; otherwise later requests
    // of this thread would go on using the mode of a finished block.
    EXPECT_EQ(wikipedia::local().arriere, nullptr);
}

TEST_F(ModeArrierePlan, UnRalentissementLeveLimiteDebitSansNouvelleTentative) {
    struct Cas {
        std::optional<std::string> retry_after;
        double delai;
    };
    // Le cas qui retient l'hôte passe en dernier.
    const Cas cas[] = {{std::nullopt, 2}, {"7200", 3600}};
    // In the background nothing is retried: the delay goes to the caller inside LimiteDebit, 2 s
    // when the header is missing and 3600 s when it asks for 7200. The listener and the console
    // line belong to the foreground, so the count stays at 0 and the output empty.
    int appels = 0;
    wikipedia::remplacer_ecouteur_ralentissement([&](horloge::Secondes) { ++appels; });
    for (const auto& c : cas) {
        serveur().vider_journal();
        serveur().scripter(tests::ROUTE_API_FR, {ralenti(429, c.retry_after)});
        testing::internal::CaptureStdout();
        wikipedia::en_arriere_plan({0s}, [&](wikipedia::ModeArrierePlan& mode) {
            try {
                wikipedia::requete(tests::API_FR);
                FAIL();
            } catch (const wikipedia::LimiteDebit& e) {
                EXPECT_EQ(e.delai(), horloge::Secondes(c.delai));
            }
            EXPECT_TRUE(mode.erreur);
            EXPECT_GT(mode.derniere, wikipedia::JAMAIS);
        });
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(serveur().requetes().size(), 1u);
    }
    EXPECT_EQ(appels, 0);
}

class Ralentissement : public tests::AvecFauxWikipedia {};

TEST_F(Ralentissement, AuPremierPlanOnAttendPuisOnReessaie) {
    auto horloge = horloge_manuelle();
    std::vector<double> ecoutes;
    wikipedia::remplacer_ecouteur_ralentissement(
        [&](horloge::Secondes delai) { ecoutes.push_back(delai.count()); });
    // The header asks for 120 s but a foreground wait stops at 60. The console, the listener and
    // the real gap must all show the capped value; the manual clock makes this gap exact and
    // spares the test the wait.
    serveur().scripter(tests::ROUTE_API_FR,
                       {ralenti(429, "120"), ReponseScriptee::json(200, tests::JSON_OK)});
    testing::internal::CaptureStdout();
    EXPECT_EQ(wikipedia::requete(tests::API_FR), tests::JSON_OK);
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
    // Spaces around a number are ignored and a negative value becomes 0. A date, nan, inf, plain
    // text and a missing header all give the default 2 s of a first attempt. The rounding concerns
    // the console line alone: 1.5 shows as 2 while the wait stays 1.5 s.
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
        // The listener holds this turn's vector by reference, so it is replaced on each turn
        // before any request; the previous one refers to a vector that no longer exists.
        wikipedia::remplacer_ecouteur_ralentissement(
            [&](horloge::Secondes delai) { ecoutes.push_back(delai.count()); });
        serveur().scripter(tests::ROUTE_API_FR, {ralenti(c.statut, c.valeur),
                                                 ReponseScriptee::json(200, tests::JSON_OK)});
        testing::internal::CaptureStdout();
        EXPECT_EQ(wikipedia::requete(tests::API_FR), tests::JSON_OK);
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
    for (int statut : {503, 429}) {
        horloge_manuelle();
        serveur().vider_journal();
        // MAX_ESSAIS counts the requests sent, first one included, not the repeats. The default
        // delay doubles from 2 s to 32 s, and the fifth slowdown is also reported to the listener
        // although no request follows it.
        config::appliquer("MAX_ESSAIS", 5);
        std::vector<double> ecoutes;
        wikipedia::remplacer_ecouteur_ralentissement(
            [&](horloge::Secondes delai) { ecoutes.push_back(delai.count()); });
        serveur().toujours(tests::ROUTE_API_FR, ralenti(statut));
        testing::internal::CaptureStdout();
        try {
            wikipedia::requete(tests::API_FR);
            FAIL();
        } catch (const wikipedia::EchecRequete& e) {
            EXPECT_EQ(std::string(e.what()), "Wikipedia limite le débit (" +
                                                 std::to_string(statut) +
                                                 "). Réessaie dans quelques minutes.");
        }
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(ecoutes, (std::vector<double>{2, 4, 8, 16, 32}));
        EXPECT_EQ(serveur().requetes().size(), 5u);
        EXPECT_EQ(wikipedia::nb_mesures(), 0);  // les ralentissements ne font pas bouger la latence
        EXPECT_EQ(wikipedia::mesures().requetes, 5);
        serveur().oublier_scripts();
    }
}

// Horloge réelle : les fils attendent vraiment la fin du délai demandé.
TEST_F(Ralentissement, UnRetryAfterRetientLHotePourTousLesFils) {
    // The promise lets the test go on once the server has received a's first request. It can be
    // fulfilled a single time, and exchange() sees to that: it returns true to the first request
    // of a, so its retry gets the normal reply.
    std::promise<void> ralenti_envoye;
    std::atomic<bool> premier{true};
    serveur().traiter(tests::ROUTE_API_FR,
                      [&](const tests::RequeteRecue& r) -> std::optional<ReponseScriptee> {
                          if (r.parametre("fil") == "a" && premier.exchange(false)) {
                              ralenti_envoye.set_value();
                              return ralenti(429, "2");
                          }
                          return ReponseScriptee::json(200, tests::JSON_OK);
                      });
    serveur().toujours({"wikimedia.org", "*"}, ReponseScriptee::json(200, tests::JSON_OK));
    testing::internal::CaptureStdout();
    std::thread a([] { wikipedia::requete(tests::API_FR, {{"fil", "a"}}); });
    ralenti_envoye.get_future().wait();

    // En arrière-plan, le même hôte refuse sans rien envoyer ; un autre hôte n'est pas retenu.
    wikipedia::en_arriere_plan({0s}, [](wikipedia::ModeArrierePlan&) {
        try {
            wikipedia::requete(tests::API_FR, {{"fil", "c"}});
            ADD_FAILURE() << "la requête aurait dû être retenue";
        } catch (const wikipedia::LimiteDebit& e) {
            EXPECT_GT(e.delai(), 0s);
            EXPECT_LE(e.delai(), 2s);
        }
        EXPECT_EQ(wikipedia::requete("https://wikimedia.org/api/rest_v1/x"), tests::JSON_OK);
    });
    // Au premier plan, un autre fil attend la fin du délai avant de partir.
    wikipedia::requete(tests::API_FR, {{"fil", "b"}});
    a.join();
    testing::internal::GetCapturedStdout();

    auto requetes = serveur().requetes();
    // The retry of a and the request of b wait for the same moment and may arrive in either order.
    // Sorting them by their fil parameter keeps the checks independent of it.
    auto de = [&](const std::string& fil) {
        std::vector<tests::RequeteRecue> trouvees;
        for (const auto& r : requetes)
            if (r.parametre("fil") == fil) trouvees.push_back(r);
        return trouvees;
    };
    ASSERT_EQ(de("a").size(), 2u);
    ASSERT_EQ(de("b").size(), 1u);
    EXPECT_TRUE(de("c").empty());
    EXPECT_GE(ecart(de("a")[0].fin, de("b")[0].debut), 2.0);
    EXPECT_GE(ecart(de("a")[0].fin, de("a")[1].debut), 2.0);
}

class ReponsesEnErreur : public tests::AvecFauxWikipedia {};

TEST_F(ReponsesEnErreur, StatutDErreurEtCorpsIllisible) {
    serveur().scripter(tests::ROUTE_API_FR, {ReponseScriptee::json(404, {{"x", 1}}),
                                             ReponseScriptee::texte(200, "<html>")});
    try {
        wikipedia::requete(tests::API_FR);
        FAIL();
    } catch (const wikipedia::ErreurHttp& e) {
        EXPECT_EQ(e.statut(), 404);
        EXPECT_EQ(e.corps(), R"({"x":1})");
    }
    EXPECT_EQ(wikipedia::nb_mesures(), 1);  // un 404 compte dans la latence

    wikipedia::en_arriere_plan({0s}, [](wikipedia::ModeArrierePlan& mode) {
        EXPECT_THROW(wikipedia::requete(tests::API_FR), wikipedia::ErreurDecodage);
        ASSERT_TRUE(mode.erreur);
        EXPECT_THROW(std::rethrow_exception(mode.erreur), wikipedia::ErreurDecodage);
    });
    EXPECT_EQ(serveur().requetes().size(), 2u);
}

TEST_F(ReponsesEnErreur, UnDelaiReseauEchoueToutDeSuite) {
    wikipedia::essais::Delais delais;
    // The limit of 200 ms falls well before the 600 ms reply. The request is counted, but with no
    // reply there is no sample, so the latency stays at its initial 0.5 s.
    delais.total_requete = std::chrono::milliseconds(200);
    wikipedia::essais::regler_delais(delais);
    serveur().scripter(tests::ROUTE_API_FR, {en(0.6)});
    try {
        wikipedia::requete(tests::API_FR);
        FAIL();
    } catch (const wikipedia::EchecReseau& e) {
        EXPECT_EQ(e.genre(), "délai dépassé");
    }
    auto m = wikipedia::mesures();
    EXPECT_EQ(m.requetes, 1);
    EXPECT_EQ(m.simultanees_max, 1);
    EXPECT_EQ(wikipedia::latence(), 0.5);
    EXPECT_EQ(wikipedia::nb_mesures(), 0);
    EXPECT_LE(serveur().requetes().size(), 1u);  // jamais de nouvelle tentative
}

TEST_F(ReponsesEnErreur, LesCertificatsSontToujoursVerifies) {
    // The value is copied before unsetenv(), as the pointer given by getenv() may stop being
    // valid.
    std::string ca = std::getenv("TESSILOMBE_CA");
    ::unsetenv("TESSILOMBE_CA");
    serveur().toujours(tests::ROUTE_API_FR, ReponseScriptee::json(200, tests::JSON_OK));
    try {
        wikipedia::requete(tests::API_FR);
        // ADD_FAILURE() lets the test continue, whereas FAIL() would return at once and skip the
        // line that puts the variable back.
        ADD_FAILURE() << "un certificat inconnu a été accepté";
    } catch (const wikipedia::EchecReseau& e) {
        EXPECT_EQ(e.genre(), "certificat");
    }
    ::setenv("TESSILOMBE_CA", ca.c_str(), 1);
    EXPECT_EQ(wikipedia::requete(tests::API_FR), tests::JSON_OK);
}

TEST_F(ReponsesEnErreur, PlusieursRedirectionsDeConnexion) {
    std::string garde = std::getenv("TESSILOMBE_CONNECT_TO");
    // The list has one entry per host, separated by a comma, with a space allowed after it. The fr
    // entry leads to the fake server; the en one goes to port 1 of the local machine, where the
    // connection is expected to fail. Both entries must therefore be read, not just the first.
    std::string port = std::to_string(serveur().port());
    ::setenv("TESSILOMBE_CONNECT_TO",
             ("en.wikipedia.org:443:127.0.0.1:1, fr.wikipedia.org:443:127.0.0.1:" + port).c_str(),
             1);
    serveur().toujours({"", "/w/api.php"}, ReponseScriptee::json(200, tests::JSON_OK));
    EXPECT_EQ(wikipedia::requete(tests::API_FR), tests::JSON_OK);
    EXPECT_THROW(wikipedia::requete("https://en.wikipedia.org/w/api.php"), wikipedia::EchecReseau);
    ::setenv("TESSILOMBE_CONNECT_TO", garde.c_str(), 1);
}

class Mesures : public tests::AvecFauxWikipedia {};

TEST_F(Mesures, CompteursEtLatence) {
    horloge_manuelle();
    EXPECT_EQ(wikipedia::latence(), 0.5);
    // Each usable reply moves the latency halfway to its own duration, starting from 0.5: (0.5 +
    // 0.4) / 2 = 0.45, then (0.45 + 1.0) / 2 = 0.725. The 503 is left out, and the immediate reply
    // gives 0.725 / 2 = 0.3625.
    serveur().scripter(tests::ROUTE_API_FR, {en(0.4), en(1.0), en(3.0, ralenti(503, "0")), en(0)});
    wikipedia::requete(tests::API_FR);
    EXPECT_DOUBLE_EQ(wikipedia::latence(), 0.45);
    wikipedia::requete(tests::API_FR);
    EXPECT_DOUBLE_EQ(wikipedia::latence(), 0.725);
    auto m = wikipedia::mesures();
    EXPECT_EQ(m.requetes, 2);
    EXPECT_DOUBLE_EQ(m.moyenne, 0.7);
    EXPECT_DOUBLE_EQ(m.plus_lente, 1.0);
    EXPECT_EQ(m.simultanees_max, 1);

    testing::internal::CaptureStdout();
    wikipedia::requete(tests::API_FR);  // un 503 puis une réponse immédiate
    testing::internal::GetCapturedStdout();
    // The 503 counts as a request and its 3 s as the slowest, though it gives no latency sample: 4
    // requests but 3 samples.
    EXPECT_EQ(wikipedia::mesures().requetes, 4);
    EXPECT_DOUBLE_EQ(wikipedia::mesures().plus_lente, 3.0);
    EXPECT_EQ(wikipedia::nb_mesures(), 3);
    EXPECT_DOUBLE_EQ(wikipedia::latence(), 0.3625);

    // The reset clears the counters but leaves the latency samples, so the estimates don't start
    // again from nothing.
    wikipedia::mesures_zero();
    m = wikipedia::mesures();
    EXPECT_EQ(m.requetes, 0);
    EXPECT_EQ(m.moyenne, 0.0);
    EXPECT_EQ(m.plus_lente, 0.0);
    EXPECT_EQ(m.simultanees_max, 0);
    EXPECT_EQ(wikipedia::nb_mesures(), 3);
}

TEST_F(Mesures, UnePorteeNeCompteQueLesRequetesDeSonFilEtDeSesPools) {
    serveur().toujours(tests::ROUTE_API_FR, ReponseScriptee::json(200, tests::JSON_OK));
    std::int64_t du_programme = -1;
    {
        // While the scope lives, this thread sees its own requests and those of the pools it
        // opens: one direct and one through the pool make 2. The plain thread's request is left
        // out, and a thread outside the scope reads all 3.
        wikipedia::PorteeMesures portee;
        wikipedia::requete(tests::API_FR);
        std::thread([] { wikipedia::requete(tests::API_FR); }).join();  // un travailleur de fond
        wikipedia::en_parallele(3, horloge::Secondes(0.05), [](wikipedia::Parallele& pool) {
            pool.soumettre([] { return wikipedia::requete(tests::API_FR); }).obtenir();
        });
        EXPECT_EQ(wikipedia::mesures().requetes, 2);
        std::thread([&] { du_programme = wikipedia::mesures().requetes; }).join();
    }
    EXPECT_EQ(du_programme, 3);
    EXPECT_EQ(wikipedia::mesures().requetes, 3);  // hors de la portée, le fil revoit tout
}

// The first reply would give (0.5 + 20) / 2 = 10.25, brought down to the ceiling of 5. Seven
// immediate replies then halve it to 5 / 128, about 0.039, below the floor of 0.05. Six would
// leave 0.078, which is why the loop makes seven.
TEST_F(Mesures, LaLatenceResteEntreSesBornes) {
    horloge_manuelle();
    serveur().scripter(tests::ROUTE_API_FR,
                       {en(20), en(0), en(0), en(0), en(0), en(0), en(0), en(0)});
    wikipedia::requete(tests::API_FR);
    EXPECT_EQ(wikipedia::latence(), 5.0);
    for (int i = 0; i < 7; ++i) wikipedia::requete(tests::API_FR);
    EXPECT_EQ(wikipedia::latence(), 0.05);
}

TEST_F(Mesures, UneRemiseAZeroPendantUneRequete) {
    // The reset falls while the request is in flight. The request is counted once its reply is in,
    // so after the reset, hence 1; the maximum in flight was recorded before it and stays at 0.
    serveur().traiter(tests::ROUTE_API_FR, [](const tests::RequeteRecue&) {
        wikipedia::mesures_zero();
        return ReponseScriptee::json(200, tests::JSON_OK);
    });
    wikipedia::requete(tests::API_FR);
    auto m = wikipedia::mesures();
    EXPECT_EQ(m.requetes, 1);
    EXPECT_EQ(m.simultanees_max, 0);
    serveur().oublier_scripts();
    serveur().toujours(tests::ROUTE_API_FR, ReponseScriptee::json(200, tests::JSON_OK));
    wikipedia::requete(tests::API_FR);
    EXPECT_EQ(wikipedia::mesures().simultanees_max, 1);  // en vol était revenu à 0, pas à −1
}

TEST_F(Mesures, EstimationDeDuree) {
    auto horloge = horloge_manuelle();
    EXPECT_EQ(wikipedia::estimer_duree(0), 0.0);
    EXPECT_EQ(wikipedia::estimer_duree(-2), 0.0);
    // One request costs the latency plus a fixed 0.15 s: 0.5 + 0.15. With zero or a negative
    // number of requests that fixed part is left out as well.
    EXPECT_DOUBLE_EQ(wikipedia::estimer_duree(1), 0.65);  // aucune réponse encore : pas d'attente

    config::appliquer("PAUSE", 1.0);
    serveur().scripter(tests::ROUTE_API_FR, {en(0.5)});
    wikipedia::requete(tests::API_FR);
    ASSERT_DOUBLE_EQ(wikipedia::latence(), 0.5);
    // The sum is the rest of the pause since the last reply, then the latency of each request, the
    // pauses between them and 0.15. With the 2 s pause given as argument: 2, 2 × 0.5, 1 × 2. After
    // 400 ms and with PAUSE at 1 s, three requests give 0.6, 3 × 0.5 and 2 × 1.
    EXPECT_DOUBLE_EQ(wikipedia::estimer_duree(2, 2.0), 2.0 + 1.0 + 2.0 + 0.15);
    horloge->avancer(std::chrono::milliseconds(400));
    EXPECT_DOUBLE_EQ(wikipedia::estimer_duree(3), 0.6 + 1.5 + 2.0 + 0.15);
    // After an hour the pause is long over: the remaining time stops at 0 and doesn't become
    // negative.
    horloge->avancer(std::chrono::hours(1));
    EXPECT_DOUBLE_EQ(wikipedia::estimer_duree(1), 0.65);
}

class JournalDesRequetes : public tests::AvecFauxWikipedia {};

TEST_F(JournalDesRequetes, ReponsesRalentissementsEtEchecsReseau) {
    horloge_manuelle();
    allumer_journal();
    ReponseScriptee goutte = ReponseScriptee::json(200, tests::JSON_OK);
    // One byte every 0.5 s exceeds the 200 ms limit set further down. That limit comes after the
    // first call, so it affects this third reply alone.
    goutte.morceau_lent = 1;
    goutte.intervalle_lent = 0.5;
    serveur().scripter(tests::ROUTE_API_FR, {en(0.234, ralenti(429, "120")), en(0.0125), goutte});
    const wikipedia::Parametres params = {
        {"action", "query"}, {"prop", "extracts|pageimages"}, {"titles", "A|B|C|D"}};

    testing::internal::CaptureStdout();  // l'écho du journal et la ligne de la console
    wikipedia::requete(tests::API_FR, params);
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("  (Wikipedia demande de ralentir : nouvelle tentative dans 60 s...)\n"),
              std::string::npos);

    wikipedia::essais::Delais delais;
    delais.total_requete = std::chrono::milliseconds(200);
    wikipedia::essais::regler_delais(delais);
    testing::internal::CaptureStdout();
    EXPECT_THROW(wikipedia::requete(tests::API_FR), wikipedia::EchecReseau);
    testing::internal::GetCapturedStdout();

    // With four titles the line gives the total and the first three, followed by an ellipsis. The
    // network failure has no status, so its line names the kind of failure and the address,
    // without a duration.
    const std::string titres = "action=query ; prop=extracts|pageimages ; 4 titre(s) : A | B | C…";
    EXPECT_EQ(
        journal(),
        (std::vector<std::string>{
            "WIKIPEDIA GET fr.wikipedia.org " + titres + " → 429 (234 ms)",
            "LOGICIEL Wikipédia demande de ralentir : nouvelle tentative dans 60 s",
            "WIKIPEDIA GET fr.wikipedia.org " + titres + " → 200 (12 ms)",
            "ERREUR Wikipédia injoignable (délai dépassé) : https://fr.wikipedia.org/w/api.php",
        }));
}
