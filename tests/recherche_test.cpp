// La recherche et le rapatriement : les entrées refusées, la pertinence des exemples, puis les
// trois routes de la page de recherche sur l'échange en mémoire (portes comprises), contre le
// faux Wikipédia et une vraie base : le verrou jamais attendu, la seconde entre deux recherches,
// le compte des cachés de chaque recherche, la complétion qui ne redemande rien, le rapatriement
// et sa ligne de journal, et le refus pendant un import en lot.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "outils/carte_essai.hpp"
#include "outils/echange_memoire.hpp"
#include "outils/essai_articles.hpp"
#include "outils/essai_wikipedia.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/recherche.hpp"
#include "tessilombe/recherche/essais.hpp"
#include "tessilombe/sauvegardes.hpp"
#include "tessilombe/serveur.hpp"
#include "tessilombe/wikipedia/articles.hpp"
#include "tessilombe/wikipedia/images.hpp"

using namespace tessilombe;
using tests::ReponseScriptee;
using tests::RequeteRecue;
using Json = nlohmann::ordered_json;

namespace {

// Runs the action and hands back the exception's text, so a table of cases can compare messages.
// The fixed text returned when nothing is thrown matches no expected message, which makes a
// missing refusal show up as a plain difference.
std::string message_de(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(rien levé)";
}

// Fields left out stay nullopt, which lets a case score the title alone, without any help from the
// description or the introduction.
Carte resultat(std::string titre, std::optional<std::string> description = std::nullopt,
               std::optional<std::string> intro = std::nullopt) {
    Carte c;
    c.titre = std::move(titre);
    c.description = std::move(description);
    c.intro = std::move(intro);
    return c;
}

// Keeps the cards in the order given, which plays the part of the order in which the search engine
// returned them.
std::vector<recherche::Resultat> lot(const std::vector<Carte>& cartes) {
    std::vector<recherche::Resultat> r;
    for (const Carte& c : cartes) r.push_back({wikipedia::ResultatRecherche{.carte = c}, 0});
    return r;
}

}  // namespace

// Covers the order of the steps as much as their results: the type is checked, white space is
// squeezed, then emptiness, length and characters are judged.
TEST(EntreesDeLaRecherche, TexteNettoyeOuRefuse) {
    EXPECT_EQ(recherche::nettoyer_texte("  guerre   froide  "), "guerre froide");
    // Tabs, line breaks and the no-break space count as white space and become ordinary spaces, so
    // they never reach the check for invalid characters.
    EXPECT_EQ(recherche::nettoyer_texte("a\tb\nc\u00a0d"), "a b c d");
    EXPECT_EQ(recherche::nettoyer_texte(std::string(100, 'x')), std::string(100, 'x'));
    std::string espaces;
    // The raw text is 30 × 5 = 150 characters, over the limit of 100. Once squeezed and trimmed it
    // holds 30 × 2 letters and 29 spaces, so 89, and passes.
    for (int i = 0; i < 30; ++i) espaces += "ab   ";
    EXPECT_EQ(recherche::nettoyer_texte(espaces).size(), 89u) << "mesuré après le resserrage";
    // A skin tone modifier is accepted, whereas the zero-width joiner that binds the family emoji
    // in the table below is refused.
    EXPECT_NO_THROW(recherche::nettoyer_texte("👍🏽 pouce"));
    struct Cas {
        Json texte;
        std::string message;
    };
    // A text with two faults gets the message of the first check it fails: 101 letters followed by
    // a control character is reported as too long, not as invalid.
    const Cas cas[] = {
        {3, "la recherche doit être un texte"},
        {true, "la recherche doit être un texte"},
        {Json::array({"chat"}), "la recherche doit être un texte"},
        {nullptr, "la recherche doit être un texte"},
        {" \t\n ", "écris ce que tu cherches"},
        {std::string(101, 'x'), "la recherche fait 100 caractères au maximum"},
        {std::string(101, 'x') + "\a", "la recherche fait 100 caractères au maximum"},
        {"cloche\a", "la recherche contient un caractère invalide"},
        {"sans\u200bespace", "la recherche contient un caractère invalide"},
        {"famille 👨\u200d👩\u200d👧", "la recherche contient un caractère invalide"},
    };
    for (const auto& c : cas)
        EXPECT_EQ(message_de([&] { recherche::nettoyer_texte(c.texte); }), c.message)
            << c.texte.dump();
}

TEST(EntreesDeLaRecherche, ListesDeTitres) {
    // Duplicates are removed by exact comparison and the first occurrence keeps its place. Case
    // and trailing spaces matter, so "A", "a" and "A " remain three separate titles.
    EXPECT_EQ(recherche::nettoyer_titres(Json::array({"A", "B", "A", "a", "A "})),
              (std::vector<std::string>{"A", "B", "a", "A "}));
    EXPECT_EQ(recherche::nettoyer_titres(Json::array({std::string(255, 'x')})).size(), 1u);
    // The limit of 100 applies after duplicates are removed: 150 copies of one title count as a
    // single card.
    Json copies = Json::array();
    for (int i = 0; i < 150; ++i) copies.push_back("Chat");
    EXPECT_EQ(recherche::nettoyer_titres(copies).size(), 1u);
    Json trop = Json::array();
    for (int i = 0; i < 101; ++i) trop.push_back("T" + std::to_string(i));
    // This list breaks two rules, with 101 distinct entries and a number at index 49. The expected
    // message is the one about the title, so titles are checked before the count.
    Json trop_et_mauvais = trop;
    trop_et_mauvais[49] = 7;
    struct Cas {
        Json titres;
        std::string message;
    };
    const Cas cas[] = {
        {"Chat", "aucune carte sélectionnée"},
        {Json::object(), "aucune carte sélectionnée"},
        {Json::array(), "aucune carte sélectionnée"},
        {Json::array({"A", 3}), "titre invalide"},
        {Json::array({"A|B"}), "titre invalide"},
        {Json::array({""}), "titre invalide"},
        {Json::array({"A\tB"}), "titre invalide"},
        {Json::array({std::string(256, 'x')}), "titre invalide"},
        {trop, "100 cartes au maximum à la fois"},
        {trop_et_mauvais, "titre invalide"},
    };
    for (const auto& c : cas)
        EXPECT_EQ(message_de([&] { recherche::nettoyer_titres(c.titres); }), c.message)
            << c.titres.dump().substr(0, 60);
}

// The first list shows a disambiguation page kept on top by its exact title; the second goes from
// an exact title down to a mere fragment of a word.
TEST(Pertinence, LesDeuxExemples) {
    auto mercure = lot({resultat("Mercure (planète)", "Planète du Système solaire",
                                 "Mercure est la planète la plus proche du Soleil."),
                        resultat("Mercure", "page d'homonymie", "no-intro"),
                        resultat("Mercure (mythologie)", "dieu romain",
                                 "Mercure est le dieu romain du commerce.")});
    // The two titles with a parenthesis differ only by their rank: 114.0 at rank 0 and 112.4 at
    // rank 2, which is 0.8 lost for each place.
    EXPECT_DOUBLE_EQ(recherche::score_pertinence(mercure[0].resultat.carte, "Mercure", 0), 114.0);
    EXPECT_DOUBLE_EQ(recherche::score_pertinence(mercure[1].resultat.carte, "Mercure", 1), 119.2);
    EXPECT_DOUBLE_EQ(recherche::score_pertinence(mercure[2].resultat.carte, "Mercure", 2), 112.4);
    // The last argument is the position of the first result. Places are numbered from it after
    // sorting, so the three cards get 20, 21 and 22 in their new order.
    auto classes = recherche::classer_par_pertinence(mercure, "Mercure", 20);
    EXPECT_EQ(classes[0].resultat.carte.titre, "Mercure");
    EXPECT_EQ(classes[0].resultat.pertinence, 20);
    EXPECT_EQ(classes[1].resultat.carte.titre, "Mercure (planète)");
    EXPECT_EQ(classes[2].resultat.pertinence, 22);

    // Traced with the 0.8 lost per rank: the list page has 48 for its title holding both words, 24
    // for two whole words, minus 14 as a list, so 58, then minus 1.6 gives 56.4. "Froideur" merely
    // contains "froide": 5 minus 2.4 gives 2.6.
    const std::vector<std::pair<Carte, double>> guerre = {
        {resultat("Guerre froide", "période de tensions", "La guerre froide est une période."),
         152.0},
        {resultat("Fin de la guerre froide", "no-description",
                  "La fin de la guerre froide marque la fin des tensions."),
         79.2},
        {resultat("Liste des conflits de la guerre froide", "no-description", "no-intro"), 56.4},
        {resultat("Froideur", "no-description", "no-intro"), 2.6}};
    // The index doubles as the rank. A tolerance is used because these totals add decimal
    // fractions that binary floating point cannot hold exactly.
    for (std::size_t i = 0; i < guerre.size(); ++i)
        EXPECT_NEAR(recherche::score_pertinence(guerre[i].first, "guerre froide",
                                                static_cast<std::int64_t>(i)),
                    guerre[i].second, 1e-9)
            << guerre[i].first.titre;
}

TEST(Pertinence, NormesEtCasLimites) {
    // Normalising lowers the case, strips accents, splits the œ ligature and turns punctuation and
    // underscores into spaces, trimmed at the ends. Titles and queries can then be compared word
    // by word.
    EXPECT_EQ(recherche::norm("Étoile-Polaire !"), "etoile polaire");
    EXPECT_EQ(recherche::norm("Liste d'œuvres"), "liste d oeuvres");
    EXPECT_EQ(recherche::norm("a_b"), "a b");
    // An exact title is worth 120, plus 12 for each query word found whole, hence 24 here.
    EXPECT_DOUBLE_EQ(recherche::score_pertinence(resultat("Étoile polaire"), "etoile polaire"),
                     120 + 24);
    // The title without its parenthesis equals the query, worth 100 instead of 120. The penalty
    // for a disambiguation page is 12 here, against 30 in the next case, where the query is not
    // the title.
    EXPECT_DOUBLE_EQ(recherche::score_pertinence(resultat("X (homonymie)"), "X"), 100 + 12 - 12);
    // « y » se trouve dans « homonymie » : tous les mots sont dans le titre, pas en mots entiers.
    EXPECT_DOUBLE_EQ(recherche::score_pertinence(resultat("X (homonymie)"), "X Y"),
                     34 + 12 + 5 - 30);
    // The list penalty of 14 applies to "Liste des" but not to "Liste d'", so the two titles score
    // differently against a query that matches neither.
    EXPECT_DOUBLE_EQ(recherche::score_pertinence(resultat("Liste des présidents"), "zzz"), -14);
    EXPECT_DOUBLE_EQ(recherche::score_pertinence(resultat("Liste d'œuvres"), "zzz"), 0);
    // A repeated query word is counted twice: 48 for the title containing the words, then 12 for
    // each of the two occurrences.
    EXPECT_DOUBLE_EQ(recherche::score_pertinence(resultat("Chat"), "chat chat"), 48 + 2 * 12);
    // Nothing is left of "!!" once normalised, so the score is simply the rank with its sign
    // changed, without the factor 0.8.
    EXPECT_DOUBLE_EQ(recherche::score_pertinence(resultat("B"), "!!", 3), -3);

    // With a query that has no words, the incoming order is kept, so B stays ahead of A. The
    // starting position is cut to a whole number, 2.7 becoming 2, and a negative one is brought up
    // to 0.
    auto classes = recherche::classer_par_pertinence(lot({resultat("B"), resultat("A")}), "?", 2.7);
    EXPECT_EQ(classes[0].resultat.carte.titre, "B");
    EXPECT_EQ(classes[0].resultat.pertinence, 2);
    EXPECT_EQ(
        recherche::classer_par_pertinence(lot({resultat("A")}), "a", -4)[0].resultat.pertinence, 0);
    EXPECT_TRUE(recherche::classer_par_pertinence({}, "a").empty());
}

namespace {

const std::string GIF = "https://upload.wikimedia.org/wikipedia/commons/1/1a/Chat_noir.gif";

// The pages are chosen so that "chat noir" has one match in a title and another, Félix, in the
// extract alone, while "félin" leads only to Chat. The file entry describes the thumbnail of Chat
// noir as a GIF of 8 frames.
Json modele() {
    Json pages = Json::array({
        {{"title", "Chat"},
         {"pageid", 10},
         {"description", "félin domestique"},
         {"extract", "Le chat est un félin."},
         {"vues_par_jour", 400},
         {"edits", 900},
         {"backlinks", 30}},
        {{"title", "Chat noir"},
         {"pageid", 20},
         {"description", "superstition"},
         {"extract", "Le chat noir porte malheur."},
         {"thumbnail", GIF},
         {"vues_par_jour", 50}},
        {{"title", "Félix"},
         {"pageid", 30},
         {"description", "personnage"},
         {"extract", "Félix est un chat noir célèbre."},
         {"vues_par_jour", 20}},
    });
    return {{"wikis",
             {{"fr",
               {{"pages", pages},
                {"fichiers",
                 {{"Fichier:Chat noir.gif",
                   {{"mime", "image/gif"}, {"metadata", {{"frameCount", 8}}}}}}}}}}}};
}

// Gives each test a fake Wikipedia, a database and a clock moved by hand. Hooks and search state
// live outside the fixture, so they are put back at the end of a test, or the next one would
// inherit them.
class PageDeRecherche : public tests::AvecFauxWikipedia {
  protected:
    void SetUp() override {
        // The parent's set-up comes first because the fake server and the clock used below are
        // provided by it; the model is loaded last, on that running server.
        AvecFauxWikipedia::SetUp();
        horloge_ = horloge_manuelle();
        base::connexion();
        recherche::essais::remettre_a_zero();
        wikipedia::remplacer_marqueur_gifs(wikipedia::marquer_gifs_des_cartes);
        serveur().definir_modele(modele());
    }
    void TearDown() override {
        // Passing an empty function or a null pointer takes the test's replacements away. This is
        // done before the parent's clean-up, in the reverse of the set-up order.
        wikipedia::remplacer_marqueur_gifs({});
        wikipedia::remplacer_bloque_par_lot({});
        serveur::brancher_importation(nullptr);
        recherche::essais::remettre_a_zero();
        AvecFauxWikipedia::TearDown();
    }
    tests::ReponseMemoire poster(const std::string& chemin, const Json& corps) {
        return tests::aiguiller(tests::poster_json(chemin, corps), table_);
    }
    tests::ReponseMemoire chercher(const Json& corps) { return poster("/api/recherche", corps); }
    // Moves the manual clock without sleeping, so the one-second rule is tested exactly and at no
    // cost in time.
    void avancer(double secondes) { horloge_->avancer(horloge::Secondes(secondes)); }
    // Selects log lines by their opening words, so entries written by other parts of the program
    // do not disturb the comparisons.
    std::vector<std::string> lignes(std::string_view debut) {
        std::vector<std::string> choisies;
        for (const std::string& l : journal())
            if (l.starts_with(debut)) choisies.push_back(l);
        return choisies;
    }

    // Initialised when the fixture is constructed, so before SetUp runs.
    serveur::TableRoutes table_{recherche::routes()};
    std::shared_ptr<horloge::HorlogeManuelle> horloge_;
};

}  // namespace

TEST_F(PageDeRecherche, UneRechercheRendSesCartesEtSonCompteDeCaches) {
    allumer_journal();
    auto reponse = chercher({{"q", "  chat   noir "}});
    ASSERT_EQ(reponse.statut, 200) << reponse.corps;
    Json j = reponse.json();
    // An ordered JSON type keeps the keys as they were written, which makes this a check of their
    // order as well as of their presence.
    std::vector<std::string> cles;
    for (const auto& [cle, valeur] : j.items()) cles.push_back(cle);
    EXPECT_EQ(cles,
              (std::vector<std::string>{"ok", "nombre", "html", "limite", "masques", "suite"}));
    EXPECT_EQ(j["nombre"], 1);
    EXPECT_EQ(j["masques"], 1) << "Félix n'a pas les mots dans son titre ni son sous-titre";
    EXPECT_EQ(j["limite"], 20);
    EXPECT_EQ(j["suite"], false);
    EXPECT_NE(j["html"].get<std::string>().find("Chat noir"), std::string::npos);
    EXPECT_NE(j["html"].get<std::string>().find("data-a-completer=\"1\""), std::string::npos);
    // The log counts the 2 results received, the one shown plus the one hidden. The start and the
    // end of the line are checked separately, which leaves its middle free to vary.
    auto recherches = lignes("LOGICIEL Recherche « chat noir » : 2 résultat(s) en ");
    ASSERT_EQ(recherches.size(), 1u);
    EXPECT_TRUE(recherches[0].ends_with(" · 1 à compléter (vues, GIF) juste après"))
        << recherches[0];

    // Une autre recherche, un peu plus tard, rend son propre compte.
    avancer(1);
    Json felin = chercher({{"q", "félin"}}).json();
    EXPECT_EQ(felin["nombre"], 1);
    EXPECT_EQ(felin["masques"], 0);
    // The shared counter follows the latest search: it held 1 hidden card for "chat noir" and is
    // back to 0 after "félin".
    EXPECT_EQ(recherche::masques(), 0);
}

TEST_F(PageDeRecherche, UneSecondeEntreDeuxRecherchesMemeRefusees) {
    EXPECT_EQ(chercher({{"q", "chat"}}).statut, 200);
    auto trop_tot = chercher({{"q", "chat"}});
    EXPECT_EQ(trop_tot.statut, 429);
    EXPECT_EQ(trop_tot.json()["erreur"], "patiente une seconde entre deux recherches");
    avancer(0.5);
    EXPECT_EQ(chercher({{"q", "chat"}}).statut, 429);
    // The two halves add up to exactly one second since the accepted search, and that is enough.
    // The refused attempt in between did not start the wait again.
    avancer(0.5);
    EXPECT_EQ(chercher({{"q", "chat"}}).statut, 200);

    // From here the French API answers with an error, so the search is let through and fails with
    // a 502. The clock then stays still to show that this failure starts a new wait.
    serveur().toujours(tests::ROUTE_API_FR, ReponseScriptee::texte(500, "panne"));
    avancer(1);
    auto echec = chercher({{"q", "chat"}});
    EXPECT_EQ(echec.statut, 502);
    EXPECT_EQ(echec.json()["erreur"], "Wikipédia est injoignable (réponse HTTP 500).");
    EXPECT_EQ(chercher({{"q", "chat"}}).json()["erreur"],
              "patiente une seconde entre deux recherches")
        << "un échec compte aussi";
}

TEST_F(PageDeRecherche, LeVerrouEstEssayeJamaisAttendu) {
    // Two promises fix the order of the threads: the first says that the long search has reached
    // Wikipedia, the second lets it finish. No sleep is needed, and the lock is surely held during
    // the checks between them.
    std::promise<void> arrivee;
    std::promise<void> liberation;
    auto liberee = liberation.get_future().share();
    std::atomic<bool> premiere{true};
    serveur().traiter(tests::ROUTE_API_FR,
                      [&](const RequeteRecue& r) -> std::optional<ReponseScriptee> {
                          // The exchange blocks the first search request and lets later ones pass.
                          // Returning nullopt leaves the answer to the fake server's usual model.
                          if (r.parametre("generator") == "search" && premiere.exchange(false)) {
                              arrivee.set_value();
                              liberee.wait();
                          }
                          return std::nullopt;
                      });
    std::thread longue([&] { EXPECT_EQ(chercher({{"q", "chat"}}).statut, 200); });
    arrivee.get_future().wait();
    // The clock has not moved either, yet the message speaks of the running search and not of the
    // one-second wait.
    auto refus = chercher({{"q", "chat"}});
    EXPECT_EQ(refus.statut, 429);
    EXPECT_EQ(refus.json()["erreur"], "une recherche est déjà en cours");
    // Bad input is reported even while the lock is held, so validation comes before the attempt to
    // take it. The other two routes follow the same order below.
    EXPECT_EQ(chercher({{"q", 3}}).json()["erreur"], "la recherche doit être un texte");
    for (const char* chemin : {"/api/recherche/completer", "/api/recherche/importer"}) {
        auto autre = poster(chemin, {{"titres", {"Chat"}}});
        EXPECT_EQ(autre.statut, 429) << chemin;
        EXPECT_EQ(autre.json()["erreur"], "une autre opération avec Wikipédia est en cours");
        EXPECT_EQ(poster(chemin, Json::array()).json()["erreur"], "aucune carte sélectionnée");
    }
    // Must come before the join, since the long search waits for it and both threads would
    // otherwise block forever. The checks above are EXPECT and not ASSERT: an early return would
    // destroy a joinable thread and end the program.
    liberation.set_value();
    longue.join();
}

TEST_F(PageDeRecherche, LesCorpsEtLesPositionsRefuses) {
    struct Cas {
        std::string corps;
        std::string erreur;
    };
    // The position must be a JSON integer from 0 to 1000: 2.0, "20", true and an explicit null are
    // refused. The last body gets "corps invalide" and not the message about 100 characters, so it
    // is turned away before its text is examined.
    const Cas cas[] = {
        {"[]", "la recherche doit être un texte"},
        {R"({"q":"chat","decalage":1001})", "position invalide dans les résultats"},
        {R"({"q":"chat","decalage":-1})", "position invalide dans les résultats"},
        {R"({"q":"chat","decalage":2.0})", "position invalide dans les résultats"},
        {R"({"q":"chat","decalage":"20"})", "position invalide dans les résultats"},
        {R"({"q":"chat","decalage":true})", "position invalide dans les résultats"},
        {R"({"q":"chat","decalage":null})", "position invalide dans les résultats"},
        {"{\"q\":\"" + std::string(2000, 'x') + "\"}", "corps invalide"},
    };
    for (const auto& c : cas) {
        tests::RequeteMemoire requete;
        requete.cible = "/api/recherche";
        requete.corps = c.corps;
        auto reponse = tests::aiguiller(requete, table_);
        EXPECT_EQ(reponse.statut, 400) << c.corps.substr(0, 40);
        EXPECT_EQ(reponse.json()["erreur"], c.erreur) << c.corps.substr(0, 40);
    }
    // The upper bound itself is accepted. The clock did not move during the loop, so this 200 also
    // shows that refused input does not start the one-second wait.
    EXPECT_EQ(chercher({{"q", "chat"}, {"decalage", 1000}}).statut, 200);
    EXPECT_TRUE(serveur().requetes().size() > 0);
}

TEST_F(PageDeRecherche, UneSecondeCompletionNeDemandeRien) {
    ASSERT_EQ(chercher({{"q", "chat noir"}}).statut, 200);
    // Empties the fake server's list of requests, so that those found below come from the
    // completion and not from the search.
    serveur().vider_journal();
    auto completee = poster("/api/recherche/completer", {{"titres", {"Chat noir", "Inconnu"}}});
    ASSERT_EQ(completee.statut, 200) << completee.corps;
    Json cartes = completee.json()["cartes"];
    ASSERT_TRUE(cartes.contains("Chat noir")) << completee.corps;
    // The marker that asks the page for a completion is gone from the new card, unlike the one
    // rendered by the search.
    EXPECT_EQ(cartes["Chat noir"].get<std::string>().find("data-a-completer"), std::string::npos);
    EXPECT_FALSE(serveur().requetes().empty());

    serveur().vider_journal();
    auto seconde = poster("/api/recherche/completer", {{"titres", {"Chat noir"}}});
    // An empty set of cards is a success: the card was already completed, and no request leaves
    // for Wikipedia.
    EXPECT_EQ(seconde.json(), Json::parse(R"({"ok":true,"cartes":{}})"));
    EXPECT_TRUE(serveur().requetes().empty());
}

// Les résultats gardés disent ce que possédait la collection où ils ont été cherchés : après une
// restauration, la complétion ne les rend plus (la carte dirait « pas encore à toi » d'un article
// que la collection restaurée possède) ; une nouvelle recherche les regarde dans la collection
// restaurée.
TEST_F(PageDeRecherche, UneRestaurationOublieLesResultatsGardes) {
    {
        auto conn = base::connexion_rapide();
        auto id = tests::ranger_ville(conn, "Chat noir");
        conn.executer(
            "UPDATE cartes SET url_article = 'https://fr.wikipedia.org/wiki/Chat_noir' WHERE id = "
            "?",
            id);
    }
    const std::string sauvegarde = sauvegardes::creer("collection")["nom"];
    // The card now exists in the backup alone, so the next search keeps a result marked as not
    // owned, the very state that the restoration makes stale.
    base::connexion_rapide().executer("DELETE FROM cartes");
    auto avant = chercher({{"q", "chat noir"}});
    ASSERT_EQ(avant.statut, 200) << avant.corps;
    ASSERT_EQ(avant.json()["html"].get<std::string>().find("carte__possede"), std::string::npos);

    sauvegardes::restaurer(sauvegarde);
    serveur().vider_journal();
    auto completee = poster("/api/recherche/completer", {{"titres", {"Chat noir"}}});
    EXPECT_EQ(completee.json(), Json::parse(R"({"ok":true,"cartes":{}})")) << completee.corps;
    EXPECT_TRUE(serveur().requetes().empty());

    avancer(1);
    auto apres = chercher({{"q", "chat noir"}});
    ASSERT_EQ(apres.statut, 200) << apres.corps;
    EXPECT_NE(apres.json()["html"].get<std::string>().find("carte__possede"), std::string::npos);
    // The new search has filled the kept results again, so the same title that gave nothing after
    // the restoration can be completed.
    auto de_nouveau = poster("/api/recherche/completer", {{"titres", {"Chat noir"}}});
    EXPECT_TRUE(de_nouveau.json()["cartes"].contains("Chat noir")) << de_nouveau.corps;
}

TEST_F(PageDeRecherche, LeRapatriementRangeLesCartesEtLeDitAuJournal) {
    allumer_journal();
    auto reponse = poster("/api/recherche/importer", {{"titres", {"Chat", "Chat", "Inconnu"}}});
    ASSERT_EQ(reponse.statut, 200) << reponse.corps;
    // The repeated "Chat" is imported once, and the unknown title is listed without making the
    // request fail.
    EXPECT_EQ(
        reponse.json(),
        Json::parse(R"({"importes":{"Chat":1},"introuvables":["Inconnu"],"total":1,"ok":true})"));
    EXPECT_EQ(lignes("LOGICIEL Recherche : "),
              std::vector<std::string>{"LOGICIEL Recherche : 1 carte(s) rapatriée(s) dans la "
                                       "collection : Chat · 1 introuvable(s) · collection : 1"});
    {
        base::Connexion conn = base::connexion_rapide();
        // The collection holds a single card, so no filter is needed. 900 and 30 are the edits and
        // backlinks of Chat in the model.
        EXPECT_EQ(conn.valeur<std::int64_t>("SELECT nb_revisions FROM cartes"), 900);
        EXPECT_EQ(conn.valeur<std::int64_t>("SELECT nb_liens_entrants FROM cartes"), 30);
        EXPECT_EQ(tests::qr_autres_que_leur_adresse(conn), std::vector<std::string>{});
    }
    avancer(2);
    // The number beside a title is how many copies the collection now holds, not how many this
    // request added: one was added and the answer is 2.
    EXPECT_EQ(poster("/api/recherche/importer", {{"titres", {"Chat"}}}).json()["importes"]["Chat"],
              2);
}

// Le même import deux fois dans la même seconde (l'horloge des essais ne bouge pas) : chacun range
// ses cartes, et la page dit le bon compte.
TEST_F(PageDeRecherche, DeuxImportsDeLaMemeSecondeRangentChacunLeursCartes) {
    const Json titres = {{"titres", {"Chat", "Félix"}}};
    EXPECT_EQ(poster("/api/recherche/importer", titres).json()["total"], 2);
    EXPECT_EQ(
        poster("/api/recherche/importer", titres).json(),
        Json::parse(R"({"importes":{"Chat":2,"Félix":2},"introuvables":[],"total":4,"ok":true})"));
    base::Connexion conn = base::connexion_rapide();
    // Two distinct draw times for Chat although the clock stood still: the second import had to be
    // given another time than the first.
    EXPECT_EQ(conn.valeur<std::int64_t>("SELECT COUNT(DISTINCT tire_le) FROM cartes WHERE titre "
                                        "= 'Chat'"),
              2);
}

// Une collection qui a déjà donné son dernier numéro exact : rien n'est rapatrié, et la réponse
// le dit au lieu d'un numéro que la page arrondirait.
TEST_F(PageDeRecherche, SansNumeroLibreRienNEstRapatrieEtLaReponseLeDit) {
    {
        base::Connexion conn = base::connexion_rapide();
        Carte haute = tests::carte_de_ville("Haute");
        haute.tire_le = "2026-12-01T10:00:00+01:00";
        // Storing a card under the highest identifier leaves no number after it, which a real
        // collection would take far too long to reach.
        tests::ranger_sous_identifiant(conn, haute, base::IDENTIFIANT_MAX);
    }
    auto refus = poster("/api/recherche/importer", {{"titres", {"Chat"}}});
    EXPECT_EQ(refus.statut, 500);
    EXPECT_EQ(refus.json(), Json({{"erreur",
                                   "plus aucun numéro de carte libre : la collection a déjà donné "
                                   "le plus grand numéro possible"}}));
    base::Connexion conn = base::connexion_rapide();
    // The count is still 1, the card placed above: the refusal left no partly stored card behind.
    EXPECT_EQ(base::compter(conn), 1);
}

TEST_F(PageDeRecherche, PendantUnImportEnLotRienNEstRapatrie) {
    // Two barriers are tested in turn. This hook acts below the routes, so the import function is
    // called directly and its exception is read.
    wikipedia::remplacer_bloque_par_lot([] { return true; });
    EXPECT_EQ(message_de([] { recherche::rapatrier(Json::array({"Chat"})); }),
              "Wikipédia est injoignable (une importation en lot est en cours : patiente jusqu'à "
              "sa fin).");
    base::Connexion conn = base::connexion_rapide();
    EXPECT_EQ(base::compter(conn), 0);

    // The first hook is still in place, but the route now answers 409 because an import is
    // running, instead of reporting Wikipedia as unreachable.
    serveur::brancher_importation([] { return true; });
    auto refus = poster("/api/recherche/importer", {{"titres", {"Chat"}}});
    EXPECT_EQ(refus.statut, 409);
}
