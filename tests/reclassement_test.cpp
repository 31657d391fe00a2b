/*
 * Exercises the recalculation that gives collection cards their rank again from average views when
 * the rank scale changes. Pure functions come first: classification, signature and differences
 * between two scales. The later fixtures build a temporary collection under a manual clock, insert
 * cards through SQL, change PALIERS, start the recalculation on its own thread and join it before
 * reading ranks, state and journal. A hook called after each batch lets tests stop the thread
 * midway and act on it. The last tests interleave a backup restoration with the batches.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <system_error>

#include "outils/attente.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/echange_memoire.hpp"
#include "outils/fils_essai.hpp"
#include "outils/restauration_renoncee.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/base/essais.hpp"
#include "tessilombe/commun/attentes.hpp"
#include "tessilombe/commun/essais.hpp"
#include "tessilombe/commun/fil.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/projet/routes.hpp"
#include "tessilombe/reclassement.hpp"
#include "tessilombe/reclassement/interne.hpp"
#include "tessilombe/sauvegardes.hpp"

using namespace tessilombe;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The expected numbers below depend on this starting scale: SR begins at 500, R at 50 and PC at
// 10, with SR at position 2, PC at 4 and C last at 5.
json echelle_de_depart() {
    return config::valeur_de_depart(config::Reglage::PALIERS);
}

// The scale is taken by value, so the caller's copy keeps its threshold. A code that is not in the
// scale gives back an identical scale.
json avec(json echelle, std::string_view code, json seuil) {
    for (json& barreau : echelle)
        if (barreau[0] == code) barreau[1] = seuil;
    return echelle;
}

}  // namespace

class Echelles : public ::testing::Test {
  protected:
    void SetUp() override { config::initialiser(dossier.chemin()); }
    // Runs before the temporary folder is destroyed, so the configuration is initialised anew
    // while that folder still exists.
    void TearDown() override { config::initialiser(); }
    tests::DossierTemporaire dossier;
};

TEST_F(Echelles, RangEtPositionSurUneEchelleDonnee) {
    auto paliers = config::rangs()->paliers;
    EXPECT_EQ(reclassement::position(paliers, "SR"), 2u);
    // An unknown code gets the position just after the last rank, here 6 for six ranks, so it
    // counts as lower than all of them.
    EXPECT_EQ(reclassement::position(paliers, "XYZ"), 6u);
    EXPECT_EQ(reclassement::classer_avec(paliers, 500), "SR");
    // A threshold is an inclusive lower bound: 500 is already SR, while 499.99 falls to R.
    EXPECT_EQ(reclassement::classer_avec(paliers, 499.99), "R");
    // Thresholds may arrive as reals, numeric strings or integers and must classify alike. The
    // values tried sit on both sides of each bound: 49 gives C, 50 and 99 give B, 100 gives A.
    auto reels = reclassement::interne::paliers_de(
        json::parse(R"([["A", 100.0, "a"], ["B", "50", "b"], ["C", 0.0, "c"]])"));
    auto entiers = reclassement::interne::paliers_de(
        json::parse(R"([["A", 100, "a"], ["B", 50, "b"], ["C", 0, "c"]])"));
    for (int vues : {0, 49, 50, 99, 100, 1000})
        EXPECT_EQ(reclassement::classer_avec(reels, vues),
                  reclassement::classer_avec(entiers, vues))
            << vues;
    // This scale has no rank at 0. With 3 views, under the lowest threshold of 20, a card still
    // gets the last rank instead of none.
    auto haut =
        reclassement::interne::paliers_de(json::parse(R"([["A", 100, "a"], ["B", 20, "b"]])"));
    EXPECT_EQ(reclassement::classer_avec(haut, 3), "B");
}

TEST_F(Echelles, LaSignatureIgnoreLesNoms) {
    json renommee = echelle_de_depart();
    // Index 2 of a rank is its display name. It plays no part in classification, so changing it
    // alone must neither alter the signature nor show up as a change.
    renommee[0][2] = "Mythique";
    EXPECT_EQ(reclassement::signature(renommee), reclassement::signature(echelle_de_depart()));
    EXPECT_TRUE(reclassement::changements(echelle_de_depart(), renommee).empty());
    // The threshold is compared as a number: writing R's 50 as 50.0 is not a modification.
    EXPECT_TRUE(reclassement::changements(echelle_de_depart(), avec(echelle_de_depart(), "R", 50.0))
                    .empty());
    EXPECT_NE(reclassement::signature(avec(echelle_de_depart(), "R", 100)),
              reclassement::signature(echelle_de_depart()));
    // A rank reduced to its code has no threshold to sign, and this is refused with an exception.
    EXPECT_THROW(reclassement::signature(json::parse(R"([["A"]])")), std::invalid_argument);
}

TEST_F(Echelles, ChangementsAMontrerPourLaConfirmation) {
    using C = reclassement::ChangementRang;
    EXPECT_EQ(reclassement::changements(echelle_de_depart(), avec(echelle_de_depart(), "R", 100)),
              (std::vector<C>{{"R", "Rare", "modifie", 50.0, 100.0}}));

    json nouvelle = echelle_de_depart();
    // The insertion at the front shifts the other ranks by one, which is why PC, normally at index
    // 4, is erased at index 5.
    nouvelle.insert(nouvelle.begin(), json::array({"E", 100000, "Exceptionnel"}));
    nouvelle.erase(nouvelle.begin() + 5);  // PC
    // Additions are listed before removals. An added rank has no earlier threshold and a removed
    // one has no new threshold, hence the empty optionals.
    EXPECT_EQ(reclassement::changements(echelle_de_depart(), nouvelle),
              (std::vector<C>{{"E", "Exceptionnel", "ajoute", std::nullopt, 100000.0},
                              {"PC", "Peu commun", "supprime", 10.0, std::nullopt}}));

    // Ranks are matched by code, not by threshold or place. Replacing PC with PX at the same 10
    // views therefore reads as one addition and one removal.
    json renommage = echelle_de_depart();
    renommage[4] = json::array({"PX", 10, "Peu courant"});
    EXPECT_EQ(reclassement::changements(echelle_de_depart(), renommage),
              (std::vector<C>{{"PX", "Peu courant", "ajoute", std::nullopt, 10.0},
                              {"PC", "Peu commun", "supprime", 10.0, std::nullopt}}));

    // Both scales hold the same ranks with the same thresholds, so no single rank differs. The
    // swap is reported as one entry of kind "ordre" with empty code and name.
    json a = json::parse(R"([["A", 10, "a"], ["B", 0, "b"]])");
    json b = json::parse(R"([["B", 0, "b"], ["A", 10, "a"]])");
    auto ordre = reclassement::changements(a, b);
    EXPECT_EQ(ordre, (std::vector<C>{{"", "", "ordre", std::nullopt, std::nullopt}}));
    // The text is compared, which also fixes the key order, the null written for a missing
    // threshold and the decimal kept in 50.0.
    EXPECT_EQ(ordered_json(ordre[0]).dump(),
              R"({"code":"","nom":"","genre":"ordre","avant":null,"apres":null})");
    EXPECT_EQ(ordered_json(C{"R", "Rare", "modifie", 50.0, 100.0}).dump(),
              R"({"code":"R","nom":"Rare","genre":"modifie","avant":50.0,"apres":100.0})");
}

// --- Aperçu et recalcul sur une vraie collection ----------------------------------------------

namespace {

// Le 14/12/2026 à 16:05:09 UTC.
const horloge::Instant INSTANT_DEPART = horloge::Instant(std::chrono::seconds(1797264309));

}  // namespace

// The member order matters: the connection is opened after the temporary collection exists and
// closed before it goes away. Tests work through this connection while the recalculation runs on a
// thread owned by `fils`.
class Recalcul : public ::testing::Test {
  protected:
    void SetUp() override {
        horloge::remplacer(temps);
        // The journal must be on because several tests read its lines back.
        config::appliquer("JOURNAL_ACTIF", true);
    }
    void TearDown() override {
        // The thread is joined first, so that no running recalculation sees its hook or its clock
        // replaced halfway.
        fils.rejoindre();
        reclassement::interne::remplacer_apres_lot(nullptr);
        commun::essais::refuser_les_fils(false);
        horloge::remplacer(nullptr);
    }

    // Une carte tirée de Wikipédia ; `rarete_tiree` garde le rang d'origine.
    std::int64_t carte(const std::string& rarete, double vues, int perso = 0) {
        // The rank is written as given, whatever the views say, so a test can insert a card whose
        // rank is out of date. The counter `n`, shared with `reserve`, makes each article address
        // different.
        conn.executer(
            "INSERT INTO cartes (titre, rarete, rarete_tiree, tire_le, vues_moyenne, vues_total, "
            "url_article, langue, personnalisee) VALUES ('T', ?, ?, ?, ?, 0, ?, 'fr', ?)",
            rarete, rarete, "2026-12-14T17:05:09+01:00", vues, "u" + std::to_string(++n), perso);
        return conn.dernier_id();
    }
    // The current rank and the drawn rank are separate arguments, because the tests check when the
    // second follows the first.
    std::int64_t reserve(const std::string& rarete, const std::string& tiree, double vues) {
        conn.executer(
            "INSERT INTO reserve (titre, rarete, rarete_tiree, vues_moyenne, vues_total, "
            "url_article, langue, prepare_le) VALUES ('T', ?, ?, ?, 0, ?, 'fr', 'x')",
            rarete, tiree, vues, "r" + std::to_string(++n));
        return conn.dernier_id();
    }
    std::string rang(const std::string& table, std::int64_t id,
                     const std::string& colonne = "rarete") {
        // Table and column names cannot be bound as SQL parameters, so they are joined into the
        // text; only the id is bound. The row must exist and its column must not be null, since
        // the result is dereferenced directly.
        return *conn.valeur<std::string>("SELECT " + colonne + " FROM " + table + " WHERE id = ?",
                                         id);
    }
    std::vector<std::string> textes_du_journal() {
        std::vector<std::string> textes;
        std::istringstream flux(tests::lire_fichier(collection.racine() / "journal.log"));
        // A journal entry is recognised by a '|' at index 24, and its message starts at index 38.
        // Shorter lines, and lines without that mark, are skipped.
        for (std::string ligne; std::getline(flux, ligne);)
            if (ligne.size() > 38 && ligne[24] == '|') textes.push_back(ligne.substr(38));
        return textes;
    }
    void relever_r_a(int seuil) {
        // Always starts from the starting scale, so calls do not add up: after a call with 100, a
        // call with 50 brings back the original thresholds.
        config::appliquer("PALIERS", avec(echelle_de_depart(), "R", seuil));
    }

    tests::CollectionTemporaire collection;
    std::shared_ptr<horloge::HorlogeManuelle> temps =
        std::make_shared<horloge::HorlogeManuelle>(INSTANT_DEPART);
    base::Connexion conn = base::connexion_rapide();
    int n = 0;
    // Le dernier membre : détruit le premier, il rejoint son fil avant la collection.
    reclassement::FilsRaretes fils;
};

TEST_F(Recalcul, AvantToutRecalculLEtatEstAuRepos) {
    nlohmann::ordered_json j = reclassement::etat();
    EXPECT_EQ(
        j.dump(),
        R"({"actif":false,"termine":false,"total":0,"faits":0,"changees":0,"montees":0,)"
        R"("descendues":0,"reserve":0,"debut":0.0,"fin":0.0,"erreur":"","pourcentage":0,"duree":0})");
}

// La page de configuration suit le recalcul par cette route : « ok », puis l'état tel quel.
TEST_F(Recalcul, LaRouteDeLEtatDonneOkPuisLAvanceeDuRecalcul) {
    const serveur::TableRoutes table = projet::routes_du_programme(tests::fils_du_programme());
    auto lire = [&] {
        tests::RequeteMemoire requete;
        requete.methode = "GET";
        requete.cible = "/api/raretes/etat";
        requete.adresse_client = "127.0.0.1";
        auto reponse = tests::aiguiller(requete, table);
        EXPECT_EQ(reponse.statut, 200) << reponse.corps;
        return reponse.json();
    };
    // The expected answer is "ok" followed by the state's own keys. Comparing the dumps also
    // checks that order.
    nlohmann::ordered_json attendu{{"ok", true}};
    attendu.update(nlohmann::ordered_json(reclassement::etat()));
    EXPECT_EQ(lire().dump(), attendu.dump());

    // With R raised to 100, three R cards at 60 views all fall to PC, which gives the 3 changes
    // expected below.
    for (int i = 0; i < 3; ++i) carte("R", 60);
    relever_r_a(100);
    EXPECT_TRUE(reclassement::demarrer(fils));
    fils.rejoindre();
    const auto fini = lire();
    EXPECT_EQ(fini["actif"], false);
    EXPECT_EQ(fini["termine"], true);
    EXPECT_EQ(fini["changees"], 3);
    EXPECT_EQ(fini["pourcentage"], 100);
}

TEST_F(Recalcul, PourcentageEtDureeArrondisAuPair) {
    reclassement::EtatRecalcul e;
    e.total = 8;
    struct Cas {
        // Exact halves go to the even neighbour: 1/8 is 12.5 and gives 12, while 3/8 is 37.5 and
        // gives 38. Nothing caps the result at 100, since 9/8 is 112.5 and gives 112.
        std::int64_t faits, total, pourcentage;
    } cas[] = {{1, 8, 12}, {3, 8, 38}, {1, 3, 33}, {2, 3, 67}, {9, 8, 112}};
    for (auto [faits, total, pourcentage] : cas) {
        e.faits = faits;
        e.total = total;
        EXPECT_EQ(reclassement::interne::avec_calculs(e, {}).pourcentage, pourcentage)
            << faits << "/" << total;
    }
    // With no card to process there is nothing to divide by: the percentage is 0 until the
    // recalculation is finished, then 100.
    e.total = 0;
    EXPECT_EQ(reclassement::interne::avec_calculs(e, {}).pourcentage, 0);
    e.termine = true;
    EXPECT_EQ(reclassement::interne::avec_calculs(e, {}).pourcentage, 100);
    auto a = [](double secondes) { return horloge::InstantReel(horloge::Secondes(secondes)); };
    e.debut = a(100.0);
    // Once an end is set, the duration ignores the current time passed in: 112.34 - 100 gives
    // 12.3, not 400.
    e.fin = a(112.34);
    EXPECT_EQ(reclassement::interne::avec_calculs(e, a(500)).duree.count(), 12.3);
    // An end left at its zero value means the duration runs up to the time passed in. 104.25 - 100
    // is 4.25, an exact half that rounds to the even 4.2.
    e.fin = {};
    EXPECT_EQ(reclassement::interne::avec_calculs(e, a(104.25)).duree.count(), 4.2);
    EXPECT_EQ(
        nlohmann::ordered_json(reclassement::interne::avec_calculs(e, a(104.25)))["duree"].dump(),
        "4.2");
}

TEST_F(Recalcul, LApercuCompteLesCartesConcernees) {
    carte("R", 60);     // R -> PC avec R à 100 : descend
    carte("R", 150);    // reste R
    carte("PC", 20);    // reste PC
    carte("X", 5);      // code inconnu -> C : monte (position 5 < 6)
    carte("R", 70, 1);  // perso : jamais lue
    std::int64_t art = carte("R", 70);
    // A card with a row in `fullart` is left out of the count, just like a personal one.
    conn.executer("INSERT INTO fullart (carte_id, zuul) VALUES (?, 'dragon')", art);
    std::int64_t jetee = carte("R", 80);
    // A deleted card is still counted: with 80 views it is the second card that goes down from R
    // to PC.
    conn.executer("UPDATE cartes SET supprime_le = 'x' WHERE id = ?", jetee);
    reserve("R", "R", 60);
    reserve("C", "C", 1);

    json nouvelle = avec(echelle_de_depart(), "R", 100);
    // Five cards are read: 60, 150, 20, 5 and 80 views. Three change, the unknown code going up
    // and two R cards going down. The final 2 counts the reserve's rows, including the C one that
    // keeps its rank.
    EXPECT_EQ(reclassement::simuler(conn, nouvelle),
              (reclassement::SimulationRangs{5, 3, 1, 2, 2}));
    EXPECT_EQ(nlohmann::ordered_json(reclassement::simuler(conn, nouvelle)).dump(),
              R"({"cartes":5,"changent":3,"montent":1,"descendent":2,"reserve":2})");

    // PC renommé PX au même seuil : même place, donc une descente.
    json renommage = echelle_de_depart();
    renommage[4] = json::array({"PX", 10, "Peu courant"});
    EXPECT_EQ(reclassement::simuler(conn, renommage),
              (reclassement::SimulationRangs{5, 2, 1, 1, 2}));
    // The third argument is the scale on which the old codes are placed. PC is missing from it and
    // takes position 6, so reaching PX at position 4 now counts as a climb, like X going to C.
    EXPECT_EQ(reclassement::simuler(conn, renommage, &renommage),
              (reclassement::SimulationRangs{5, 2, 2, 0, 2}));

    // With no cards the counts fall to zero, but the reserve is still counted.
    conn.executer("DELETE FROM cartes");
    EXPECT_EQ(reclassement::simuler(conn, nouvelle),
              (reclassement::SimulationRangs{0, 0, 0, 0, 2}));
}

TEST_F(Recalcul, UnePetiteCollectionReclasseeDeBoutEnBout) {
    std::vector<std::int64_t> rares;
    base::transaction(conn, [&] {
        // Views run from 50 to 149, twelve cards for each value, so exactly 600 of the 1200 are
        // under the new threshold of 100.
        for (int i = 0; i < 1200; ++i) rares.push_back(carte("R", 50 + i % 100));  // 50 à 149
    });
    std::int64_t perso = carte("R", 60, 1);
    std::int64_t art = carte("R", 60);
    conn.executer("INSERT INTO fullart (carte_id, zuul) VALUES (?, 'dragon')", art);
    std::int64_t jetee = carte("R", 60);
    conn.executer("UPDATE cartes SET supprime_le = 'x' WHERE id = ?", jetee);
    std::int64_t inconnue = carte("X", 60);
    std::int64_t change = reserve("R", "R", 60);
    // At 20 views this row stays PC. Its drawn rank differs on purpose, to show that a row whose
    // rank does not change is left as it is.
    std::int64_t garde = reserve("PC", "SR", 20);

    relever_r_a(100);
    EXPECT_TRUE(reclassement::demarrer(fils));
    fils.rejoindre();

    EXPECT_EQ(rang("cartes", rares[0]), "PC");  // 50 vues
    // A card keeps the rank it was drawn with even when its current rank changes. In the reserve,
    // checked further down, the drawn rank follows the new one.
    EXPECT_EQ(rang("cartes", rares[0], "rarete_tiree"), "R");
    EXPECT_EQ(rang("cartes", rares[50]), "R");     // 100 vues
    EXPECT_EQ(rang("cartes", rares[1149]), "PC");  // 99 vues
    EXPECT_EQ(rang("cartes", perso), "R");
    EXPECT_EQ(rang("cartes", art), "R");
    EXPECT_EQ(rang("cartes", jetee), "PC");
    EXPECT_EQ(rang("cartes", inconnue), "PC");
    EXPECT_EQ(rang("reserve", change), "PC");
    EXPECT_EQ(rang("reserve", change, "rarete_tiree"), "PC");
    EXPECT_EQ(rang("reserve", garde, "rarete_tiree"), "SR");

    reclassement::EtatRecalcul e = reclassement::etat();
    EXPECT_FALSE(e.actif);
    EXPECT_TRUE(e.termine);
    // The 1200 cards plus the deleted one and the unknown one; the personal card and the one in
    // `fullart` are not part of the total.
    EXPECT_EQ(e.total, 1202);
    EXPECT_EQ(e.faits, 1202);
    EXPECT_EQ(e.changees, 602);  // 600 rares sous 100 vues, la carte jetée, et l'inconnue qui monte
    EXPECT_EQ(e.montees, 1);
    EXPECT_EQ(e.descendues, 601);
    EXPECT_EQ(e.reserve, 1);
    EXPECT_EQ(e.pourcentage, 100);
    EXPECT_EQ(e.erreur, "");
    EXPECT_EQ(horloge::en_secondes(e.debut), 1797264309.0);
    // The manual clock was never advanced, so the duration is exactly zero and the journal line
    // can be compared in full.
    EXPECT_EQ(e.duree.count(), 0.0);
    EXPECT_EQ(textes_du_journal().back(),
              "Recalcul des rangs terminé en 0.0 s : 602 carte(s) sur 1202 ont changé de rang (1 "
              "montent, 601 descendent), 1 de la réserve");
}

TEST_F(Recalcul, DemarrerPendantUnePasseDemandeUneSeulePasseDePlus) {
    base::transaction(conn, [&] {
        // Batches hold 500 cards, so 1100 cards make three batches: 500, 500 and 100.
        for (int i = 0; i < 1100; ++i) carte("R", 60);
    });
    std::mutex verrou;
    std::condition_variable signal;
    bool premier_lot = false;
    bool reprendre = false;
    int lots = 0;
    std::string fil;
    reclassement::interne::remplacer_apres_lot([&] {
        // The hook runs on the recalculation's thread. Waiting on the condition releases the
        // mutex, which lets the test take it while the first batch is held back.
        std::unique_lock garde(verrou);
        fil = commun::nom_du_fil();
        if (++lots == 1) {
            premier_lot = true;
            signal.notify_all();
            signal.wait(garde, [&] { return reprendre; });
        }
    });
    relever_r_a(100);
    EXPECT_TRUE(reclassement::demarrer(fils));
    {
        std::unique_lock garde(verrou);
        signal.wait(garde, [&] { return premier_lot; });
    }
    reclassement::EtatRecalcul pendant = reclassement::etat();
    EXPECT_TRUE(pendant.actif);
    EXPECT_EQ(pendant.total, 1100);
    EXPECT_EQ(pendant.faits, 500);
    // 500 of 1100 is 45.45 percent, rounded to 45.
    EXPECT_EQ(pendant.pourcentage, 45);
    relever_r_a(50);  // la passe de plus relit l'échelle : tout redevient R
    // The clock moves so that the start time read at the end tells which pass it belongs to.
    temps->avancer(std::chrono::seconds(5));
    // While a pass is active, `demarrer` returns false and only notes that another pass is wanted.
    // Three requests still give a single extra pass.
    EXPECT_FALSE(reclassement::demarrer(fils));
    EXPECT_FALSE(reclassement::demarrer(fils));
    EXPECT_FALSE(reclassement::demarrer(fils));
    {
        std::lock_guard garde(verrou);
        reprendre = true;
    }
    signal.notify_all();
    fils.rejoindre();

    EXPECT_EQ(lots, 6);  // trois lots par passe, deux passes
    EXPECT_EQ(fil, "raretes");
    reclassement::EtatRecalcul e = reclassement::etat();
    // All 1100 cards go back up, so the first pass had turned every one of them into PC. It kept
    // the threshold of 100 it began with, although the scale changed after its first batch.
    EXPECT_EQ(e.changees, 1100);  // la seconde passe seule : PC (première passe) -> R
    EXPECT_EQ(e.montees, 1100);
    // Five seconds after the starting instant: the extra pass sets its own start time.
    EXPECT_EQ(horloge::en_secondes(e.debut), 1797264314.0);
    EXPECT_EQ(conn.valeur<std::int64_t>("SELECT COUNT(*) FROM cartes WHERE rarete = 'R'"), 1100);
    // The two passes leave one closing line in the journal, not one each.
    EXPECT_EQ(textes_du_journal().size(), 1u);
}

TEST_F(Recalcul, UnFilQuiNePeutPasDemarrerLaisseLEtatCommeIlEtait) {
    carte("R", 60);
    relever_r_a(100);
    EXPECT_TRUE(reclassement::demarrer(fils));
    fils.rejoindre();
    reclassement::EtatRecalcul avant = reclassement::etat();

    commun::essais::refuser_les_fils(true);
    // The failure reaches the caller as an exception. The state must not stay active, otherwise
    // later starts would be taken for requests during a running pass.
    EXPECT_THROW(reclassement::demarrer(fils), std::system_error);
    commun::essais::refuser_les_fils(false);
    reclassement::EtatRecalcul apres = reclassement::etat();
    EXPECT_FALSE(apres.actif);
    EXPECT_EQ(nlohmann::ordered_json(apres), nlohmann::ordered_json(avant));
    EXPECT_TRUE(textes_du_journal().back().starts_with(
        "Recalcul des rangs impossible à démarrer : system_error"))
        << textes_du_journal().back();

    relever_r_a(50);
    EXPECT_TRUE(reclassement::demarrer(fils));
    fils.rejoindre();
    // The first run had turned the card into PC, so going back to 50 changes it once more: the
    // failed start did not block this one.
    EXPECT_EQ(reclassement::etat().changees, 1);
}

// L'arrêt du programme est pris une fois : une course demandée ensuite ne lance aucun fil, ne
// touche à aucune carte et laisse l'état tel qu'il était.
TEST_F(Recalcul, UneCourseDemandeeApresLArretNeLanceAucunFil) {
    std::int64_t id = carte("R", 60);
    relever_r_a(100);
    const ordered_json avant = reclassement::etat();
    // The stop comes before the request. `demarrer` then answers false without throwing, and the
    // card stays R although the scale calls for PC.
    reclassement::arreter(fils);
    EXPECT_FALSE(reclassement::demarrer(fils));
    EXPECT_EQ(fils.en_cours(), 0u);
    fils.rejoindre();
    EXPECT_EQ(ordered_json(reclassement::etat()), avant);
    EXPECT_EQ(rang("cartes", id), "R");
}

TEST_F(Recalcul, UneErreurArreteLaCourseEtSaRelanceEnCours) {
    base::transaction(conn, [&] {
        for (int i = 0; i < 700; ++i) carte("R", 60);
    });
    std::int64_t reserve_gardee = reserve("R", "R", 60);
    const std::string message(400, 'e');
    // The first batch, ids 1 to 500, passes. The second meets id 601 and fails as a whole: ids 501
    // to 600, which the trigger allows, do not stay changed either.
    conn.executer(
        "CREATE TRIGGER casse BEFORE UPDATE OF rarete ON cartes WHEN NEW.id > 600 BEGIN "
        "SELECT RAISE(ABORT, '" +
        message + "'); END");
    // Each finished batch asks for another pass, so one is pending when the second batch fails.
    // The error must drop that request, or the recalculation would start over on the same failure.
    reclassement::interne::remplacer_apres_lot(
        [this] { reclassement::demarrer(fils); });  // relance demandée
    relever_r_a(100);
    EXPECT_TRUE(reclassement::demarrer(fils));
    fils.rejoindre();

    reclassement::EtatRecalcul e = reclassement::etat();
    EXPECT_FALSE(e.actif);
    EXPECT_TRUE(e.termine);
    // The stored text is cut to 300 characters, prefix included: 12 for "ErreurBase: " and 288 of
    // the 400 letters.
    EXPECT_EQ(e.erreur, ("ErreurBase: " + message).substr(0, 300));
    EXPECT_EQ(e.total, 700);
    EXPECT_EQ(e.faits, 500);
    EXPECT_EQ(e.changees, 500);
    EXPECT_EQ(e.pourcentage, 71);
    EXPECT_EQ(conn.valeur<std::int64_t>("SELECT COUNT(*) FROM cartes WHERE rarete = 'PC'"), 500);
    // The reserve comes after the cards, so a pass interrupted among the cards leaves it
    // untouched.
    EXPECT_EQ(rang("reserve", reserve_gardee), "R");
    auto journal = textes_du_journal();
    ASSERT_GE(journal.size(), 2u);
    EXPECT_TRUE(
        journal[journal.size() - 2].starts_with("Recalcul des rangs interrompu : ErreurBase: eee"));
    EXPECT_EQ(journal.back(),
              "Recalcul des rangs terminé en 0.0 s : 500 carte(s) sur 700 ont changé de rang (0 "
              "montent, 500 descendent) · ERREUR : " +
                  e.erreur);

    conn.executer("DROP TRIGGER casse");
    // The hook has to go before the new start: it asks for another pass after each batch, so
    // without an error the passes would follow one another endlessly.
    reclassement::interne::remplacer_apres_lot(nullptr);
    EXPECT_TRUE(reclassement::demarrer(fils));
    fils.rejoindre();
    e = reclassement::etat();
    EXPECT_EQ(e.erreur, "");
    // The 500 cards of the first batch are already PC, which leaves 200 to change, and this time
    // the reserve is reached.
    EXPECT_EQ(e.changees, 200);
    EXPECT_EQ(e.reserve, 1);
}

// --- Une restauration entre deux lots ---

namespace {

// Le recalcul retenu après son premier lot, jusqu'à `reprendre`.
class PremierLotRetenu {
  public:
    PremierLotRetenu() {
        // The hook keeps a pointer to this object, so the recalculation must be joined before the
        // object goes out of scope. Later batches go straight through because only the first count
        // is held.
        reclassement::interne::remplacer_apres_lot([this] {
            std::unique_lock garde(verrou_);
            if (++lots_ != 1) return;
            retenu_ = true;
            signal_.notify_all();
            signal_.wait(garde, [this] { return repris_; });
        });
    }
    void attendre() {
        std::unique_lock garde(verrou_);
        signal_.wait(garde, [this] { return retenu_; });
    }
    void reprendre() {
        {
            // The flag is set under the mutex, so the waiting thread cannot miss it between its
            // check and its sleep. It stays true, so a call made before the batch arrives would
            // not block it.
            std::lock_guard garde(verrou_);
            repris_ = true;
        }
        signal_.notify_all();
    }

  private:
    std::mutex verrou_;
    std::condition_variable signal_;
    int lots_ = 0;
    bool retenu_ = false;
    bool repris_ = false;
};

}  // namespace

class RecalculEtRestauration : public Recalcul {
  protected:
    // 600 cartes R de 60 vues (deux lots), sauvegardées ; puis R relevé à 100 : toutes
    // descendent.
    std::string sauvegarder_puis_relever() {
        base::transaction(conn, [&] {
            for (int i = 0; i < 600; ++i)
                conn.executer(
                    "INSERT INTO cartes (titre, rarete, rarete_tiree, tire_le, vues_moyenne, "
                    "vues_total, url_article, langue) VALUES (?, 'R', 'R', "
                    "'2026-12-14T17:05:09+01:00', 60, 1800, ?, 'fr')",
                    "T" + std::to_string(i), "https://fr.wikipedia.org/wiki/T" + std::to_string(i));
        });
        // The backup is made before the scale changes, so it holds 600 cards of rank R.
        const std::string nom = sauvegardes::creer("collection")["nom"];
        relever_r_a(100);
        return nom;
    }
    std::int64_t cartes_de_rang(const std::string& rang) {
        return *conn.valeur<std::int64_t>("SELECT COUNT(*) FROM cartes WHERE rarete = ?", rang);
    }
};

// L'échelle et la plage lues avant la restauration ne reclassent pas les cartes restaurées.
TEST_F(RecalculEtRestauration, LeLotQuiSuitUneRestaurationNeReclassePasLesCartesRestaurees) {
    const std::string nom = sauvegarder_puis_relever();
    PremierLotRetenu retenu;
    EXPECT_TRUE(reclassement::demarrer(fils));
    retenu.attendre();
    // The restoration happens after 500 cards were turned into PC and puts all 600 back to R. The
    // remaining batch of 100 must then write nothing, or only 500 would still be R.
    EXPECT_EQ(sauvegardes::restaurer(nom)["nb_cartes"], 600);
    retenu.reprendre();
    fils.rejoindre();
    EXPECT_EQ(cartes_de_rang("R"), 600) << "les cartes restaurées gardent leur rang";
    EXPECT_TRUE(reclassement::etat().termine);
}

// La restauration attend en vain une écriture en cours et renonce : le lot qui attendait son
// issue s'écrit, et le recalcul finit sans erreur.
TEST_F(RecalculEtRestauration, UneRestaurationQuiNeCommencePasLaisseLeRecalculFinir) {
    const std::string nom = sauvegarder_puis_relever();
    PremierLotRetenu retenu;
    EXPECT_TRUE(reclassement::demarrer(fils));
    retenu.attendre();

    tests::RestaurationRenoncee restauration(nom);
    ASSERT_TRUE(restauration.attend_l_ecriture());
    retenu.reprendre();
    // The clock may move only once the second batch is really waiting. Moved earlier, the
    // restoration could give up before the batch had anything to wait for, and the case would not
    // be tested.
    ASSERT_TRUE(tests::attendre_que([] {
        return base::essais::ecritures_qui_attendent_l_issue() == 1;
    })) << "le second lot attend l'issue de la restauration";
    // Moves the manual clock to the next deadline, which makes the restoration give up without any
    // real waiting.
    ASSERT_TRUE(horloge::avancer_a_la_prochaine_attente(*temps));
    EXPECT_NE(restauration.issue(), tests::RestaurationRenoncee::RESTAUREE);
    fils.rejoindre();
    EXPECT_TRUE(restauration.liberer());

    reclassement::EtatRecalcul e = reclassement::etat();
    EXPECT_EQ(e.erreur, "");
    // The first 500 cards and the 100 of the delayed batch are all counted, so the wait lost no
    // work.
    EXPECT_EQ(e.changees, 600);
    EXPECT_EQ(cartes_de_rang("PC"), 600);
    for (const std::string& ligne : textes_du_journal())
        EXPECT_FALSE(ligne.starts_with("Recalcul des rangs interrompu")) << ligne;
}
