// Les requêtes d'articles contre le faux Wikipédia : détails par titres connus, vues d'un article
// et leurs relectures, lots aléatoires et vues mémorisées, liste des plus vus, détails des titres
// tirés et statistiques des cartes. On regarde ce qui part (paramètres dans l'ordre, chemins
// encodés) autant que ce qui revient.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>

#include "outils/essai_articles.hpp"
#include "outils/essai_wikipedia.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/wikipedia/articles.hpp"
#include "tessilombe/wikipedia/essais.hpp"

using namespace tessilombe;
using tests::API;
using tests::MODIFICATIONS;
using tests::Paires;
using tests::ReponseScriptee;
using tests::RequeteRecue;
using tests::Route;
using tests::VUES_ARTICLE;
using Json = nlohmann::ordered_json;

namespace {

// The fields are taken by value, so the title is added to a private copy and the caller's object
// stays as it was.
Json page_modele(std::string titre, Json champs = Json::object()) {
    champs["title"] = std::move(titre);
    return champs;
}

// What the fake server knows. A field left out of a page is also absent from the answers, and the
// tests rely on it: "Petit village" has no image or description, "Mercure" is a disambiguation
// page without views, and "Chat" has an edit count marked as limited.
Json modele_articles() {
    Json pages = Json::array({
        page_modele("Paris", {{"pageid", 681159},
                              {"description", "capitale de la France"},
                              {"extract", "Paris est la capitale de la France."},
                              {"length", 412345},
                              {"original", "https://upload.wikimedia.org/a/Paris.jpg"},
                              {"thumbnail", "https://upload.wikimedia.org/a/720px-Paris.jpg"},
                              {"vues_par_jour", 12000},
                              {"langlinks", 260},
                              {"edits", 18000},
                              {"backlinks", 150000}}),
        page_modele("Chat", {{"pageid", 2140},
                             {"vues_par_jour", 800},
                             {"langlinks", 180},
                             {"edits", 4200},
                             {"edits_limit", true},
                             {"backlinks", 9000}}),
        page_modele("Mercure", {{"pageid", 5021}, {"disambiguation", true}}),
        page_modele("Petit village", {{"pageid", 77001}, {"length", 800}}),
        page_modele("Catégorie:Chats", {{"pageid", 9}, {"ns", 14}}),
    });
    // A list of two-element lists that start with a string is read by the JSON library as an
    // object. That is why the redirects become a map from the old title to the target, and not an
    // array of arrays.
    return {{"wikis",
             {{"fr",
               {{"pages", pages},
                {"redirects", {{"Ville Lumière", "Paris"}, {"Felis catus", "Chat"}}}}}}}};
}

// Common ground of the article tests: a fake server loaded with modele_articles(), plus short
// forms of the helpers already bound to that server.
class Articles : public tests::AvecFauxWikipedia {
  protected:
    // The base class goes first because it prepares the server used below. The cache is emptied
    // since it outlives a test: a list of most viewed articles left by an earlier one would spare
    // the requests that the next one counts.
    void SetUp() override {
        AvecFauxWikipedia::SetUp();
        wikipedia::vider_cache();
        serveur().definir_modele(modele_articles());
    }

    // The tests:: prefix is needed, since inside the class the bare name would find this very
    // method and not the free function.
    std::vector<RequeteRecue> recues(const Route& route) { return tests::recues(serveur(), route); }

    void vues_par_article(std::map<std::string, int> vues) {
        tests::vues_par_article(serveur(), std::move(vues));
    }

    // Un jour local à midi, pour l'horloge manuelle.
    static horloge::Instant midi_le(int annee, int mois, int jour) {
        std::tm local{};
        // The C calendar counts years from 1900 and months from 0, so 15 March 2025 is stored as
        // year 125, month 2, day 15.
        local.tm_year = annee - 1900;
        local.tm_mon = mois - 1;
        local.tm_mday = jour;
        local.tm_hour = 12;
        // A negative value lets mktime work out whether summer time applies on that date. A fixed
        // value could move the result by an hour. Starting from noon also keeps such a shift far
        // from a change of day.
        local.tm_isdst = -1;
        return std::chrono::system_clock::from_time_t(std::mktime(&local));
    }
};

// Works on a copy and keeps the order of the remaining pairs, so the result can still be compared
// with an ordered list of parameters.
Paires sans(Paires paires, std::initializer_list<std::string_view> noms) {
    std::erase_if(paires, [&](const auto& p) {
        return std::find(noms.begin(), noms.end(), p.first) != noms.end();
    });
    return paires;
}

// Drops the view counts and keeps the order of the list, for tests that look only at which titles
// remain and in what rank.
std::vector<std::string> titres_de(const std::vector<wikipedia::TitreVues>& liste) {
    std::vector<std::string> titres;
    for (const auto& [titre, vues] : liste) titres.push_back(titre);
    return titres;
}

}  // namespace

// --- Détails par titres connus ------------------------------------------------------------------

TEST_F(Articles, DetailsParTitresEnvoieLesParametresDansLOrdreEtVingtTitresAuPlus) {
    // Twenty-five titles go in, five more than one request takes. The excess is left out and not
    // sent in a second request, as the single entry in the journal shows.
    std::vector<std::string> titres(25, "Paris");
    for (int i = 0; i < 25; ++i) titres[i] = "Titre " + std::to_string(i);
    titres[1] = "Titre 0";  // demandé deux fois, envoyé deux fois
    // The tolerated lag goes out in whole seconds, rounded down: 7.9 is sent as "7". The last
    // argument is the number of separate view readings allowed; at 0 the journal holds nothing but
    // the details request.
    auto details = wikipedia::details_par_titres(titres, horloge::Secondes(7.9), 0);

    auto envoyees = recues(API);
    ASSERT_EQ(envoyees.size(), 1u);
    Paires attendus = {{"action", "query"},
                       {"format", "json"},
                       {"prop", "pageimages|description|info|extracts|pageviews|pageprops"},
                       {"pvipdays", "60"},
                       {"piprop", "original|thumbnail"},
                       {"pithumbsize", "720"},
                       {"inprop", "url"},
                       {"exintro", "1"},
                       {"explaintext", "1"},
                       {"exsentences", "3"},
                       {"exlimit", "max"},
                       {"titles", ""},
                       {"redirects", "1"},
                       {"maxlag", "7"},
                       {"ppprop", "disambiguation"}};
    std::string joints = "Titre 0|Titre 0";
    for (int i = 2; i < 20; ++i) joints += "|Titre " + std::to_string(i);
    // Position 11 is the "titles" pair. It is filled in afterwards because its value is built by
    // the loop, while the comparison below also checks the order of the parameters.
    attendus[11].second = joints;
    EXPECT_EQ(envoyees[0].requete, attendus);
    // Twenty titles were sent but "Titre 0" appears twice, and the result has one entry per
    // distinct title, hence 19. None of them exists in the model, so each entry is present with no
    // page.
    ASSERT_EQ(details.size(), 19u);
    EXPECT_EQ(details.back().first, "Titre 19");
    EXPECT_TRUE(std::all_of(details.begin(), details.end(), [](auto& d) { return !d.second; }));

    // An empty list isn't a shortcut here: a request still leaves, with an empty "titles".
    // recuperer_details differs and sends nothing for an empty list.
    EXPECT_TRUE(wikipedia::details_par_titres({}, std::chrono::seconds(5), 0).empty());
    EXPECT_EQ(recues(API).back().parametre("titles"), "");
}

// The result keeps the titles as they were asked, in the same order, whatever name the server
// answers under. "felis_catus" goes through two steps: normalised to "Felis catus", then
// redirected to "Chat". A missing or invalid title keeps its place with no page, so callers must
// test the second member before reading it.
TEST_F(Articles, DetailsParTitresSuitNormalisationEtRedirectionsEtEcarteLesPagesAbsentes) {
    auto details = wikipedia::details_par_titres(
        {"paris", "Ville Lumière", "felis_catus", "Inexistant", "Mauvais<titre", "Mercure"},
        std::chrono::seconds(5), 0);
    ASSERT_EQ(details.size(), 6u);
    std::vector<std::string> demandes;
    for (const auto& [titre, page] : details) demandes.push_back(titre);
    EXPECT_EQ(demandes, (std::vector<std::string>{"paris", "Ville Lumière", "felis_catus",
                                                  "Inexistant", "Mauvais<titre", "Mercure"}));
    ASSERT_TRUE(details[0].second && details[1].second && details[2].second);
    EXPECT_EQ((*details[0].second)["title"], "Paris");
    EXPECT_EQ(details[0].second, details[1].second);  // la même page, partagée
    EXPECT_EQ((*details[2].second)["title"], "Chat");
    EXPECT_FALSE(details[3].second);
    EXPECT_FALSE(details[4].second);
    ASSERT_TRUE(details[5].second);
    // The disambiguation mark is available because details_par_titres asks for the page
    // properties. The view readings depend on it to leave such pages aside.
    EXPECT_TRUE((*details[5].second)["pageprops"].contains("disambiguation"));

    // No drawn rarity is given on this path, so the card takes its computed rank for both: "L"
    // with the 12,000 views a day of the model.
    Carte carte = wikipedia::article_depuis_page(*details[0].second, "2026-01-01T00:00:00+01:00");
    EXPECT_EQ(carte.titre, "Paris");
    EXPECT_EQ(carte.rarete, "L");
    EXPECT_EQ(carte.rarete_tiree, "L");
}

TEST_F(Articles, DetailsParTitresRefusEtRetardDesServeurs) {
    const std::pair<std::optional<double>, double> retards[] = {{2, 5.0}, {12.5, 12.5}};
    for (const auto& [retard, delai] : retards) {
        serveur().definir_retard(retard);
        try {
            wikipedia::details_par_titres({"Paris"});
            ADD_FAILURE() << "MaxLag attendu";
        } catch (const wikipedia::MaxLag& e) {
            EXPECT_DOUBLE_EQ(e.delai().count(), delai);
        }
    }
    // The lag set by the loop has to be withdrawn first, so that the scripted answers alone decide
    // what follows. They are used up in order, one per call: a "maxlag" error that gives no figure
    // falls back to 5 seconds, and another error code becomes a plain refusal that quotes the
    // code.
    serveur().definir_retard(std::nullopt);
    serveur().scripter(API, {ReponseScriptee::json(200, {{"error", {{"code", "maxlag"}}}}),
                             ReponseScriptee::json(200, {{"error", {{"code", "readonly"}}}})});
    try {
        wikipedia::details_par_titres({"Paris"});
        ADD_FAILURE() << "MaxLag attendu";
    } catch (const wikipedia::MaxLag& e) {
        EXPECT_DOUBLE_EQ(e.delai().count(), 5.0);
        EXPECT_STREQ(e.what(), "Les serveurs de Wikipédia sont chargés : patienter 5 s");
    }
    try {
        wikipedia::details_par_titres({"Paris"});
        ADD_FAILURE() << "refus attendu";
    } catch (const wikipedia::EchecRequete& e) {
        EXPECT_STREQ(e.what(), "Wikipédia a refusé la requête (readonly)");
    }
    // Valid JSON of the wrong shape doesn't throw here: the title comes back without a page, as if
    // it didn't exist.
    serveur().scripter(API, {ReponseScriptee::texte(200, "[1, 2]")});
    auto details = wikipedia::details_par_titres({"Paris"}, std::chrono::seconds(5), 0);
    ASSERT_EQ(details.size(), 1u);
    EXPECT_FALSE(details[0].second);
}

// Ten pages lack their views, and the default budget allows eight separate readings. The readings
// follow the order of the titles, so "Muet 0" to "Muet 7" are filled and "Muet 8" still lacks its
// views.
TEST_F(Articles, DetailsParTitresRelitLesVuesManquantesDansSonBudget) {
    Json m = modele_articles();
    // This is a reference into the model, so the pages added in the loop land in m itself. The
    // model has to be handed to the server after the loop.
    Json& pages = m["wikis"]["fr"]["pages"];
    std::vector<std::string> titres;
    std::map<std::string, int> vues;
    for (int i = 0; i < 10; ++i) {
        titres.push_back("Muet " + std::to_string(i));
        pages.push_back(page_modele(titres.back(), {{"pageid", 100 + i}}));
        vues[titres.back()] = 700;
    }
    serveur().definir_modele(m);
    vues_par_article(vues);
    titres.push_back("Mercure");
    titres.push_back("Muet 0");

    auto details = wikipedia::details_par_titres(titres);
    EXPECT_EQ(recues(VUES_ARTICLE).size(), 8u);  // ni l'homonymie ni un doublon
    EXPECT_EQ(wikipedia::article(*details[0].second, "", "").vues_moyenne, 700.0);
    EXPECT_EQ(wikipedia::article(*details[7].second, "", "").vues_moyenne, 700.0);
    EXPECT_TRUE(wikipedia::vues_manquantes(*details[8].second));

    // With a budget of 0 the same titles cause no separate reading, although their views are still
    // missing from the main answer.
    serveur().vider_journal();
    wikipedia::details_par_titres(titres, std::chrono::seconds(5), 0);
    EXPECT_TRUE(recues(VUES_ARTICLE).empty());
}

// --- Vues
// -----------------------------------------------------------------------------------------

TEST_F(Articles, VuesArticleDemandeLaPeriodeQuiFinitHierAvecLeTitreEncode) {
    // The clock is fixed at noon on 15 March 2025, so the period ends on the 14th. Both ends
    // count: 18 days of January, 28 of February and 14 of March make the 60 days from 20250114 to
    // 20250314.
    horloge_manuelle()->regler(midi_le(2025, 3, 15));
    // An empty list answers each call, since this test looks at the path sent and not at the
    // result.
    serveur().toujours(VUES_ARTICLE, ReponseScriptee::json(200, {{"items", Json::array()}}));
    struct Cas {
        std::string titre;
        std::int64_t jours;
        std::string chemin;
    };
    const std::string base =
        "/api/rest_v1/metrics/pageviews/per-article/fr.wikipedia/all-access/user/";
    // Spaces become underscores before the title is percent-encoded. The slash of "AC/DC" must be
    // encoded too, or it would split the title into two path segments. A period of 0 or -4 days is
    // raised to one, which makes the start and the end the same day.
    const Cas cas[] = {
        {"AC/DC", 60, base + "AC%2FDC/daily/20250114/20250314"},
        {"L'Étranger (roman)", 60, base + "L%27%C3%89tranger_%28roman%29/daily/20250114/20250314"},
        {"100% Wolf", 1, base + "100%25_Wolf/daily/20250314/20250314"},
        {"A+B~c", 0, base + "A%2BB~c/daily/20250314/20250314"},
        {"Chat", -4, base + "Chat/daily/20250314/20250314"},
    };
    for (const auto& c : cas) {
        config::appliquer("JOURS_VUES", c.jours);
        // Emptied before each call so that the journal holds one request and the first entry is
        // the one under test.
        serveur().vider_journal();
        EXPECT_TRUE(wikipedia::vues_article(c.titre).empty());
        auto envoyee = recues(VUES_ARTICLE);
        ASSERT_EQ(envoyee.size(), 1u);
        EXPECT_EQ(envoyee[0].chemin, c.chemin);
        EXPECT_TRUE(envoyee[0].requete.empty());
    }
    // On 1 January the period falls wholly in the previous year: 31 days of December and 29 of
    // November, so it starts on 2 November 2024. The language changes the project named in the
    // path.
    horloge_manuelle()->regler(midi_le(2025, 1, 1));
    config::appliquer("JOURS_VUES", 60);
    config::appliquer("LANGUE", "de");
    serveur().vider_journal();
    wikipedia::vues_article("Chat");
    EXPECT_EQ(recues(VUES_ARTICLE).at(0).chemin,
              "/api/rest_v1/metrics/pageviews/per-article/de.wikipedia/all-access/user/Chat/"
              "daily/20241102/20241231");
}

// Six answers are used up in order by the six calls below. In the first, a day counts only if its
// views are a whole number of at least 0, so null, -2 and true are dropped while 0 stays.
TEST_F(Articles, VuesArticleLitLesJoursChiffresEt404NeDonneRien) {
    serveur().scripter(VUES_ARTICLE, {ReponseScriptee::json(
                                          200, {{"items",
                                                 {{{"timestamp", "2025031100"}, {"views", 5}},
                                                  {{"timestamp", "2025031200"}, {"views", nullptr}},
                                                  {{"timestamp", "2025031300"}, {"views", -2}},
                                                  {{"timestamp", "2025031400"}, {"views", true}},
                                                  {{"timestamp", "2025031500"}, {"views", 0}},
                                                  {{"timestamp", "2025031100"}, {"views", 9}},
                                                  {{"views", 3}},
                                                  "pas un objet"}}}),
                                      ReponseScriptee::json(404, {{"title", "Not found."}}),
                                      ReponseScriptee::json(200, {{"items", Json::array()}}),
                                      ReponseScriptee::json(200, {{"items", "texte"}}),
                                      ReponseScriptee::json(200, {{"items", 3}}),
                                      ReponseScriptee::json(500, {{"erreur", "interne"}})});
    // The timestamp is cut to its eight date digits. When a day comes twice the later value wins,
    // so 9 replaces 5. An entry without a timestamp isn't lost: it is filed under an empty key.
    EXPECT_EQ(wikipedia::vues_article("Chat"),
              (wikipedia::VuesParJour{{"20250311", 9}, {"20250315", 0}, {"", 3}}));
    // Three answers that mean no views and don't throw: a 404, an empty list, and a text in place
    // of the list. A number in that place is treated differently and raises ReponseMalformee.
    EXPECT_TRUE(wikipedia::vues_article("Chat").empty());
    EXPECT_TRUE(wikipedia::vues_article("Chat").empty());
    EXPECT_TRUE(wikipedia::vues_article("Chat").empty());
    EXPECT_THROW(wikipedia::vues_article("Chat"), wikipedia::ReponseMalformee);
    try {
        wikipedia::vues_article("Chat");
        ADD_FAILURE() << "échec attendu";
    } catch (const wikipedia::ErreurHttp& e) {
        EXPECT_EQ(e.statut(), 500);
    }
}

// The return value counts the readings made, not the pages offered. "Vue" already has its views
// and costs nothing, so the eight readings go to P0 to P7.
TEST_F(Articles, CompleterVuesRelitDansLeBudgetEtSArreteAuPremierEchec) {
    std::vector<Json> pages;
    for (int i = 0; i < 10; ++i) pages.push_back({{"title", "P" + std::to_string(i)}});
    // Inserted before the pointers are taken: a vector that grows or shifts its elements would
    // leave earlier pointers invalid.
    pages.insert(pages.begin(), Json{{"title", "Vue"}, {"pageviews", {{"a", 1}}}});
    std::vector<wikipedia::PageWiki*> pointeurs;
    for (auto& p : pages) pointeurs.push_back(&p);
    std::map<std::string, int> vues;
    for (int i = 0; i < 10; ++i) vues["P" + std::to_string(i)] = 40;
    vues_par_article(vues);

    EXPECT_EQ(wikipedia::completer_vues(pointeurs), 8);
    EXPECT_EQ(recues(VUES_ARTICLE).size(), 8u);
    // Index 8 is P7, because "Vue" stands at the front. It is the last page filled within the
    // budget, and P8 just after it still lacks its views.
    EXPECT_EQ(pages[8]["pageviews"], (Json{{"20250313", 40}, {"20250314", 40}}));
    EXPECT_TRUE(wikipedia::vues_manquantes(pages[9]));
    EXPECT_EQ(wikipedia::completer_vues(pointeurs, 0), 0);

    // La deuxième relecture échoue : la première compte, les autres ne sont pas demandées.
    std::vector<Json> trois = {{{"title", "A"}}, {{"title", "B"}}, {{"title", "C"}}};
    // The fixed answers set up by vues_par_article are removed first, so that the two scripted
    // ones below are what the server gives.
    serveur().oublier_scripts();
    serveur().scripter(
        VUES_ARTICLE,
        {ReponseScriptee::json(200, {{"items", {{{"timestamp", "20250301"}, {"views", 3}}}}}),
         ReponseScriptee::json(500, Json::object())});
    serveur().vider_journal();
    EXPECT_EQ(wikipedia::completer_vues({&trois[0], &trois[1], &trois[2]}), 1);
    EXPECT_EQ(recues(VUES_ARTICLE).size(), 2u);
    EXPECT_FALSE(wikipedia::vues_manquantes(trois[0]));
    EXPECT_TRUE(wikipedia::vues_manquantes(trois[1]));

    // La même page deux fois : relue une fois si la relecture a des jours, deux fois sinon.
    Json seule = {{"title", "P0"}};
    // Once the first reading has filled the page, the second pointer finds nothing missing.
    // "Muette" gets no day and stays without views, so its second pointer causes another request.
    // Both count in the result, which therefore doesn't tell how many pages were filled.
    vues_par_article({{"P0", 40}});
    serveur().vider_journal();
    EXPECT_EQ(wikipedia::completer_vues({&seule, &seule}), 1);
    Json muette = {{"title", "Muette"}};
    serveur().vider_journal();
    EXPECT_EQ(wikipedia::completer_vues({&muette, &muette}), 2);
    EXPECT_EQ(recues(VUES_ARTICLE).size(), 2u);
    EXPECT_FALSE(muette.contains("pageviews"));
}

// Two settings go straight into the request: TAILLE_LOT becomes "grnlimit" and JOURS_VUES becomes
// "pvipdays".
TEST_F(Articles, LotAleatoireEcarteLesPagesSansVueEtMemoriseLesAutres) {
    config::appliquer("TAILLE_LOT", 7);
    config::appliquer("JOURS_VUES", 45);
    // Ten days at 30 views and fifty days without a figure. The average expected below is 30,
    // which is 300 over 10 and not 300 over 60: days without a figure are left out of the divisor.
    Json dix_sur_soixante = Json::object();
    for (int i = 0; i < 60; ++i)
        dix_sur_soixante["2025-01-" + std::to_string(i)] = i < 10 ? Json(30) : Json();
    Json reponse = {
        {"batchcomplete", ""},
        {"query",
         {{"pages",
           {{"1",
             {{"pageid", 1}, {"ns", 0}, {"title", "Dix jours"}, {"pageviews", dix_sur_soixante}}},
            {"2",
             {{"pageid", 2}, {"ns", 0}, {"title", "Tout nul"}, {"pageviews", {{"a", nullptr}}}}},
            {"3", {{"pageid", 3}, {"ns", 0}, {"title", "Sans relevé"}}},
            {"4", {{"pageid", 4}, {"ns", 0}, {"title", "Zéro"}, {"pageviews", {{"a", 0}}}}}}}}}};
    serveur().scripter(API, {ReponseScriptee::json(200, reponse)});

    auto lot = wikipedia::lot_aleatoire();
    // "Tout nul" has days but no figure and "Sans relevé" has no days, so neither can be drawn.
    // "Zéro" has a real count of 0 and stays, because zero is a known value.
    ASSERT_EQ(lot.size(), 2u);
    EXPECT_EQ(lot[0], (wikipedia::TitreVues{"Dix jours", 30.0}));
    EXPECT_EQ(lot[1], (wikipedia::TitreVues{"Zéro", 0.0}));
    EXPECT_EQ(recues(API).at(0).requete, (Paires{{"action", "query"},
                                                 {"format", "json"},
                                                 {"generator", "random"},
                                                 {"grnnamespace", "0"},
                                                 {"grnlimit", "7"},
                                                 {"prop", "pageviews"},
                                                 {"pvipdays", "45"}}));
    // The memory keeps the views as received, null days included, and not the average. It is
    // searched by exact title: another case or an underscore finds nothing.
    EXPECT_EQ(wikipedia::vues_connues("Dix jours"), dix_sur_soixante);
    EXPECT_FALSE(wikipedia::vues_connues("Tout nul"));
    EXPECT_FALSE(wikipedia::vues_connues("Sans relevé"));
    EXPECT_FALSE(wikipedia::vues_connues("dix jours"));
    EXPECT_FALSE(wikipedia::vues_connues("Dix_jours"));

    // Une page avec des vues mais sans titre : réponse mal formée, le reste est mémorisé.
    serveur().scripter(API, {ReponseScriptee::json(
                                200, {{"query",
                                       {{"pages",
                                         {{"5", {{"title", "Gardé"}, {"pageviews", {{"a", 2}}}}},
                                          {"6", {{"pageviews", {{"a", 2}}}}}}}}}})});
    // Pages are remembered as they are read, so "Gardé" is already stored when the page without a
    // title raises the error. The caller gets no batch, yet the memory has changed.
    EXPECT_THROW(wikipedia::lot_aleatoire(), wikipedia::ReponseMalformee);
    EXPECT_TRUE(wikipedia::vues_connues("Gardé"));

    // An answer without a "query" part is a valid empty batch, not a malformed one.
    serveur().scripter(API, {ReponseScriptee::json(200, {{"batchcomplete", ""}})});
    EXPECT_TRUE(wikipedia::lot_aleatoire().empty());
}

// Le service ne donne les vues que de cinq pages par réponse : un lot suit sa suite pour que
// chacun de ses articles soit un candidat, et le compte à rebours apprend ce que coûte un lot.
TEST_F(Articles, LotAleatoireSuitLaSuiteDesVuesEtApprendCeQuIlCoute) {
    // Twelve pages at five views per answer need three requests. The last one resumes at "10",
    // after the ten pages already served.
    Json pages = Json::array();
    for (int i = 0; i < 12; ++i)
        pages.push_back({{"title", "Hasard " + std::to_string(i)},
                         {"pageid", 100 + i},
                         {"vues_par_jour", 5 + i}});
    serveur().definir_modele({{"wikis", {{"fr", {{"pages", pages}}}}}});
    config::appliquer("TAILLE_LOT", 12);
    EXPECT_EQ(wikipedia::requetes_par_lot(), 3) << "avant tout lot, d'après la taille d'un lot";

    auto lot = wikipedia::lot_aleatoire();
    EXPECT_EQ(lot.size(), 12u);
    // Pages whose views came with a later answer must be remembered like those of the first one.
    for (const auto& [titre, vues] : lot) EXPECT_TRUE(wikipedia::vues_connues(titre)) << titre;
    auto envois = recues(API);
    ASSERT_EQ(envois.size(), 3u);
    EXPECT_EQ(envois[2].parametre("pvipcontinue"), "10");
    // Un lot plus petit depuis ne coûtera pas ce que coûtait le dernier.
    config::appliquer("TAILLE_LOT", 5);
    // The estimate is the smaller of two figures: what the last batch cost, 3, and what the
    // present size needs, 5 over 5, hence 1.
    EXPECT_EQ(wikipedia::requetes_par_lot(), 1);

    // Un lot qui n'a demandé qu'une requête : c'est ce que coûte le prochain.
    config::appliquer("TAILLE_LOT", 50);
    // Fifty pages would need ten requests by size, but this batch ended after one, so the learned
    // cost of 1 wins. Once the memory of past requests is reset, the estimate falls back to the
    // size alone: 50 over 5.
    serveur().scripter(API, {ReponseScriptee::json(200, {{"batchcomplete", ""}})});
    EXPECT_TRUE(wikipedia::lot_aleatoire().empty());
    EXPECT_EQ(wikipedia::requetes_par_lot(), 1);
    wikipedia::essais::reinitialiser();
    EXPECT_EQ(wikipedia::requetes_par_lot(), 10);
}

// The first call brings 801 entries for 800 distinct titles, so the memory is exactly full and
// nothing has been pushed out yet. Seeing T0 again changes its value but not its age.
TEST_F(Articles, LesVuesMemoriseesGardentHuitCentsTitresLesPlusAnciensPartantDAbord) {
    auto page = [](int i) {
        return Json{{"title", "T" + std::to_string(i)}, {"pageviews", {{"a", i}}}};
    };
    Json pages = Json::array();
    for (int i = 0; i < 800; ++i) pages.push_back(page(i));
    pages.push_back(Json{{"title", "T0"}, {"pageviews", {{"a", 5000}}}});  // revu : même place
    wikipedia::memoriser_vues(pages);
    EXPECT_EQ(wikipedia::vues_connues("T0"), (Json{{"a", 5000}}));
    // T800 takes the place of the oldest title. That is T0, in spite of its recent update, while
    // T1 remains. The string in the array isn't a page and is skipped without disturbing the rest.
    wikipedia::memoriser_vues(Json::array({page(800), "pas une page"}));
    EXPECT_FALSE(wikipedia::vues_connues("T0"));
    EXPECT_TRUE(wikipedia::vues_connues("T1"));
    EXPECT_TRUE(wikipedia::vues_connues("T800"));
}

// --- Liste des plus vus
// ---------------------------------------------------------------------------

class ListeTop : public Articles {
  protected:
    // The base SetUp must come first, as it empties the cache and prepares the server. With the
    // clock on 1 March 2024, the last full month is February, which has 29 days that year. The
    // model is kept aside and not sent, so that each test can change it before giving it to the
    // server.
    void SetUp() override {
        Articles::SetUp();
        horloge_ = horloge_manuelle();
        horloge_->regler(midi_le(2024, 3, 1));
        Json m = modele_articles();
        m["wikis"]["fr"]["accueil"] = "Wikipédia:Accueil principal";
        // January mixes in entries that must not be drawn: the local home page, "Main_Page" and a
        // special page. "main_page" in lower case is a different title and stays in the list.
        m["wikis"]["fr"]["top"] = {
            {"2024/01",
             {{{"article", "Wikipédia:Accueil_principal"}, {"views", 9000000}},
              {{"article", "Main_Page"}, {"views", 800000}},
              {{"article", "Paris"}, {"views", 3100}},
              {{"article", "Spécial:Recherche"}, {"views", 700000}},
              {{"article", "main_page"}, {"views", 620}},
              {{"article", "Tour_Eiffel"}, {"views", 31}}}},
            {"2024/02", {{{"article", "Paris"}, {"views", 2900}}}}};
        m["wikis"]["de"] = {{"accueil", "Hauptseite"},
                            {"top",
                             {{"2024/02",
                               {{{"article", "Hauptseite"}, {"views", 5000000}},
                                {{"article", "Berlin"}, {"views", 2900}}}}}}};
        modele_ = m;
    }

    // Shared with the server fixture, so that a test can move time forward while the code under
    // test reads the same clock.
    std::shared_ptr<horloge::HorlogeManuelle> horloge_;
    Json modele_;
    // The wildcard covers the whole path after "top/", so requests for both months and for both
    // languages fall under one count.
    const Route TOP{"wikimedia.org", "/api/rest_v1/metrics/pageviews/top/*"};
};

// With February gone from the model, the first request fails and the second asks for January. The
// key is still that of February: the next call looks for that month and finds the list at once,
// without trying the unpublished month again.
TEST_F(ListeTop, UnMoisPasEncorePublieFaitLireLeMoisDAvantRangeSousLaCleDuMoisDernier) {
    modele_["wikis"]["fr"]["top"].erase("2024/02");
    serveur().definir_modele(modele_);
    EXPECT_EQ(wikipedia::cle_top(), (wikipedia::CleTop{"fr", 2024, 2}));
    EXPECT_FALSE(wikipedia::top_en_cache());

    auto liste = wikipedia::charger_top_articles();
    // Underscores become spaces in the titles. The division uses the days of the month really
    // read: 3100 views over the 31 days of January, not over the 29 of February.
    EXPECT_EQ(titres_de(liste), (std::vector<std::string>{"Paris", "main page", "Tour Eiffel"}));
    EXPECT_DOUBLE_EQ(liste[0].second, 100.0);  // 3100 vues en 31 jours
    EXPECT_DOUBLE_EQ(liste[2].second, 1.0);
    auto chemins = recues(TOP);
    ASSERT_EQ(chemins.size(), 2u);
    EXPECT_EQ(chemins[0].chemin,
              "/api/rest_v1/metrics/pageviews/top/fr.wikipedia/all-access/2024/02/all-days");
    EXPECT_EQ(chemins[1].chemin,
              "/api/rest_v1/metrics/pageviews/top/fr.wikipedia/all-access/2024/01/all-days");
    EXPECT_TRUE(wikipedia::top_en_cache());
    EXPECT_TRUE(wikipedia::cache_top_lire(wikipedia::CleTop{"fr", 2024, 2}));
}

// The name of the home page is asked from the wiki itself, once per language, which explains the
// two "siteinfo" requests counted below.
TEST_F(ListeTop, LaPageDAccueilDeLaLangueEstEcarteePourChaqueLangue) {
    serveur().definir_modele(modele_);
    auto liste = wikipedia::charger_top_articles();
    EXPECT_EQ(titres_de(liste), std::vector<std::string>{"Paris"});
    EXPECT_DOUBLE_EQ(liste[0].second, 100.0);  // 2900 vues en 29 jours (février 2024)

    config::appliquer("LANGUE", "de");
    // The language is part of the cache key, so the French list can't answer for the German one.
    EXPECT_FALSE(wikipedia::top_en_cache());
    EXPECT_EQ(titres_de(wikipedia::charger_top_articles()), std::vector<std::string>{"Berlin"});
    auto toutes = serveur().requetes();
    auto siteinfo = std::count_if(toutes.begin(), toutes.end(), [](const RequeteRecue& r) {
        return r.parametre("meta") == "siteinfo";
    });
    EXPECT_EQ(siteinfo, 2);
    EXPECT_EQ(
        recues(Route{"de.wikipedia.org", "/w/api.php"}).at(0).requete,
        (Paires{
            {"action", "query"}, {"format", "json"}, {"meta", "siteinfo"}, {"siprop", "general"}}));
}

TEST_F(ListeTop, LaListeResteSixHeuresEtChaqueAppelEnRecoitUneCopie) {
    serveur().definir_modele(modele_);
    auto liste = wikipedia::charger_top_articles();
    // Emptying the returned list must not touch the stored one, as the size of 1 read just below
    // confirms.
    liste.clear();
    // Six hours are 21,600 seconds. At 21,599 the list still answers from the cache; one second
    // more and it is stale, which costs a new request.
    horloge_->avancer(std::chrono::seconds(21599));
    EXPECT_TRUE(wikipedia::top_en_cache());
    EXPECT_EQ(wikipedia::charger_top_articles().size(), 1u);
    EXPECT_EQ(recues(TOP).size(), 1u);

    horloge_->avancer(std::chrono::seconds(1));
    EXPECT_FALSE(wikipedia::top_en_cache());
    wikipedia::charger_top_articles();
    EXPECT_EQ(recues(TOP).size(), 2u);

    wikipedia::vider_cache();
    EXPECT_FALSE(wikipedia::top_en_cache());
    wikipedia::charger_top_articles();
    EXPECT_EQ(recues(TOP).size(), 3u);
}

// A failed reload must leave the old list in place. The list is loaded first and then aged by
// seven hours, so that each case really goes to the server.
TEST_F(ListeTop, EchecsDuServiceEtReponsesMalFormees) {
    serveur().definir_modele(modele_);
    wikipedia::charger_top_articles();
    horloge_->avancer(
        std::chrono::hours(7));  // l'entrée vieillie reste jusqu'au prochain rangement

    struct Cas {
        std::vector<ReponseScriptee> reponses;
        std::size_t requetes;
        std::optional<long> statut;  // rien : réponse mal formée
    };
    // An article without its number of views makes the whole answer malformed; the entry isn't
    // just skipped.
    const Json mal = {{"items", {{{"articles", {{{"article", "Paris"}}}}}}}};
    // Only a 404 leads to the month before, hence two requests. A 500 stops at the first one, and
    // a 503 after a 404 is reported as the failure of the second month.
    const Cas cas[] = {
        {{ReponseScriptee::json(404, {}), ReponseScriptee::json(404, {})}, 2, 404},
        {{ReponseScriptee::json(500, {})}, 1, 500},
        {{ReponseScriptee::json(404, {}), ReponseScriptee::json(503, {})}, 2, 503},
        {{ReponseScriptee::json(200, {{"items", Json::array()}})}, 1, std::nullopt},
        {{ReponseScriptee::json(200, mal)}, 1, std::nullopt},
    };
    // With a single attempt allowed, the number of requests in each case comes from the change of
    // month alone and not from repeated attempts.
    config::appliquer("MAX_ESSAIS", 1);
    for (const auto& c : cas) {
        serveur().oublier_scripts();
        serveur().scripter(TOP, c.reponses);
        serveur().vider_journal();
        try {
            wikipedia::charger_top_articles();
            ADD_FAILURE() << "échec attendu";
        } catch (const wikipedia::ErreurHttp& e) {
            EXPECT_EQ(std::optional<long>(e.statut()), c.statut);
        } catch (const wikipedia::ReponseMalformee&) {
            EXPECT_FALSE(c.statut);
        } catch (const wikipedia::EchecRequete&) {
            EXPECT_EQ(c.statut, 503);  // ralentissement final au premier plan
        }
        EXPECT_EQ(recues(TOP).size(), c.requetes);
        // After each failure the aged entry is still there under its key with its one article: the
        // error neither erased nor replaced it.
        auto entree = wikipedia::cache_top_lire(wikipedia::cle_top());
        ASSERT_TRUE(entree);
        EXPECT_EQ(entree->articles.size(), 1u);
    }
}

// The work runs on a thread of the group, so each call is waited for before the cache and the
// journal are looked at.
TEST_F(ListeTop, LePrechauffageChargeLaListeUneFoisEtSeTaitSurUnEchec) {
    serveur().definir_modele(modele_);
    commun::GroupeFils groupe("top-prechauffage");
    wikipedia::prechauffer_top(groupe, horloge::Secondes(0)).wait();
    EXPECT_TRUE(wikipedia::top_en_cache());
    EXPECT_EQ(recues(TOP).size(), 1u);

    wikipedia::prechauffer_top(groupe, horloge::Secondes(0)).wait();  // liste fraîche
    EXPECT_EQ(recues(TOP).size(), 1u);

    wikipedia::vider_cache();
    // After the cache is emptied, the server refuses each request with a 429. The count rises from
    // 1 to 2, so the refusal isn't retried, and the exception doesn't leave the thread: the list
    // is merely still missing.
    serveur().toujours(TOP, ReponseScriptee::json(429, {}));
    wikipedia::prechauffer_top(groupe, horloge::Secondes(0))
        .wait();  // arrière-plan : un seul essai, échec tu
    EXPECT_EQ(recues(TOP).size(), 2u);
    EXPECT_FALSE(wikipedia::top_en_cache());
}

// L'arrêt du groupe coupe le délai de départ : le fil finit sans rien demander.
TEST_F(ListeTop, LArretDuGroupeCoupeLAttenteDuPrechauffage) {
    serveur().definir_modele(modele_);
    commun::GroupeFils groupe("top-prechauffage");
    auto fini = wikipedia::prechauffer_top(groupe, std::chrono::hours(1));
    groupe.arreter();
    // The thread would otherwise sleep for an hour. Thirty seconds is just an upper bound that
    // lets the test fail instead of hanging; a working stop ends the wait much sooner.
    ASSERT_EQ(fini.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Joined before the journal is read, so that no thread of the group can still be sending
    // something.
    groupe.rejoindre();
    EXPECT_TRUE(recues(TOP).empty());
    EXPECT_FALSE(wikipedia::top_en_cache());
}

// --- Détails des titres tirés
// ---------------------------------------------------------------------

TEST_F(Articles, RecupererDetailsUneCarteParTirageDontLaPageRevientTelleQuelle) {
    // Six draws give three cards, in draw order. The missing and invalid titles drop out, and so
    // does "paris": its page comes back under "Paris", and a mere change of case isn't matched
    // here, unlike in details_par_titres. The same title drawn twice makes two cards, each with
    // its own drawn rarity and time.
    const std::vector<wikipedia::TitreTire> tirages = {
        {"Paris", "UR", "2026-03-01T10:00:00+01:00"},
        {"Inexistant", "C", "2026-03-01T10:00:01+01:00"},
        {"Mauvais<titre", "C", "2026-03-01T10:00:02+01:00"},
        {"paris", "C", "2026-03-01T10:00:03+01:00"},
        {"Petit village", "", "2026-03-01T10:00:04+01:00"},
        {"Paris", "R", "2026-03-01T10:00:05+01:00"},
    };
    auto cartes = wikipedia::recuperer_details(tirages);
    ASSERT_EQ(cartes.size(), 3u);
    EXPECT_EQ(cartes[0].titre, "Paris");
    EXPECT_EQ(cartes[0].rarete_tiree, "UR");
    EXPECT_EQ(cartes[0].tire_le, "2026-03-01T10:00:00+01:00");
    EXPECT_EQ(cartes[0].nb_langues, 260);
    EXPECT_EQ(cartes[1].titre, "Petit village");
    // An empty drawn rarity is replaced by the rank computed from the page.
    EXPECT_EQ(cartes[1].rarete_tiree, cartes[1].rarete);
    EXPECT_EQ(cartes[1].image, "no-image");
    EXPECT_EQ(cartes[1].description, "no-description");
    // The languages were asked for and the page has none, so the count is 0. An empty value would
    // mean that the count isn't known.
    EXPECT_EQ(cartes[1].nb_langues, 0);
    EXPECT_EQ(cartes[2].rarete_tiree, "R");
    EXPECT_EQ(cartes[2].tire_le, "2026-03-01T10:00:05+01:00");

    auto details = recues(API);
    ASSERT_EQ(details.size(), 2u);  // un lot de détails, puis les langues
    // Apart from the titles and the redirects, the request must be exactly params_details(), order
    // included. Repeated titles are sent as drawn and not merged.
    EXPECT_EQ(sans(details[0].requete, {"titles", "redirects"}), wikipedia::params_details());
    EXPECT_EQ(details[0].parametre("titles"),
              "Paris|Inexistant|Mauvais<titre|paris|Petit village|Paris");
    EXPECT_EQ(details[0].parametre("redirects"), "1");
    EXPECT_EQ(details[1].parametre("prop"), "langlinks");
}

// Une liste des plus vus porte des redirections : la carte est celle de l'article visé, rangée
// sur ses vues, jamais une carte vide aux quelques vues de la redirection.
TEST_F(Articles, UnTitreTireQuiEstUneRedirectionDonneLaCarteDeLArticleVise) {
    // The card obtained by the direct title serves as the reference: the redirected one must match
    // it in views and rank, not only in title. The statistics are switched off so that these calls
    // ask for no languages.
    const auto directe = wikipedia::recuperer_details({{"Paris", "C", "2026-03-01T10:00:00+01:00"}},
                                                      wikipedia::Statistiques::Sans);
    const auto redirigee = wikipedia::recuperer_details(
        {{"Ville Lumière", "C", "2026-03-01T10:00:00+01:00"}, {"Felis catus", "C", ""}},
        wikipedia::Statistiques::Sans);
    ASSERT_EQ(directe.size(), 1u);
    ASSERT_EQ(redirigee.size(), 2u);
    EXPECT_EQ(redirigee[0].titre, "Paris");
    EXPECT_EQ(redirigee[0].description, "capitale de la France");
    EXPECT_EQ(redirigee[0].vues_moyenne, directe[0].vues_moyenne);
    EXPECT_EQ(redirigee[0].rarete, directe[0].rarete);
    // Following the redirect changes the computed rank but not the rarity that was drawn, which
    // stays as given.
    EXPECT_EQ(redirigee[0].rarete_tiree, "C");
    EXPECT_EQ(redirigee[1].titre, "Chat");
}

TEST_F(Articles, RecupererDetailsParLotsDeVingtSansLanguesQuandOnNEnVeutPas) {
    EXPECT_TRUE(wikipedia::recuperer_details({}).empty());
    EXPECT_TRUE(serveur().requetes().empty());

    // The same title 21 times: twenty in the first request, one in the second. Batches are cut by
    // number of draws, not by distinct titles, and 21 cards come back.
    std::vector<wikipedia::TitreTire> tirages(21, {"Chat", "", "2026-03-01T10:00:00+01:00"});
    EXPECT_EQ(wikipedia::recuperer_details(tirages, wikipedia::Statistiques::Sans).size(), 21u);
    auto lots = recues(API);
    ASSERT_EQ(lots.size(), 2u);
    std::string premier_lot = lots[0].parametre("titles").value_or("");
    // Nineteen separators stand between twenty titles.
    EXPECT_EQ(std::count(premier_lot.begin(), premier_lot.end(), '|'), 19);
    EXPECT_EQ(lots[1].parametre("titles"), "Chat");

    // The setting is enough to suppress the languages even when the call leaves the statistics at
    // their default. The count then stays empty and isn't set to 0.
    config::appliquer("STATS_CARTES", false);
    serveur().vider_journal();
    auto cartes = wikipedia::recuperer_details({{"Chat", "", ""}});
    EXPECT_EQ(recues(API).size(), 1u);
    EXPECT_FALSE(cartes.at(0).nb_langues);
}

// Le service ne donne les vues que de cinq pages par réponse : la suite complète les autres
// sans rien perdre de ce que la première réponse avait donné.
TEST_F(Articles, LesDetailsSuiventLaSuiteDesVuesJusquAuBout) {
    // The views rise with the number of the page, 100 for the first and 2000 for the twentieth. A
    // value attached to the wrong page would therefore show up in the loop over the cards.
    Json pages = Json::array();
    std::vector<std::string> titres;
    for (int i = 1; i <= 20; ++i) {
        titres.push_back("Ville " + std::to_string(i));
        pages.push_back(page_modele(
            titres.back(), {{"pageid", i}, {"extract", "Une ville."}, {"vues_par_jour", 100 * i}}));
    }
    serveur().definir_modele({{"wikis", {{"fr", {{"pages", pages}}}}}});

    std::vector<wikipedia::TitreTire> tirages;
    for (const auto& titre : titres) tirages.push_back({titre, "", "2026-03-01T10:00:00+01:00"});
    auto cartes = wikipedia::recuperer_details(tirages, wikipedia::Statistiques::Sans);
    ASSERT_EQ(cartes.size(), 20u);  // plus que les huit relectures n'en rattraperaient
    for (std::size_t i = 0; i < cartes.size(); ++i) {
        EXPECT_DOUBLE_EQ(cartes[i].vues_moyenne, 100.0 * static_cast<double>(i + 1)) << i;
        // The introduction must still be there after the later answers have been merged in; a
        // merge that replaced whole pages could lose it.
        EXPECT_EQ(cartes[i].intro, "Une ville.") << i;
    }
    auto envoyees = recues(API);
    ASSERT_EQ(envoyees.size(), 4u);  // quatre réponses de cinq vues au plus, pas de relecture
    EXPECT_FALSE(envoyees[0].parametre("pvipcontinue"));
    EXPECT_EQ(envoyees[1].parametre("pvipcontinue"), "5");
    EXPECT_EQ(envoyees[3].parametre("pvipcontinue"), "15");
    // No request goes to the separate view service: following the continuation was enough.
    EXPECT_TRUE(recues({"wikimedia.org", "*"}).empty());
    // A continuation repeats the full list of titles; only the continuation value changes from one
    // request to the next.
    for (const auto& envoyee : envoyees)
        EXPECT_EQ(envoyee.parametre("titles"), envoyees[0].parametre("titles"));

    serveur().vider_journal();
    // Seven pages take two requests, five and then two. With a reading budget of 0, the views
    // can't come from anywhere but the continuation.
    auto details = wikipedia::details_par_titres(
        std::vector<std::string>(titres.begin(), titres.begin() + 7), std::chrono::seconds(5), 0);
    ASSERT_EQ(details.size(), 7u);
    for (const auto& [titre, page] : details) {
        ASSERT_TRUE(page) << titre;
        EXPECT_FALSE(wikipedia::vues_manquantes(*page)) << titre;
        EXPECT_EQ((*page)["extract"], "Une ville.") << titre;
    }
    EXPECT_EQ(recues(API).size(), 2u);
}

// "Relu" has no views in the details answer, so its rank depends on the separate reading. The fake
// service gives two days at 600, which makes a total of 1200, and the rank is computed after that.
// "Mercure" gets nothing and still yields a card, with a total of 0.
TEST_F(Articles, RecupererDetailsLesRelecturesDeVuesPuisLeRang) {
    Json m = modele_articles();
    m["wikis"]["fr"]["pages"].push_back(page_modele("Relu", {{"pageid", 31}}));
    serveur().definir_modele(m);
    vues_par_article({{"Relu", 600}});
    auto cartes = wikipedia::recuperer_details({{"Relu", "C", ""}, {"Mercure", "C", ""}});
    ASSERT_EQ(cartes.size(), 2u);
    EXPECT_EQ(cartes[0].rarete, "SR");
    EXPECT_EQ(cartes[0].vues_total, 1200);
    EXPECT_EQ(cartes[1].vues_total, 0);
    // Les détails des titres tirés ne demandent pas les propriétés de page : rien n'y dit
    // l'homonymie, relue elle aussi.
    EXPECT_EQ(recues(VUES_ARTICLE).size(), 2u);
}

TEST_F(Articles, RecupererDetailsEchecsDesLanguesEtDUnLot) {
    // The handler answers for the languages alone; returning nothing lets the request through to
    // the model. A failure there doesn't cost the cards: they come back with an unknown number of
    // languages.
    serveur().traiter(API, [](const RequeteRecue& r) -> std::optional<ReponseScriptee> {
        if (r.parametre("prop") == "langlinks") return ReponseScriptee::json(500, {});
        return std::nullopt;
    });
    auto cartes = wikipedia::recuperer_details({{"Paris", "", ""}, {"Chat", "", ""}});
    ASSERT_EQ(cartes.size(), 2u);
    EXPECT_FALSE(cartes[0].nb_langues || cartes[1].nb_langues);

    serveur().oublier_scripts();
    // Twenty-five draws make two batches. The first succeeds and the second fails, and the error
    // leaves the function: the caller never gets a partial result.
    serveur().scripter(API, {ReponseScriptee::json(200, {{"query", {{"pages", Json::object()}}}}),
                             ReponseScriptee::json(500, {})});
    std::vector<wikipedia::TitreTire> tirages(25, {"Paris", "", ""});
    EXPECT_THROW(wikipedia::recuperer_details(tirages), wikipedia::ErreurHttp);

    // A page without a title can't be matched to a draw, so the answer is reported as malformed.
    serveur().scripter(
        API, {ReponseScriptee::json(200, {{"query", {{"pages", {{"1", {{"ns", 0}}}}}}}})});
    EXPECT_THROW(wikipedia::recuperer_details({{"Paris", "", ""}}), wikipedia::ReponseMalformee);
}

// --- Statistiques d'un article
// --------------------------------------------------------------------

TEST_F(Articles, LanguesParGroupesDeCinquanteEnSuivantLesSuites) {
    // Blank titles are removed before anything is sent, and with none left there is no request.
    EXPECT_TRUE(wikipedia::langues_wikipedia({"", "  "}).empty());
    EXPECT_TRUE(serveur().requetes().empty());

    // "Le_Monde" and "Le Monde" are the same title once the underscore is a space, so one of them
    // is sent, as is one of the two "Paris". Titles without a page in the model have no entry in
    // the result, not an entry at 0.
    auto langues =
        wikipedia::langues_wikipedia({"Le_Monde", "Paris", "Le Monde", "Inexistant", "Paris"});
    EXPECT_EQ(langues, (wikipedia::LanguesParTitre{{"Paris", 260}}));
    auto envoyee = recues(API);
    ASSERT_EQ(envoyee.size(), 1u);
    EXPECT_EQ(envoyee[0].requete, (Paires{{"action", "query"},
                                          {"format", "json"},
                                          {"prop", "langlinks"},
                                          {"lllimit", "max"},
                                          {"titles", "Le Monde|Paris|Inexistant"}}));

    std::vector<std::string> cent_vingt;
    for (int i = 0; i < 120; ++i) cent_vingt.push_back("T" + std::to_string(i));
    serveur().vider_journal();
    wikipedia::langues_wikipedia(cent_vingt);
    auto groupes = recues(API);
    ASSERT_EQ(groupes.size(), 3u);
    // The groups start at T0, T50 and T100, so the third one holds the last twenty titles.
    EXPECT_EQ(groupes[2].parametre("titles")->substr(0, 5), "T100|");

    Json m = modele_articles();
    // With 100 links per answer, the 260 of "Paris" take three requests: 100, 100 and 60. The
    // count is the sum over the answers.
    m["limite_langlinks"] = 100;
    m["wikis"]["fr"]["pages"].push_back(page_modele("Très traduit", {{"langlinks", 5000}}));
    serveur().definir_modele(m);
    serveur().vider_journal();
    EXPECT_EQ(wikipedia::langues_wikipedia({"Paris"}).at("Paris"), 260);
    auto suites = recues(API);
    ASSERT_EQ(suites.size(), 3u);
    EXPECT_TRUE(suites[1].parametre("llcontinue"));
    serveur().vider_journal();
    // The continuation is followed for at most twelve requests. A page with 5000 links therefore
    // stops at 12 times 100, and 1200 is a lower bound rather than the true number.
    EXPECT_EQ(wikipedia::langues_wikipedia({"Très traduit"}).at("Très traduit"), 1200);
    EXPECT_EQ(recues(API).size(), 12u);

    // Back to the plain model, without the limit of 100. "Petit_village" finds its count despite
    // the underscore, while "paris" keeps its 4 and doesn't take the 260 of "Paris".
    serveur().definir_modele(modele_articles());
    std::vector<Carte> cartes(3);
    cartes[0].titre = "Paris";
    cartes[1].titre = "paris";
    cartes[1].nb_langues = 4;
    cartes[2].titre = "Petit_village";
    wikipedia::ajouter_langues(cartes);
    EXPECT_EQ(cartes[0].nb_langues, 260);
    EXPECT_EQ(cartes[1].nb_langues, 4);
    EXPECT_EQ(cartes[2].nb_langues, 0);
}

TEST_F(Articles, ModificationsEtLiensEntrantsDUnArticle) {
    // The second member tells whether the service stopped counting at its limit. For "Chat" it is
    // true, so 4200 has to be read as a minimum.
    EXPECT_EQ(wikipedia::nb_revisions("Paris"), (wikipedia::Revisions{18000, false}));
    EXPECT_EQ(wikipedia::nb_revisions("Chat"), (wikipedia::Revisions{4200, true}));
    serveur().toujours(MODIFICATIONS, ReponseScriptee::json(200, {{"count", 7}}));
    wikipedia::nb_revisions("AC/DC");
    wikipedia::nb_revisions("L'Été 42");
    auto chemins = recues(MODIFICATIONS);
    // Indices 2 and 3, because the requests for "Paris" and "Chat" above are still in the journal.
    EXPECT_EQ(chemins.at(2).chemin, "/w/rest.php/v1/page/AC%2FDC/history/counts/edits");
    EXPECT_EQ(chemins.at(3).chemin,
              "/w/rest.php/v1/page/L%27%C3%89t%C3%A9_42/history/counts/edits");

    // A count must be a whole number of at least 0. A negative, fractional or boolean value is
    // reported as an invalid value, while an answer with no count at all is a malformed one.
    for (Json compte : {Json(-1), Json(12.5), Json(true)}) {
        serveur().oublier_scripts();
        serveur().toujours(MODIFICATIONS, ReponseScriptee::json(200, {{"count", compte}}));
        try {
            wikipedia::nb_revisions("Paris");
            ADD_FAILURE() << compte.dump();
        } catch (const wikipedia::ValeurInvalide& e) {
            EXPECT_STREQ(e.what(), "nombre de modifications invalide");
        }
    }
    serveur().oublier_scripts();
    serveur().toujours(MODIFICATIONS, ReponseScriptee::json(200, {{"limit", false}}));
    EXPECT_THROW(wikipedia::nb_revisions("Paris"), wikipedia::ReponseMalformee);

    // Only the total number of hits is of use, so the search asks for a single result and no
    // properties.
    EXPECT_EQ(wikipedia::nb_liens_entrants("Paris"), 150000);
    EXPECT_EQ(recues(API).back().requete, (Paires{{"action", "query"},
                                                  {"format", "json"},
                                                  {"list", "search"},
                                                  {"srnamespace", "0"},
                                                  {"srlimit", "1"},
                                                  {"srinfo", "totalhits"},
                                                  {"srprop", ""},
                                                  {"srsearch", "linksto:\"Paris\""}}));
    // Quotes delimit the title in the search expression, so those inside it are turned into
    // spaces. That explains the double space and the trailing one; left alone, they would end the
    // title too early.
    wikipedia::nb_liens_entrants("Le \"Monde\"");
    EXPECT_EQ(recues(API).back().parametre("srsearch"), "linksto:\"Le  Monde \"");
    serveur().scripter(
        API, {ReponseScriptee::json(200, {{"query", {{"searchinfo", {{"totalhits", false}}}}}}),
              ReponseScriptee::json(200, {{"query", Json::object()}})});
    EXPECT_THROW(wikipedia::nb_liens_entrants("Paris"), wikipedia::ValeurInvalide);
    EXPECT_THROW(wikipedia::nb_liens_entrants("Paris"), wikipedia::ReponseMalformee);
}

TEST_F(Articles, TaillesEnUneRequeteEtLongueursDouteusesSansValeur) {
    EXPECT_TRUE(wikipedia::tailles({}).empty());
    EXPECT_TRUE(serveur().requetes().empty());

    // Each added page has a length that can't be used: negative, boolean, fractional, text or
    // absent. They share one request with good titles, to show that a bad value spoils its own
    // entry and not the others.
    Json m = modele_articles();
    for (auto [titre, longueur] : {std::pair{"Négatif", Json(-5)},
                                   {"Booléen", Json(true)},
                                   {"Réel", Json(12.5)},
                                   {"Texte", Json("800")}})
        m["wikis"]["fr"]["pages"].push_back(page_modele(titre, {{"length", longueur}}));
    m["wikis"]["fr"]["pages"].push_back(page_modele("Sans longueur"));
    serveur().definir_modele(m);
    std::vector<std::string> titres = {"paris", "Inexistant", "Négatif",       "Booléen",
                                       "Réel",  "Texte",      "Sans longueur", "Petit village"};
    // Three outcomes must be told apart: a known size, an existing page whose size isn't usable,
    // and a missing page such as "Inexistant", which has no entry. The keys are the names given by
    // the server, so "paris" is found under "Paris".
    EXPECT_EQ(wikipedia::tailles(titres),
              (wikipedia::TaillesParTitre{{"Paris", 412345},
                                          {"Petit village", 800},
                                          {"Négatif", std::nullopt},
                                          {"Booléen", std::nullopt},
                                          {"Réel", std::nullopt},
                                          {"Texte", std::nullopt},
                                          {"Sans longueur", std::nullopt}}));
    auto envoyees = recues(API);
    ASSERT_EQ(envoyees.size(), 1u);
    EXPECT_EQ(envoyees[0].requete,
              (Paires{{"action", "query"},
                      {"format", "json"},
                      {"prop", "info"},
                      {"titles",
                       "paris|Inexistant|Négatif|Booléen|Réel|Texte|Sans longueur|"
                       "Petit village"}}));

    serveur().scripter(API, {ReponseScriptee::json(200, {{"batchcomplete", ""}})});
    EXPECT_TRUE(wikipedia::tailles({"Paris"}).empty());
}

TEST_F(Articles, LesEchecsDesStatistiquesPassentTelsQuels) {
    // The 404 of an unknown page reaches the caller as an exception. It isn't turned into a count
    // of 0, and completer_stats needs that status to tell a lasting failure from a passing one.
    try {
        wikipedia::nb_revisions("Inexistant");
        ADD_FAILURE();
    } catch (const wikipedia::ErreurHttp& e) {
        EXPECT_EQ(e.statut(), 404);
    }
    serveur().toujours(API, ReponseScriptee::json(500, {{"error", "panne"}}));
    EXPECT_THROW(wikipedia::tailles({"Paris"}), wikipedia::ErreurHttp);
    EXPECT_THROW(wikipedia::nb_liens_entrants("Paris"), wikipedia::ErreurHttp);

    // The second card has no title. The whole call is refused before anything is sent, even though
    // the first card is usable.
    std::vector<Carte> cartes(2);
    cartes[0].titre = "Paris";
    cartes[0].nb_langues = 3;
    serveur().vider_journal();
    EXPECT_THROW(wikipedia::ajouter_langues(cartes), Refus);
    EXPECT_TRUE(serveur().requetes().empty());
    // With the untitled card gone the request does leave, and fails. The 3 already on the card
    // must survive: a failure doesn't erase a known count.
    cartes.pop_back();
    EXPECT_THROW(wikipedia::ajouter_langues(cartes), wikipedia::ErreurHttp);
    EXPECT_EQ(cartes[0].nb_langues, 3);
}

// --- Complétion série des statistiques
// ------------------------------------------------------------

TEST_F(Articles, CompleterStatsUneRequeteParStatistiqueManquante) {
    // Two statistics are missing for "Paris", one for "Chat" and two for "Petit village", which
    // makes 5. A count of 0 is a known value, so the edits of "Chat" aren't asked for. The number
    // of languages doesn't enter this total.
    std::vector<Carte> cartes(3);
    cartes[0].titre = "Paris";
    cartes[1].titre = "Chat";
    cartes[1].nb_revisions = 0;
    cartes[2].titre = "Petit village";
    EXPECT_EQ(wikipedia::stats_manquantes_des({}), 0);
    EXPECT_EQ(wikipedia::stats_manquantes_des(cartes), 5);
    serveur().toujours(MODIFICATIONS, ReponseScriptee::json(200, {{"count", 3}}));

    std::vector<int> rappels;
    int faites = wikipedia::en_arriere_plan(
        wikipedia::OptionsArrierePlan(horloge::Secondes::zero()), [&](wikipedia::ModeArrierePlan&) {
            return wikipedia::completer_stats(cartes,
                                              [&](int restantes) { rappels.push_back(restantes); });
        });
    EXPECT_EQ(faites, 5);
    // The callback runs after each request with the number still to do, so it starts at 4 and ends
    // at 0.
    EXPECT_EQ(rappels, (std::vector<int>{4, 3, 2, 1, 0}));
    EXPECT_EQ(cartes[0].nb_revisions, 3);
    EXPECT_EQ(cartes[0].nb_liens_entrants, 150000);
    EXPECT_EQ(cartes[1].nb_revisions, 0);
    EXPECT_EQ(cartes[2].nb_liens_entrants, 0);
    // The order is card by card, the edits and then the incoming links. The two kinds of request
    // are told apart here by the search text, or by the path when there is none.
    std::vector<std::string> ordre;
    for (const auto& r : serveur().requetes())
        ordre.push_back(r.parametre("srsearch").value_or(r.chemin));
    EXPECT_EQ(ordre,
              (std::vector<std::string>{"/w/rest.php/v1/page/Paris/history/counts/edits",
                                        "linksto:\"Paris\"", "linksto:\"Chat\"",
                                        "/w/rest.php/v1/page/Petit_village/history/counts/edits",
                                        "linksto:\"Petit village\""}));

    // The cards are now complete, so a second pass has nothing to ask for, and the callback isn't
    // called even once.
    serveur().vider_journal();
    EXPECT_EQ(wikipedia::completer_stats(cartes, [&](int) { ADD_FAILURE(); }), 0);
    EXPECT_TRUE(serveur().requetes().empty());
}

TEST_F(Articles, CompleterStatsPasseUnePageSansStatistiqueEtSArreteAuPremierEchecPassager) {
    auto deux_cartes = [] {
        std::vector<Carte> cartes(2);
        cartes[0].titre = "Paris";
        cartes[1].titre = "Chat";
        return cartes;
    };
    struct Cas {
        ReponseScriptee premiere;
        int faites;
        bool liens_demandes;
    };
    // Each case answers the first request, the edits of "Paris". A 404 or a 403 belongs to that
    // page: the statistic stays empty, counts as done and the next ones follow, hence 4. The other
    // answers would probably repeat, so the work stops at once with 0 done.
    const Cas cas[] = {
        {ReponseScriptee::json(404, {}), 4, true},
        {ReponseScriptee::json(403, {}), 4, true},
        {ReponseScriptee::json(429, {}), 0, false},
        {ReponseScriptee::json(500, {}), 0, false},
        {ReponseScriptee::texte(200, "pas du JSON"), 0, false},
        {ReponseScriptee::json(200, {{"count", "12"}}), 0, false},
    };
    for (const auto& c : cas) {
        serveur().oublier_scripts();
        serveur().scripter(MODIFICATIONS, {c.premiere});
        serveur().vider_journal();
        auto cartes = deux_cartes();
        int rappels = 0;
        int faites = wikipedia::en_arriere_plan(
            wikipedia::OptionsArrierePlan(horloge::Secondes::zero()),
            [&](wikipedia::ModeArrierePlan&) {
                return wikipedia::completer_stats(cartes, [&](int) { ++rappels; });
            });
        EXPECT_EQ(faites, c.faites) << c.premiere.statut;
        EXPECT_EQ(rappels, c.faites);
        // The edits of "Paris" stay empty in each case, even when the request counts as done: the
        // total says how many were dealt with, not how many were filled.
        EXPECT_FALSE(cartes[0].nb_revisions);
        EXPECT_EQ(cartes[0].nb_liens_entrants.has_value(), c.liens_demandes);
    }

    // Un ralentissement à la deuxième requête : une faite, le reste manque, rien ne sort.
    serveur().oublier_scripts();
    // The edits come from the model and succeed, then the search for links is slowed down. What
    // was already obtained stays on the card, and the exception doesn't reach the caller.
    serveur().scripter(API, {ReponseScriptee::json(429, {})});
    auto cartes = deux_cartes();
    int faites = wikipedia::en_arriere_plan(
        wikipedia::OptionsArrierePlan(horloge::Secondes::zero()),
        [&](wikipedia::ModeArrierePlan&) { return wikipedia::completer_stats(cartes); });
    EXPECT_EQ(faites, 1);
    EXPECT_EQ(cartes[0].nb_revisions, 18000);
    EXPECT_FALSE(cartes[0].nb_liens_entrants || cartes[1].nb_revisions);

    // A card without a title has nothing that could be asked for, so it is passed over, whereas
    // ajouter_langues refuses it.
    std::vector<Carte> sans_titre(1);
    EXPECT_EQ(wikipedia::completer_stats(sans_titre), 0);
    // Failures of requests are absorbed, but an exception thrown by the callback goes through to
    // the caller.
    EXPECT_THROW(wikipedia::completer_stats(cartes, [](int) { throw std::logic_error("rappel"); }),
                 std::logic_error);
}

TEST_F(Articles, CompleterStatsNeCommencePasUneRequeteQuiFiniraitApresLEcheance) {
    // With the manual clock, time doesn't move between the computation of the deadline and its
    // check. Otherwise a gap of a hundredth of a second couldn't be tested reliably.
    horloge_manuelle();
    // L'instant à `secondes` d'ici.
    auto dans = [](double secondes) {
        return tests::instant_monotone() + horloge::en_nanosecondes(horloge::Secondes(secondes));
    };
    std::vector<Carte> cartes(1);
    cartes[0].titre = "Paris";
    // One known statistic leaves a single request to make, so the result is either 0 or 1.
    cartes[0].nb_liens_entrants = 5;
    // The limits below depend on this estimate. A request is refused with 0.35 seconds left, seven
    // tenths of the latency, and accepted with 0.36. A deadline already past is refused as well.
    ASSERT_DOUBLE_EQ(wikipedia::latence(), 0.5);
    EXPECT_EQ(wikipedia::completer_stats(cartes, {}, dans(-1)), 0);
    EXPECT_EQ(wikipedia::completer_stats(cartes, {}, dans(0.35)), 0);
    EXPECT_TRUE(serveur().requetes().empty());
    EXPECT_EQ(wikipedia::completer_stats(cartes, {}, dans(0.36)), 1);
}

// This is the line that completer_stats follows between passing over a page and stopping. A
// refusal tied to the page itself is final, while a server fault, a network failure or a slowdown
// may go away, so the statistic stays to be asked again later.
TEST(ErreurDefinitive, SeulesLes400403Et404DUneReponseHttp) {
    EXPECT_TRUE(wikipedia::stats_en_erreur_definitive(wikipedia::ErreurHttp(403, "")));
    EXPECT_TRUE(wikipedia::stats_en_erreur_definitive(wikipedia::ErreurHttp(404, "")));
    EXPECT_TRUE(wikipedia::stats_en_erreur_definitive(wikipedia::ErreurHttp(400, "")));
    EXPECT_FALSE(wikipedia::stats_en_erreur_definitive(wikipedia::ErreurHttp(500, "")));
    EXPECT_FALSE(
        wikipedia::stats_en_erreur_definitive(wikipedia::EchecReseau("délai dépassé", "")));
    EXPECT_FALSE(
        wikipedia::stats_en_erreur_definitive(wikipedia::LimiteDebit(std::chrono::seconds(3))));
}
