// Le faux Wikipédia répond sous les formes des vrais services, par le vrai client du programme ;
// le programme autonome sert les fixtures du dépôt.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "outils/chemins.hpp"
#include "outils/essai_wikipedia.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/wikipedia.hpp"

using namespace tessilombe;
using Json = nlohmann::ordered_json;

// posix_spawn takes the child's environment as an argument. Handing it this array lets the
// standalone program inherit the variables of the test process.
extern char** environ;

namespace {

// Used in two ways: the in-process server loads the JSON model from here, and the standalone
// program gets the same folder through --fixtures.
const std::string FIXTURES = (tests::dossier_sources() / "tests/fixtures/wikipedia").string();
const std::string REST = "https://wikimedia.org/api/rest_v1/metrics/pageviews/";

// Parses the file again on each call, so a test can change its copy without touching the others.
// If the file cannot be opened, the stream is empty and parse throws, which fails the test.
Json modele_des_fixtures() {
    std::ifstream fichier(FIXTURES + "/wikipedia.json");
    return Json::parse(fichier);
}

// Turns the client's exception into a plain number to compare. 200 stands for "nothing was
// thrown", not for a status read from the reply. An exception of another type passes through and
// fails the test.
long statut_de(const std::function<void()>& action) {
    try {
        action();
    } catch (const wikipedia::ErreurHttp& e) {
        return e.statut();
    }
    return 200;
}

}  // namespace

// Gives each case a fake service reloaded with the repository's fixtures, so a model or lag set by
// one case is set again or replaced explicitly where it matters.
class FormesDesReponses : public tests::AvecFauxWikipedia {
  protected:
    // This override hides the base SetUp, so it has to call it itself, before serveur() is used.
    void SetUp() override {
        AvecFauxWikipedia::SetUp();
        serveur().definir_modele(modele_des_fixtures());
    }
};

TEST_F(FormesDesReponses, TitresNormalisesRedirigesManquantsEtInvalides) {
    // Five titles give four pages. "ville_Lumière" is normalised, then redirected to Paris, which
    // is also asked for by name, so the two share one entry. Mercure is the disambiguation page,
    // Inconnu does not exist and "A[b" is not a valid title.
    Json reponse =
        wikipedia::requete(tests::API_FR, {{"action", "query"},
                                           {"format", "json"},
                                           {"prop", "info|pageprops|description"},
                                           {"inprop", "url"},
                                           {"redirects", "1"},
                                           {"titles", "ville_Lumière|Mercure|Inconnu|A[b|Paris"}});
    EXPECT_EQ(reponse["batchcomplete"], "");
    const Json& query = reponse["query"];
    EXPECT_EQ(query["normalized"][0]["from"], "ville_Lumière");
    EXPECT_EQ(query["normalized"][0]["to"], "Ville Lumière");
    // An ordered_json object compares its members in sequence, so this equality, like those below,
    // also pins the order of the keys.
    EXPECT_EQ(query["redirects"][0], (Json{{"from", "Ville Lumière"}, {"to", "Paris"}}));
    const Json& pages = query["pages"];
    std::vector<std::string> cles;
    // Iteration follows the order of the reply, so the list checks the sequence too: the negative
    // keys made up for titles without a page come first, then the real page ids.
    for (auto it = pages.begin(); it != pages.end(); ++it) cles.push_back(it.key());
    EXPECT_EQ(cles, (std::vector<std::string>{"-1", "-2", "5021", "681159"}));
    EXPECT_EQ(pages["-1"], (Json{{"ns", 0}, {"title", "Inconnu"}, {"missing", ""}}));
    EXPECT_EQ(
        pages["-2"],
        (Json{{"title", "A[b"},
              {"invalidreason", "The requested page title contains invalid characters: \"[\"."},
              {"invalid", ""}}));
    EXPECT_EQ(pages["5021"]["pageprops"], (Json{{"disambiguation", ""}}));
    EXPECT_EQ(pages["681159"]["fullurl"], "https://fr.wikipedia.org/wiki/Paris");
    EXPECT_EQ(pages["681159"]["length"], 412345);
}

TEST_F(FormesDesReponses, DetailsVuesEtImages) {
    // Unlike requete, which hands back the whole reply, appeler_api gives the pages directly,
    // indexed by page id.
    Json pages = wikipedia::appeler_api({{"action", "query"},
                                         {"format", "json"},
                                         {"prop", "pageimages|description|info|extracts|pageviews"},
                                         {"pvipdays", "2"},
                                         {"piprop", "original|thumbnail"},
                                         {"pithumbsize", "720"},
                                         {"titles", "Lyon|Paris|Petit village"}});
    // With pvipdays at 2 there are two dates. A day without a count stays present as null instead
    // of being dropped.
    EXPECT_EQ(pages["1915"]["pageviews"], (Json{{"2025-02-27", nullptr}, {"2025-02-28", 2900}}));
    EXPECT_EQ(pages["681159"]["pageviews"].size(), 2u);
    EXPECT_EQ(pages["681159"]["thumbnail"]["width"], 720);
    EXPECT_TRUE(pages["681159"].contains("original"));
    // Petit village has neither a description nor views. The keys are absent altogether, so
    // callers must test with contains.
    EXPECT_FALSE(pages["77001"].contains("description"));
    EXPECT_FALSE(pages["77001"].contains("pageviews"));
}

TEST_F(FormesDesReponses, ErreurMaxlagEnHttp200) {
    // The announced lag of 7 exceeds the 5 tolerated by maxlag. The refusal arrives in the body of
    // an ordinary reply, so requete returns it without throwing and the caller has to look for
    // "error".
    serveur().definir_retard(7);
    Json reponse = wikipedia::requete(tests::API_FR,
                                      {{"action", "query"}, {"titles", "Paris"}, {"maxlag", "5"}});
    EXPECT_EQ(reponse["error"]["code"], "maxlag");
    EXPECT_EQ(reponse["error"]["lag"], 7);
    // Sans « maxlag », la même requête passe.
    EXPECT_TRUE(wikipedia::requete(tests::API_FR, {{"action", "query"}, {"titles", "Paris"}})
                    .contains("query"));
}

TEST_F(FormesDesReponses, LanguesAvecSuites) {
    Json modele = modele_des_fixtures();
    // Lowering the limit to 200 forces continuation: the 440 links arrive as 200, 200 and 40,
    // hence the three requests expected at the end.
    modele["limite_langlinks"] = 200;
    serveur().definir_modele(modele);
    tessilombe::wikipedia::Parametres params = {{"action", "query"},
                                                {"format", "json"},
                                                {"prop", "langlinks"},
                                                {"lllimit", "max"},
                                                {"titles", "Paris|Chat"}};
    std::size_t total = 0;
    int requetes = 0;
    for (;;) {
        Json reponse = wikipedia::requete(tests::API_FR, params);
        ++requetes;
        // One reply may carry links for some of the pages only, so the total adds up whatever each
        // page received this time.
        for (const auto& [cle, page] : reponse["query"]["pages"].items())
            if (page.contains("langlinks")) total += page["langlinks"].size();
        if (!reponse.contains("continue")) break;
        // Each continuation value goes into the next request. It is appended the first time and
        // replaces the earlier value afterwards, otherwise the same parameter would be sent twice
        // with different values.
        for (const auto& [cle, valeur] : reponse["continue"].items()) {
            auto meme = std::find_if(params.begin(), params.end(),
                                     [&](const auto& p) { return p.first == cle; });
            if (meme == params.end())
                params.emplace_back(cle, valeur.get<std::string>());
            else
                meme->second = valeur.get<std::string>();
        }
        // Stops the loop if the server keeps sending a continuation that makes no progress.
        ASSERT_LT(requetes, 10);
    }
    EXPECT_EQ(total, 260u + 180u);
    EXPECT_EQ(requetes, 3);
}

TEST_F(FormesDesReponses, RechercheGenerateursEtLiensEntrants) {
    // Pages coming from the search generator carry an "index", which holds the rank that an object
    // keyed by page id cannot express.
    Json pages = wikipedia::appeler_api({{"action", "query"},
                                         {"generator", "search"},
                                         {"gsrsearch", "commune"},
                                         {"gsrlimit", "2"}});
    EXPECT_EQ(pages.size(), 2u);
    for (const auto& [cle, page] : pages.items()) EXPECT_TRUE(page.contains("index"));
    // Counts incoming links through a search. Just the total matters, so a single result is
    // requested and read from searchinfo.
    Json liens = wikipedia::requete(tests::API_FR, {{"action", "query"},
                                                    {"list", "search"},
                                                    {"srsearch", "linksto:\"Paris\""},
                                                    {"srinfo", "totalhits"},
                                                    {"srlimit", "1"},
                                                    {"srprop", ""}});
    EXPECT_EQ(liens["query"]["searchinfo"]["totalhits"], 150000);
    Json hasard = wikipedia::appeler_api(
        {{"action", "query"}, {"generator", "random"}, {"grnnamespace", "0"}, {"grnlimit", "3"}});
    EXPECT_EQ(hasard.size(), 3u);
}

// Comme le vrai service : cinq pages au plus reçoivent leurs vues, la suite donne les autres, et
// un lot au hasard continué garde les mêmes pages.
TEST_F(FormesDesReponses, LesVuesDeCinqPagesParReponsePuisLaSuite) {
    // Eight pages exceed the five that receive views in one reply, so exactly one continuation is
    // needed: 5, then 3.
    Json pages = Json::array();
    for (int i = 1; i <= 8; ++i)
        pages.push_back(
            {{"title", "Page " + std::to_string(i)}, {"pageid", i}, {"vues_par_jour", i}});
    serveur().definir_modele({{"wikis", {{"fr", {{"pages", pages}}}}}});
    // Collects the titles that received views, in the order of the reply. The other pages of the
    // batch are listed too, but without the "pageviews" key.
    auto avec_vues = [](const Json& reponse) {
        std::vector<std::string> titres;
        for (const auto& [cle, page] : reponse["query"]["pages"].items())
            if (page.contains("pageviews")) titres.push_back(page["title"]);
        return titres;
    };
    wikipedia::Parametres hasard = {{"action", "query"},
                                    {"generator", "random"},
                                    {"grnlimit", "8"},
                                    {"prop", "pageviews|info"},
                                    {"pvipdays", "3"}};
    Json premiere = wikipedia::requete(tests::API_FR, hasard);
    EXPECT_EQ(avec_vues(premiere).size(), 5u);
    ASSERT_TRUE(premiere.contains("continue"));
    const Json& suite = premiere["continue"];
    // Five pages have been served, so the second reply starts at the sixth.
    EXPECT_EQ(suite["pvipcontinue"], "5");
    EXPECT_EQ(suite["continue"], "grncontinue||info");
    // Plain appending is enough here, because the request holds none of the continuation keys yet
    // and is continued once.
    for (auto it = suite.begin(); it != suite.end(); ++it)
        hasard.emplace_back(it.key(), it.value().get<std::string>());
    Json seconde = wikipedia::requete(tests::API_FR, hasard);
    EXPECT_EQ(avec_vues(seconde), (std::vector<std::string>{"Page 6", "Page 7", "Page 8"}));
    EXPECT_EQ(seconde["query"]["pages"].size(), 8u);  // les mêmes pages que la première
    EXPECT_TRUE(premiere["query"]["pages"]["1"].contains("touched"));
    EXPECT_FALSE(seconde["query"]["pages"]["1"].contains("touched"));  // « info » est finie
    EXPECT_FALSE(seconde.contains("continue"));
}

TEST_F(FormesDesReponses, ServicesRestDesVuesEtDesModifications) {
    // The fixtures hold a ranking for January and none for February, so the second address must
    // end in a 404 raised as ErreurHttp.
    Json top = wikipedia::requete(REST + "top/fr.wikipedia/all-access/2025/01/all-days");
    EXPECT_EQ(top["items"][0]["articles"][0]["article"], "Paris");
    EXPECT_EQ(statut_de([] {
                  wikipedia::requete(REST + "top/fr.wikipedia/all-access/2025/02/all-days");
              }),
              404);

    // The range covers all of February, yet two items come back. This service leaves out days
    // without data, where the query API above gives null.
    Json jours = wikipedia::requete(
        REST + "per-article/fr.wikipedia/all-access/user/Lyon/daily/20250201/20250228");
    ASSERT_EQ(jours["items"].size(), 2u);
    EXPECT_EQ(jours["items"][0]["timestamp"], "2025022600");
    EXPECT_EQ(jours["items"][1]["views"], 2900);
    EXPECT_EQ(
        statut_de([] {
            wikipedia::requete(
                REST + "per-article/fr.wikipedia/all-access/user/Absent/daily/20250201/20250228");
        }),
        404);

    Json comptes =
        wikipedia::requete("https://fr.wikipedia.org/w/rest.php/v1/page/Chat/history/counts/edits");
    EXPECT_EQ(comptes, (Json{{"count", 4200}, {"limit", false}}));
    EXPECT_EQ(statut_de([] {
                  wikipedia::requete(
                      "https://fr.wikipedia.org/w/rest.php/v1/page/Absent/history/counts/edits");
              }),
              404);
}

// Le programme autonome : lancé sur un port, il affiche les deux variables et sert les fixtures.
TEST(FauxWikipediaAutonome, ServLesFixturesDuDepot) {
    // From here on the client speaks to a separate process. The temporary folder holds both the
    // configuration and the certificate file named by --ca.
    tests::DossierTemporaire dossier;
    config::initialiser(dossier.chemin());
    config::appliquer("PAUSE", 0.0);
    int tube[2];
    ASSERT_EQ(::pipe(tube), 0);
    posix_spawn_file_actions_t actions;
    // In the child, standard output is first redirected to the pipe, then the reading end, which
    // only the parent uses, is closed.
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, tube[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, tube[0]);
    std::string ca = (dossier.chemin() / "ca.pem").string();
    // Port 0 lets the system choose a free one, so the real address has to be read from what the
    // program prints.
    std::vector<std::string> arguments = {
        tests::executable_faux_wikipedia().string(), "--port", "0", "--fixtures", FIXTURES, "--ca", ca};
    // These pointers refer to the strings held in arguments, which must stay alive and unchanged
    // until the spawn. The closing null marks the end of the list.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, with 0 for success. It does not search PATH, so
    // the executable must be given as a path.
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(tube[1]);

    // The parent has already closed its writing end. If the child dies early, fgets therefore
    // meets the end of the pipe instead of waiting forever.
    FILE* sortie = ::fdopen(tube[0], "r");
    std::string connect_to;
    char ligne[512];
    for (int i = 0; i < 3 && std::fgets(ligne, sizeof ligne, sortie); ++i) {
        std::string texte(ligne);
        // The prefix is 22 characters long and the line ends with a newline, hence size minus 23:
        // a line of 43 characters gives a value of 20.
        if (texte.starts_with("TESSILOMBE_CONNECT_TO="))
            connect_to = texte.substr(22, texte.size() - 23);
    }
    ASSERT_FALSE(connect_to.empty());
    ::setenv("TESSILOMBE_CONNECT_TO", connect_to.c_str(), 1);
    ::setenv("TESSILOMBE_CA", ca.c_str(), 1);

    // Both variables are set before this first request, so that it reaches the standalone program
    // and accepts its certificate.
    Json pages =
        wikipedia::appeler_api({{"action", "query"}, {"titles", "Chat"}, {"prop", "info"}});
    EXPECT_EQ(pages["2140"]["title"], "Chat");
    EXPECT_EQ(
        wikipedia::telecharger("https://upload.wikimedia.org/wikipedia/commons/a/ab/Chat.gif", 1000)
            .substr(0, 6),
        "GIF89a");

    ::kill(pid, SIGTERM);
    // The status tells a normal exit from a death by signal. The test wants the program to handle
    // SIGTERM and leave with code 0; being killed by it would make WIFEXITED false.
    int etat = 0;
    ::waitpid(pid, &etat, 0);
    // Also closes tube[0], which the stream took over at fdopen.
    std::fclose(sortie);
    EXPECT_TRUE(WIFEXITED(etat) && WEXITSTATUS(etat) == 0);
    // Initialises the configuration again without the temporary folder, while that folder's object
    // is still alive.
    config::initialiser();
}
