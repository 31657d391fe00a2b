// Les statistiques en attente, leur complétion parallèle et le pipeline parallèle d'une ouverture
// de paquet, contre le faux Wikipédia : qui possède le pool, ce qui part en premier, ce qu'on
// attend et ce qu'on laisse en route, et la durée prévue face à une exécution mesurée.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "outils/essai_articles.hpp"
#include "outils/essai_wikipedia.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/wikipedia/articles.hpp"
#include "tessilombe/wikipedia/parallele.hpp"

using namespace tessilombe;
using tests::API;
using tests::MODIFICATIONS;
using tests::ReponseScriptee;
using tests::RequeteRecue;
using tests::Route;
using tests::VUES_ARTICLE;
using Json = nlohmann::ordered_json;

namespace {

// Used by the timing test at the end, which needs requests of different kinds slowed down by a
// single handler.
const Route TOUT{"", "*"};

// The tests rely on what each page lacks. Petit village, Relu and the ten Muet pages have no
// views, so they show when views are asked for a second time and when they are not. Inconnu and
// Inexistant, used further down, are not in the model, which is what makes their revision counts
// come back as 404.
Json modele_pipeline() {
    Json pages = Json::array();
    auto ajouter = [&pages](std::string titre, Json champs) {
        champs["title"] = std::move(titre);
        pages.push_back(std::move(champs));
    };
    ajouter("Paris", {{"pageid", 1},
                      {"vues_par_jour", 12000},
                      {"langlinks", 260},
                      {"edits", 18000},
                      {"backlinks", 150000}});
    // The edits_limit flag is what reaches the card as revisions_plafonnees, and the .gif address
    // is what makes adresse_gif pick this page and not Paris.
    ajouter("Chat", {{"pageid", 2},
                     {"vues_par_jour", 800},
                     {"langlinks", 180},
                     {"edits", 4200},
                     {"edits_limit", true},
                     {"backlinks", 9000},
                     {"original", "https://upload.wikimedia.org/a/ab/Chat.gif"}});
    ajouter("Petit village", {{"pageid", 3}, {"length", 800}, {"edits", 12}, {"backlinks", 4}});
    ajouter("Relu", {{"pageid", 4}});
    // Identifiers 10 to 19 put these pages after Relu, which has 4. The test on repeated view
    // requests depends on that order.
    for (int i = 0; i < 10; ++i) ajouter("Muet " + std::to_string(i), {{"pageid", 10 + i}});
    return {{"wikis", {{"fr", {{"pages", pages}}}}}};
}

// Both statistics stay unset, so lancer_stats has two figures to fetch for such a card unless the
// test fills one in first.
Carte carte_de(std::string titre) {
    Carte carte;
    carte.titre = std::move(titre);
    return carte;
}

// The code ends up in the card's rarete_tiree, apart from the rarete worked out from views: Paris
// drawn as "UR" still gets rarete "L".
wikipedia::TitreTire tirage(std::string titre, std::string code = "") {
    return {std::move(titre), std::move(code), "2026-03-01T10:00:00+01:00"};
}

// Base set-up comes first because the model is then handed to serveur(). The 0.1 spacing applies
// to the tests below unless they set their own.
class Pipeline : public tests::AvecFauxWikipedia {
  protected:
    void SetUp() override {
        AvecFauxWikipedia::SetUp();
        serveur().definir_modele(modele_pipeline());
        config::appliquer("PAQUET_ECART", 0.1);
    }

    std::vector<RequeteRecue> recues(const Route& route) { return tests::recues(serveur(), route); }

    // Chaque requête de la route attend `secondes` (en vrai temps) avant la réponse du modèle.
    void ralentir(const Route& route, double secondes) {
        // Returning an empty optional gives the request back to the model, so the handler only
        // adds a delay and leaves the content of the reply alone.
        serveur().traiter(route, [secondes](const RequeteRecue&) {
            std::this_thread::sleep_for(std::chrono::duration<double>(secondes));
            return std::optional<ReponseScriptee>();
        });
    }

    // Nom court d'une requête reçue, pour lire l'ordre des départs.
    static std::string genre(const RequeteRecue& r) {
        // The two path checks come first because revision and view requests are told apart by
        // path, while the others are told apart by parameters. Whatever matches nothing is called
        // "details", so a new kind of request would show up under that name.
        if (r.chemin.starts_with("/w/rest.php")) return "modifications";
        if (r.chemin.find("/per-article/") != std::string::npos) return "vues";
        if (r.parametre("list") == "search") return "liens";
        if (r.parametre("prop") == "langlinks") return "langues";
        return "details";
    }
};

}  // namespace

// --- Statistiques en attente
// ----------------------------------------------------------------------

TEST_F(Pipeline, LancerStatsNeSoumetQueCeQuiManqueEtAttendreNEcraseRien) {
    // One card per case: Paris already has both figures, Chat appears twice, Petit village lacks
    // only its links, and Inconnu lacks both but its revision request fails.
    std::vector<Carte> cartes = {carte_de("Paris"), carte_de("Chat"), carte_de("Chat"),
                                 carte_de("Petit village"), carte_de("Inconnu")};
    cartes[0].nb_revisions = 1;
    cartes[0].nb_liens_entrants = 2;
    cartes[3].nb_revisions = 5;
    wikipedia::SuiteStats suite = wikipedia::lancer_stats(cartes);
    EXPECT_EQ(suite.parallele->nombre_de_fils(), 3u);
    EXPECT_FALSE(wikipedia::local().parallele);  // le fil appelant ne fait aucune requête
    EXPECT_FALSE(suite.futurs.contains("Paris"));
    EXPECT_FALSE(suite.futurs.at("Petit village").modifications);
    EXPECT_TRUE(suite.futurs.at("Petit village").liens);

    // The result counts values written into cards, not requests: two for each of the two Chat
    // cards, one for Petit village and one for Inconnu, so 4 + 1 + 1 = 6.
    EXPECT_EQ(suite.attendre(cartes), 6);  // Chat deux fois, Petit village 1, Inconnu 1 (404)
    EXPECT_EQ(cartes[1].nb_revisions, 4200);
    EXPECT_TRUE(cartes[1].revisions_plafonnees);
    EXPECT_EQ(cartes[2].nb_liens_entrants, 9000);
    EXPECT_EQ(cartes[3].nb_revisions, 5);
    EXPECT_EQ(cartes[3].nb_liens_entrants, 4);
    EXPECT_FALSE(cartes[4].nb_revisions);  // 404 : reste à compléter, sans échec
    EXPECT_EQ(cartes[4].nb_liens_entrants, 0);
    EXPECT_EQ(cartes[0].nb_revisions, 1);
    // A second wait finds nothing left to write and returns 0, so calling it again is harmless to
    // the cards.
    EXPECT_EQ(suite.attendre(cartes), 0);
    // The futures are looked up by title, yet each Chat card had its own request: duplicates are
    // not merged before sending.
    EXPECT_EQ(recues(MODIFICATIONS).size(), 3u);  // Chat deux fois, Inconnu
    suite.fermer();

    // With nothing to fetch the suite still owns an open pool of three threads, so the caller has
    // to close it in this case too.
    std::vector<Carte> completes = {cartes[0]};
    wikipedia::SuiteStats vide = wikipedia::lancer_stats(completes);
    EXPECT_TRUE(vide.futurs.empty());
    EXPECT_EQ(vide.parallele->nombre_de_fils(), 3u);
    EXPECT_EQ(vide.attendre(completes), 0);
    vide.fermer();
}

// With one request at a time the pool has no threads and tasks run during submission. Two cards
// with two figures each make 4 requests before lancer_stats returns, which is why a deadline ten
// seconds in the past still collects 4 values.
TEST_F(Pipeline, AUneSeuleRequeteALaFoisToutEstFaitAvantLeRetourDeLancerStats) {
    config::appliquer("PAQUET_SIMULTANEES", 1);
    std::vector<Carte> cartes = {carte_de("Paris"), carte_de("Chat")};
    wikipedia::SuiteStats suite = wikipedia::lancer_stats(cartes);
    EXPECT_EQ(suite.parallele->nombre_de_fils(), 0u);
    EXPECT_EQ(serveur().requetes().size(), 4u);
    EXPECT_EQ(suite.attendre(cartes, tests::instant_monotone() - std::chrono::seconds(10)), 4);
    suite.fermer();
}

TEST_F(Pipeline, AttendreJusquAlEcheanceEtFermerAvecDesTachesEnFile) {
    config::appliquer("PAQUET_SIMULTANEES", 2);
    std::promise<void> liberer;
    std::shared_future<void> libre = liberer.get_future().share();
    std::promise<void> entree;
    // The handler can run for more than one request and on server threads, and a promise accepts a
    // value only once: a second set_value would throw. The atomic exchange lets just the first
    // request through.
    std::atomic<bool> premiere{true};
    serveur().traiter(MODIFICATIONS, [&, libre](const RequeteRecue&) {
        if (premiere.exchange(false)) entree.set_value();
        libre.wait();
        return std::optional<ReponseScriptee>();
    });
    std::vector<Carte> cartes = {carte_de("Paris"), carte_de("Chat")};
    wikipedia::SuiteStats suite = wikipedia::lancer_stats(cartes);
    // Without this wait the checks below could run before the worker had sent anything, and the
    // number of finished tasks would depend on chance.
    entree.get_future().wait();  // la première requête est en cours, les trois autres en file

    EXPECT_EQ(suite.attendre(cartes, tests::instant_monotone() - std::chrono::seconds(1)), 0);
    // Closing runs on another thread so that the test can look at a queued task while the first
    // request is still held by the handler. Releasing that request before the check would let the
    // worker move on to the queue.
    auto fermeture = std::async(std::launch::async, [&] { suite.fermer(); });
    const auto& liens_chat = *suite.futurs.at("Chat").liens;
    // The cancelled task has to answer with TacheAnnulee. The 60 seconds are only an upper limit
    // that keeps a failure from hanging the test.
    EXPECT_THROW(liens_chat.obtenir(std::chrono::seconds(60)), wikipedia::TacheAnnulee);
    liberer.set_value();
    fermeture.get();

    // Futures stay readable after the pool is closed: the one that finished is written into its
    // card, and the cancelled ones leave their cards unset without throwing here.
    EXPECT_EQ(suite.attendre(cartes), 1);  // seule la requête en cours a fini
    EXPECT_EQ(cartes[0].nb_revisions, 18000);
    EXPECT_FALSE(cartes[0].nb_liens_entrants || cartes[1].nb_revisions ||
                 cartes[1].nb_liens_entrants);
    EXPECT_EQ(serveur().requetes().size(), 1u);
    // The handler refers to local variables of this test, so it is removed before they go out of
    // scope.
    serveur().oublier_scripts();
}

// --- Complétion parallèle des statistiques
// --------------------------------------------------------

TEST_F(Pipeline, CompleterStatsRapideSoumetToutPuisRangeChaqueCarte) {
    // Paris lacks one figure, the two others lack two, hence 5 requests. Inconnu's revisions are a
    // 404, hence 4 values written.
    std::vector<Carte> cartes = {carte_de("Paris"), carte_de("Chat"), carte_de("Inconnu")};
    cartes[0].nb_revisions = 7;
    EXPECT_EQ(wikipedia::completer_stats_rapide(cartes), 4);
    EXPECT_EQ(cartes[0].nb_revisions, 7);
    EXPECT_EQ(cartes[0].nb_liens_entrants, 150000);
    EXPECT_EQ(cartes[1].nb_revisions, 4200);
    EXPECT_TRUE(cartes[1].revisions_plafonnees);
    EXPECT_FALSE(cartes[2].nb_revisions);
    EXPECT_EQ(serveur().requetes().size(), 5u);
    EXPECT_FALSE(wikipedia::local().parallele);

    serveur().vider_journal();
    EXPECT_EQ(wikipedia::completer_stats_rapide(cartes), 0);  // il ne reste que la 404, redemandée
    EXPECT_EQ(serveur().requetes().size(), 1u);
    // Zero is a known value, not a missing one. Once it is set the card counts as complete and no
    // request leaves.
    cartes[2].nb_revisions = 0;
    serveur().vider_journal();
    EXPECT_EQ(wikipedia::completer_stats_rapide(cartes), 0);
    EXPECT_TRUE(serveur().requetes().empty());
}

TEST_F(Pipeline, CompleterStatsRapideSousUneFixtureLenteEtAUneSeuleRequeteALaFois) {
    // The replies take half a second and the deadline is already reached, so the call returns with
    // the cards untouched. Links are filled in beforehand so that only the slowed route is
    // involved.
    ralentir(MODIFICATIONS, 0.5);
    std::vector<Carte> cartes = {carte_de("Paris"), carte_de("Chat")};
    cartes[0].nb_liens_entrants = 1;
    cartes[1].nb_liens_entrants = 1;
    EXPECT_EQ(wikipedia::completer_stats_rapide(cartes, tests::instant_monotone()), 0);
    EXPECT_FALSE(cartes[0].nb_revisions || cartes[1].nb_revisions);

    config::appliquer("PAQUET_SIMULTANEES", 1);
    serveur().oublier_scripts();
    EXPECT_EQ(wikipedia::completer_stats_rapide(
                  cartes, tests::instant_monotone() - std::chrono::seconds(5)),
              2);

    config::appliquer("PAQUET_SIMULTANEES", 4);
    std::vector<Carte> sans_titre(1);
    // This state serves as a marker: the call below fails on a card without a title, and the
    // thread must then find the same stop signal it had before.
    auto autre = wikipedia::Parallele(2, horloge::Secondes(0.1)).etat();
    wikipedia::local().parallele = autre;
    EXPECT_THROW(wikipedia::completer_stats_rapide(sans_titre), Refus);
    ASSERT_TRUE(wikipedia::local().parallele);
    EXPECT_EQ(wikipedia::local().parallele->arret, autre.arret);
    // The state belongs to the thread, and the next tests run on the same one, so it must not be
    // left behind.
    wikipedia::local().parallele.reset();
}

// --- Pipeline parallèle d'un paquet
// ---------------------------------------------------------------

TEST_F(Pipeline, LesCartesArriventAvecVuesRangEtLanguesLesStatistiquesSuivent) {
    // Two remembered days, 40 and 60, give an average of 50. The model's 800 a day would give
    // another average, so the check below shows which source was used.
    wikipedia::memoriser_vues(
        Json::array({{{"title", "Chat"}, {"pageviews", {{"a", 40}, {"b", 60}}}}}));
    auto [cartes, suite] = wikipedia::recuperer_paquet_rapide(
        {tirage("Paris", "UR"), tirage("Inexistant"), tirage("Chat"), tirage("Petit village")});
    EXPECT_FALSE(wikipedia::local().parallele);
    ASSERT_EQ(cartes.size(), 3u);
    EXPECT_EQ(cartes[0].titre, "Paris");
    EXPECT_EQ(cartes[0].rarete_tiree, "UR");
    EXPECT_EQ(cartes[0].rarete, "L");
    EXPECT_EQ(cartes[0].nb_langues, 260);
    EXPECT_EQ(cartes[1].titre, "Chat");
    EXPECT_DOUBLE_EQ(cartes[1].vues_moyenne, 50.0);  // vues mémorisées, pas celles des détails
    EXPECT_EQ(cartes[1].rarete, "R");
    EXPECT_EQ(cartes[2].vues_total, 0);
    EXPECT_FALSE(cartes[0].nb_revisions);

    // Inexistant has an entry although it gives no card: statistics are submitted from the drawn
    // titles, before the details tell which pages exist.
    EXPECT_EQ((std::vector<std::string>{"Chat", "Inexistant", "Paris", "Petit village"}), [&] {
        std::vector<std::string> cles;
        for (const auto& [titre, paire] : suite.futurs) cles.push_back(titre);
        return cles;
    }());
    // Three cards with two figures each. The figures fetched for Inexistant have no card to go to
    // and are not counted.
    EXPECT_EQ(suite.attendre(cartes), 6);
    EXPECT_EQ(cartes[2].nb_revisions, 12);
    suite.fermer();

    // Vues demandées pour les titres sans vues mémorisées, jamais relues pour la page sans vue.
    std::vector<std::string> vues;
    for (const auto& r : recues(VUES_ARTICLE))
        vues.push_back(r.chemin.substr(r.chemin.find("/user/") + 6));
    // Parallel requests arrive in no fixed order, so the paths are sorted before they are
    // compared.
    std::sort(vues.begin(), vues.end());
    ASSERT_EQ(vues.size(), 3u);
    EXPECT_TRUE(vues[0].starts_with("Inexistant/") && vues[1].starts_with("Paris/") &&
                vues[2].starts_with("Petit_village/"));
    EXPECT_EQ(recues(API).size(), 1u + 1u + 4u);  // détails, langues, liens entrants
}

// Without worker threads a task runs as soon as it is submitted, so the server's log shows the
// order of submission: views, languages, then both statistics title by title. The details come
// last because the calling thread fetches them itself after submitting the rest.
TEST_F(Pipeline, LesPrioritesAUneSeuleRequeteALaFois) {
    config::appliquer("PAQUET_SIMULTANEES", 1);
    auto [cartes, suite] = wikipedia::recuperer_paquet_rapide({tirage("Paris"), tirage("Chat")});
    EXPECT_EQ(suite.parallele->nombre_de_fils(), 0u);
    std::vector<std::string> ordre;
    for (const auto& r : serveur().requetes()) ordre.push_back(genre(r));
    EXPECT_EQ(ordre, (std::vector<std::string>{"vues", "vues", "langues", "modifications", "liens",
                                               "modifications", "liens", "details"}));
    EXPECT_EQ(suite.attendre(cartes, tests::instant_monotone() - std::chrono::seconds(1)), 4);
    suite.fermer();
}

TEST_F(Pipeline, LesRelecturesSontBorneesAHuitEtDoublentLesStatistiques) {
    std::vector<wikipedia::TitreTire> tirages;
    // The lower-case titles come back from the server with a capital, so a request path tells
    // whether it was built from the drawn title or from the page returned.
    for (int i = 0; i < 10; ++i) tirages.push_back(tirage("muet " + std::to_string(i)));
    tirages.push_back(tirage("relu"));
    config::appliquer("PAQUET_SIMULTANEES", 2);
    auto [cartes, suite] = wikipedia::recuperer_paquet_rapide(tirages);
    EXPECT_TRUE(cartes.empty());  // chaque titre revient normalisé : aucune carte
    suite.fermer();
    std::vector<std::string> relus;
    for (const auto& r : recues(VUES_ARTICLE)) {
        std::string titre = r.chemin.substr(r.chemin.find("/user/") + 6);
        titre = titre.substr(0, titre.find('/'));
        // A capital marks a repeated request. The cast matters because isupper is undefined for a
        // negative char.
        if (std::isupper(static_cast<unsigned char>(titre[0]))) relus.push_back(titre);
    }
    // Les pages dans l'ordre des réponses (par identifiant) : Relu, puis Muet 0 à Muet 9.
    EXPECT_EQ(relus, (std::vector<std::string>{"Relu", "Muet_0", "Muet_1", "Muet_2", "Muet_3",
                                               "Muet_4", "Muet_5", "Muet_6"}));
    // Eleven drawn titles are asked for once each, then eight of the eleven returned pages again;
    // Muet 7 to 9 fall beyond the limit.
    EXPECT_EQ(recues(VUES_ARTICLE).size(), 11u + 8u);
}

TEST_F(Pipeline, SansStatistiquesNiLanguesLaSuiteResteOuverteEtVide) {
    // The reglage field names the setting switched off for the case, and an empty one leaves both
    // on.
    struct Cas {
        wikipedia::Langues langues;
        wikipedia::Statistiques statistiques;
        std::string reglage;
        bool langues_attendues;
    };
    const Cas cas[] = {
        {wikipedia::Langues::Avec, wikipedia::Statistiques::Sans, "", true},
        {wikipedia::Langues::Avec, wikipedia::Statistiques::Avec, "STATS_AVEC_PAQUET", true},
        {wikipedia::Langues::Avec, wikipedia::Statistiques::Avec, "STATS_CARTES", false},
        {wikipedia::Langues::Sans, wikipedia::Statistiques::Avec, "STATS_AVEC_PAQUET", false},
    };
    for (const auto& c : cas) {
        // Both settings are switched on again in each round, since the previous case may have
        // turned one off. Switching off STATS_CARTES removes the languages as well, whereas
        // STATS_AVEC_PAQUET removes only the statistics.
        config::appliquer("STATS_CARTES", true);
        config::appliquer("STATS_AVEC_PAQUET", true);
        if (!c.reglage.empty()) config::appliquer(c.reglage, false);
        serveur().vider_journal();
        auto [cartes, suite] =
            wikipedia::recuperer_paquet_rapide({tirage("Paris")}, c.langues, c.statistiques);
        EXPECT_TRUE(suite.futurs.empty());
        EXPECT_EQ(suite.parallele->nombre_de_fils(), 3u);
        suite.fermer();
        EXPECT_EQ(cartes.at(0).nb_langues.has_value(), c.langues_attendues) << c.reglage;
        EXPECT_TRUE(recues(MODIFICATIONS).empty());
    }

    serveur().vider_journal();
    // An empty draw sends nothing but still returns a suite to close.
    auto [vides, suite] = wikipedia::recuperer_paquet_rapide({});
    EXPECT_TRUE(vides.empty());
    EXPECT_TRUE(suite.futurs.empty());
    EXPECT_TRUE(serveur().requetes().empty());
    suite.fermer();
}

TEST_F(Pipeline, VingtEtUnTitresDonnentDeuxLotsDeDetails) {
    // A batch holds 20 titles, so 21 split into 20 and 1, and the second request names Paris
    // alone. Repeating one title also shows that duplicates each give a card.
    std::vector<wikipedia::TitreTire> tirages(21, tirage("Paris"));
    auto [cartes, suite] = wikipedia::recuperer_paquet_rapide(tirages, wikipedia::Langues::Sans,
                                                              wikipedia::Statistiques::Sans);
    suite.fermer();
    EXPECT_EQ(cartes.size(), 21u);
    auto details = recues(API);
    ASSERT_EQ(details.size(), 2u);
    EXPECT_EQ(details[1].parametre("titles"), "Paris");
}

TEST_F(Pipeline, UnEchecDesDetailsFermeLePoolEtRemetLEtatDuFil) {
    // A state is installed beforehand so that the failure can be checked for putting it back, and
    // not merely for clearing it.
    auto autre = wikipedia::Parallele(2, horloge::Secondes(0.1)).etat();
    wikipedia::local().parallele = autre;
    // The hook makes the details request refuse before it is sent, which is why the server's log
    // stays empty.
    wikipedia::remplacer_bloque_par_lot([] { return true; });
    try {
        wikipedia::recuperer_paquet_rapide({tirage("Paris"), tirage("Chat")});
        ADD_FAILURE() << "refus attendu";
    } catch (const wikipedia::EchecRequete& e) {
        EXPECT_STREQ(e.what(), "une importation en lot est en cours : patiente jusqu'à sa fin");
    }
    ASSERT_TRUE(wikipedia::local().parallele);
    EXPECT_EQ(wikipedia::local().parallele->arret, autre.arret);
    EXPECT_FALSE(wikipedia::local().parallele->travailleur);
    EXPECT_TRUE(serveur().requetes().empty());
    wikipedia::local().parallele.reset();
    wikipedia::remplacer_bloque_par_lot({});

    // Here the thread had no state before the call, so after the HTTP error it must again have
    // none.
    serveur().scripter(API, {ReponseScriptee::json(500, {})});
    EXPECT_THROW(wikipedia::recuperer_paquet_rapide({tirage("Paris")}, wikipedia::Langues::Sans,
                                                    wikipedia::Statistiques::Sans),
                 wikipedia::ErreurHttp);
    EXPECT_FALSE(wikipedia::local().parallele);
}

TEST_F(Pipeline, UnRalentissementArreteLePoolSansFaireEchouerLePaquet) {
    config::appliquer("PAQUET_SIMULTANEES", 2);
    // The first 429 raises the pool's stop signal, and the tasks still waiting then fail without
    // being sent: one view request in the log, no revision request. The details do not go through
    // those tasks, so the cards still arrive.
    serveur().toujours(VUES_ARTICLE, ReponseScriptee::json(429, {}).avec("Retry-After", "0"));
    ralentir(API, 0.2);  // les détails arrivent après le ralentissement
    auto [cartes, suite] = wikipedia::recuperer_paquet_rapide({tirage("Paris"), tirage("Chat")});
    ASSERT_EQ(cartes.size(), 2u);
    EXPECT_TRUE(suite.parallele->arret()->est_leve());
    EXPECT_FALSE(cartes[0].nb_langues);  // la tâche des langues a échoué d'emblée
    EXPECT_EQ(suite.attendre(cartes), 0);
    suite.fermer();
    EXPECT_EQ(cartes[0].rarete, "L");  // vues des détails
    EXPECT_EQ(recues(VUES_ARTICLE).size(), 1u);
    EXPECT_TRUE(recues(MODIFICATIONS).empty());
}

TEST_F(Pipeline, LaVarianteCompleteMarqueLesGifsAttendEtFermeLePool) {
    std::vector<std::string> marquees;
    // The hook writes to a local list, so it is taken out right after the call. Only Chat has a
    // GIF address and gets a verdict.
    wikipedia::remplacer_marqueur_gifs([&](std::vector<Carte>& cartes) {
        for (Carte& carte : cartes)
            if (wikipedia::adresse_gif(carte)) {
                carte.gif_anime = 1;
                marquees.push_back(carte.titre);
            }
    });
    // Unlike recuperer_paquet_rapide, this call returns only the cards: it has already waited for
    // the statistics, and there is no suite to close.
    auto cartes = wikipedia::recuperer_details_rapide({tirage("Paris"), tirage("Chat")});
    wikipedia::remplacer_marqueur_gifs({});
    EXPECT_EQ(marquees, std::vector<std::string>{"Chat"});
    ASSERT_EQ(cartes.size(), 2u);
    EXPECT_EQ(cartes[1].gif_anime, 1);
    EXPECT_EQ(cartes[0].nb_revisions, 18000);
    EXPECT_EQ(cartes[1].nb_liens_entrants, 9000);

    // With the deadline already reached, the card comes back without its revisions instead of
    // waiting for the slow reply.
    ralentir(MODIFICATIONS, 0.5);
    auto pressees = wikipedia::recuperer_details_rapide({tirage("Paris")}, wikipedia::Langues::Avec,
                                                        wikipedia::Statistiques::Avec,
                                                        tests::instant_monotone());
    EXPECT_FALSE(pressees.at(0).nb_revisions);
    EXPECT_FALSE(pressees.at(0).gif_anime);
}

// --- Durée prévue et exécution mesurée
// ------------------------------------------------------------

TEST_F(Pipeline, LaDureePrevueSuitUneExecutionMesuree) {
    const double duree = 0.4, ecart = 0.1;
    config::appliquer("PAQUET_SIMULTANEES", 3);
    config::appliquer("PAQUET_ECART", ecart);
    // Remembered views remove the view requests. This leaves the details, the languages and four
    // statistics, which matches the 0 and the 4 given to the simulation.
    wikipedia::memoriser_vues(Json::array({{{"title", "Paris"}, {"pageviews", {{"a", 1}}}},
                                           {{"title", "Chat"}, {"pageviews", {{"a", 1}}}}}));
    ralentir(TOUT, duree);
    auto [sans, avec] =
        wikipedia::simuler_pipeline(duree, 3, ecart, wikipedia::Langues::Avec, 0, 4);

    const horloge::Monotone debut = tests::instant_monotone();
    auto [cartes, suite] = wikipedia::recuperer_paquet_rapide({tirage("Paris"), tirage("Chat")});
    double cartes_pretes = horloge::Secondes(tests::instant_monotone() - debut).count();
    EXPECT_EQ(suite.attendre(cartes), 4);
    double stats_rangees = horloge::Secondes(tests::instant_monotone() - debut).count();
    suite.fermer();

    // Le modèle ne peut pas être plus lent que le pool (écart et durées y sont des minimums ; une
    // machine chargée ne fait qu'allonger ce qui est mesuré). Par le haut, ce que le modèle
    // suppose : trois requêtes en vol à la fois, jamais plus.
    EXPECT_GE(cartes_pretes, sans - 0.05);
    EXPECT_GE(stats_rangees, avec - 0.05);
    // Each request adds +1 at its start and -1 at its end, and the highest running sum is the peak
    // overlap. Starts at 0, 0.1 and 0.2 s all fall before the first end at 0.4 s, so the sum
    // climbs to 3.
    std::vector<std::pair<horloge::Monotone, int>> bords;
    for (const auto& r : serveur().requetes()) {
        bords.emplace_back(r.debut, 1);
        bords.emplace_back(r.fin, -1);
    }
    std::sort(bords.begin(), bords.end());  // à instant égal, une fin avant un début
    int en_vol = 0, au_plus = 0;
    for (const auto& [instant, pas] : bords) au_plus = std::max(au_plus, en_vol += pas);
    EXPECT_EQ(au_plus, 3);
}
