// Le travailleur des statistiques contre le faux Wikipédia, sur une vraie base SQLite : les
// requêtes et les écritures de chaque travail, l'ordre des travaux et leurs conditions de
// plafond, la pause qui double, les attentes de la boucle, le fil et l'état montré aux pages.
// Une horloge manuelle rend instantanées les pauses des requêtes d'arrière-plan.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "outils/essai_articles.hpp"
#include "outils/essai_wikipedia.hpp"
#include "outils/fils_essai.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/commun/attentes.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/reserve.hpp"
#include "tessilombe/sauvegardes.hpp"
#include "tessilombe/stats.hpp"
#include "tessilombe/stats/interne.hpp"
#include "tessilombe/wikipedia.hpp"

using namespace tessilombe;
using tests::ReponseScriptee;
using tests::RequeteRecue;
using Json = nlohmann::ordered_json;
namespace stats_interne = stats::interne;

namespace {

// The same route objects serve to script a reply and to count the requests received, so a test
// cannot prepare one address and check another.
const tests::Route& API = tests::API;
const tests::Route& VUES = tests::VUES_ARTICLE;
const tests::Route& MODIFICATIONS = tests::MODIFICATIONS;

// These figures come back as expected values in the tests that let the model answer: 40 languages,
// 5000 edits and 700 backlinks.
Json page(const std::string& titre, int id) {
    return {{"title", titre},  {"pageid", id},  {"length", 5000},
            {"langlinks", 40}, {"edits", 5000}, {"backlinks", 700}};
}

// Les vues quotidiennes que rend le service des vues par article.
ReponseScriptee vues_des_jours(const std::vector<int>& jours) {
    // Entry i becomes day i + 1 of March 2025, padded to two digits: index 0 gives 2025030100 and
    // index 9 gives 2025031000. The list must therefore stay within 31 values.
    Json items = Json::array();
    for (std::size_t i = 0; i < jours.size(); ++i)
        items.push_back(
            {{"timestamp", "202503" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) + "00"},
             {"views", jours[i]}});
    return ReponseScriptee::json(200, {{"items", items}});
}

// Puts the worker on a fake server, a real database and a clock moved by hand. The worker's state
// belongs to the process and outlives a test, so it is reset on both sides of each one; the
// helpers then plant cards, fill the hourly count and read back what was written.
class StatsFond : public tests::AvecFauxWikipedia {
  protected:
    void SetUp() override {
        // The parent is set up first and torn down last, so the steps in between run with its
        // fixture in place.
        AvecFauxWikipedia::SetUp();
        horloge_ = horloge_manuelle();
        base::connexion();
        stats_interne::remettre_a_zero();
        serveur().definir_modele({{"wikis",
                                   {{"fr",
                                     {{"pages", Json::array({page("Lyon", 1), page("Nantes", 2),
                                                             page("Brest", 3)})}}}}}});
    }
    void TearDown() override {
        // The order matters: ask the thread to stop, wait until it has ended, then reset the
        // state. A thread still running could write into the state after the reset.
        stats::arreter();
        tests::fils_du_programme().statistiques().rejoindre();
        stats_interne::remettre_a_zero();
        AvecFauxWikipedia::TearDown();
    }

    // Une carte complète de 12 vues, puis les colonnes que le test veut autrement
    // (« nb_langues = NULL, stats_essais = 2 »...).
    std::int64_t carte(const std::string& titre, const std::string& changements = "") {
        // The card is inserted with no value missing, so by itself it gives the worker nothing to
        // do; a test then creates work by emptying a column. changements is pasted into the SQL as
        // it stands, so it must be a valid SET list.
        base::Connexion conn = base::connexion_rapide();
        // The running number at the end of the address keeps two cards with the same title apart,
        // as with the two Paris cards of the batch test.
        conn.executer(
            "INSERT INTO cartes (titre, rarete, rarete_tiree, tire_le, vues_moyenne, vues_total, "
            "url_article, langue, nb_langues, taille_octets, nb_revisions, nb_liens_entrants) "
            "VALUES (?, 'R', 'R', '2026-03-01T14:05:09+01:00', 12.5, 375, ?, 'fr', 3, 1000, 40, 7)",
            titre, "https://fr.wikipedia.org/wiki/" + titre + std::to_string(++numero_));
        // SQLite keeps the last inserted id per connection, so it has to be read on the connection
        // that did the insertion.
        std::int64_t id = conn.dernier_id();
        if (!changements.empty())
            conn.executer("UPDATE cartes SET " + changements + " WHERE id = ?", id);
        return id;
    }
    // The result is empty when the column holds NULL, which is how the tests check that a value is
    // still missing. The type defaults to an integer; text and real columns name theirs.
    template <class T = std::int64_t>
    std::optional<T> colonne(std::int64_t id, const std::string& nom) {
        base::Connexion conn = base::connexion_rapide();
        return conn.valeur<T>("SELECT " + nom + " FROM cartes WHERE id = ?", id);
    }
    std::int64_t requetes_notees() {
        base::Connexion conn = base::connexion_rapide();
        return stats_interne::budget(conn).utilisees;
    }
    // Fills the hourly count directly in the database, without sending anything to the fake
    // server.
    void noter_requetes(int nombre) {
        base::Connexion conn = base::connexion_rapide();
        for (int i = 0; i < nombre; ++i) base::reserve_noter_requete(conn, base::SOURCE_STATS);
    }
    std::size_t recues(const tests::Route& route) { return tests::recues(serveur(), route).size(); }
    // Keeps the two kinds of line the worker writes and removes their prefix, so that other
    // journal lines do not disturb the comparisons.
    std::vector<std::string> lignes_statistiques() {
        std::vector<std::string> lignes;
        for (const std::string& l : journal())
            if (l.starts_with("LOGICIEL Vues relues") || l.starts_with("LOGICIEL Statistiques"))
                lignes.push_back(l.substr(std::string("LOGICIEL ").size()));
        return lignes;
    }
    static horloge::Monotone mono() { return horloge::monotone(); }
    // L'instant à `secondes` d'ici, et les secondes d'ici à `fin`, sur l'horloge monotone.
    static horloge::Monotone dans(double secondes) {
        return mono() + horloge::en_nanosecondes(horloge::Secondes(secondes));
    }
    // Negative once the instant has passed.
    static double reste(horloge::Monotone fin) { return horloge::Secondes(fin - mono()).count(); }
    void avancer(double secondes) { horloge_->avancer(horloge::Secondes(secondes)); }

    std::shared_ptr<horloge::HorlogeManuelle> horloge_;
    int numero_ = 0;
};

}  // namespace

// --- Relecture des vues -----------------------------------------------------------------------

TEST_F(StatsFond, LaRelectureEcritVuesMoyenneEtRangSansToucherALaDate) {
    allumer_journal();
    struct Cas {
        const char* nom;
        ReponseScriptee reponse;
        std::int64_t total;  // -1 : carte inchangée
        double moyenne;
        const char* rang;
        const char* ligne;  // rien : pas de ligne
    };
    const std::string long_titre(60, 'x');
    // The stored mean keeps its decimals while the journal line rounds it, a half going to the
    // even neighbour: 2.5 is shown as 2 and 3.5 as 4. Thirty days at 150 views give a total of
    // 4500 and a mean of 150.
    const Cas cas[] = {
        {"30 jours", vues_des_jours(std::vector<int>(30, 150)), 4500, 150.0, "R",
         "Vues relues en arrière-plan : « Lyon » : 150 vues par jour, rang R"},
        {"que des zéros", vues_des_jours({0, 0, 0}), 0, 0.0, "C",
         "Vues relues en arrière-plan : « Lyon » : 0 vues par jour, rang C"},
        {"moyenne 2,5", vues_des_jours({2, 3}), 5, 2.5, "C",
         "Vues relues en arrière-plan : « Lyon » : 2 vues par jour, rang C"},
        {"moyenne 3,5", vues_des_jours({3, 4}), 7, 3.5, "C",
         "Vues relues en arrière-plan : « Lyon » : 4 vues par jour, rang C"},
        {"404", ReponseScriptee::json(404, {{"title", "Not found."}}), -1, 0, "R", nullptr},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        // Forgets the cards already tried, so that each case starts as a new launch would.
        stats_interne::remettre_a_zero();
        // The journal grows from one case to the next, so the test compares with the number of
        // lines present before the call.
        const std::size_t avant = lignes_statistiques().size();
        // Starting at 2 attempts tells the outcomes apart: a successful reading brings the counter
        // back to 0, while a 404 leaves it at 2.
        std::int64_t id = carte("Lyon", "vues_total = 0, vues_moyenne = 0, stats_essais = 2");
        serveur().vider_journal();
        serveur().scripter(VUES, {c.reponse});
        // The result is true even for the 404: it says that a card was handled, not that its views
        // were found.
        ASSERT_TRUE(stats_interne::reverifier_vues());
        EXPECT_EQ(recues(VUES), 1u);
        EXPECT_EQ(colonne<std::string>(id, "tire_le"), "2026-03-01T14:05:09+01:00");
        EXPECT_EQ(colonne<std::string>(id, "rarete_tiree"), "R");
        auto lignes = lignes_statistiques();
        if (c.total < 0) {
            EXPECT_EQ(colonne(id, "vues_total"), 0);
            EXPECT_EQ(colonne(id, "stats_essais"), 2);
            EXPECT_EQ(lignes.size(), avant);
        } else {
            EXPECT_EQ(colonne(id, "vues_total"), c.total);
            EXPECT_EQ(colonne<double>(id, "vues_moyenne"), c.moyenne);
            EXPECT_EQ(colonne<std::string>(id, "rarete"), c.rang);
            EXPECT_EQ(colonne(id, "stats_essais"), 0);
            ASSERT_EQ(lignes.size(), avant + 1);
            EXPECT_EQ(lignes.back(), c.ligne);
        }
        // Essayée une fois par lancement, quoi qu'ait répondu Wikipédia.
        serveur().vider_journal();
        EXPECT_FALSE(stats_interne::reverifier_vues());
        EXPECT_EQ(recues(VUES), 0u);
        base::Connexion conn = base::connexion_rapide();
        // A card that still has 0 views would be picked again by the next case, since the reset
        // forgets it was tried. Marking the cards as deleted takes them out of the selection.
        conn.executer("UPDATE cartes SET supprime_le = '2026-03-02T10:00:00+01:00'");
    }
}

TEST_F(StatsFond, UneRelectureQuiEchoueLaisseLaCarteEtNeLaRetentePas) {
    std::int64_t id = carte("Lyon", "vues_total = 0");
    serveur().scripter(VUES, {ReponseScriptee::json(500, {})});
    // The error reaches the caller, yet the card counts as tried: the next call finds nothing to
    // do. The card stays among those without views but leaves those still to be read.
    EXPECT_THROW(stats_interne::reverifier_vues(), wikipedia::ErreurHttp);
    EXPECT_EQ(colonne(id, "vues_total"), 0);
    EXPECT_FALSE(stats_interne::reverifier_vues());
    EXPECT_EQ(stats::etat().sans_vues_a_relire, 0);
    EXPECT_EQ(stats::etat().sans_vues, 1);
}

// Les cartes relues ne valent que dans la collection où elles l'ont été : après une
// restauration, la carte à 0 vue qui a pris le numéro d'une carte déjà relue est un autre
// article, à relire.
TEST_F(StatsFond, UneRestaurationRendARelireLaCarteRestaureeDeMemeNumero) {
    std::int64_t id = carte("Nantes", "vues_total = 0");
    // The backup holds the number under the title Nantes. The row is then renamed, so before the
    // restoration the same number designates Lyon.
    const std::string sauvegarde = sauvegardes::creer("collection")["nom"];
    {
        base::Connexion conn = base::connexion_rapide();
        conn.executer("UPDATE cartes SET titre = 'Lyon' WHERE id = ?", id);
    }
    serveur().scripter(VUES, {ReponseScriptee::json(404, {{"title", "Not found."}})});
    // The 404 leaves the card at 0 views but notes its number as tried. Without the link to the
    // collection, that note would also hide the restored card.
    ASSERT_TRUE(stats_interne::reverifier_vues());
    ASSERT_FALSE(stats_interne::reverifier_vues());
    ASSERT_EQ(stats::etat().sans_vues_a_relire, 0);

    sauvegardes::restaurer(sauvegarde);
    EXPECT_EQ(stats::etat().sans_vues_a_relire, 1);
    serveur().vider_journal();
    serveur().scripter(VUES, {vues_des_jours({30, 50})});
    ASSERT_TRUE(stats_interne::reverifier_vues());
    const auto demandes = tests::recues(serveur(), VUES);
    ASSERT_EQ(demandes.size(), 1u);
    // The address asked for shows that the restored title was used, not the one read earlier under
    // that number; the total of 80 is 30 + 50.
    EXPECT_NE(demandes[0].chemin.find("Nantes"), std::string::npos) << demandes[0].chemin;
    EXPECT_EQ(colonne(id, "vues_total"), 80);
    EXPECT_FALSE(stats_interne::reverifier_vues()) << "relue une fois dans la collection restaurée";
}

// --- Langues et taille par lot ----------------------------------------------------------------

TEST_F(StatsFond, LeLotFaitDeuxRequetesEtNEcritQueLesValeursRevenues) {
    // Chaque carte manque de ses langues ; le reste est connu.
    std::int64_t monde = carte("Le_Monde", "nb_langues = NULL, taille_octets = NULL");
    std::int64_t paris_1 = carte("Paris", "nb_langues = NULL");
    std::int64_t paris_2 = carte("Paris", "nb_langues = NULL");
    std::int64_t disparu = carte("Disparu", "nb_langues = NULL");
    std::int64_t rome = carte("Rome", "nb_langues = NULL, taille_octets = 1234");
    std::int64_t renvoi = carte("Ville_Lumière", "taille_octets = NULL, nb_langues = 7");
    // Each page tests one way of answering: a title normalised by the server, an ordinary article,
    // a page without its length, a redirect and a missing page.
    const Json info = {
        {"query",
         {{"normalized", {{{"from", "Le_Monde"}, {"to", "Le Monde"}}}},
          {"pages",
           {{"1", {{"pageid", 1}, {"ns", 0}, {"title", "Le Monde"}, {"length", 5000}}},
            {"2", {{"pageid", 2}, {"ns", 0}, {"title", "Paris"}, {"length", 9000}}},
            {"3", {{"pageid", 3}, {"ns", 0}, {"title", "Rome"}}},
            {"4",
             {{"pageid", 4},
              {"ns", 0},
              {"title", "Ville Lumière"},
              {"redirect", ""},
              {"length", 30}}},
            {"-1", {{"ns", 0}, {"title", "Disparu"}, {"missing", ""}}}}}}}};
    // The language count is the length of this list, so liens(3) must end up as 3 in the card.
    auto liens = [](int n) {
        Json l = Json::array();
        for (int i = 0; i < n; ++i) l.push_back({{"lang", "l" + std::to_string(i)}, {"*", "x"}});
        return l;
    };
    const Json langues = {
        {"batchcomplete", ""},
        {"query",
         {{"pages",
           {{"1", {{"pageid", 1}, {"ns", 0}, {"title", "Le Monde"}, {"langlinks", liens(3)}}},
            {"2", {{"pageid", 2}, {"ns", 0}, {"title", "Paris"}, {"langlinks", liens(2)}}},
            {"3", {{"pageid", 3}, {"ns", 0}, {"title", "Rome"}, {"langlinks", liens(5)}}},
            {"4", {{"pageid", 4}, {"ns", 0}, {"title", "Ville Lumière"}, {"redirect", ""}}},
            {"-1", {{"ns", 0}, {"title", "Disparu"}, {"missing", ""}}}}}}}};
    // Both requests go to the same route, so the replies must be scripted in the order of sending:
    // the sizes first, then the languages.
    serveur().scripter(API,
                       {ReponseScriptee::json(200, info), ReponseScriptee::json(200, langues)});

    stats_interne::completer_base();

    auto envoyees = tests::recues(serveur(), API);
    ASSERT_EQ(envoyees.size(), 2u);
    EXPECT_EQ(envoyees[0].parametre("prop"), "info");
    EXPECT_EQ(envoyees[0].parametre("titles"), "Ville_Lumière|Rome|Disparu|Paris|Paris|Le_Monde")
        << "les titres tels que rangés, les plus récents d'abord";
    EXPECT_EQ(envoyees[1].parametre("prop"), "langlinks");
    // Each request of the batch takes its own place in the hourly count, which is why a completion
    // needs two free places.
    EXPECT_EQ(requetes_notees(), 2);

    struct Attendu {
        std::int64_t id;
        std::optional<std::int64_t> langues, taille;
        std::int64_t essais;
    };
    // One attempt is counted as soon as a reply lacks a value, even if the other was usable: rome
    // gets its 5 languages and still counts 1. The two Paris cards both receive the figures of the
    // single page returned.
    const Attendu attendus[] = {
        {monde, 3, 5000, 0},          {paris_1, 2, 9000, 0},
        {paris_2, 2, 9000, 0},        {disparu, std::nullopt, 1000, 1},
        {rome, 5, 1234, 1},            // taille absente de la réponse : la valeur rangée reste
        {renvoi, 7, std::nullopt, 1},  // une redirection ne donne pas les chiffres de l'article
    };
    for (const Attendu& a : attendus) {
        SCOPED_TRACE(a.id);
        EXPECT_EQ(colonne(a.id, "nb_langues"), a.langues);
        EXPECT_EQ(colonne(a.id, "taille_octets"), a.taille);
        EXPECT_EQ(colonne(a.id, "stats_essais"), a.essais);
    }
}

TEST_F(StatsFond, UnLotInterrompuNEcritRienEtNeCompteAucunEchec) {
    std::int64_t id = carte("Lyon", "nb_langues = NULL");
    struct Cas {
        const char* nom;
        std::vector<ReponseScriptee> reponses;
        std::int64_t places;  // requêtes encore permises dans l'heure
        std::size_t envoyees;
    };
    const Json info = {{"query", {{"pages", {{"1", {{"pageid", 1}, {"title", "Lyon"}}}}}}}};
    const Cas cas[] = {
        {"500 sur les langues",
         {ReponseScriptee::json(200, info), ReponseScriptee::json(500, {})},
         120,
         2},
        {"plafond atteint avant les langues", {ReponseScriptee::json(200, info)}, 1, 1},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        serveur().vider_journal();
        serveur().scripter(API, c.reponses);
        // The cap is set relative to the requests already noted, so each case has exactly the
        // stated number of places, whatever the case before it used.
        config::appliquer("STATS_REQUETES_HEURE", requetes_notees() + c.places);
        try {
            stats_interne::completer_base();
            ADD_FAILURE() << "le lot devait échouer";
        } catch (const wikipedia::EchecRequete& erreur) {
            // With one place the second request is refused by the cap; with 120 it is sent and
            // fails on the server. The two failures must keep distinct types because the pause
            // that follows differs.
            EXPECT_TRUE(c.places > 1
                            ? dynamic_cast<const wikipedia::ErreurHttp*>(&erreur) != nullptr
                            : dynamic_cast<const wikipedia::BudgetEpuise*>(&erreur) != nullptr)
                << erreur.what();
        }
        EXPECT_EQ(recues(API), c.envoyees) << "le plafond refuse avant d'envoyer";
        EXPECT_FALSE(colonne(id, "nb_langues"));
        // An interruption says nothing about the article itself, so it must not bring the card
        // closer to being given up.
        EXPECT_EQ(colonne(id, "stats_essais"), 0);
    }
}

// --- Modifications et liens entrants d'une carte ------------------------------------------------

TEST_F(StatsFond, UnePageDemandeSeulementCeQuiLuiManqueEtCompteSes400403404) {
    struct Cas {
        const char* nom;
        bool revisions, liens;
        int statut_modifications, statut_liens;  // 200 : le modèle répond
        std::size_t envoyees;
        std::optional<std::int64_t> nb_revisions, nb_liens;
        std::int64_t essais;
        bool leve;
    };
    // Edits are asked for before links, which explains the number of requests: a 403 or 404 on the
    // edits ends the work after one. A 400, 403 or 404 counts as an attempt, whereas a 500 is
    // thrown and counts none. When the links fail, the 31000 edits already obtained stay written.
    const Cas cas[] = {
        {"les deux", true, true, 200, 200, 2, 31000, 700, 0, false},
        {"liens seuls", false, true, 200, 200, 1, std::nullopt, 700, 0, false},
        {"rien", false, false, 200, 200, 0, std::nullopt, std::nullopt, 0, false},
        {"404 sur les modifications", true, true, 404, 200, 1, std::nullopt, std::nullopt, 1,
         false},
        {"403 sur les modifications", true, true, 403, 200, 1, std::nullopt, std::nullopt, 1,
         false},
        {"400 sur les liens", true, true, 200, 400, 2, 31000, std::nullopt, 1, false},
        {"500 sur les modifications", true, true, 500, 200, 1, std::nullopt, std::nullopt, 0, true},
        {"500 sur les liens", true, true, 200, 500, 2, 31000, std::nullopt, 0, true},
    };
    Json modele = serveur().modele();
    modele["wikis"]["fr"]["pages"][0]["edits"] = 31000;
    // Marks the edit count as a ceiling reached by the service; the card must keep that in
    // revisions_plafonnees next to the number.
    modele["wikis"]["fr"]["pages"][0]["edits_limit"] = true;
    serveur().definir_modele(modele);
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        std::int64_t id = carte("Lyon", "nb_revisions = NULL, nb_liens_entrants = NULL");
        // Drops any reply an earlier case left unused, which would otherwise be served in this
        // one.
        serveur().oublier_scripts();
        serveur().vider_journal();
        if (c.statut_modifications != 200)
            serveur().scripter(MODIFICATIONS, {ReponseScriptee::json(c.statut_modifications, {})});
        if (c.statut_liens != 200)
            serveur().scripter(API, {ReponseScriptee::json(c.statut_liens, {})});
        // The record is built by hand, without the query that selects cards. Its flags alone
        // decide what is asked: in the case with links only, the card lacks both values but one
        // request is sent.
        base::CarteACompleter fiche{id, "Lyon", false, c.revisions, c.liens};
        if (c.leve)
            EXPECT_THROW(stats_interne::completer_page(fiche), wikipedia::ErreurHttp);
        else
            EXPECT_NO_THROW(stats_interne::completer_page(fiche));
        EXPECT_EQ(recues(MODIFICATIONS) + recues(API), c.envoyees);
        EXPECT_EQ(colonne(id, "nb_revisions"), c.nb_revisions);
        if (c.nb_revisions) {
            EXPECT_EQ(colonne(id, "revisions_plafonnees"), 1);
        }
        EXPECT_EQ(colonne(id, "nb_liens_entrants"), c.nb_liens);
        EXPECT_EQ(colonne(id, "stats_essais"), c.essais);
    }
}

TEST_F(StatsFond, UneCarteSansPageEstLaisseeApresTroisEssais) {
    allumer_journal();
    std::int64_t id = carte("Disparue", "nb_revisions = NULL");
    // The same reply has to serve for three cycles, so it is installed permanently rather than
    // scripted once.
    serveur().toujours(MODIFICATIONS, ReponseScriptee::json(404, {{"httpCode", 404}}));
    for (int essai = 1; essai <= 3; ++essai) {
        SCOPED_TRACE(essai);
        EXPECT_TRUE(stats_interne::cycle()) << "un 404 compté est un travail fait";
        EXPECT_EQ(colonne(id, "stats_essais"), essai);
        // A page that does not exist is a fact about the card, not a breakdown of the service: it
        // raises the card's own counter and leaves the series that lengthens the pause at 0.
        EXPECT_EQ(stats_interne::copie_etat().echecs, 0);
    }
    EXPECT_EQ(
        lignes_statistiques(),
        std::vector<std::string>(
            3, "Statistiques en arrière-plan : modifications et liens entrants de « Disparue »"));
    serveur().vider_journal();
    // With 3 attempts the card is no longer selected: the cycle sends nothing, and the card leaves
    // the remaining count although its value is still missing.
    EXPECT_FALSE(stats_interne::cycle());
    EXPECT_EQ(serveur().requetes().size(), 0u);
    EXPECT_FALSE(colonne(id, "nb_revisions"));
    EXPECT_EQ(stats::etat().restantes, 0);
}

// --- Cycle ------------------------------------------------------------------------------------

TEST_F(StatsFond, LeCycleRelitDAbordPuisCompleteSelonLesPlacesDuPlafond) {
    allumer_journal();
    std::int64_t sans_vues = carte("Brest", "vues_total = 0");
    std::int64_t a_completer = carte("Nantes", "nb_liens_entrants = NULL");
    // Two days at 600 views give the total of 1200 checked below and the mean of 600 shown in the
    // journal line.
    serveur().scripter(VUES, {vues_des_jours({600, 600})});

    // Switched off, the cycle reports no work although two cards are waiting.
    config::appliquer("STATS_CARTES", false);
    EXPECT_FALSE(stats_interne::cycle());
    config::appliquer("STATS_CARTES", true);

    config::appliquer("STATS_REQUETES_HEURE", 0);
    EXPECT_FALSE(stats_interne::cycle()) << "aucune place : rien, même avec des cartes à compléter";
    EXPECT_EQ(serveur().requetes().size(), 0u);

    config::appliquer("STATS_REQUETES_HEURE", 120);
    EXPECT_TRUE(stats_interne::cycle());
    EXPECT_EQ(colonne(sans_vues, "vues_total"), 1200);
    EXPECT_EQ(recues(API), 0u) << "la relecture passe seule";
    EXPECT_TRUE(colonne(a_completer, "nb_liens_entrants").has_value() == false);

    // The cap is placed one above the requests already noted, which leaves a single place. The
    // reading is already done, so only the completion, which needs two, is left to try.
    config::appliquer("STATS_REQUETES_HEURE", requetes_notees() + 1);
    EXPECT_FALSE(stats_interne::cycle()) << "une seule place : pas de complétion, qui en veut deux";
    EXPECT_EQ(recues(API), 0u);
    // Lack of places is an ordinary wait, not a failure, so no error text is recorded.
    EXPECT_TRUE(stats_interne::copie_etat().derniere_erreur.empty());

    config::appliquer("STATS_REQUETES_HEURE", 120);
    EXPECT_TRUE(stats_interne::cycle());
    EXPECT_EQ(colonne(a_completer, "nb_liens_entrants"), 700);
    EXPECT_EQ(recues(MODIFICATIONS), 0u) << "les modifications étaient connues";
    EXPECT_FALSE(stats_interne::cycle()) << "plus rien à faire";
    EXPECT_FALSE(stats_interne::copie_etat().en_cours);
    EXPECT_EQ(lignes_statistiques(),
              (std::vector<std::string>{
                  "Vues relues en arrière-plan : « Brest » : 600 vues par jour, rang SR",
                  "Statistiques en arrière-plan : modifications et liens entrants de « Nantes »"}));
}

TEST_F(StatsFond, LeCycleNeTravaillePasPendantUnePauseEtReprendASonInstant) {
    std::int64_t id = carte("Lyon", "nb_liens_entrants = NULL");
    // The pause is set directly in the state, without going through a failure, so that only its
    // end is tested.
    stats_interne::modifier_etat([](stats_interne::Etat& e) { e.pause_jusqu_a = dans(10); });
    EXPECT_FALSE(stats_interne::cycle());
    EXPECT_EQ(serveur().requetes().size(), 0u);
    avancer(10);
    EXPECT_TRUE(stats_interne::cycle()) << "à l'instant même, le cycle repart";
    EXPECT_EQ(colonne(id, "nb_liens_entrants"), 700);
}

TEST_F(StatsFond, LaLigneDuJournalCoupeLeTitreA50Caracteres) {
    allumer_journal();
    // The title has 60 characters and the cut falls at 50, before the accented ones: the line must
    // hold the first 50 letters and nothing to mark the cut.
    const std::string titre = std::string(55, 'e') + "ééééé";
    carte(titre, "nb_revisions = NULL");
    serveur().toujours(MODIFICATIONS, ReponseScriptee::json(200, {{"count", 3}}));
    EXPECT_TRUE(stats_interne::cycle());
    EXPECT_EQ(lignes_statistiques(),
              std::vector<std::string>{"Statistiques en arrière-plan : modifications et liens "
                                       "entrants de « " +
                                       std::string(50, 'e') + " »"});
}

TEST_F(StatsFond, UnRalentissementPoseLaPauseDeWikipediaEtUneReussiteRemetLaSerieAZero) {
    carte("Brest", "vues_total = 0");
    std::int64_t nantes = carte("Nantes", "nb_liens_entrants = NULL");
    // The delay asked for, 900 s, is longer than the 300 s of a first failure, so it is the one
    // that must become the pause.
    serveur().scripter(VUES, {ReponseScriptee::json(429, {}).avec("Retry-After", "900")});
    EXPECT_FALSE(stats_interne::cycle());
    EXPECT_EQ(recues(VUES), 1u) << "pas de nouvelle tentative en arrière-plan";
    EXPECT_EQ(recues(API), 0u) << "pas de complétion dans le même cycle";
    stats::EtatStats e = stats::etat();
    EXPECT_EQ(e.echecs, 1);
    EXPECT_EQ(e.pause, 900);
    EXPECT_EQ(e.derniere_erreur, "Wikipédia demande de patienter 900 s");

    // Une relecture réussie remet la série à zéro et garde le texte ; une complétion l'efface.
    avancer(900);
    // Brest has already been tried in this launch and will not be chosen again, so another card
    // without views is needed to get a successful reading.
    carte("Tours", "vues_total = 0");
    serveur().scripter(VUES, {vues_des_jours({5})});
    EXPECT_TRUE(stats_interne::cycle());
    e = stats::etat();
    EXPECT_EQ(e.echecs, 0);
    EXPECT_EQ(e.derniere_erreur, "Wikipédia demande de patienter 900 s");
    // No views are left to read, so this cycle goes on to complete Nantes, and that success clears
    // the error text.
    EXPECT_TRUE(stats_interne::cycle());
    EXPECT_EQ(colonne(nantes, "nb_liens_entrants"), 700);
    EXPECT_TRUE(stats::etat().derniere_erreur.empty());
}

TEST_F(StatsFond, UneErreurImpreveDuTravailRemonteSansCompterDEchec) {
    carte("Lyon", "nb_liens_entrants = NULL");
    base::Connexion conn = base::connexion_rapide();
    // The trigger makes the card's update fail after Wikipedia has answered correctly, which
    // produces a database error and not a request error.
    conn.executer(
        "CREATE TRIGGER refus BEFORE UPDATE ON cartes BEGIN SELECT RAISE(ABORT, "
        "'écriture refusée'); END");
    EXPECT_THROW(stats_interne::cycle(), base::ErreurBase);
    stats_interne::Etat e = stats_interne::copie_etat();
    EXPECT_EQ(e.echecs, 0);
    // The flag must come back down even when the work throws, otherwise the pages would show a job
    // in progress that has ended. No pause is set either.
    EXPECT_FALSE(e.en_cours);
    EXPECT_EQ(e.pause_jusqu_a, horloge::Monotone{});
}

// --- Plafond horaire et pause -------------------------------------------------------------------

TEST_F(StatsFond, LeCrochetNoteJusquAuPlafondPuisRefuseSansRienNoter) {
    config::appliquer("STATS_REQUETES_HEURE", 120);
    // With 119 noted under a cap of 120, the first call to the hook takes the last place and the
    // second is refused. The count staying at 120 shows that a refusal is not itself noted.
    noter_requetes(119);
    {
        base::Connexion conn = base::connexion_rapide();
        base::reserve_noter_requete(conn, base::SOURCE_RESERVE);  // l'autre source ne compte pas
    }
    EXPECT_NO_THROW(stats_interne::avant_requete());
    EXPECT_EQ(requetes_notees(), 120);
    try {
        stats_interne::avant_requete();
        ADD_FAILURE() << "le plafond devait refuser";
    } catch (const wikipedia::BudgetEpuise& refus) {
        EXPECT_STREQ(refus.what(), "plafond horaire de requêtes de statistiques atteint");
    }
    EXPECT_EQ(requetes_notees(), 120);

    // L'attente du plafond part de la plus ancienne requête comptée.
    struct Cas {
        double age;
        std::int64_t attente, attente_boucle;
    };
    // Requests count for 3600 s. At an age of 3599.6 s, 0.4 s remains and is shown as 1; at 100 s,
    // 3500 s remain. The loop keeps its own wait between 20 and 600 s, hence 20, 20 and 600.
    const Cas cas[] = {{3599.6, 1, 20}, {3590, 10, 20}, {100, 3500, 600}};
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.age);
        base::Connexion conn = base::connexion_rapide();
        // Leaves a single request in the table, so that its age alone decides the wait.
        conn.executer("DELETE FROM reserve_requetes");
        conn.executer("INSERT INTO reserve_requetes (instant, source) VALUES (?, 'stats')",
                      horloge::en_secondes(horloge::maintenant()) - c.age);
        config::appliquer("STATS_REQUETES_HEURE", 1);
        EXPECT_EQ(stats::etat().budget_attente, c.attente);
        EXPECT_EQ(stats_interne::tour_de_boucle(), horloge::Secondes(c.attente_boucle));
    }
}

TEST_F(StatsFond, LesEchecsDoublentLaPauseJusquAQuatreHeures) {
    // The pause is 300 s doubled at each further failure: the sixth gives 9600 s, and the seventh
    // would give 19200 s but is held at 14400 s, which is four hours.
    const double attendues[] = {300, 600, 1200, 2400, 4800, 9600, 14400, 14400};
    for (double attendue : attendues) {
        stats_interne::echec(wikipedia::EchecReseau("délai dépassé", "timeout"));
        EXPECT_DOUBLE_EQ(reste(stats_interne::copie_etat().pause_jusqu_a), attendue);
    }
    // Doubling a million times would overflow an integer, so the limit has to hold without
    // computing the full power.
    stats_interne::modifier_etat([](stats_interne::Etat& e) { e.echecs = 1000000; });
    stats_interne::echec(wikipedia::EchecReseau("délai dépassé", "timeout"));
    EXPECT_DOUBLE_EQ(reste(stats_interne::copie_etat().pause_jusqu_a), 14400)
        << "pas de débordement";

    struct Cas {
        const char* nom;
        std::int64_t echecs_avant;
        std::function<void()> lever;
        double pause;
        std::int64_t echecs_apres;
    };
    // A rate limit takes the longer of the delay requested and the doubled pause: 900 s wins over
    // 300 s, but 30 s does not. A reached cap gives 60 s and leaves the failure count as it was,
    // at 3 or at 0.
    const Cas cas[] = {
        {"ralentissement de 900 s", 0,
         [] { throw wikipedia::LimiteDebit(std::chrono::seconds(900), "patienter"); }, 900, 1},
        {"ralentissement court", 0,
         [] { throw wikipedia::LimiteDebit(std::chrono::seconds(30), "lot"); }, 300, 1},
        {"plafond après 3 échecs", 3, [] { throw wikipedia::BudgetEpuise("plafond"); }, 60, 3},
        {"plafond sans échec", 0, [] { throw wikipedia::BudgetEpuise("plafond"); }, 60, 0},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        // Only the counter is set again between cases, so each call must replace the previous
        // pause: the 900 s of the first case become 300 s in the second.
        stats_interne::modifier_etat([&](stats_interne::Etat& e) { e.echecs = c.echecs_avant; });
        try {
            c.lever();
        } catch (const std::exception& erreur) {
            // The error is received under its base type, so echec must recognise the real type of
            // the exception to choose the pause.
            stats_interne::echec(erreur);
        }
        stats_interne::Etat e = stats_interne::copie_etat();
        EXPECT_DOUBLE_EQ(reste(e.pause_jusqu_a), c.pause);
        EXPECT_EQ(e.echecs, c.echecs_apres);
    }

    std::string long_message;
    // Each of these letters takes two bytes in UTF-8. The text must be cut at 200 characters, that
    // is 400 bytes, and not at 200 bytes.
    for (int i = 0; i < 250; ++i) long_message += "é";
    stats_interne::echec(wikipedia::EchecRequete(long_message));
    std::string attendu;
    for (int i = 0; i < 200; ++i) attendu += "é";
    EXPECT_EQ(stats_interne::copie_etat().derniere_erreur, attendu);
}

// --- Boucle et fil ----------------------------------------------------------------------------

TEST_F(StatsFond, LaBoucleChoisitSonAttente) {
    using stats_interne::tour_de_boucle;
    auto pause_de = [](double secondes) {
        stats_interne::modifier_etat(
            [=](stats_interne::Etat& e) { e.pause_jusqu_a = dans(secondes); });
    };
    config::appliquer("STATS_CARTES", false);
    EXPECT_EQ(tour_de_boucle(), horloge::Secondes(10));
    config::appliquer("STATS_CARTES", true);
    pause_de(7200);
    {
        // The priority lasts as long as this object, hence the block: once it is destroyed, the
        // next turn sees the pause again.
        reserve::PrioriteUtilisateur utilisateur;
        EXPECT_EQ(tour_de_boucle(), horloge::Secondes(2)) << "l'utilisateur passe avant la pause";
    }
    // A long pause is waited out in slices of at most 600 s, so 7200 s gives 600; below, a pause
    // of 2 s is raised to the minimum of 5.
    EXPECT_EQ(tour_de_boucle(), horloge::Secondes(600));
    pause_de(2);
    EXPECT_EQ(tour_de_boucle(), horloge::Secondes(5));
    pause_de(0);
    EXPECT_EQ(tour_de_boucle(), horloge::Secondes(20)) << "rien à faire, plafond libre";
    carte("Lyon", "nb_liens_entrants = NULL");
    // A turn that did some work is followed by a short wait, so that waiting cards come one after
    // another without the 20 s of an idle turn.
    EXPECT_EQ(tour_de_boucle(), horloge::Secondes(0.5));

    base::Connexion conn = base::connexion_rapide();
    // Hiding the table makes the worker's queries fail, which stands for an unexpected error. The
    // loop must survive it, print one line and wait 60 s, without counting a Wikipedia failure.
    conn.executer("ALTER TABLE cartes RENAME TO cartes_cachees");
    testing::internal::CaptureStdout();
    EXPECT_EQ(tour_de_boucle(), horloge::Secondes(60));
    const std::string sortie = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(sortie.starts_with("  (Statistiques : ") && sortie.ends_with(")\n")) << sortie;
    EXPECT_EQ(stats_interne::copie_etat().echecs, 0);
    // Puts the table back under its name before the teardown.
    conn.executer("ALTER TABLE cartes_cachees RENAME TO cartes");
}

TEST_F(StatsFond, LeFilSArretePendantSonDelaiEtLeReveilAtteintLesGif) {
    std::atomic<int> reveils_gif{0};
    stats::brancher_reveil_gifs([&] {
        ++reveils_gif;
        // The counter rises before the exception, so the test can see both that the call took
        // place and that its failure did not reach the caller of reveiller.
        throw std::runtime_error("GIF indisponible");
    });
    EXPECT_NO_THROW(stats::reveiller()) << "sans fil, et malgré l'échec du réveil des GIF";
    EXPECT_EQ(reveils_gif, 1);

    carte("Lyon", "nb_liens_entrants = NULL");
    tests::fils_du_programme()
        .statistiques()
        .demarrer_tours();  // 20 s que l'horloge manuelle ne fait pas passer : seul l'arrêt les
                            // coupe
    tests::fils_du_programme().statistiques().demarrer_tours();
    EXPECT_TRUE(stats::etat().fil_actif);
    stats::reveiller();  // ne raccourcit pas le délai de départ
    EXPECT_EQ(reveils_gif, 2);
    stats::arreter();
    // arreter only asks for the stop; it is after the thread has been joined that fil_actif can be
    // expected to be false.
    tests::fils_du_programme().statistiques().rejoindre();
    EXPECT_FALSE(stats::etat().fil_actif);
    // No request sent and one card still waiting: the thread was stopped during its starting
    // delay, before its first turn.
    EXPECT_EQ(serveur().requetes().size(), 0u);
    EXPECT_EQ(stats::etat().restantes, 1);
}

TEST_F(StatsFond, LeFilCompleteLesCartesDeLuiMeme) {
    // Lyon lacks a value obtained by batch and another obtained page by page, and Nantes lacks
    // only its edits. That makes two requests for the batch, one for the links and one for the
    // edits, the 4 counted at the end.
    std::int64_t lyon = carte("Lyon", "nb_liens_entrants = NULL, nb_langues = NULL");
    std::int64_t nantes = carte("Nantes", "nb_revisions = NULL");
    tests::fils_du_programme().statistiques().demarrer_tours();
    // Le fil attend son délai de départ puis travaille par tours de 0,5 s tant qu'il a à faire :
    // l'essai fait passer chacune de ses attentes.
    while (stats::etat().restantes > 0)
        ASSERT_TRUE(horloge::avancer_a_la_prochaine_attente(*horloge_));
    // The thread may still be waiting for its next turn. Stopping and joining it first means that
    // the columns and the request count are read once it has finished.
    stats::arreter();
    tests::fils_du_programme().statistiques().rejoindre();
    EXPECT_EQ(colonne(lyon, "nb_langues"), 40);
    EXPECT_EQ(colonne(lyon, "nb_liens_entrants"), 700);
    EXPECT_EQ(colonne(nantes, "nb_revisions"), 5000);
    EXPECT_EQ(requetes_notees(), 4) << "un lot de deux requêtes, puis une par valeur";
}

// --- État -------------------------------------------------------------------------------------

TEST_F(StatsFond, LEtatDonneSesDouzeClesDansLOrdre) {
    carte("Lyon", "vues_total = 0");
    carte("Nantes", "vues_total = 0, nb_langues = NULL");
    noter_requetes(3);
    // The ordered JSON type keeps the keys in the order they are written, and the comparison is
    // made on the text, so moving a key would fail the test. Only Nantes lacks a value, hence 1
    // remaining, while both cards are without views.
    Json j = stats::etat();
    EXPECT_EQ(j.dump(), R"({"actif":true,"restantes":1,"sans_vues":2,"sans_vues_a_relire":2,)"
                        R"("budget_utilise":3,"budget_max":120,"budget_attente":0,"pause":0,)"
                        R"("echecs":0,"derniere_erreur":"","en_cours":false,"fil_actif":false})");

    config::appliquer("STATS_CARTES", false);
    EXPECT_FALSE(stats::etat().actif);
    EXPECT_EQ(stats::etat().restantes, 1) << "le reste se calcule toujours";

    struct Cas {
        double reste;
        std::int64_t pause;
    };
    // The seconds shown are rounded, a half going to the even neighbour: 299.5 gives 300, 0.5
    // gives 0 and 1.5 gives 2. A pause already over gives 0 rather than a negative number.
    for (const Cas& c : {Cas{299.5, 300}, Cas{0.5, 0}, Cas{1.5, 2}, Cas{-40, 0}}) {
        SCOPED_TRACE(c.reste);
        stats_interne::modifier_etat(
            [&](stats_interne::Etat& e) { e.pause_jusqu_a = dans(c.reste); });
        EXPECT_EQ(stats::etat().pause, c.pause);
    }
    stats_interne::module().partage.modifier(
        &stats_interne::Partage::verifiees, [](auto& verifiees) {
            // Numbers 1 to 4 cover both cards and go beyond them: a noted number that matches no
            // card must not pull the count below 0. Each is noted with the current write epoch.
            for (std::int64_t id : {1, 2, 3, 4}) verifiees.noter(id, base::epoque_des_ecritures());
        });
    EXPECT_EQ(stats::etat().sans_vues_a_relire, 0);
}

TEST_F(StatsFond, UnPlafondAtteintRefuseAvantDEnvoyerEtSeLitDansLEtat) {
    std::int64_t id = carte("Lyon", "vues_total = 0");
    config::appliquer("STATS_REQUETES_HEURE", 10);
    noter_requetes(10);
    // Starting from 2 failures shows that a refusal by the cap neither adds to the series nor
    // resets it.
    stats_interne::modifier_etat([](stats_interne::Etat& e) { e.echecs = 2; });
    try {
        // Calling the reading directly skips the cycle's own check of free places, so here it is
        // the hook before each request that refuses.
        stats_interne::reverifier_vues();
        ADD_FAILURE() << "le plafond devait refuser";
    } catch (const wikipedia::BudgetEpuise& refus) {
        // echec turns the refusal into what the pages show: its text as the last error and a pause
        // of 60 s.
        stats_interne::echec(refus);
    }
    EXPECT_EQ(serveur().requetes().size(), 0u);
    EXPECT_EQ(requetes_notees(), 10);
    EXPECT_EQ(colonne(id, "vues_total"), 0);
    stats::EtatStats e = stats::etat();
    EXPECT_EQ(e.derniere_erreur, "plafond horaire de requêtes de statistiques atteint");
    EXPECT_EQ(e.pause, 60);
    EXPECT_EQ(e.echecs, 2);
    EXPECT_EQ(e.budget_utilise, 10);
    EXPECT_EQ(e.budget_max, 10);
}
