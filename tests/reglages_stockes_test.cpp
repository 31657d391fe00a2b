/*
 * Checks how settings travel between the rows of the parametres table, the values in memory and
 * the start values of the program. Synchronisation comes first in most tests: it creates the
 * missing rows and decides, row by row, whether the stored value is taken up or replaced by the
 * start value. Saving, writing one key, resetting and restoring then work on those rows, and the
 * tests compare both the row and the value in force after each step. Settings that depend on one
 * another, such as the four rank tables or the two text sizes, must move together. The last tests
 * go through the whole start-up, in this process and then by launching the program.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "outils/collection_temporaire.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/programme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/commun/json_canonique.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/config/reglages_apparence.hpp"
#include "tessilombe/config/reglages_identite.hpp"
#include "tessilombe/config/reglages_sons.hpp"
#include "tessilombe/parametres/enregistrement.hpp"
#include "tessilombe/projet/demarrage.hpp"

using namespace tessilombe;
using namespace std::chrono_literals;
using nlohmann::json;
using parametres::Lot;
using tests::CollectionTemporaire;

namespace {

// Reads the value in force in memory, not the row. The lookup is dereferenced without a check, so
// the name must belong to a setting.
json courante(std::string_view nom) {
    return config::valeur(*config::reglage_nomme(nom));
}

// The text form used in the rows. It puts a space after each comma, so a paper size reads "[210,
// 297]"; the comparison of start values is made on this text.
std::string canon(const json& valeur) {
    return commun::json_canonique(valeur);
}

// Lignes posées avant l'appel, marquées pour voir ensuite lesquelles ont été récrites.
void poser(base::Connexion& c, const std::vector<base::ParametreBrut>& lignes) {
    base::ecrire_parametres_bruts(c, lignes);
    // There is no WHERE on purpose of the check: every row gets the mark, including those the case
    // did not place. That is how a rewrite of POIDS can be noticed when only PALIERS was given.
    c.executer("UPDATE parametres SET maj_le = 'avant'");
}

// Any rewrite puts another value in maj_le, so a row that still says "avant" was left alone by the
// synchronisation.
bool recrite(base::Connexion& c, const std::string& cle) {
    return c.valeur<std::string>("SELECT maj_le FROM parametres WHERE cle = ?", cle) != "avant";
}

json depart_filtre(std::string_view nom, std::initializer_list<const char*> codes) {
    json tout = config::valeur_de_depart(*config::reglage_nomme(nom));
    json filtre = json::object();
    // The codes must exist in the start value: indexing a JSON object that is not const with an
    // unknown key inserts a null, which would end up in the filtered table.
    for (const char* code : codes) filtre[code] = tout[code];
    return filtre;
}

// Deux rangs cohérents entre eux, tirés des valeurs de départ.
Lot rangs_courts() {
    // The four tables share the codes L and C, as etat_coherent requires. PALIERS has to stay
    // first, because one case of the synchronisation takes element 0 to place the scale without
    // its companions.
    return {{"PALIERS", json::parse(R"([["L", 10000, "Légendaire"], ["C", 0, "Commun"]])")},
            {"POIDS", json::parse(R"({"C": 35, "L": 1})")},
            {"THEMES_PALIERS", depart_filtre("THEMES_PALIERS", {"L", "C"})},
            {"SYMBOLES_PALIERS", depart_filtre("SYMBOLES_PALIERS", {"L", "C"})}};
}

// Gives each row the current start value as its defaut. The synchronisation then sees a start
// value that has not changed and may take up the stored one.
std::vector<base::ParametreBrut> lignes_a_jour(const Lot& valeurs) {
    std::vector<base::ParametreBrut> lignes;
    for (const auto& [nom, valeur] : valeurs) {
        lignes.push_back(
            {nom, canon(valeur), canon(config::valeur_de_depart(*config::reglage_nomme(nom)))});
    }
    return lignes;
}

// The collection is declared before the connection, so the temporary database is there when the
// connection opens, and the connection closes before the collection is cleaned up.
class Reglages : public ::testing::Test {
  protected:
    CollectionTemporaire collection;
    base::Connexion conn = base::connexion_rapide();
};

}  // namespace

// --- Synchronisation au démarrage ------------------------------------------------------------

TEST_F(Reglages, UnPremierLancementEcritChaqueReglageAvecSaValeurDeDepart) {
    // Plus de cent lignes, une seule transaction : une seule synchronisation du disque.
    int validations = 0;
    // SQLite calls this hook at each commit. The comma expression counts it and then returns 0, as
    // any other result would turn the commit into a rollback.
    sqlite3_commit_hook(
        conn.poignee(), [](void* n) { return ++*static_cast<int*>(n), 0; }, &validations);
    EXPECT_TRUE(parametres::synchroniser(conn).empty());
    // The hook is removed while the counter it points to is still alive: the connection belongs to
    // the fixture and outlives this local variable.
    sqlite3_commit_hook(conn.poignee(), nullptr, nullptr);
    EXPECT_EQ(validations, 1);
    // One row for each setting of the registry, no more and no less. The cast avoids comparing a
    // signed count with an unsigned size.
    EXPECT_EQ(conn.valeur<std::int64_t>("SELECT COUNT(*) FROM parametres"),
              static_cast<std::int64_t>(parametres::PARAMETRES().size()));
    EXPECT_EQ(conn.valeur<std::int64_t>("SELECT COUNT(*) FROM parametres WHERE valeur <> defaut"),
              0);
    auto papier = base::lire_parametre_brut(conn, "PAPIER_MM");
    ASSERT_TRUE(papier);
    EXPECT_EQ(papier->valeur, "[210, 297]");
}

TEST(Synchronisation, CasDesLignesStockees) {
    // One stored situation and what a start-up must make of it. repris is the exact list that
    // synchroniser returns, order included, appliquees the values then in force, and recrites
    // tells for each name whether its row was written again.
    struct Cas {
        const char* titre;
        std::vector<base::ParametreBrut> lignes;
        std::function<void(Lot&)> changer_depart;  // une nouvelle version du programme
        std::vector<std::string> repris;
        Lot appliquees;
        std::vector<std::pair<std::string, bool>> recrites;
    };
    // Builds a row whose defaut matches the program of today, so the case depends on the stored
    // value alone. Rows that need an old or missing start value are spelled out by hand.
    auto a_jour = [](const char* nom, const char* valeur) {
        return base::ParametreBrut{nom, valeur,
                                   canon(config::valeur_de_depart(*config::reglage_nomme(nom)))};
    };
    // Returns a function that edits the start values handed to synchroniser. It captures its
    // arguments by value, since it is called long after this lambda has returned.
    auto changer = [](const char* nom, json valeur) {
        return [nom, valeur](Lot& fichier) {
            for (auto& [cle, v] : fichier)
                if (cle == nom) v = valeur;
        };
    };
    // A stored value wins only if its defaut is still the start value, compared as text. A stored
    // 50 gives way to 30 once the start value becomes 30, and "[210,297]" as defaut fails for want
    // of a space. Old packet sizes are converted: 3 gives 5, which is the start value and is not
    // reported, 12 gives 10 and 17 gives 20, both reported. A packet size of 25 is refused and its
    // row goes back to the start value. A scale alone, without matching tables, sends all four
    // ranks back.
    const Cas cas[] = {
        {"valeur de la page reprise",
         {a_jour("TITRE_SITE", R"("Mes cartes")")},
         nullptr,
         {"TITRE_SITE"},
         {{"TITRE_SITE", "Mes cartes"}},
         {{"TITRE_SITE", false}}},
        {"même valeur écrite autrement",
         {a_jour("PAPIER_MM", "[210,297]")},
         nullptr,
         {},
         {{"PAPIER_MM", json::array({210, 297})}},
         {{"PAPIER_MM", false}}},
        {"valeur de départ changée d'une version à l'autre",
         {a_jour("CARTES_PAR_PAGE", "50")},
         changer("CARTES_PAR_PAGE", 30),
         {},
         {{"CARTES_PAR_PAGE", 30}},
         {{"CARTES_PAR_PAGE", true}}},
        {"valeur de départ absente ou écrite autrement",
         {{"TITRE_SITE", R"("Mes cartes")", std::nullopt},
          {"PAPIER_MM", "[200, 300]", "[210,297]"}},
         nullptr,
         {},
         {{"TITRE_SITE", "Ma collection Wikipédia"}, {"PAPIER_MM", json::array({210, 297})}},
         {{"TITRE_SITE", true}, {"PAPIER_MM", true}}},
        {"ancienne taille de paquet égale au départ",
         {a_jour("NOMBRE_CARTES_PAQUET", "3")},
         nullptr,
         {},
         {{"NOMBRE_CARTES_PAQUET", 5}},
         {{"NOMBRE_CARTES_PAQUET", false}}},
        {"ancienne taille de paquet ramenée à 10, ligne gardée",
         {a_jour("NOMBRE_CARTES_PAQUET", "12")},
         nullptr,
         {"NOMBRE_CARTES_PAQUET"},
         {{"NOMBRE_CARTES_PAQUET", 10}},
         {{"NOMBRE_CARTES_PAQUET", false}}},
        {"ancienne taille de paquet ramenée à 20",
         {a_jour("NOMBRE_CARTES_PAQUET", "17")},
         nullptr,
         {"NOMBRE_CARTES_PAQUET"},
         {{"NOMBRE_CARTES_PAQUET", 20}},
         {}},
        {"tailles de paquet refusées",
         {a_jour("NOMBRE_CARTES_PAQUET", "25"), a_jour("CARTES_PAR_PAGE", "true")},
         nullptr,
         {},
         {{"NOMBRE_CARTES_PAQUET", 5}, {"CARTES_PAR_PAGE", 25}},
         {{"NOMBRE_CARTES_PAQUET", true}, {"CARTES_PAR_PAGE", true}}},
        {"valeur qui n'est pas du JSON, ou du mauvais genre",
         {a_jour("THEMES_PALIERS", "[1, 2]"), a_jour("TITRE_SITE", "{pas du json")},
         nullptr,
         {},
         {{"TITRE_SITE", "Ma collection Wikipédia"}},
         {{"THEMES_PALIERS", true}, {"TITRE_SITE", true}}},
        {"rangs repris ensemble",
         lignes_a_jour(rangs_courts()),
         nullptr,
         {"PALIERS", "POIDS", "THEMES_PALIERS", "SYMBOLES_PALIERS"},
         rangs_courts(),
         {{"PALIERS", false}, {"POIDS", false}}},
        {"rangs qui ne s'accordent pas : tous au départ",
         lignes_a_jour({rangs_courts()[0], {"TITRE_SITE", "Mes cartes"}}),
         nullptr,
         {"TITRE_SITE"},
         {{"PALIERS", config::valeur_de_depart(config::Reglage::PALIERS)}},
         {{"PALIERS", true}, {"POIDS", true}, {"TITRE_SITE", false}}},
        {"le programme a changé de dossier",
         {a_jour("P2P_TOR_EXECUTABLE", R"("/ailleurs/tor")")},
         changer("P2P_TOR_EXECUTABLE", "/nouveau/tor/tor"),
         {},
         {{"P2P_TOR_EXECUTABLE", "/nouveau/tor/tor"}},
         {{"P2P_TOR_EXECUTABLE", true}}},
        {"lignes qui ne sont pas des réglages du registre",
         {{"ui.tri", R"("date-asc")", std::nullopt}, {"ANCIEN_REGLAGE", "1", "1"}},
         nullptr,
         {},
         {},
         {{"ui.tri", false}, {"ANCIEN_REGLAGE", false}}},
    };
    // Une base synchronisée une fois, recopiée pour chaque cas : chaque cas part d'un lancement
    // ordinaire où toutes les lignes existent, à jour.
    CollectionTemporaire collection;
    // The model lives in the temporary folder of the collection, next to the database it is copied
    // from, and goes away with it.
    const auto modele = collection.donnees() / "modele.db";
    {
        // The block closes the connection before the file is copied. With a connection still open,
        // SQLite may hold part of the content outside the main file and the copy would miss it.
        base::Connexion c = base::connexion_rapide();
        parametres::synchroniser(c);
    }
    std::filesystem::copy_file(collection.fichier_base(), modele);
    for (const Cas& k : cas) {
        SCOPED_TRACE(k.titre);
        // Settings in memory outlive a case, so they are initialised again each time; otherwise a
        // title taken up by one case would still be in force in the next.
        config::initialiser(collection.racine());
        std::filesystem::copy_file(modele, collection.fichier_base(),
                                   std::filesystem::copy_options::overwrite_existing);
        base::Connexion c = base::connexion_rapide();
        // Placed after the copy, on rows that are already up to date, so each case changes just
        // the rows it lists.
        poser(c, k.lignes);
        Lot fichier = config::valeurs_du_fichier();
        // An empty function means that the start values are unchanged, and the lot goes to
        // synchroniser as it was read.
        if (k.changer_depart) k.changer_depart(fichier);
        EXPECT_EQ(parametres::synchroniser(c, fichier), k.repris);
        for (const auto& [nom, valeur] : k.appliquees) EXPECT_EQ(courante(nom), valeur) << nom;
        for (const auto& [nom, attendu] : k.recrites) EXPECT_EQ(recrite(c, nom), attendu) << nom;
        for (const auto& [nom, attendu] : k.recrites) {
            // A row is rewritten here when its value was not kept, so it must now hold the start
            // value in both columns. Rows left alone are skipped: their value may differ from
            // their defaut.
            if (!attendu) continue;
            auto ligne = base::lire_parametre_brut(c, nom);
            EXPECT_EQ(ligne->valeur, ligne->defaut) << nom;
        }
    }
}

TEST_F(Reglages, DesRangsReprisDonnentLesCodesDuRang) {
    parametres::synchroniser(conn);
    // The first synchronisation created the rows with the start values; these replace four of
    // them, and the second call plays the next launch.
    poser(conn, lignes_a_jour(rangs_courts()));
    parametres::synchroniser(conn);
    // The list of codes is derived from the scale and must follow it, in the order of the rungs,
    // once the rows are taken up.
    EXPECT_EQ(config::rangs()->CODES, (std::vector<std::string>{"L", "C"}));
}

// --- Enregistrer un lot ----------------------------------------------------------------------

TEST_F(Reglages, UnLotAccepteGardeLaValeurDeDepartDeChaqueLigne) {
    // Prepares three kinds of row before the lot is saved: complete for TITRE_TAILLE, without a
    // start value for CARTES_PAR_PAGE, and absent for BIO_TAILLE, which is at 14 in memory.
    parametres::synchroniser(conn);
    base::ecrire_parametre_brut(conn, "CARTES_PAR_PAGE", "25");  // ligne sans valeur de départ
    conn.executer("DELETE FROM parametres WHERE cle = 'BIO_TAILLE'");
    config::appliquer("BIO_TAILLE", 14);

    parametres::enregistrer_tout(
        conn, {{"TITRE_TAILLE", 40}, {"CARTES_PAR_PAGE", 30}, {"BIO_TAILLE", 20}});
    EXPECT_EQ(config::TITRE_TAILLE(), 40);
    EXPECT_EQ(config::BIO_TAILLE(), 20);
    auto titre = base::lire_parametre_brut(conn, "TITRE_TAILLE");
    EXPECT_EQ(titre->valeur, "40");
    // Saving 40 changes the value and leaves the start value at 36, without which a later reset
    // would have nothing to go back to.
    EXPECT_EQ(titre->defaut, "36");
    // A missing start value is not made up while saving: the column stays empty.
    EXPECT_FALSE(base::lire_parametre_brut(conn, "CARTES_PAR_PAGE")->defaut);
    // Sans ligne : la valeur courante d'avant devient la valeur de départ.
    EXPECT_EQ(base::lire_parametre_brut(conn, "BIO_TAILLE")->defaut, "14");

    // An empty lot is accepted and changes nothing.
    parametres::enregistrer_tout(conn, {});
    EXPECT_EQ(config::TITRE_TAILLE(), 40);
}

// La page envoie les réels entiers sans point (JSON.stringify(1.0) donne « 1 ») : ils sont rangés
// dans leur texte de réel, et une page enregistrée sans changement ne laisse aucun réglage repris
// au démarrage suivant, même depuis une base où un ancien enregistrement avait écrit « 1 ».
TEST_F(Reglages, UnReelEntierVenuDeLaPageGardeSonPoint) {
    parametres::synchroniser(conn);
    // Three real settings are sent as integers, next to one that is truly an integer. The type of
    // the setting decides the text stored: 1 becomes "1.0" for PAUSE, while 220 stays "220" for
    // the card width.
    parametres::enregistrer_tout(
        conn, {{"PAUSE", 1}, {"RESERVE_PAUSE", 3}, {"LOT_PAUSE", 2}, {"LARGEUR_CARTE", 220}});
    for (auto [nom, texte] : {std::pair{"PAUSE", "1.0"},
                              {"RESERVE_PAUSE", "3.0"},
                              {"LOT_PAUSE", "2.0"},
                              {"LARGEUR_CARTE", "220"}})
        EXPECT_EQ(base::lire_parametre_brut(conn, nom)->valeur, texte) << nom;
    // PAUSE is now stored as "1.0", the same text as its start value, so it is not announced as
    // taken up.
    EXPECT_TRUE(parametres::synchroniser(conn).empty());

    // The row as an older save left it, "1" beside a start value of "1.0". The two texts differ
    // but the number is the same, so the setting is not reported, and its value in memory must
    // still be a real.
    base::ecrire_parametre_brut(conn, "PAUSE", "1", "1.0");
    EXPECT_TRUE(parametres::synchroniser(conn).empty());
    EXPECT_TRUE(config::valeur(*config::reglage_nomme("PAUSE")).is_number_float());
}

TEST_F(Reglages, UnLotRefuseOuUneEcritureRateeNeChangeRien) {
    parametres::synchroniser(conn);
    try {
        // The title is valid and the size is not. The lot is judged as a whole, so the valid half
        // must not reach the memory or the database either.
        parametres::enregistrer_tout(conn, {{"TITRE_SITE", "Nouveau"}, {"TITRE_TAILLE", 2}});
        // FAIL records the failure and returns from the test; it throws nothing, so the catch
        // below cannot swallow it.
        FAIL();
    } catch (const parametres::ValeursInvalides& e) {
        ASSERT_EQ(e.erreurs.size(), 1u);
        EXPECT_EQ(e.erreurs[0].first, "TITRE_TAILLE");
    }
    EXPECT_EQ(config::TITRE_SITE(), "Ma collection Wikipédia");
    EXPECT_EQ(base::lire_parametre_brut(conn, "TITRE_SITE")->valeur,
              R"("Ma collection Wikipédia")");

    // La base est prise par un autre écrivain : rien n'est appliqué.
    base::Connexion autre = base::connexion_rapide();
    // Holds the write lock from a second connection until the end of the test.
    base::Transaction tenue(autre);
    // Shortens the wait for the lock, so that the save fails after about 50 milliseconds and the
    // test does not hang on the usual delay.
    conn.attente_verrou(50ms);
    EXPECT_THROW(parametres::enregistrer_tout(conn, {{"TITRE_SITE", "Nouveau"}}), base::ErreurBase);
    // The value in memory is still the old one: a write that fails must not leave the program
    // running with a setting that the database does not hold.
    EXPECT_EQ(config::TITRE_SITE(), "Ma collection Wikipédia");
}

// --- Écrire une clé --------------------------------------------------------------------------

TEST_F(Reglages, NullRemetUnReglageASaValeurDeDepart) {
    parametres::synchroniser(conn);
    parametres::ecrire(conn, "LARGEUR_CARTE", 300);
    EXPECT_EQ(config::LARGEUR_CARTE(), 300);
    // A null is not stored as a value for a setting, it asks for the start value. The width goes
    // from 300 back to 220 in memory and in the row.
    parametres::ecrire(conn, "LARGEUR_CARTE", nullptr);
    EXPECT_EQ(config::LARGEUR_CARTE(), 220);
    EXPECT_EQ(base::lire_parametre_brut(conn, "LARGEUR_CARTE")->valeur, "220");

    // Sans valeur de départ utilisable, rien ne change et rien n'est levé.
    for (std::optional<std::string> defaut :
         {std::optional<std::string>(), std::optional<std::string>("{abîmé"),
          std::optional<std::string>("\"large\"")}) {
        // The three unusable start values in turn: none at all, text that is not JSON, and valid
        // JSON of the wrong type for a width.
        base::ecrire_parametre_brut(conn, "LARGEUR_CARTE", "300", defaut);
        // The raw write does not touch the memory, so the value is applied by hand. Without this
        // line the memory would still say 220 and the check after the reset would fail.
        config::appliquer("LARGEUR_CARTE", 300);
        parametres::ecrire(conn, "LARGEUR_CARTE", nullptr);
        EXPECT_EQ(config::LARGEUR_CARTE(), 300);
        EXPECT_EQ(base::lire_parametre_brut(conn, "LARGEUR_CARTE")->valeur, "300");
    }
}

TEST_F(Reglages, LesPreferencesEtLesClesInconnues) {
    try {
        // Preferences have no reset. A null is judged like any other value: refused for the sort
        // order, but accepted by the category filter just below, which stores the text "null".
        parametres::ecrire(conn, "ui.tri", nullptr);
        FAIL();
    } catch (const parametres::ValeurInvalide& e) {
        EXPECT_STREQ(e.what(), "valeur refusée pour ui.tri");
    }
    parametres::ecrire(conn, "ui.filtre_categorie", nullptr);
    EXPECT_EQ(base::lire_parametre_brut(conn, "ui.filtre_categorie")->valeur, "null");

    // The row starts with a defaut so that the test can see it disappear: writing a preference
    // leaves that column empty.
    base::ecrire_parametre_brut(conn, "ui.filtre_rangs", "[]", "[]");
    parametres::ecrire(conn, "ui.filtre_rangs", json::array({"R", "SR"}));
    auto ligne = base::lire_parametre_brut(conn, "ui.filtre_rangs");
    EXPECT_EQ(ligne->valeur, R"(["R", "SR"])");
    EXPECT_FALSE(ligne->defaut);

    try {
        parametres::ecrire(conn, "pas.une_cle", 1);
        FAIL();
    } catch (const parametres::ValeurInvalide& e) {
        EXPECT_STREQ(e.what(), "paramètre inconnu : pas.une_cle");
    }
    // The refusal comes before any write, so no row is left under the unknown key.
    EXPECT_FALSE(base::lire_parametre_brut(conn, "pas.une_cle"));
    // Un refus d'un réglage est un ValeursInvalides, attrapé aussi comme ValeurInvalide.
    EXPECT_THROW(parametres::ecrire(conn, "LARGEUR_CARTE", 5), parametres::ValeurInvalide);
}

TEST_F(Reglages, LirePreferenceRendLeDefautPourToutCeQuiNeVaPas) {
    const json defaut = "date-desc";
    // Here the row does not exist yet. The next steps store text that is not JSON, then valid JSON
    // that is not a known sort order, and each time the given default comes back.
    EXPECT_EQ(parametres::lire_preference(conn, "ui.tri", defaut), defaut);
    base::ecrire_parametre_brut(conn, "ui.tri", "{abîmé");
    EXPECT_EQ(parametres::lire_preference(conn, "ui.tri", defaut), defaut);
    base::ecrire_parametre_brut(conn, "ui.tri", R"("hasard")");
    EXPECT_EQ(parametres::lire_preference(conn, "ui.tri", defaut), defaut);
    base::ecrire_parametre_brut(conn, "ui.tri", R"("vues-asc")");
    EXPECT_EQ(parametres::lire_preference(conn, "ui.tri", defaut), "vues-asc");
    // A setting is not a preference: its row holds 300, yet the call returns the 1 it was given.
    base::ecrire_parametre_brut(conn, "LARGEUR_CARTE", "300", "220");
    EXPECT_EQ(parametres::lire_preference(conn, "LARGEUR_CARTE", 1), 1);
    // With no default given, an absent preference reads as null.
    EXPECT_TRUE(parametres::lire_preference(conn, "ui.recherche").is_null());
}

// --- Remettre au départ ----------------------------------------------------------------------

TEST_F(Reglages, ReinitialiserGardeLOrdreEtSauteCeQuiNeSeRemetPas) {
    parametres::synchroniser(conn);
    // An explicit empty list resets nothing, whereas the call without a list further down goes
    // over all the settings.
    EXPECT_TRUE(parametres::reinitialiser(conn, std::vector<std::string>{}).empty());

    parametres::ecrire(conn, "TITRE_SITE", "Autre");
    parametres::ecrire(conn, "MUSIQUE_VOLUME", 10);
    // The list mixes a preference, an unknown name and a duplicate. The result keeps the order of
    // the request, not that of the registry, and names the volume once.
    EXPECT_EQ(parametres::reinitialiser(
                  conn, std::vector<std::string>{"MUSIQUE_VOLUME", "ui.tri", "INCONNU",
                                                 "TITRE_SITE", "MUSIQUE_VOLUME"}),
              (std::vector<std::string>{"MUSIQUE_VOLUME", "TITRE_SITE"}));
    EXPECT_EQ(config::MUSIQUE_VOLUME(), 40);
    EXPECT_EQ(config::TITRE_SITE(), "Ma collection Wikipédia");

    // Une valeur de départ que le contrôle refuse désormais : ni remise ni rendue.
    base::ecrire_parametre_brut(conn, "MUSIQUE_VOLUME", "10", "1000");
    // Brings the memory in line with the row written just above, so that a volume still at 10
    // afterwards shows it was skipped.
    config::appliquer("MUSIQUE_VOLUME", 10);
    auto remis = parametres::reinitialiser(conn);
    // The stored start value of 1000 fails the check, so the volume is left out of the list and
    // keeps its value.
    EXPECT_EQ(std::ranges::find(remis, "MUSIQUE_VOLUME"), remis.end());
    EXPECT_EQ(config::MUSIQUE_VOLUME(), 10);
    // All the other settings are returned, including those that were already at their start value:
    // the list tells what was reset, not what changed.
    EXPECT_EQ(remis.size(), parametres::PARAMETRES().size() - 1);
    // Without a list of names, the settings come back in the order of the registry.
    EXPECT_EQ(remis.front(), parametres::PARAMETRES().begin()->nom);
}

TEST_F(Reglages, RemettreUnRangAuDepartRemetSesCompagnons) {
    parametres::synchroniser(conn);
    parametres::enregistrer_tout(conn, rangs_courts());
    EXPECT_EQ(config::rangs()->CODES.size(), 2u);

    // Asking for the scale alone is enough. It returns to six codes while the three other tables
    // hold two, which would be incoherent, so they go back with it.
    parametres::ecrire(conn, "PALIERS", nullptr);
    EXPECT_EQ(config::rangs()->CODES.size(), 6u);
    EXPECT_EQ(courante("POIDS"), config::valeur_de_depart(config::Reglage::POIDS));
    EXPECT_EQ(courante("SYMBOLES_PALIERS"),
              config::valeur_de_depart(config::Reglage::SYMBOLES_PALIERS));
}

TEST_F(Reglages, UneRemiseQuiCasseraitLesRangsLesLaisseTousCommeIls) {
    parametres::synchroniser(conn);
    parametres::enregistrer_tout(conn, rangs_courts());
    // La valeur de départ des poids est abîmée : les quatre rangs gardent leur valeur.
    conn.executer("UPDATE parametres SET defaut = '{abîmé' WHERE cle = 'POIDS'");
    // The weights cannot go back, as their start value is unreadable. Resetting the three other
    // tables would give them six codes against two weights, so none of the four moves and none is
    // listed.
    auto remis = parametres::reinitialiser(conn);
    for (std::string_view nom : parametres::PARAMETRES_RANGS) {
        EXPECT_EQ(std::ranges::find(remis, nom), remis.end()) << nom;
    }
    EXPECT_EQ(config::rangs()->CODES, (std::vector<std::string>{"L", "C"}));
    // Reads the four values in force, to be sure they still share the same codes after the refused
    // reset.
    EXPECT_TRUE(parametres::etat_coherent(courante("PALIERS"), courante("POIDS"),
                                          courante("THEMES_PALIERS"),
                                          courante("SYMBOLES_PALIERS")));
}

TEST_F(Reglages, RemettreLaTailleDuTitreEntraineCelleDeLaBiographie) {
    parametres::synchroniser(conn);
    // The biography at 40 fits under a title of 48, but not under the start value of 36.
    parametres::enregistrer_tout(conn, {{"TITRE_TAILLE", 48}, {"BIO_TAILLE", 40}});
    // The title alone was requested, yet both names come back, the title first. The biography goes
    // to its own start value, 16, and is not merely lowered to fit.
    EXPECT_EQ(parametres::reinitialiser(conn, std::vector<std::string>{"TITRE_TAILLE"}),
              (std::vector<std::string>{"TITRE_TAILLE", "BIO_TAILLE"}));
    EXPECT_EQ(config::TITRE_TAILLE(), 36);
    EXPECT_EQ(config::BIO_TAILLE(), 16);

    // Quand la biographie reste plus petite, elle ne bouge pas.
    parametres::enregistrer_tout(conn, {{"TITRE_TAILLE", 48}, {"BIO_TAILLE", 20}});
    // At 20 the biography still fits under 36, so its value is kept although the title changes.
    parametres::ecrire(conn, "TITRE_TAILLE", nullptr);
    EXPECT_EQ(config::TITRE_TAILLE(), 36);
    EXPECT_EQ(config::BIO_TAILLE(), 20);
}

TEST_F(Reglages, LesValeursDeDepartDeLaPage) {
    parametres::synchroniser(conn);
    // Three damaged situations: a row that is missing, a start value that is not JSON, and one
    // that is readable but outside the bounds.
    conn.executer("DELETE FROM parametres WHERE cle = 'CARTES_PAR_PAGE'");
    conn.executer("UPDATE parametres SET defaut = '{abîmé' WHERE cle = 'TITRE_SITE'");
    conn.executer("UPDATE parametres SET defaut = '30' WHERE cle = 'LARGEUR_CARTE'");
    // For the first two, the value in force stands in for the start value. These calls set values
    // that differ from those of the program, so the source of the answer can be told apart.
    config::appliquer("CARTES_PAR_PAGE", 40);
    config::appliquer("TITRE_SITE", "Courant");
    Lot departs = parametres::valeurs_par_defaut(conn);
    ASSERT_EQ(departs.size(), parametres::PARAMETRES().size());
    // The result of the search is dereferenced directly, so the name must be in the lot. The size
    // compared just before makes sure that no setting is missing.
    auto depart = [&](const char* nom) {
        return std::ranges::find_if(departs, [&](const auto& p) { return p.first == nom; })->second;
    };
    EXPECT_EQ(depart("CARTES_PAR_PAGE"), 40);
    EXPECT_EQ(depart("TITRE_SITE"), "Courant");
    // Le contrôle n'est pas appliqué ici : 30 est sous la borne, mais c'est bien le départ stocké.
    EXPECT_EQ(depart("LARGEUR_CARTE"), 30);
    // Asking for a single setting must agree with the full lot.
    EXPECT_EQ(parametres::valeur_par_defaut(conn, "LARGEUR_CARTE"), 30);
}

// --- Restaurer une sauvegarde ----------------------------------------------------------------

TEST_F(Reglages, UneRestaurationJugeLesValeursSurLEtatQuiSAppliquera) {
    parametres::synchroniser(conn);
    // Values that the backup does not mention, so that the test can see them go back to their
    // start values and not stay as they were.
    parametres::enregistrer_tout(conn, {{"TITRE_TAILLE", 40}, {"TITRE_SITE", "Avant"}});
    // La sauvegarde ne donne pas la taille du titre : elle reviendra à 36, et 38 ne va plus.
    auto restauration = parametres::restaurer(
        conn, {{"BIO_TAILLE", 38}, {"MUSIQUE_VOLUME", 12}, {"LARGEUR_CARTE", "large"}});
    // The width is listed first although the backup gives it last: a text is no width at all,
    // while the biography is readable and is turned down against the other sizes. Its 38 would
    // have fitted under the current title of 40, but the title goes back to 36.
    EXPECT_EQ(restauration.ecartes, (std::vector<std::string>{"LARGEUR_CARTE", "BIO_TAILLE"}));
    EXPECT_EQ(restauration.decodees, (Lot{{"MUSIQUE_VOLUME", 12}}));
    EXPECT_EQ(config::TITRE_TAILLE(), 36);
    // A value that is set aside gives the start value, 16, not the one from before the
    // restoration.
    EXPECT_EQ(config::BIO_TAILLE(), 16);
    EXPECT_EQ(config::MUSIQUE_VOLUME(), 12);
    EXPECT_EQ(config::TITRE_SITE(), "Ma collection Wikipédia");
    auto volume = base::lire_parametre_brut(conn, "MUSIQUE_VOLUME");
    EXPECT_EQ(volume->valeur, "12");
    // Restoring changes the value and keeps the start value of the row, so a later reset still
    // goes back to 40.
    EXPECT_EQ(volume->defaut, "40");
}

// --- Démarrage -------------------------------------------------------------------------------

TEST(Demarrage, OuvreSynchroniseSauvegardeEtCompte) {
    // The collection is created with Schema::Non, so the tables used below have to come from the
    // first opening.
    CollectionTemporaire collection(CollectionTemporaire::Schema::Non);
    testing::internal::CaptureStdout();
    auto premier = projet::ouvrir_au_demarrage();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0 carte dans la collection\n");
    // A first launch makes no backup; the second one, on a database that was already there, does.
    EXPECT_FALSE(premier.sauvegarde);
    {
        base::Connexion c = base::connexion_rapide();
        // The start value is read back and written again with the new title. Without it the row
        // would have no defaut, and the next start-up would discard the title.
        base::ecrire_parametre_brut(c, "TITRE_SITE", R"("Mes cartes")",
                                    base::lire_parametre_brut(c, "TITRE_SITE")->defaut);
        // The title is bound twice, as the title and as the article address.
        for (const char* titre : {"Lyon", "Paris"}) {
            c.executer(
                "INSERT INTO cartes (titre, rarete, rarete_tiree, tire_le, vues_moyenne, "
                "vues_total, url_article, langue) VALUES (?, 'R', 'R', 't', 1, 1, ?, 'fr')",
                titre, titre);
        }
    }
    // Clears what the first opening left in memory, so the title found afterwards can only have
    // come from the database.
    config::initialiser(collection.racine());
    testing::internal::CaptureStdout();
    auto second = projet::ouvrir_au_demarrage();
    std::string console = testing::internal::GetCapturedStdout();
    // Checked with ASSERT because the expected text below reads the name of the backup.
    ASSERT_TRUE(second.sauvegarde);
    // The order is part of the check: settings taken up, then the backup, then the count, which is
    // now plural.
    EXPECT_EQ(console, "Réglages repris de la base : TITRE_SITE\nSauvegarde de la base : " +
                           second.sauvegarde->filename().string() +
                           "\n2 cartes dans la collection\n");
    EXPECT_EQ(second.nombre_cartes, 2);
    EXPECT_EQ(config::TITRE_SITE(), "Mes cartes");
}

TEST(Demarrage, LeProgrammeSArretePourUneBaseTropRecente) {
    tests::DossierTemporaire dossier;
    std::filesystem::create_directories(dossier.chemin() / "bin");  // PATH sans navigateur
    {
        // The first launch creates the database. The block ends that process before the file is
        // changed and the program launched again.
        tests::ProgrammeLance programme(dossier.chemin(), (dossier.chemin() / "bin").string());
        ASSERT_TRUE(programme.attendre_ligne("0 carte dans la collection")) << programme.console();
        programme.signaler(SIGTERM);
        EXPECT_EQ(programme.attendre_fin(), 0) << programme.console();
    }
    {
        base::Connexion c = base::Connexion::ouvrir(dossier.chemin() / "data" / "collection.db");
        // One above the highest version the program accepts, which is 21 according to the message
        // expected below.
        c.executer("PRAGMA user_version = 22");
    }
    tests::ProgrammeLance programme(dossier.chemin(), (dossier.chemin() / "bin").string());
    // No signal is sent this time: the program must end by itself, with status 1.
    EXPECT_EQ(programme.attendre_fin(), 1);
    auto console = programme.console();
    EXPECT_NE(console.find("Impossible d'ouvrir la base de données : la base est en version "
                           "22, ce programme gère jusqu'à 21 : mets le programme à jour\n"),
              std::string::npos)
        << console;
    // The refusal has to come before the server starts, so its line must not appear at all.
    EXPECT_EQ(console.find("Serveur local"), std::string::npos) << console;
}

TEST(Demarrage, LaLigneDeDemarrageDuJournalCompteLesReglagesRepris) {
    tests::DossierTemporaire dossier;
    std::filesystem::create_directories(dossier.chemin() / "bin");  // PATH sans navigateur
    // Waits for the line of the server before sending the signal, so the start-up is complete and
    // its rows are written. A stop asked by SIGTERM must end with status 0.
    auto lancer_puis_arreter = [&] {
        tests::ProgrammeLance programme(dossier.chemin(), (dossier.chemin() / "bin").string());
        EXPECT_TRUE(programme.attendre_ligne("Serveur local : ")) << programme.console();
        programme.signaler(SIGTERM);
        EXPECT_EQ(programme.attendre_fin(), 0) << programme.console();
    };
    lancer_puis_arreter();
    {
        // Changes two rows between the launches and keeps their start values, so that both are
        // taken up. One of them turns on the log that the test reads, and it counts among the two.
        base::Connexion c = base::Connexion::ouvrir(dossier.chemin() / "data" / "collection.db");
        for (const auto& [nom, valeur] :
             {std::pair{"TITRE_SITE", R"("Mes cartes")"}, std::pair{"JOURNAL_ACTIF", "true"}})
            base::ecrire_parametre_brut(c, nom, valeur, base::lire_parametre_brut(c, nom)->defaut);
    }
    lancer_puis_arreter();
    std::ifstream fichier(dossier.chemin() / "journal.log");
    std::string ligne;
    std::optional<std::string> demarrage;
    // Keeps the last matching line, so the one examined belongs to the most recent launch even if
    // an earlier one had written to the log.
    while (std::getline(fichier, ligne))
        if (ligne.find("Démarrage de Tessilombe") != std::string::npos) demarrage = ligne;
    ASSERT_TRUE(demarrage);
    // The line must end with the count, and the star prints the whole line if it does not.
    EXPECT_TRUE(demarrage->ends_with(" · réglages repris de la base : 2")) << *demarrage;
}
