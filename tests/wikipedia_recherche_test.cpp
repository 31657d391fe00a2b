// La recherche de la page de recherche et la complétion de ses résultats contre le faux
// Wikipédia : ce qui part (paramètres dans l'ordre, la recherche par début de titre sur la
// première page seulement, les relectures de vues bornées), l'ordre et la pertinence des
// résultats, leurs marques, et ce que devient un échec.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>

#include "outils/essai_articles.hpp"
#include "outils/essai_wikipedia.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/wikipedia/recherche.hpp"

using namespace tessilombe;
using tests::API;
using tests::Paires;
using tests::ReponseScriptee;
using tests::RequeteRecue;
using tests::VUES_ARTICLE;
using Json = nlohmann::ordered_json;

namespace {

// Shared by the model and by the completion tests, whose cards need an address that adresse_gif
// recognises.
const std::string GIF_TOUR_EIFFEL = "https://upload.wikimedia.org/a/Tour.gif";

// Pour « par », dans l'ordre de pertinence du faux serveur : Paris, Tour Eiffel (illustrée par un
// GIF), Parc des Princes (sans vues), Parapluie. Les identifiants vont à rebours de la pertinence.
Json modele_recherche() {
    Json pages = Json::array({
        {{"title", "Paris"},
         {"pageid", 681159},
         {"extract", "Paris est la capitale de la France."},
         {"thumbnail", "https://upload.wikimedia.org/a/Paris.jpg"},
         {"vues_par_jour", 12000}},
        {{"title", "Tour Eiffel"},
         {"pageid", 300},
         {"extract", "Tour de fer à Paris."},
         {"thumbnail", GIF_TOUR_EIFFEL},
         {"vues_par_jour", 3000}},
        {{"title", "Parc des Princes"}, {"pageid", 120}, {"extract", "Stade."}},
        {{"title", "Parapluie"}, {"pageid", 50}, {"vues_par_jour", 20}},
    });
    return {{"wikis", {{"fr", {{"pages", pages}}}}}};
}

// `nombre` pages « Sans vues 1 », « Sans vues 2 »... sans aucune vue dans l'API Action.
Json modele_sans_vues(int nombre) {
    Json pages = Json::array();
    // The identifiers start at 11 and rise with the number in the title, so "Sans vues 1" comes
    // first in the results.
    for (int i = 1; i <= nombre; ++i)
        pages.push_back({{"title", "Sans vues " + std::to_string(i)}, {"pageid", 10 + i}});
    return {{"wikis", {{"fr", {{"pages", pages}}}}}};
}

// The two searches use the same API route and differ only by their generator. These two predicates
// separate them, both in the log and inside the scripted handlers.
bool texte_integral(const RequeteRecue& r) {
    return r.parametre("generator") == "search";
}
bool par_prefixe(const RequeteRecue& r) {
    return r.parametre("generator") == "prefixsearch";
}

std::vector<std::string> titres_des_resultats(
    const std::vector<wikipedia::ResultatRecherche>& resultats) {
    std::vector<std::string> titres;
    for (const auto& r : resultats) titres.push_back(r.carte.titre);
    return titres;
}

std::vector<std::int64_t> pertinences_de(
    const std::vector<wikipedia::ResultatRecherche>& resultats) {
    std::vector<std::int64_t> pertinences;
    for (const auto& r : resultats) pertinences.push_back(r.pertinence);
    return pertinences;
}

// Appends at the end and keeps the order, because the requests are compared as ordered lists of
// pairs: a parameter in another place fails the test.
Paires avec(Paires params, const Paires& fin) {
    params.insert(params.end(), fin.begin(), fin.end());
    return params;
}

class Recherche : public tests::AvecFauxWikipedia {
  protected:
    void SetUp() override {
        AvecFauxWikipedia::SetUp();
        serveur().definir_modele(modele_recherche());
        config::appliquer("PAQUET_ECART", 0.05);
    }
    // The marker set by marquer_les_gifs points to this fixture, so it is removed before the
    // fixture goes away.
    void TearDown() override {
        wikipedia::remplacer_marqueur_gifs({});
        AvecFauxWikipedia::TearDown();
    }

    // The predicate is a plain function pointer, so a lambda with captures does not fit here. The
    // elements can be moved out because the list returned by recues is a temporary copy.
    std::vector<RequeteRecue> recues_si(bool (*choix)(const RequeteRecue&)) {
        std::vector<RequeteRecue> choisies;
        for (auto& r : tests::recues(serveur(), API))
            if (choix(r)) choisies.push_back(std::move(r));
        return choisies;
    }
    // Counts the view requests made per article, which are the only sign that a result's views
    // were read again.
    std::size_t relectures() { return tests::recues(serveur(), VUES_ARTICLE).size(); }

    // Le marqueur des GIF rend `verdict` pour chaque carte illustrée par un GIF et note les titres
    // qu'il a vus ; rien pour `verdict` vide (la réponse n'a rien tranché).
    void marquer_les_gifs(std::optional<int> verdict) {
        // The list is cleared on each call, so it holds the titles of the latest call only; it
        // stays empty if the marker was not called. A verdict already present on a card is kept.
        wikipedia::remplacer_marqueur_gifs([this, verdict](std::vector<Carte>& cartes) {
            vus_par_le_marqueur.clear();
            for (Carte& carte : cartes) {
                vus_par_le_marqueur.push_back(carte.titre);
                if (wikipedia::adresse_gif(carte) && !carte.gif_anime) carte.gif_anime = verdict;
            }
        });
    }
    std::vector<std::string> vus_par_le_marqueur;
};

// Built from the program's own parameters, so these tests check what a search adds after them and
// not the details themselves.
Paires details() {
    Paires params;
    for (auto& [nom, valeur] : wikipedia::params_details()) params.emplace_back(nom, valeur);
    return params;
}

}  // namespace

// --- Requêtes envoyées --------------------------------------------------------------------------

TEST_F(Recherche, LaPremierePageEnvoieLeTexteIntegralEtLeDebutDeTitreDansLOrdre) {
    wikipedia::rechercher("par", 5, 0, wikipedia::RelectureVues::Sans);
    auto integral = recues_si(texte_integral);
    auto prefixe = recues_si(par_prefixe);
    ASSERT_EQ(integral.size(), 1u);
    ASSERT_EQ(prefixe.size(), 1u);
    EXPECT_EQ(integral[0].requete, avec(details(), {{"generator", "search"},
                                                    {"gsrsearch", "par"},
                                                    {"gsrnamespace", "0"},
                                                    {"gsrlimit", "5"},
                                                    {"gsroffset", "0"}}));
    // The title search has its own limit of 6, whatever the 5 asked of the full-text search.
    EXPECT_EQ(prefixe[0].requete, avec(details(), {{"generator", "prefixsearch"},
                                                   {"gpssearch", "par"},
                                                   {"gpsnamespace", "0"},
                                                   {"gpslimit", "6"}}));
}

TEST_F(Recherche, LimiteEtDecalageSontRamenesEtSeulLeDecalageNulChercheParDebutDeTitre) {
    struct Cas {
        std::int64_t limite, decalage;
        const char *gsrlimit, *gsroffset;
        bool prefixe;
    };
    // The limit is brought into 1 to 20: 0 and -3 become 1, 25 becomes 20. An offset of -4 is sent
    // as 0 yet starts no title search, because that choice is made on the value received and not
    // on the corrected one.
    for (const Cas& cas : {Cas{0, 0, "1", "0", true}, Cas{-3, 0, "1", "0", true},
                           Cas{25, 3, "20", "3", false}, Cas{7, -4, "7", "0", false}}) {
        serveur().vider_journal();
        wikipedia::rechercher(" Par  ", cas.limite, cas.decalage, wikipedia::RelectureVues::Sans);
        auto integral = recues_si(texte_integral);
        ASSERT_EQ(integral.size(), 1u) << cas.limite;
        // The query goes out as typed, spaces and capital included.
        EXPECT_EQ(integral[0].parametre("gsrsearch"), " Par  ");
        EXPECT_EQ(integral[0].parametre("gsrlimit"), cas.gsrlimit);
        EXPECT_EQ(integral[0].parametre("gsroffset"), cas.gsroffset);
        EXPECT_EQ(recues_si(par_prefixe).size(), cas.prefixe ? 1u : 0u) << cas.decalage;
    }

    // The title search brings its own limit into 1 to 10, so 0 becomes 1 and 15 becomes 10. The
    // log is read from its end, where these two requests are.
    wikipedia::pages_prefixe("par", 0);
    wikipedia::pages_prefixe("par", 15);
    auto prefixes = recues_si(par_prefixe);
    EXPECT_EQ(prefixes.at(prefixes.size() - 2).parametre("gpslimit"), "1");
    EXPECT_EQ(prefixes.back().parametre("gpslimit"), "10");
}

TEST_F(Recherche, AUneSeuleRequeteALaFoisLeDebutDeTitrePartAvantLeTexteIntegral) {
    // One request at a time makes the title search run when it is submitted, before the calling
    // thread sends the full-text search itself.
    config::appliquer("PAQUET_SIMULTANEES", 1);
    wikipedia::rechercher("par", 20, 0, wikipedia::RelectureVues::Sans);
    auto envoyees = tests::recues(serveur(), API);
    ASSERT_EQ(envoyees.size(), 2u);
    EXPECT_TRUE(par_prefixe(envoyees[0]));
    EXPECT_TRUE(texte_integral(envoyees[1]));
}

// --- Ordre, doublons et pertinence --------------------------------------------------------------

TEST_F(Recherche, LesResultatsSuiventLIndexEtLeDebutDeTitreNAjouteQueCeQuiManque) {
    // The full text gives Paris and Tour Eiffel, ranked 0 and 1. The title search also finds
    // Paris, which is dropped as a duplicate, and its two new pages share rank 2, the offset plus
    // the number of full-text results.
    auto premiers = wikipedia::rechercher("par", 2, 0, wikipedia::RelectureVues::Sans);
    EXPECT_EQ(titres_des_resultats(premiers),
              (std::vector<std::string>{"Paris", "Tour Eiffel", "Parc des Princes", "Parapluie"}));
    EXPECT_EQ(pertinences_de(premiers), (std::vector<std::int64_t>{0, 1, 2, 2}));

    // From the second page on, ranks start at the offset, so they continue those of the first
    // page: 2, then 3.
    auto suivants = wikipedia::rechercher("par", 2, 2, wikipedia::RelectureVues::Sans);
    EXPECT_EQ(titres_des_resultats(suivants),
              (std::vector<std::string>{"Parc des Princes", "Parapluie"}));
    EXPECT_EQ(pertinences_de(suivants), (std::vector<std::int64_t>{2, 3}));

    // A negative offset counts as 0 in the ranks too, and the single result shows that no title
    // search was added.
    auto sans_decalage = wikipedia::rechercher("par", 1, -4, wikipedia::RelectureVues::Sans);
    EXPECT_EQ(pertinences_de(sans_decalage), (std::vector<std::int64_t>{0}));
}

TEST_F(Recherche, SansResultatDuTexteIntegralLesDebutsDeTitreOntTousLaPertinenceZero) {
    // The full-text reply has no "query" part at all, which must be read as zero results and not
    // as an error. Tour Eiffel is absent afterwards because its title does not begin with the
    // query.
    serveur().traiter(API, [](const RequeteRecue& r) {
        if (!texte_integral(r)) return std::optional<ReponseScriptee>();
        return std::optional(ReponseScriptee::json(200, {{"batchcomplete", ""}}));
    });
    auto resultats = wikipedia::rechercher("par", 20, 0, wikipedia::RelectureVues::Sans);
    EXPECT_EQ(titres_des_resultats(resultats),
              (std::vector<std::string>{"Paris", "Parc des Princes", "Parapluie"}));
    EXPECT_EQ(pertinences_de(resultats), (std::vector<std::int64_t>{0, 0, 0}));
}

TEST_F(Recherche, UnePageAbsenteOuInvalideNEstJamaisUnResultatEtSansIndexElleVientEnTete) {
    // Missing and invalid pages are dropped before ranking, so they leave no gap: the two
    // remaining pages get 3 and 4. A page without an index sorts ahead of index 1.
    Json pages = {{"-1", {{"ns", 0}, {"title", "Absente"}, {"missing", ""}}},
                  {"-2", {{"title", "<>"}, {"invalid", ""}, {"invalidreason", "caractères"}}},
                  {"5", {{"pageid", 5}, {"ns", 0}, {"title", "Indexée"}, {"index", 1}}},
                  {"7", {{"pageid", 7}, {"ns", 0}, {"title", "Sans index"}}}};
    serveur().scripter(API, {ReponseScriptee::json(200, {{"query", {{"pages", pages}}}})});
    // The offset of 3 keeps the title search from starting, so the single scripted reply goes to
    // the full-text request.
    auto resultats = wikipedia::rechercher("x", 20, 3, wikipedia::RelectureVues::Sans);
    EXPECT_EQ(titres_des_resultats(resultats), (std::vector<std::string>{"Sans index", "Indexée"}));
    EXPECT_EQ(pertinences_de(resultats), (std::vector<std::int64_t>{3, 4}));
}

// --- Marques et relectures ----------------------------------------------------------------------

TEST_F(Recherche, SansRelectureLaReponseMarqueCeQuiManqueSansRienDemanderDePlus) {
    // The marker is installed only to show that it is not called in this mode; its list must stay
    // empty.
    marquer_les_gifs(1);
    auto resultats = wikipedia::rechercher("par", 20, 0, wikipedia::RelectureVues::Sans);
    ASSERT_EQ(resultats.size(), 4u);
    EXPECT_EQ(relectures(), 0u);
    EXPECT_TRUE(vus_par_le_marqueur.empty());

    // std::tie builds a tuple of references, so these names refer to the elements of resultats and
    // copy nothing.
    const auto& [paris, tour, parc, parapluie] =
        std::tie(resultats[0], resultats[1], resultats[2], resultats[3]);
    // Two things leave a result marked: no views, or a GIF address without a verdict. Parapluie
    // has few views but has some, so it is complete.
    EXPECT_FALSE(paris.a_completer);
    EXPECT_TRUE(tour.a_completer);  // son GIF n'est pas vérifié
    EXPECT_TRUE(parc.a_completer);  // pas de vues
    EXPECT_EQ(parc.carte.rarete, "C");
    EXPECT_EQ(parc.carte.rarete_tiree, "C");
    EXPECT_EQ(parc.carte.vues_total, 0);
    EXPECT_FALSE(parapluie.a_completer);
    EXPECT_EQ(paris.carte.rarete, "L");
    EXPECT_EQ(paris.carte.tire_le, "");
    EXPECT_FALSE(paris.carte.id);

    Json j = tour;
    // The key is left out while the GIF is unverified. A verified result without a GIF carries the
    // key with null instead, as a later test shows.
    EXPECT_FALSE(j.contains("gif_anime"));
    EXPECT_EQ(j["pertinence"], 1);
    EXPECT_EQ(j["a_completer"], true);
    EXPECT_EQ(j["titre"], "Tour Eiffel");
}

TEST_F(Recherche, AvecRelectureLesPremieresVuesManquantesSontRelueEtLesGifVerifies) {
    serveur().definir_modele(modele_sans_vues(5));
    tests::vues_par_article(serveur(), {{"Sans vues 1", 40},
                                        {"Sans vues 2", 40},
                                        {"Sans vues 3", 40},
                                        {"Sans vues 4", 40},
                                        {"Sans vues 5", 40}});
    // The number of views read again depends on PAQUET_SIMULTANEES: 4 results when it is 4, and 2
    // when it is 1.
    struct Cas {
        int simultanees;
        std::size_t relues;
    };
    // The second round finds results 3 and 4 without views again, so what the first round read was
    // not kept for later searches.
    for (const Cas& cas : {Cas{4, 4}, Cas{1, 2}}) {
        config::appliquer("PAQUET_SIMULTANEES", cas.simultanees);
        serveur().vider_journal();
        auto resultats = wikipedia::rechercher("sans vues", 20);
        ASSERT_EQ(resultats.size(), 5u);  // le début de titre n'a rien ajouté deux fois
        EXPECT_EQ(relectures(), cas.relues);
        for (std::size_t i = 0; i < resultats.size(); ++i) {
            bool relue = i < cas.relues;
            EXPECT_EQ(resultats[i].a_completer, !relue) << i;
            // The server gives two days at 40 views, hence a total of 80 and a rank based on 40 a
            // day. Results beyond the limit keep 0 and "C".
            EXPECT_EQ(resultats[i].carte.vues_total, relue ? 80 : 0) << i;
            EXPECT_EQ(resultats[i].carte.rarete, relue ? "PC" : "C") << i;
        }
    }

    serveur().vider_journal();
    // The fifth result lies beyond the limit of two but needs no request: its remembered days add
    // up to 1000, or 500 a day, which gives "SR".
    wikipedia::memoriser_vues(Json::array(
        {{{"title", "Sans vues 5"}, {"pageviews", {{"2025-03-01", 600}, {"2025-03-02", 400}}}}}));
    serveur().oublier_scripts();  // plus de vues par article : 404, aucun jour
    auto resultats = wikipedia::rechercher("sans vues", 20);
    EXPECT_EQ(relectures(), 2u);
    // Reading again without getting any day does not count as completing, so the mark stays for a
    // later attempt.
    EXPECT_TRUE(resultats[0].a_completer);
    EXPECT_FALSE(resultats[4].a_completer);
    EXPECT_EQ(resultats[4].carte.vues_total, 1000);
    EXPECT_EQ(resultats[4].carte.rarete, "SR");
}

TEST_F(Recherche, LeVerdictDuGifLeveLaMarqueEtSonEchecLaLaisse) {
    marquer_les_gifs(1);
    auto resultats = wikipedia::rechercher("par", 20);
    // The marker receives the whole list of cards, not just those with a GIF, and has to pick them
    // out itself.
    EXPECT_EQ(vus_par_le_marqueur,
              (std::vector<std::string>{"Paris", "Tour Eiffel", "Parc des Princes", "Parapluie"}));
    EXPECT_EQ(resultats[1].carte.gif_anime, 1);
    EXPECT_FALSE(resultats[1].a_completer);
    EXPECT_FALSE(resultats[0].a_completer);  // pas un GIF : jamais marqué pour lui
    EXPECT_TRUE(resultats[2].a_completer);   // sa relecture n'a rendu aucun jour
    Json j = resultats[0];
    EXPECT_TRUE(j.contains("gif_anime"));
    EXPECT_TRUE(j["gif_anime"].is_null());

    // A marker that returns without deciding leaves the result marked, just as one that throws
    // does below. In neither case does the search fail.
    marquer_les_gifs(std::nullopt);
    EXPECT_TRUE(wikipedia::rechercher("par", 20)[1].a_completer);

    wikipedia::remplacer_marqueur_gifs(
        [](std::vector<Carte>&) { throw wikipedia::EchecRequete("Wikimedia injoignable"); });
    auto sans_verdict = wikipedia::rechercher("par", 20);
    EXPECT_FALSE(sans_verdict[1].carte.gif_anime);
    EXPECT_TRUE(sans_verdict[1].a_completer);
}

TEST_F(Recherche, RechercherParPrefixeRelitTroisVuesAuPlus) {
    serveur().definir_modele(modele_sans_vues(5));
    // The fourth page has views on the server and still shows 0, so it is the limit of three that
    // stops it and not a lack of data.
    tests::vues_par_article(
        serveur(),
        {{"Sans vues 1", 40}, {"Sans vues 2", 40}, {"Sans vues 3", 40}, {"Sans vues 4", 40}});
    auto cartes = wikipedia::rechercher_prefixe("Sans");
    ASSERT_EQ(cartes.size(), 5u);
    EXPECT_EQ(relectures(), 3u);
    EXPECT_EQ(cartes[2].vues_total, 80);
    EXPECT_EQ(cartes[3].vues_total, 0);
    EXPECT_EQ(cartes[0].rarete_tiree, cartes[0].rarete);
}

// --- Échecs -------------------------------------------------------------------------------------

TEST_F(Recherche, LEchecDuTexteIntegralSortApresLaFermetureDuModeParallele) {
    // Only the full-text request fails; the handler lets the title search reach the model, so the
    // error has to win over results that are available.
    serveur().traiter(API, [](const RequeteRecue& r) {
        if (!texte_integral(r)) return std::optional<ReponseScriptee>();
        return std::optional(ReponseScriptee::json(500, {{"error", "panne"}}));
    });
    try {
        wikipedia::rechercher("par", 20);
        ADD_FAILURE();
    } catch (const wikipedia::ErreurHttp& e) {
        EXPECT_EQ(e.statut(), 500);
    }
    // The exception leaves only after the thread's parallel state has been put back, and no view
    // is read again for results that will not be returned.
    EXPECT_FALSE(wikipedia::local().parallele);
    EXPECT_EQ(relectures(), 0u);
}

TEST_F(Recherche, LEchecDuDebutDeTitreEstMuet) {
    // Two kinds of failure, an HTTP error and a valid status with a body that is not JSON, must
    // both come down to an empty title search.
    for (auto echec : {ReponseScriptee::json(500, {{"error", "panne"}}),
                       ReponseScriptee::texte(200, "<html>pas du JSON</html>")}) {
        // The previous round's handler is removed first, so that each failure is tested alone.
        serveur().oublier_scripts();
        serveur().traiter(API, [echec](const RequeteRecue& r) {
            if (!par_prefixe(r)) return std::optional<ReponseScriptee>();
            return std::optional(echec);
        });
        auto resultats = wikipedia::rechercher("par", 2, 0, wikipedia::RelectureVues::Sans);
        // With a limit of 2, a working title search would have added Parc des Princes and
        // Parapluie. Their absence is the only trace of the failure.
        EXPECT_EQ(titres_des_resultats(resultats),
                  (std::vector<std::string>{"Paris", "Tour Eiffel"}));
    }
}

// --- Complétion des résultats -------------------------------------------------------------------

namespace {

// Builds a result as a search leaves it when something is missing: lowest rank in both fields and
// the mark set. Passing views or an address chooses which part remains to be completed.
wikipedia::ResultatRecherche marque(std::string titre, std::int64_t vues_total = 0,
                                    std::optional<std::string> miniature = std::nullopt) {
    wikipedia::ResultatRecherche r;
    r.carte.titre = std::move(titre);
    r.carte.vues_total = vues_total;
    r.carte.rarete = r.carte.rarete_tiree = "C";
    r.carte.miniature = std::move(miniature);
    r.a_completer = true;
    return r;
}

// The pointers lead into the caller's vector, so it must not grow while they are in use.
// Completion writes through them and returns those it changed.
std::vector<wikipedia::ResultatRecherche*> adresses(
    std::vector<wikipedia::ResultatRecherche>& resultats) {
    std::vector<wikipedia::ResultatRecherche*> liste;
    for (auto& r : resultats) liste.push_back(&r);
    return liste;
}

}  // namespace

TEST_F(Recherche, LaCompletionRelitDouzeVuesAuPlusEtRefaitLeRang) {
    std::vector<wikipedia::ResultatRecherche> resultats;
    std::map<std::string, int> vues;
    for (int i = 1; i <= 15; ++i) {
        resultats.push_back(marque("R" + std::to_string(i)));
        vues["R" + std::to_string(i)] = 700;
    }
    // R2 is asked for and gives no day, while R3 below gives an error: two ways for a request to
    // leave its card unchanged.
    vues.erase("R2");  // aucun jour
    serveur().traiter(VUES_ARTICLE, [](const RequeteRecue& r) {
        // The slashes make the match exact, so R13 is not caught. Other titles go on to the views
        // defined just after.
        if (r.chemin.find("/R3/") == std::string::npos) return std::optional<ReponseScriptee>();
        return std::optional(ReponseScriptee::json(500, {{"error", "panne"}}));
    });
    tests::vues_par_article(serveur(), vues);

    auto changes = wikipedia::completer_resultats(adresses(resultats));
    EXPECT_EQ(relectures(), 12u);
    // Twelve requests minus R2 and R3 leave ten changed results. The second is therefore R4, at
    // index 3, and the last is R12, at index 11.
    ASSERT_EQ(changes.size(), 10u);
    EXPECT_EQ(changes[0], &resultats[0]);
    EXPECT_EQ(changes[1], &resultats[3]);
    EXPECT_EQ(changes.back(), &resultats[11]);
    // Two days at 700 make 1400. The rank, the drawn rank and the rank's name are all rebuilt from
    // the new average.
    EXPECT_EQ(resultats[0].carte.vues_total, 1400);
    EXPECT_DOUBLE_EQ(resultats[0].carte.vues_moyenne, 700);
    EXPECT_EQ(resultats[0].carte.rarete, "SR");
    EXPECT_EQ(resultats[0].carte.rarete_tiree, "SR");
    EXPECT_EQ(resultats[0].carte.rarete_nom, "Super rare");
    // R2 and R3 were asked for without success, R13 and R15 lie beyond the limit of twelve; these
    // four keep their initial values.
    for (std::size_t i : {1u, 2u, 12u, 14u}) {
        EXPECT_EQ(resultats[i].carte.vues_total, 0) << i;
        EXPECT_EQ(resultats[i].carte.rarete, "C") << i;
    }
    // The mark is removed even where nothing was obtained, unlike in a search. This is what makes
    // the second call below send no request.
    for (const auto& r : resultats) EXPECT_FALSE(r.a_completer);

    serveur().vider_journal();
    EXPECT_TRUE(wikipedia::completer_resultats(adresses(resultats)).empty());
    EXPECT_EQ(relectures(), 0u);
}

TEST_F(Recherche, LaCompletionRendLesVerdictsDeGifUneSeuleFoisParResultat) {
    tests::vues_par_article(serveur(), {{"Relu et GIF", 30}});
    // One result changes twice, by its views and by its verdict, one by its verdict alone, one
    // gets no verdict, and one was not marked at all.
    std::vector<wikipedia::ResultatRecherche> resultats = {
        marque("Relu et GIF", 0, GIF_TOUR_EIFFEL), marque("GIF seul", 500, GIF_TOUR_EIFFEL),
        marque("GIF sans verdict", 500, "https://upload.wikimedia.org/a/Autre.GIF?x=1"),
        marque("Déjà complet", 500)};
    resultats[3].a_completer = false;
    wikipedia::remplacer_marqueur_gifs([](std::vector<Carte>& cartes) {
        for (Carte& carte : cartes)
            if (carte.titre != "GIF sans verdict" && wikipedia::adresse_gif(carte))
                carte.gif_anime = 0;
    });

    auto changes = wikipedia::completer_resultats(adresses(resultats));
    EXPECT_EQ(relectures(), 1u);  // seul le résultat sans vues est relu
    // The first result appears once despite its two changes. A verdict of 0 is still a verdict, so
    // it counts as a change, whereas an unset one does not.
    EXPECT_EQ(changes, (std::vector<wikipedia::ResultatRecherche*>{&resultats[0], &resultats[1]}));
    EXPECT_EQ(resultats[0].carte.gif_anime, 0);
    EXPECT_EQ(resultats[1].carte.gif_anime, 0);
    EXPECT_FALSE(resultats[2].carte.gif_anime);
    EXPECT_EQ(resultats[1].carte.vues_total, 500);
    Json j = resultats[1];
    EXPECT_EQ(j["gif_anime"], 0);
    EXPECT_EQ(j["a_completer"], false);
}

TEST_F(Recherche, LaCompletionSansMarqueNeRelitRienMaisVerifieLesGif) {
    std::vector<wikipedia::ResultatRecherche> resultats = {marque("A", 0, GIF_TOUR_EIFFEL),
                                                           marque("B")};
    // Without the mark, zero views are not enough to trigger a request.
    for (auto& r : resultats) r.a_completer = false;
    marquer_les_gifs(1);
    // The marker does set a verdict on A, as checked below, but a result that was not marked is
    // not reported as changed.
    EXPECT_TRUE(wikipedia::completer_resultats(adresses(resultats)).empty());
    EXPECT_EQ(relectures(), 0u);
    EXPECT_EQ(vus_par_le_marqueur, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(resultats[0].carte.gif_anime, 1);

    wikipedia::remplacer_marqueur_gifs(
        [](std::vector<Carte>&) { throw wikipedia::EchecRequete("Wikimedia injoignable"); });
    // The marker's failure stays inside the call: no verdict is written and nothing is reported,
    // yet the mark is removed. With 10 views the result needs no request either.
    std::vector<wikipedia::ResultatRecherche> autres = {marque("C", 10, GIF_TOUR_EIFFEL)};
    EXPECT_TRUE(wikipedia::completer_resultats(adresses(autres)).empty());
    EXPECT_FALSE(autres[0].carte.gif_anime);
    EXPECT_FALSE(autres[0].a_completer);
}

TEST_F(Recherche, UnResultatSansTitreFaitEchouerLaCompletionAvantToutEnvoi) {
    // The invalid title comes second, so a check made while sending would already have asked for
    // A. The empty log and A's remaining mark show that the whole list is checked first.
    std::vector<wikipedia::ResultatRecherche> resultats = {marque("A"), marque("")};
    EXPECT_THROW(wikipedia::completer_resultats(adresses(resultats)), Refus);
    EXPECT_TRUE(serveur().requetes().empty());
    EXPECT_TRUE(resultats[0].a_completer);
}
