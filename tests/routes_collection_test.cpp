// Les routes de la collection et du profil sur l'échange en mémoire, avec la table des routes du
// programme (portes comprises) et une vraie base dans un dossier temporaire.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "outils/carte_essai.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/echange_memoire.hpp"
#include "outils/fils_essai.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/categories.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/categories.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/config/reglages_sons.hpp"
#include "tessilombe/parametres/enregistrement.hpp"
#include "tessilombe/projet/routes.hpp"
#include "tessilombe/rendu/secondaires.hpp"
#include "tessilombe/serveur.hpp"

using namespace tessilombe;
using Json = nlohmann::ordered_json;

namespace {

// Un tableau JSON de `n` fois `valeur`, ou de 1..n.
std::string tableau(std::size_t n, std::optional<int> valeur = std::nullopt) {
    // The comma goes in front of every element but the first, so the text stays valid JSON:
    // tableau(3) gives [1,2,3], tableau(3, 7) gives [7,7,7] and tableau(0) gives [].
    std::string texte = "[";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) texte += ",";
        texte += std::to_string(valeur ? *valeur : static_cast<int>(i + 1));
    }
    return texte + "]";
}

// GoogleTest builds a new fixture for each test, so each one starts with its own collection,
// connection and route table. The helpers prepare data directly through the base, while the
// requests go through the table as the program's would.
class Routes : public ::testing::Test {
  protected:
    // The request is dispatched in memory through the table, with no socket, and the call returns
    // once the response is complete. A test can therefore read the base right after it.
    tests::ReponseMemoire poster(const std::string& cible, const std::string& corps) {
        return tests::aiguiller(tests::poster_texte(cible, corps), table);
    }
    tests::ReponseMemoire obtenir(const std::string& cible) {
        return tests::aiguiller(tests::obtenir(cible), table);
    }

    // Stores one card and returns its identifier. Titles may repeat, which is how the tests obtain
    // duplicates, and the date decides the rank in lists sorted by date.
    std::int64_t carte(const std::string& titre,
                       const std::string& date = "2026-12-01T10:00:00+01:00",
                       std::string rarete = "R") {
        // Both rarity fields get the same value, so the card looks as if its rarity had not
        // changed since it was drawn.
        Carte c = tests::carte_de_ville(titre);
        c.tire_le = date;
        c.rarete = rarete;
        c.rarete_tiree = rarete;
        return base::ajouter_cartes(conn, {c}).at(0);
    }

    // The entry goes through the same kind of check as user input before it is stored, so the
    // tests work on the cleaned form in verification.propres. If nothing comes back from the base,
    // at(0) throws and the test fails here rather than later with a wrong identifier.
    std::int64_t categorie(const std::string& nom, std::vector<std::string> metas = {}) {
        nlohmann::json entree = {
            {"id", nullptr}, {"nom", nom}, {"couleur", "#336699"}, {"metas", metas}};
        auto verification = categories::verifier_categories(nlohmann::json::array({entree}), {},
                                                            nlohmann::json::array());
        return base::enregistrer_categories(conn, verification.propres, {}).at(0);
    }

    // Une panne de la base au milieu de la prochaine écriture de cette table.
    void panne_a_l_ecriture(const std::string& table_visee, const std::string& moment = "UPDATE") {
        // RAISE(ABORT) makes SQLite cancel the statement under way and report the message, where
        // the doubled quote reads as a single one. The trigger fires for each row touched and
        // stays until it is dropped, so a statement that matches no row still succeeds, and a
        // second call needs a DROP TRIGGER first.
        conn.executer("CREATE TRIGGER panne BEFORE " + moment + " ON " + table_visee +
                      " BEGIN SELECT RAISE(ABORT, 'panne d''essai'); END");
    }

    // The order of these three members matters: they are built from top to bottom and destroyed in
    // reverse. The temporary collection must exist before the connection opens, and the connection
    // must be gone before the collection is cleaned up.
    tests::CollectionTemporaire collection;
    base::Connexion conn = base::connexion_rapide();
    serveur::TableRoutes table = projet::routes_du_programme(tests::fils_du_programme());
};

// --- Corbeille --------------------------------------------------------------------------------

TEST_F(Routes, LaCorbeilleRefuseToutCeQuiNEstPasUneSelectionValide) {
    // Each body breaks one rule: a selection is either "tout" exactly true without a list, or 1 to
    // 500 strictly positive integers. 3.0 is refused because JSON reads it as a floating number,
    // and 9223372036854775808 because it is one more than the largest signed 64-bit integer.
    const std::pair<const char*, std::string> cas[] = {
        {"mettre", "[]"},
        {"mettre", R"({"tout": true})"},  // ignoré pour « mettre »
        {"restaurer", R"({"tout": true, "ids": []})"},
        {"supprimer", R"({"tout": true, "ids": [4]})"},
        {"restaurer", R"({"tout": 1})"},
        {"restaurer", R"({"tout": "true"})"},
        {"mettre", R"({"ids": []})"},
        {"mettre", R"({"ids": null})"},
        {"mettre", "{\"ids\": " + tableau(501) + "}"},
        {"mettre", R"({"ids": [0]})"},
        {"mettre", R"({"ids": [-1]})"},
        {"mettre", R"({"ids": [3.0]})"},
        {"mettre", R"({"ids": ["7"]})"},
        {"mettre", R"({"ids": [null]})"},
        {"mettre", R"({"ids": [true]})"},
        {"mettre", R"({"ids": [[1]]})"},
        {"mettre", R"({"ids": [9223372036854775808]})"},
    };
    for (const auto& [action, corps] : cas) {
        // The whole body is compared, not just the status, so a refusal that leaked an extra key
        // or another phrase would fail too.
        auto reponse = poster("/api/corbeille/" + std::string(action), corps);
        EXPECT_EQ(reponse.statut, 400) << action << " " << corps;
        EXPECT_EQ(reponse.json(), Json({{"erreur", "demande invalide"}})) << corps;
    }
    // 501 éléments comptés tels qu'envoyés, même s'ils ne font que 400 valeurs distinctes.
    std::string repetes = tableau(400);
    // Joins two arrays by text: the closing bracket of 1..400 is removed, then 101 times the value
    // 1 is appended without its opening bracket. That makes 501 elements for 400 distinct values.
    repetes.pop_back();
    repetes += "," + tableau(101, 1).substr(1);
    EXPECT_EQ(poster("/api/corbeille/mettre", "{\"ids\": " + repetes + "}").statut, 400);
    // 500 is the last accepted size. The base is empty here, so this also shows that unknown
    // identifiers are not an error.
    EXPECT_EQ(poster("/api/corbeille/mettre", "{\"ids\": " + tableau(500) + "}").statut, 200);
}

TEST_F(Routes, MettreALaCorbeilleRendLesFragmentsDeLaPageEtLesBandeauxDuMemeTitre) {
    auto lyon1 = carte("Lyon", "2026-12-01T10:00:00+01:00");
    auto lyon2 = carte("Lyon", "2026-12-02T10:00:00+01:00");
    carte("Nantes");
    // Both copies count as duplicates, not just the second one, hence 2 for two cards titled Lyon.
    ASSERT_EQ(base::compter_doublons(conn), 2);

    // The list holds lyon1 twice and 999, which does not exist. The request still succeeds and
    // must count a single move.
    auto reponse =
        poster("/api/corbeille/mettre", "{\"ids\": [" + std::to_string(lyon1) + ", 999, " +
                                            std::to_string(lyon1) + "], \"page\": true}");
    ASSERT_EQ(reponse.statut, 200) << reponse.corps;
    auto corps = reponse.json();
    auto cles = tests::cles_de(corps);
    // Guards the accesses below: cles[1] and cles.end() - 2 would read outside the vector if the
    // response had too few keys.
    ASSERT_GE(cles.size(), 4u);
    EXPECT_EQ(cles.front(), "ok");
    EXPECT_EQ(cles[1], "deplacees");
    // The order of the keys is part of what is checked, with the page fragments sitting between
    // the first two keys and the last two. This works because the JSON type used here keeps
    // insertion order.
    EXPECT_EQ((std::vector<std::string>(cles.end() - 2, cles.end())),
              (std::vector<std::string>{"bandeaux", "corbeille"}));
    for (const char* cle : {"resume", "infos", "pagination", "doublons", "compteurs"})
        EXPECT_TRUE(corps.contains(cle)) << cle;
    EXPECT_EQ(corps["deplacees"], 1);
    EXPECT_EQ(corps["corbeille"], 1);
    // The count falls from 2 to 0, not to 1: a title left with a single copy outside the bin is no
    // longer a duplicate.
    EXPECT_EQ(corps["doublons"], 0);
    // L'autre Lyon reste et perd son bandeau de doublon.
    ASSERT_EQ(tests::cles_de(corps["bandeaux"]), std::vector<std::string>{std::to_string(lyon2)});
    // The banner fragment is still sent for the remaining card, without the duplicate label, so
    // that the page can replace the old one.
    EXPECT_EQ(
        corps["bandeaux"][std::to_string(lyon2)].get<std::string>().find(config::NOM_DOUBLONS()),
        std::string::npos);

    // Repeating the request is harmless: the card is already in the bin, so nothing moves and the
    // answer is a count of 0 rather than an error.
    auto encore = poster("/api/corbeille/mettre", "{\"ids\": [" + std::to_string(lyon1) + "]}");
    EXPECT_EQ(encore.json()["deplacees"], 0);
}

TEST_F(Routes, RestaurerEtSupprimerNeTouchentQueLaCorbeille) {
    auto a = carte("Lyon");
    auto b = carte("Nantes");
    auto c = carte("Brest");
    base::mettre_a_la_corbeille(conn, {a, b});

    // Brest is still in the collection, so the permanent deletion must ignore it: 0 deleted, and
    // the bin keeps its 2 cards.
    auto efface = poster("/api/corbeille/supprimer", "{\"ids\": [" + std::to_string(c) + "]}");
    EXPECT_EQ(efface.json(), Json({{"ok", true}, {"supprimees", 0}, {"corbeille", 2}}));
    auto rendue = poster("/api/corbeille/restaurer", "{\"ids\": [" + std::to_string(a) + "]}");
    EXPECT_EQ(rendue.json(), Json({{"ok", true}, {"restaurees", 1}, {"corbeille", 1}}));
    // Next to "tout", a null list counts as absent and is accepted, whereas an empty list is
    // refused. Only Nantes is left in the bin, hence one deletion.
    auto vide = poster("/api/corbeille/supprimer", R"({"tout": true, "ids": null})");
    EXPECT_EQ(vide.json(), Json({{"ok", true}, {"supprimees", 1}, {"corbeille", 0}}));
    // Lyon, restored, and Brest, never moved, remain. Nantes is gone for good.
    EXPECT_EQ(base::compter(conn), 2);
    EXPECT_EQ(poster("/api/corbeille/restaurer", R"({"tout": true})").json(),
              Json({{"ok", true}, {"restaurees", 0}, {"corbeille", 0}}));
}

TEST_F(Routes, UnePanneDeLaBaseRepond500EtNeChangeRien) {
    auto a = carte("Lyon");
    // The default moment is UPDATE, so the failure hits the move to the bin, which modifies the
    // existing row, and not the insertion of cards.
    panne_a_l_ecriture("cartes");
    auto reponse = poster("/api/corbeille/mettre", "{\"ids\": [" + std::to_string(a) + "]}");
    EXPECT_EQ(reponse.statut, 500);
    // rfind with position 0 looks for the phrase at the very start of the text: the prefix is
    // fixed, and the message from SQLite follows it.
    EXPECT_EQ(reponse.json()["erreur"].get<std::string>().rfind("écriture impossible : ", 0), 0u);
    EXPECT_NE(reponse.json()["erreur"].get<std::string>().find("panne d'essai"), std::string::npos);
    EXPECT_EQ(base::compter_corbeille(conn), 0);
}

// --- Catégories -------------------------------------------------------------------------------

TEST_F(Routes, UneDateIllisibleEnBaseNeFaitPasEchouerLaCollection) {
    // Des lignes écrites par un autre outil : la page les montre sans date, avec les autres.
    carte("Lyon");
    auto nantes = carte("Nantes");
    auto brest = carte("Brest");
    // The dates are written in SQL because the usual insertion path takes a Carte. One row gets
    // text that is not a date, the next a number where text is expected.
    conn.executer("UPDATE cartes SET tire_le = 'hier' WHERE id = ?", nantes);
    conn.executer("UPDATE cartes SET tire_le = 42, stats_maj_le = 'jamais' WHERE id = ?", brest);
    auto page = obtenir("/");
    ASSERT_EQ(page.statut, 200) << page.corps;
    for (const char* titre : {"Lyon", "Nantes", "Brest"})
        EXPECT_NE(page.corps.find(titre), std::string::npos) << titre;
    auto lues = base::cartes_par_identifiants(conn, {nantes, brest});
    ASSERT_EQ(lues.size(), 2u);
    // An unreadable date is read back as an empty string, so one bad row cannot stop the others
    // from being read.
    for (const Carte& lue : lues) EXPECT_EQ(lue.tire_le, "") << lue.titre;
}

TEST_F(Routes, LAssignationRefuseLesListesEtActionsInvalides) {
    // The identifiers follow the same rules as for the bin, at most 500, while the categories have
    // a lower limit of 60. The action is required and case counts: "Ajouter" is refused where
    // "ajouter" passes.
    const std::string cas[] = {
        "[]",
        R"({"ids": [], "categories": [1], "action": "ajouter"})",
        "{\"ids\": " + tableau(501) + ", \"categories\": [1], \"action\": \"ajouter\"}",
        R"({"ids": [0], "categories": [1], "action": "ajouter"})",
        R"({"ids": [-2], "categories": [1], "action": "ajouter"})",
        R"({"ids": [2.0], "categories": [1], "action": "ajouter"})",
        R"({"ids": ["4"], "categories": [1], "action": "ajouter"})",
        R"({"ids": [null], "categories": [1], "action": "ajouter"})",
        R"({"ids": [true], "categories": [1], "action": "ajouter"})",
        "{\"ids\": [1], \"categories\": " + tableau(61) + ", \"action\": \"ajouter\"}",
        R"({"ids": [1], "categories": [1], "action": "Ajouter"})",
        R"({"ids": [1], "categories": [1]})",
    };
    for (const auto& corps : cas) {
        auto reponse = poster("/api/categories/assigner", corps);
        EXPECT_EQ(reponse.statut, 400) << corps;
        EXPECT_EQ(reponse.json(), Json({{"erreur", "demande invalide"}})) << corps;
    }
    // 60 categories is the last accepted size. Neither the card nor the categories exist, and
    // removing links that are not there is still a success.
    EXPECT_EQ(poster("/api/categories/assigner",
                     "{\"ids\": [1], \"categories\": " + tableau(60) + ", \"action\": \"retirer\"}")
                  .statut,
              200);
}

TEST_F(Routes, LAssignationCompteSesLiensEtRendLesBandeauxDesCartesChoisies) {
    auto a = carte("Lyon");
    auto b = carte("Nantes");
    auto jetee = carte("Brest");
    base::mettre_a_la_corbeille(conn, {jetee});
    auto villes = categorie("Villes");
    // Builds the body up to the action and stops there: the caller adds the quoted action and the
    // closing brace. Category 77 does not exist and is slipped into each request to check that it
    // is ignored.
    auto ids = [&](std::vector<std::int64_t> liste) {
        Json tableau_ids = liste;
        return "{\"ids\": " + tableau_ids.dump() + ", \"categories\": [" + std::to_string(villes) +
               ", 77], \"action\": ";
    };
    auto reponse = poster("/api/categories/assigner", ids({b, a, b, jetee, 999}) + "\"ajouter\"}");
    ASSERT_EQ(reponse.statut, 200) << reponse.corps;
    auto corps = reponse.json();
    EXPECT_EQ(tests::cles_de(corps), (std::vector<std::string>{"ok", "liens", "bandeaux"}));
    // Three links for five identifiers and two categories: b counts once, 999 and category 77
    // count for nothing, and the card in the bin is linked like the others.
    EXPECT_EQ(corps["liens"], 3);
    auto attendues =
        std::vector<std::string>{std::to_string(a), std::to_string(b), std::to_string(jetee)};
    // Both lists are sorted before being compared, since the order of the banners does not matter
    // here, only which cards receive one.
    std::sort(attendues.begin(), attendues.end());
    auto recues = tests::cles_de(corps["bandeaux"]);
    std::sort(recues.begin(), recues.end());
    EXPECT_EQ(recues, attendues);
    EXPECT_NE(corps["bandeaux"][std::to_string(a)].get<std::string>().find("Villes"),
              std::string::npos);

    // Only links really created are counted, and this one already exists.
    EXPECT_EQ(poster("/api/categories/assigner", ids({a}) + "\"ajouter\"}").json()["liens"], 0);
    auto retrait = poster("/api/categories/assigner", ids({a, b}) + "\"retirer\"}").json();
    EXPECT_EQ(retrait["liens"], 2);
    // With its last category removed and no duplicate, the card gets an empty banner. The key is
    // still present, which tells the page to clear the old one.
    EXPECT_EQ(retrait["bandeaux"][std::to_string(a)], "");
    EXPECT_EQ(poster("/api/categories/assigner", ids({a}) + "\"retirer\"}").json()["liens"], 0);
}

TEST_F(Routes, LeReclassementRangeLesCartesQuiPortentUneMeta) {
    carte("Lyon");
    auto jetee = carte("Lyonnais");
    base::mettre_a_la_corbeille(conn, {jetee});
    carte("Nantes");
    auto lyon = categorie("Rhône", {"lyon"});
    auto vide = categorie("Vide");
    auto reclasser = [&](const std::string& corps) {
        return poster("/api/categories/reclasser", corps);
    };
    auto id = [](std::int64_t n) { return "{\"id\": " + std::to_string(n) + "}"; };
    // One of the three cards is filed: Lyon matches the meta despite its capital letter, Lyonnais
    // is in the bin and Nantes does not match.
    EXPECT_EQ(reclasser(id(lyon)).json(), Json({{"ok", true}, {"ajoutees", 1}}));
    // A second run adds nothing because the link is already there, so reclassifying can be
    // repeated. A category without metas adds nothing either.
    EXPECT_EQ(reclasser(id(lyon)).json()["ajoutees"], 0);
    EXPECT_EQ(reclasser(id(vide)).json()["ajoutees"], 0);
    // A well-formed identifier that matches no category gives 404, unlike the malformed ones
    // below, which are refused as invalid requests.
    auto inconnue = reclasser(id(4242));
    EXPECT_EQ(inconnue.statut, 404);
    EXPECT_EQ(inconnue.json(), Json({{"erreur", "catégorie inconnue"}}));
    for (const char* corps : {R"({"id": true})", R"({"id": "5"})", R"({"id": 0})", "{}", "[3]"}) {
        EXPECT_EQ(reclasser(corps).json(), Json({{"erreur", "demande invalide"}})) << corps;
    }
    // The body is valid JSON with a usable id, but it exceeds 2000 characters. The different
    // phrase shows that the size is judged before the content.
    EXPECT_EQ(reclasser("{\"id\": 1, \"x\": \"" + std::string(2000, 'a') + "\"}").json(),
              Json({{"erreur", "corps invalide"}}));
}

// --- Titres des vitrines ------------------------------------------------------------------------

TEST_F(Routes, LeTitreDUneVitrineEstVerifieNettoyeEtStocke) {
    struct Cas {
        std::string corps;
        int statut;
        Json reponse;
    };
    // The cases run in order on the same base, and the accepted ones leave their title behind for
    // the check after the loop. Tabs and line breaks become spaces, and repeated spaces become
    // one. The display case is checked before the title: with 4 and 42 both wrong, the message
    // speaks of the display case.
    const Cas cas[] = {
        {R"({"vitrine": 1, "titre": "  Mes   villes  "})",
         200,
         {{"ok", true}, {"titre", "Mes villes"}}},
        {R"({"vitrine": 3, "titre": "Mer\tet\nmontagne"})",
         200,
         {{"ok", true}, {"titre", "Mer et montagne"}}},
        {R"({"vitrine": 2, "titre": "   "})", 200, {{"ok", true}, {"titre", ""}}},
        {"[]", 400, {{"erreur", "demande invalide"}}},
        {R"({"vitrine": 1})", 400, {{"erreur", "demande invalide"}}},
        {R"({"vitrine": 1, "titre": "a", "x": 1})", 400, {{"erreur", "demande invalide"}}},
        {R"({"vitrine": true, "titre": "a"})", 400, {{"erreur", "cette vitrine n'existe pas"}}},
        {R"({"vitrine": "1", "titre": "a"})", 400, {{"erreur", "cette vitrine n'existe pas"}}},
        {R"({"vitrine": 1.0, "titre": "a"})", 400, {{"erreur", "cette vitrine n'existe pas"}}},
        {R"({"vitrine": 0, "titre": "a"})", 400, {{"erreur", "cette vitrine n'existe pas"}}},
        {R"({"vitrine": 4, "titre": 42})", 400, {{"erreur", "cette vitrine n'existe pas"}}},
        {R"({"vitrine": 1, "titre": null})", 400, {{"erreur", "le titre doit être du texte"}}},
        {R"({"vitrine": 1, "titre": "a<b"})",
         400,
         {{"erreur", "le caractère « < » n'est pas permis dans un titre"}}},
        {"{\"vitrine\": 1, \"titre\": \"" + std::string(41, 'x') + "\"}",
         400,
         {{"erreur", "le titre est trop long (41 caractères, 40 au maximum)"}}},
    };
    for (const auto& [corps, statut, attendue] : cas) {
        auto reponse = poster("/api/profil/titre", corps);
        EXPECT_EQ(reponse.statut, statut) << corps;
        EXPECT_EQ(reponse.json(), attendue) << corps;
    }
    // The three accepted titles are stored in their cleaned form, and none of the refusals changed
    // them. A blank title is kept as an empty string, not as a missing row.
    auto titres = base::titres_vitrines(conn);
    EXPECT_EQ(titres, (std::map<std::int64_t, std::string>{
                          {1, "Mes villes"}, {2, ""}, {3, "Mer et montagne"}}));

    // With no display case left, number 1 is out of range and its title can no longer be changed.
    // The stored title stays in the base all the same.
    config::appliquer("PROFIL_VITRINES", 0);
    EXPECT_EQ(poster("/api/profil/titre", R"({"vitrine": 1, "titre": "a"})").statut, 400);
    EXPECT_EQ(base::titres_vitrines(conn)[1], "Mes villes");
}

// --- Sélecteur des vitrines ---------------------------------------------------------------------

TEST_F(Routes, LeSelecteurDUneCollectionVideRendUnePageVide) {
    // An empty collection still has one page, so page 1 of 1 is a valid position even with a total
    // of 0.
    EXPECT_EQ(
        obtenir("/api/profil/cartes").json(),
        Json({{"ok", true}, {"cartes", Json::array()}, {"page", 1}, {"pages", 1}, {"total", 0}}));
}

TEST_F(Routes, LeSelecteurRefuseSesParametresMalFormes) {
    // The values are judged after URL decoding: %09 becomes a tab, a control character. A page
    // that is not an integer is refused, while an integer out of range is brought back within
    // bounds, as the next test shows.
    const std::pair<std::string, const char*> cas[] = {
        {"q=" + std::string(101, 'a'), "recherche invalide"},
        {"q=a%09b", "recherche invalide"},
        {"q=a%E2%80%8Db", "recherche invalide"},  // U+200D
        {"page=abc", "page invalide"},
        {"page=1.5", "page invalide"},
        {"tri=vues-desc", "tri invalide"},
    };
    for (const auto& [requete, phrase] : cas) {
        auto reponse = obtenir("/api/profil/cartes?" + requete);
        EXPECT_EQ(reponse.statut, 400) << requete;
        EXPECT_EQ(reponse.json(), Json({{"erreur", phrase}})) << requete;
    }
    // 100 characters is the last accepted length for a search. No card matches, which is not an
    // error.
    EXPECT_EQ(obtenir("/api/profil/cartes?q=" + std::string(100, 'a')).statut, 200);
}

TEST_F(Routes, LeSelecteurFiltrePagineEtChoisitUneImageSure) {
    // The seconds run from 00 to 29, so the dates give a strict order with Ville29 as the most
    // recent. Odd numbers are L and even ones UR, 15 of each.
    for (int i = 0; i < 30; ++i)
        carte("Ville" + std::to_string(i),
              "2026-11-01T10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "+01:00",
              i % 2 ? "L" : "UR");
    auto page = [&](const std::string& requete) {
        return obtenir("/api/profil/cartes?" + requete).json();
    };
    // Page 99 is brought back to the last page. 30 cards on 2 pages with 6 on the second means 24
    // per page.
    auto derniere = page("page=99");
    EXPECT_EQ(derniere["page"], 2);
    EXPECT_EQ(derniere["pages"], 2);
    EXPECT_EQ(derniere["cartes"].size(), 6u);
    EXPECT_EQ(page("page=-4")["page"], 1);
    // The + decodes to a space, so the route receives " 2" and still reads 2.
    EXPECT_EQ(page("page=+2")["page"], 2);
    // This number does not fit in 64 bits: it must lead to the last page like any other page too
    // far, without overflow or error.
    EXPECT_EQ(page("page=99999999999999999999999")["page"], 2);
    // The unknown rank XX is dropped and the two others keep the 30 cards.
    EXPECT_EQ(page("rangs=L,XX,UR")["total"], 30);
    EXPECT_EQ(page("rangs=L,+UR")["total"], 15);  // « + » est une espace : « L, UR » garde L
    // When no known rank remains, the filter is lifted instead of returning nothing. The same goes
    // for %2C, a lone comma that leaves only empty names.
    EXPECT_EQ(page("rangs=XX")["total"], 30);
    EXPECT_EQ(page("rangs=%2C")["total"], 30);

    auto premiere = page("")["cartes"][0];
    EXPECT_EQ(tests::cles_de(premiere),
              (std::vector<std::string>{"id", "titre", "rarete", "symbole", "image", "description",
                                        "placee", "fullart", "flou"}));
    EXPECT_EQ(premiere["titre"], "Ville29");  // la plus récente d'abord
    EXPECT_EQ(premiere["image"], "https://upload.wikimedia.org/320px-Ville29.jpg");
    EXPECT_EQ(premiere["placee"], false);

    // Miniature en http : écartée ; une image locale absente du magasin aussi.
    Carte douteuse = tests::carte_de_ville("Douteuse");
    douteuse.tire_le = "2026-12-09T10:00:00+01:00";
    douteuse.miniature = "http://upload.wikimedia.org/x.jpg";
    // The path has the expected shape, but no such file was put in the store, so it cannot serve
    // as a fallback for the rejected thumbnail.
    douteuse.image = "/image/" + std::string(32, 'a') + ".png";
    douteuse.description = std::string(300, 'd');
    auto id = base::ajouter_cartes(conn, {douteuse}).at(0);
    // Position 9-9 lies beyond the default bounds of three display cases and four slots, yet the
    // card must still be reported as placed below.
    base::placer_carte(conn, 9, 9, id);
    auto choisie = page("q=douteuse")["cartes"][0];
    EXPECT_EQ(choisie["image"], "");
    // The 300 characters of the description are cut to 120 for the selector.
    EXPECT_EQ(choisie["description"], std::string(120, 'd'));
    EXPECT_EQ(choisie["placee"], true);
    // The image filter keeps this card even though the image chosen for display is empty: having
    // an image recorded and having one that can be shown are two separate matters.
    EXPECT_EQ(page("avec_image=1&q=douteuse")["total"], 1);
}

TEST_F(Routes, LeSelecteurFlouteLesCartesSensiblesQueLUtilisateurNAPasRevelees) {
    config::appliquer("FLOU_ACTIF", true);
    config::appliquer("FLOU_MOTS", "nudité");
    Carte sensible = tests::carte_de_ville("Nudité");
    sensible.tire_le = "2026-12-01T10:00:00+01:00";
    // A copy with the same sensitive title, marked as custom. Its later date puts it second in the
    // ascending sort, which fixes which index is which below.
    Carte perso = sensible;
    perso.personnalisee = true;
    perso.rarete = perso.rarete_tiree = "PERSO";
    perso.tire_le = "2026-12-02T10:00:00+01:00";
    base::ajouter_cartes(conn, {sensible, perso});
    auto cartes = obtenir("/api/profil/cartes?tri=date-asc").json()["cartes"];
    ASSERT_EQ(cartes.size(), 2u);
    EXPECT_EQ(cartes[0]["flou"], true);
    // The title contains the same sensitive word, but a custom card is not blurred.
    EXPECT_EQ(cartes[1]["flou"], false);
    EXPECT_EQ(obtenir("/api/profil/cartes?rangs=PERSO").json()["total"], 1);
}

// --- Emplacements des vitrines -----------------------------------------------------------------

// Les emplacements stockés, tels quels (au-delà des bornes et cartes à la corbeille compris).
std::map<base::Emplacement, std::int64_t> emplacements_stockes(base::Connexion& conn) {
    // The key is the pair of display case and slot, so comparing two of these maps reveals any
    // placement added, moved or lost.
    std::map<base::Emplacement, std::int64_t> places;
    auto requete = conn.preparer("SELECT vitrine, emplacement, carte_id FROM vitrine_cartes");
    while (requete.avancer()) places[{requete.entier(0), requete.entier(1)}] = requete.entier(2);
    return places;
}

std::string placement(const std::string& vitrine, const std::string& emplacement,
                      const std::string& carte_id) {
    // The three values are inserted as raw JSON, without quotes or checks. Callers can thus send
    // null, true, 1.0 or a quoted string where a number is expected.
    return "{\"vitrine\": " + vitrine + ", \"emplacement\": " + emplacement +
           ", \"carte_id\": " + carte_id + "}";
}

TEST_F(Routes, UnPlacementMalFormeEstRefuseSansRienChanger) {
    auto lyon = std::to_string(carte("Lyon"));
    auto jetee = carte("Nantes");
    base::mettre_a_la_corbeille(conn, {jetee});
    // One slot is filled beforehand: the refusals below must leave it exactly as it is, which an
    // empty table could not show.
    ASSERT_TRUE(base::placer_carte(conn, 1, 1, std::stoll(lyon)));
    const auto avant = emplacements_stockes(conn);

    const std::string pas_la = "cet emplacement n'existe pas";
    // The order of the checks shows in the phrases: size, syntax, exact set of keys, slot, then
    // card. 18446744073709551617 is 2^64 + 1 and would become 1, a valid display case, if cut to
    // 64 bits. 2e0 equals 2 but is a floating number in JSON, so it is refused as well.
    const std::pair<std::string, std::string> cas[] = {
        {"", "corps invalide"},
        {placement("1", "1", lyon) + std::string(2000, ' '), "corps invalide"},
        {"{\"vitrine\": 1", "JSON invalide"},
        {"[]", "demande invalide"},
        {"null", "demande invalide"},
        {R"({"vitrine": 1, "emplacement": 2})", "demande invalide"},
        {R"({"vitrine": 1, "emplacement": 2, "carte_id": null, "x": 0})", "demande invalide"},
        {placement("0", "1", lyon), pas_la},
        {placement("4", "1", lyon), pas_la},  // trois vitrines par défaut
        {placement("1", "5", lyon), pas_la},  // quatre emplacements par défaut
        {placement("1", "0", lyon), pas_la},
        {placement("true", "1", lyon), pas_la},
        {placement("1.0", "1", lyon), pas_la},
        {placement("1", "2e0", lyon), pas_la},
        {placement("\"1\"", "1", lyon), pas_la},
        {placement("null", "1", lyon), pas_la},
        {placement("18446744073709551617", "1", lyon), pas_la},
        {placement("9", "1", "true"), pas_la},  // l'emplacement se vérifie avant la carte
        {placement("1", "2", "0"), "carte invalide"},
        {placement("1", "2", "-1"), "carte invalide"},
        {placement("1", "2", "true"), "carte invalide"},
        {placement("1", "2", "1.5"), "carte invalide"},
        {placement("1", "2", "\"" + lyon + "\""), "carte invalide"},
        {placement("1", "2", "[" + lyon + "]"), "carte invalide"},
        {placement("1", "2", "9223372036854775808"), "carte invalide"},
    };
    for (const auto& [corps, phrase] : cas) {
        auto reponse = poster("/api/profil/carte", corps);
        EXPECT_EQ(reponse.statut, 400) << corps;
        EXPECT_EQ(reponse.json(), Json({{"erreur", phrase}})) << corps;
    }

    // Une carte à la corbeille ou qui n'existe plus : 404, et l'emplacement garde sa carte.
    for (auto absente : {jetee, std::int64_t{4242}}) {
        // The target is the occupied slot 1-1, so a route that emptied it before looking for the
        // new card would be caught by the comparison after the loop.
        auto reponse = poster("/api/profil/carte", placement("1", "1", std::to_string(absente)));
        EXPECT_EQ(reponse.statut, 404) << absente;
        EXPECT_EQ(reponse.json(), Json({{"erreur", "cette carte n'est plus dans la collection"}}));
    }
    EXPECT_EQ(emplacements_stockes(conn), avant);

    // With no display case allowed, even emptying a slot is refused. The row stays in the base,
    // out of reach but not lost.
    config::appliquer("PROFIL_VITRINES", 0);
    EXPECT_EQ(poster("/api/profil/carte", placement("1", "1", "null")).json(),
              Json({{"erreur", pas_la}}));
    EXPECT_EQ(emplacements_stockes(conn), avant);
}

TEST_F(Routes, UnPlacementRendLeSeulEmplacementChangeEtLaLigneDesComptes) {
    auto lyon = carte("Lyon");
    auto brest = carte("Brest");
    // Places a card, or empties the slot when carte_id is absent, by sending null. Every call also
    // checks that the response describes the requested slot and no other, then returns its HTML
    // and the line of counts.
    auto poser = [&](int vitrine, int emplacement, std::optional<std::int64_t> carte_id) {
        auto reponse = poster("/api/profil/carte",
                              placement(std::to_string(vitrine), std::to_string(emplacement),
                                        carte_id ? std::to_string(*carte_id) : "null"));
        EXPECT_EQ(reponse.statut, 200) << reponse.corps;
        auto corps = reponse.json();
        EXPECT_EQ(tests::cles_de(corps), (std::vector<std::string>{"ok", "emplacements", "infos"}));
        EXPECT_EQ(
            tests::cles_de(corps["emplacements"]),
            std::vector<std::string>{std::to_string(vitrine) + "-" + std::to_string(emplacement)});
        return std::pair{corps["emplacements"].begin()->get<std::string>(),
                         corps["infos"].get<std::string>()};
    };
    // Three marks are needed for a filled slot: the card drawn in its display form, its title, and
    // the button to remove it.
    auto montre = [](const std::string& html, const std::string& titre) {
        return html.find("carte--vitrine") != std::string::npos &&
               html.find(titre) != std::string::npos &&
               html.find("vitrine__retirer") != std::string::npos;
    };

    auto [html, infos] = poser(2, 3, lyon);
    EXPECT_TRUE(html.starts_with(
        "<div class=\"vitrine__emplacement\" data-vitrine=\"2\" data-emplacement=\"3\">"))
        << html;
    EXPECT_TRUE(montre(html, "Lyon"));
    EXPECT_EQ(infos, "2 cartes dans la collection · 1 exposée en vitrine");

    // La même carte dans un second emplacement : comptée une fois.
    std::tie(html, infos) = poser(1, 4, lyon);
    EXPECT_TRUE(montre(html, "Lyon"));
    EXPECT_EQ(infos, "2 cartes dans la collection · 1 exposée en vitrine");

    // Remplacée dans 1-4, Lyon reste montrée en 2-3 et reste dans la collection.
    std::tie(html, infos) = poser(1, 4, brest);
    EXPECT_TRUE(montre(html, "Brest"));
    EXPECT_EQ(infos, "2 cartes dans la collection · 2 exposées en vitrine");
    std::tie(html, infos) = poser(2, 3, std::nullopt);
    // The expected HTML comes from the drawing function itself, so an emptied slot must be
    // identical to one drawn empty from the start.
    EXPECT_EQ(html, rendu::html_emplacement(2, 3, nullptr));
    EXPECT_EQ(infos, "2 cartes dans la collection · 1 exposée en vitrine");
    std::tie(html, infos) = poser(2, 3, std::nullopt);  // déjà vide
    EXPECT_EQ(html, rendu::html_emplacement(2, 3, nullptr));
    // Of all the placements made, only Brest in 1-4 remains, and emptying a slot removed no card
    // from the collection.
    EXPECT_EQ(emplacements_stockes(conn),
              (std::map<base::Emplacement, std::int64_t>{{{1, 4}, brest}}));
    EXPECT_EQ(base::compter(conn), 2);

    // Les bornes sont relues à chaque demande.
    config::appliquer("PROFIL_EMPLACEMENTS", 5);
    config::appliquer("PROFIL_VITRINES", 12);
    std::tie(html, infos) = poser(12, 5, lyon);
    EXPECT_TRUE(montre(html, "Lyon"));

    // Une seule carte, aucune exposée : les deux mots restent au singulier.
    base::mettre_a_la_corbeille(conn, {lyon});
    // Lyon is in slot 12-5 when it is deleted for good, and it no longer counts as displayed.
    // Brest is then taken out of 1-4, which leaves one card and none on show.
    base::supprimer_definitivement(conn, std::vector<std::int64_t>{lyon});
    std::tie(html, infos) = poser(1, 4, std::nullopt);
    EXPECT_EQ(infos, "1 carte dans la collection · 0 exposée en vitrine");
}

TEST_F(Routes, UnPlacementRepondMemePendantUneImportationEnLot) {
    serveur::brancher_importation([] { return true; });
    auto reponse = poster("/api/profil/carte", placement("1", "1", std::to_string(carte("Lyon"))));
    // The hook lives outside the fixture and would stay on for the following tests, so it is
    // removed before the checks.
    serveur::brancher_importation(nullptr);
    EXPECT_EQ(reponse.statut, 200) << reponse.corps;
}

TEST_F(Routes, UnPlacementQuiNePeutSEcrireOuSeDessinerRepondQuandMeme500) {
    auto lyon = std::to_string(carte("Lyon"));
    // The cards are already inserted, and the failure targets the table of placements: the route
    // must answer 500 and leave no slot filled.
    panne_a_l_ecriture("vitrine_cartes", "INSERT");
    auto reponse = poster("/api/profil/carte", placement("1", "1", lyon));
    EXPECT_EQ(reponse.statut, 500);
    auto erreur = reponse.json()["erreur"].get<std::string>();
    EXPECT_TRUE(erreur.starts_with("écriture impossible : ")) << erreur;
    EXPECT_NE(erreur.find("panne d'essai"), std::string::npos) << erreur;
    EXPECT_TRUE(emplacements_stockes(conn).empty());

    // Sans modèle de carte, le dessin échoue après l'écriture : une réponse part quand même.
    conn.executer("DROP TRIGGER panne");
    std::filesystem::remove(collection.racine() / "templates" / "carte.html");
    reponse = poster("/api/profil/carte", placement("1", "1", lyon));
    EXPECT_EQ(reponse.statut, 500);
    EXPECT_TRUE(reponse.json()["erreur"].get<std::string>().starts_with("erreur interne : "));
    // The placement was written before the drawing failed and it is kept. A 500 from this route
    // therefore does not prove that nothing changed.
    EXPECT_EQ(emplacements_stockes(conn).size(), 1u);
}

// --- Préférences --------------------------------------------------------------------------------

TEST_F(Routes, LesPreferencesNAcceptentQueLeursHuitClesEtDesValeursValides) {
    struct Cas {
        std::string corps;
        int statut;
        Json reponse;
    };
    // The cases depend on their order: 700 is the last width accepted, so later successes that do
    // not send a width still return 700, until null restores the default of 220. The bounds 120
    // and 700 are both included. Types are strict: 300.0, "300" and true are refused as numbers.
    const Cas cas[] = {
        {R"({"LARGEUR_CARTE": 300})", 200, {{"ok", true}, {"LARGEUR_CARTE", 300}}},
        {R"({"LARGEUR_CARTE": 120})", 200, {{"ok", true}, {"LARGEUR_CARTE", 120}}},
        {R"({"LARGEUR_CARTE": 700})", 200, {{"ok", true}, {"LARGEUR_CARTE", 700}}},
        {R"({"LARGEUR_CARTE": 119})", 400, {{"erreur", "valeur invalide"}}},
        {R"({"LARGEUR_CARTE": 701})", 400, {{"erreur", "valeur invalide"}}},
        {R"({"LARGEUR_CARTE": 300.0})", 400, {{"erreur", "valeur invalide"}}},
        {R"({"LARGEUR_CARTE": "300"})", 400, {{"erreur", "valeur invalide"}}},
        {R"({"MUSIQUE_VOLUME": true})", 400, {{"erreur", "valeur invalide"}}},
        {R"({"ui.filtre_categorie": -5})", 400, {{"erreur", "valeur invalide"}}},
        {R"({"ui.filtre_rangs": ["ABCDEFG"]})", 400, {{"erreur", "valeur invalide"}}},
        {R"({"ui.tri": "pertinence"})", 400, {{"erreur", "valeur invalide"}}},
        {R"({"ui.recherche": "a\tb"})", 400, {{"erreur", "valeur invalide"}}},
        {R"({"ui.flou_reveles": []})", 400, {{"erreur", "réglage non autorisé"}}},
        {R"({"LARGEUR_APERCU": 300})", 400, {{"erreur", "réglage non autorisé"}}},
        {"{}", 400, {{"erreur", "réglage non autorisé"}}},
        {"[]", 400, {{"erreur", "réglage non autorisé"}}},
        {"5", 400, {{"erreur", "réglage non autorisé"}}},
        // Une valeur refusée n'écrit rien, même la largeur qui la précède.
        {R"({"LARGEUR_CARTE": 400, "ui.tri": 5})", 400, {{"erreur", "valeur invalide"}}},
        {R"({"ui.filtre_categorie": null, "ui.filtre_rangs": [], "MUSIQUE_VOLUME": 0})",
         200,
         {{"ok", true}, {"LARGEUR_CARTE", 700}}},
        {"{\"ui.recherche\": \"" + std::string(100, 'r') + "\"}",
         200,
         {{"ok", true}, {"LARGEUR_CARTE", 700}}},
        {"{\"ui.recherche\": \"" + std::string(101, 'r') + "\"}",
         400,
         {{"erreur", "valeur invalide"}}},
        {R"({"LARGEUR_CARTE": null})", 200, {{"ok", true}, {"LARGEUR_CARTE", 220}}},
    };
    for (const auto& [corps, statut, attendue] : cas) {
        auto reponse = poster("/api/preferences", corps);
        EXPECT_EQ(reponse.statut, statut) << corps;
        EXPECT_EQ(reponse.json(), attendue) << corps;
    }
    // The volume was sent in the same request as two other keys, and 0 is a real value, not an
    // absence.
    EXPECT_EQ(config::MUSIQUE_VOLUME(), 0);
    // The preference is stored as JSON text, so a null filter is a row containing the word null
    // and not a missing row.
    EXPECT_EQ(base::lire_parametre_brut(conn, "ui.filtre_categorie")->valeur, "null");
    // The search of 101 characters was refused, so the one of 100 sent just before is still
    // stored.
    EXPECT_EQ(parametres::lire_preference(conn, "ui.recherche", ""), std::string(100, 'r'));
    // The body is 20010 characters long and is refused for its size. If the value had been
    // examined first, the phrase would have been "valeur invalide".
    EXPECT_EQ(poster("/api/preferences", "{\"ui.recherche\": \"" + std::string(19990, 'r') + "\"}")
                  .json(),
              Json({{"erreur", "corps invalide"}}));
}

}  // namespace
