/*
 * Puts damaged, empty, foreign, locked or too recent files where the collection is expected, opens
 * it with connexion(), and checks the console text, the files left behind and the cards found. The
 * first fixture sets a manual clock at one fixed instant, so the names given to set-aside files
 * and to copies are known in advance. The second builds on it: it opens a new collection holding
 * one card, then calls sauvegarder to check when a copy is made, how it is named and which old
 * ones go. Age is read from a file's modification date, so the tests date their files after the
 * last write to them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "outils/collection_temporaire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/interne.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/config.hpp"

using namespace tessilombe;
using namespace tessilombe::base;
using namespace std::chrono_literals;
using tests::CollectionTemporaire;
namespace fs = std::filesystem;

namespace {

// A query without a value gives -1, which cannot be mistaken for the 0 that SQLite reports for an
// unset user_version or application_id.
std::int64_t valeur_entiere(Connexion& c, const std::string& sql) {
    return c.valeur<std::int64_t>(sql).value_or(-1);
}

// The title is bound twice, as titre and as url_article, so cards with different titles differ in
// both columns.
void inserer_carte_factice(Connexion& c, const std::string& titre) {
    c.executer(
        "INSERT INTO cartes (titre, rarete, rarete_tiree, tire_le, vues_moyenne, vues_total, "
        "url_article, langue) VALUES (?, 'R', 'R', 't', 1, 1, ?, 'fr')",
        titre, titre);
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so the next
// line can date or open the file. Empty content still creates the file, with zero bytes.
void ecrire(const fs::path& chemin, const std::string& contenu) {
    std::ofstream(chemin, std::ios::binary) << contenu;
}

// The seed is fixed, so a second call with the same size gives the same bytes. A test relies on
// this to compare a set-aside file with what it wrote earlier, without keeping a copy.
std::string octets_au_hasard(std::size_t taille) {
    std::mt19937 generateur(42);
    std::string octets(taille, '\0');
    for (char& c : octets) c = static_cast<char>(generateur());
    return octets;
}

// The instant is brought to the resolution of the file clock, the type last_write_time takes. Any
// later write to the file replaces this date, so dating comes last.
void dater(const fs::path& chemin, horloge::Instant instant) {
    fs::last_write_time(chemin,
                        std::chrono::file_clock::from_sys(
                            std::chrono::time_point_cast<fs::file_time_type::duration>(instant)));
}

// The order received is kept, so comparing the result with a list also checks how the paths were
// sorted.
std::vector<std::string> noms(const std::vector<fs::path>& chemins) {
    std::vector<std::string> resultat;
    for (const auto& c : chemins) resultat.push_back(c.filename().string());
    return resultat;
}

// 14 décembre 2026, 17:44:55, heure locale de la machine de test.
horloge::Instant instant_fixe() {
    // Years count from 1900 and months from 0, so 11 is December. File names made at this instant
    // contain 20261214_174455.
    std::tm champs{};
    champs.tm_year = 2026 - 1900;
    champs.tm_mon = 11;
    champs.tm_mday = 14;
    champs.tm_hour = 17;
    champs.tm_min = 44;
    champs.tm_sec = 55;
    // A negative value lets mktime work out whether summer time applies; a fixed 0 or 1 could
    // shift the hour on some machines.
    champs.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&champs));
}

// The clock and the lock wait are global to the program, so the fixture puts them back after the
// test. The temporary collection starts without a schema: the first connexion() of a test then
// meets exactly the file that test has prepared, or none.
class Recuperation : public ::testing::Test {
  protected:
    // The copies folder is created here because copie_saine opens a database directly in it, and
    // SQLite does not create missing folders.
    void SetUp() override {
        horloge::remplacer(horloge_);
        fs::create_directories(collection.sauvegardes());
    }
    // One test lowers the lock wait to 50 ms; without this reset the tests that follow would
    // inherit it.
    void TearDown() override {
        horloge::remplacer(nullptr);
        interne::regler_attente_verrou(10s);
    }

    // Copie quotidienne saine, datée, contenant une carte du titre donné.
    fs::path copie_saine(const std::string& nom, const std::string& titre, horloge::Instant date) {
        // The connection has its own block so that it is closed before the file is dated: a write
        // made on closing would replace the chosen date.
        fs::path chemin = collection.sauvegardes() / nom;
        {
            Connexion c = Connexion::ouvrir(chemin);
            migrer(c);
            inserer_carte_factice(c, titre);
        }
        dater(chemin, date);
        return chemin;
    }
    // group_concat gives NULL when there are no rows, hence the empty string for a collection
    // without cards.
    std::string titres() {
        Connexion c = connexion_rapide();
        return c.valeur<std::string>("SELECT group_concat(titre) FROM cartes").value_or("");
    }
    // Directory order is unspecified, so the names are sorted before being compared with a list.
    // SQLite's -wal and -shm companions would show up here too.
    std::vector<std::string> fichiers_donnees() {
        std::vector<std::string> resultat;
        for (const auto& e : fs::directory_iterator(collection.donnees())) {
            if (e.is_regular_file()) resultat.push_back(e.path().filename().string());
        }
        std::sort(resultat.begin(), resultat.end());
        return resultat;
    }

    std::shared_ptr<horloge::HorlogeManuelle> horloge_ =
        std::make_shared<horloge::HorlogeManuelle>(instant_fixe());
    CollectionTemporaire collection{CollectionTemporaire::Schema::Non};
};

}  // namespace

// The creation is silent, and the version is read through a second connection, which shows that
// the schema was written to the file.
TEST_F(Recuperation, UnFichierAbsentDonneUneBaseNeuveSansMessage) {
    testing::internal::CaptureStdout();
    { connexion(); }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    Connexion c = connexion_rapide();
    EXPECT_EQ(valeur_entiere(c, "PRAGMA user_version"), VERSION_SCHEMA);
}

TEST_F(Recuperation, DesOctetsAuHasardSontMisDeCoteEtLaCopieLaPlusRecenteRestauree) {
    // Dates decide, not names: the copy of 24 hours ago must win over the one of 96 hours ago,
    // although its name carries no date.
    copie_saine("collection_20261210_080000.db", "ancienne", instant_fixe() - 96h);
    copie_saine("tessilombe_vieille.db", "recente", instant_fixe() - 24h);
    ecrire(collection.fichier_base(), octets_au_hasard(8192));

    testing::internal::CaptureStdout();
    { connexion(); }
    std::string console = testing::internal::GetCapturedStdout();
    // The comparison stops before the first bracket, because the reason given inside it is not
    // fixed by this test.
    EXPECT_EQ(console.substr(0, console.find('(')), "\n⚠ La base de données est abîmée ");
    EXPECT_NE(
        console.find(").\n  Le fichier abîmé est conservé dans " + collection.donnees().string() +
                     " (corrompue_20261214_174455.db).\n  Base restaurée depuis la sauvegarde "
                     "tessilombe_vieille.db.\n"),
        std::string::npos)
        << console;
    EXPECT_EQ(titres(), "recente");
    EXPECT_EQ(tests::lire_fichier(collection.donnees() / "corrompue_20261214_174455.db"),
              octets_au_hasard(8192));
    // La copie reste dans le dossier des copies, et rien de partiel ne traîne.
    EXPECT_EQ(lister_sauvegardes().size(), 2u);
    for (const auto& nom : fichiers_donnees())
        EXPECT_EQ(nom.find("partiel"), std::string::npos) << nom;
}

// From newest to oldest, the copies are empty (1 h), truncated (24 h), foreign (48 h) and sound
// (72 h). The three most recent must therefore be refused before the last one is restored.
TEST_F(Recuperation, UneCopieAbimeeOuEtrangereEstEcarteeAuProfitDeLaSuivante) {
    copie_saine("collection_20261201_080000.db", "saine", instant_fixe() - 72h);
    fs::path etrangere =
        copie_saine("collection_20261202_080000.db", "etrangere", instant_fixe() - 48h);
    {
        Connexion c = Connexion::ouvrir(etrangere);
        c.executer("PRAGMA application_id = 7");
    }
    // Changing application_id wrote to the file and moved its date, so the 48 hours have to be set
    // again.
    dater(etrangere, instant_fixe() - 48h);
    fs::path tronquee =
        copie_saine("collection_20261203_080000.db", "tronquee", instant_fixe() - 24h);
    // The remaining half still begins with the SQLite header, so the file looks like a database
    // until its missing pages are noticed.
    fs::resize_file(tronquee, fs::file_size(tronquee) / 2);
    dater(tronquee, instant_fixe() - 24h);
    ecrire(collection.sauvegardes() / "collection_20261204_080000.db", "");
    dater(collection.sauvegardes() / "collection_20261204_080000.db", instant_fixe() - 1h);
    ecrire(collection.fichier_base(), octets_au_hasard(4096));

    testing::internal::CaptureStdout();
    { connexion(); }
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(
        console.find("  Base restaurée depuis la sauvegarde collection_20261201_080000.db.\n"),
        std::string::npos)
        << console;
    EXPECT_EQ(titres(), "saine");
    // Les copies refusées sont écartées : la plus récente ne retarde plus la copie suivante.
    EXPECT_EQ(noms(lister_sauvegardes()),
              (std::vector<std::string>{"collection_20261201_080000.db"}));
    // A refused copy stays in the folder under a name starting with corrompue_, which takes it out
    // of the list without losing its content.
    for (const char* refusee : {"collection_20261202_080000.db", "collection_20261203_080000.db",
                                "collection_20261204_080000.db"}) {
        EXPECT_TRUE(fs::exists(collection.sauvegardes() / (std::string("corrompue_") + refusee)))
            << refusee;
    }
}

TEST_F(Recuperation, UnFichierDeZeroOctetNEstUneBaseNeuveQueSansCopie) {
    ecrire(collection.fichier_base(), "");
    testing::internal::CaptureStdout();
    { connexion(); }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n⚠ La base de données est un fichier vide, sans sauvegarde pour la remplacer : une "
              "nouvelle collection est créée.\n");
    // Without a copy, the empty file is used in place: no corrompue_ file appears beside it.
    EXPECT_EQ(fichiers_donnees(), (std::vector<std::string>{"collection.db"}));

    // Second half: the same empty file, but with a copy available, now counts as damage and the
    // copy is restored.
    fs::remove(collection.fichier_base());
    copie_saine("collection_20261213_080000.db", "sauvée", instant_fixe() - 24h);
    ecrire(collection.fichier_base(), "");
    testing::internal::CaptureStdout();
    { connexion(); }
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("⚠ La base de données est abîmée (fichier vide)."), std::string::npos)
        << console;
    EXPECT_NE(console.find("  Base restaurée depuis la sauvegarde collection_20261213_080000.db."),
              std::string::npos)
        << console;
    EXPECT_EQ(titres(), "sauvée");
    // Even a file of zero bytes is set aside rather than deleted.
    EXPECT_EQ(fs::file_size(collection.donnees() / "corrompue_20261214_174455.db"), 0u);
}

TEST_F(Recuperation, UnFichierEtrangerEstMisDeCoteTelQuIlEtait) {
    {
        Connexion c = Connexion::ouvrir(collection.fichier_base());
        c.executer("CREATE TABLE autre (x)");
        c.executer("INSERT INTO autre VALUES ('à garder')");
        c.executer("PRAGMA user_version = 3");
        c.executer("PRAGMA application_id = 99");
    }
    // Read once the connection above is closed, so that these are the final bytes on disk.
    const std::string avant = tests::lire_fichier(collection.fichier_base());
    testing::internal::CaptureStdout();
    { connexion(); }
    // The text is dropped, but the call is needed to end the capture.
    testing::internal::GetCapturedStdout();
    // Ni le passage en WAL ni aucun réglage n'a touché l'en-tête avant la mise de côté.
    EXPECT_EQ(tests::lire_fichier(collection.donnees() / "corrompue_20261214_174455.db"), avant);
}

// Une base d'un autre programme, sans version ni marque : elle n'est pas adoptée (notre schéma
// s'y ajoutait et la collection paraissait vide), mais mise de côté et remplacée par la copie.
TEST_F(Recuperation, UneBaseEtrangereSansVersionEstMiseDeCoteEtLaCopieRestauree) {
    copie_saine("collection_20261213_080000.db", "sauvée", instant_fixe() - 24h);
    // 0 is SQLite's default, so the first pass has a file with no mark at all and the second a
    // file with another program's mark. In both, user_version stays at 0.
    for (const char* marque : {"PRAGMA application_id = 0", "PRAGMA application_id = 99"}) {
        // On the second pass this removes the collection restored by the first; on the first there
        // is nothing to remove, which is not an error.
        fs::remove(collection.fichier_base());
        {
            Connexion c = Connexion::ouvrir(collection.fichier_base());
            c.executer("CREATE TABLE clients (nom TEXT)");
            c.executer(marque);
        }
        const std::string avant = tests::lire_fichier(collection.fichier_base());
        testing::internal::CaptureStdout();
        { connexion(); }
        std::string console = testing::internal::GetCapturedStdout();
        EXPECT_NE(console.find("(ce fichier n'est pas une base Tessilombe)"), std::string::npos)
            << console;
        EXPECT_EQ(titres(), "sauvée") << marque;
        EXPECT_EQ(tests::lire_fichier(collection.donnees() / "corrompue_20261214_174455.db"),
                  avant);
        // The clock does not move, so both passes use the same set-aside name. Removing the file
        // ensures that the next comparison reads the one from its own pass.
        fs::remove(collection.donnees() / "corrompue_20261214_174455.db");
    }
}

TEST_F(Recuperation, UnDossierALaPlaceDeLaBaseArreteAvecUnePhrase) {
    fs::create_directories(collection.fichier_base());
    // The exception is caught by hand because its sentence is checked as well as its type.
    try {
        connexion();
        FAIL() << "un dossier ne s'ouvre pas comme une base";
    } catch (const ErreurBase& erreur) {
        EXPECT_NE(std::string(erreur.what())
                      .find("» est un dossier et non un fichier : déplace-le "
                            "ou renomme-le, puis relance le programme"),
                  std::string::npos)
            << erreur.what();
    }
    // The folder is neither renamed nor replaced.
    EXPECT_TRUE(fs::is_directory(collection.fichier_base()));
}

TEST_F(Recuperation, SansCopieSaineUneBaseVideEstCreee) {
    fs::remove_all(collection.sauvegardes());
    {
        Connexion c = Connexion::ouvrir(collection.fichier_base());
        // WAL mode is recorded in the file itself, so the connections opened later find it already
        // on.
        c.executer("PRAGMA journal_mode = WAL");
        c.executer("CREATE TABLE autre (x)");
        c.executer("PRAGMA user_version = 3");
        c.executer("PRAGMA application_id = 99");
    }
    // Une autre connexion garde le journal WAL ouvert : les compagnons existent au moment du tri.
    Connexion observatrice = Connexion::ouvrir(collection.fichier_base());
    observatrice.executer("SELECT * FROM autre");
    testing::internal::CaptureStdout();
    { connexion(); }
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("abîmée (ce fichier n'est pas une base Tessilombe).\n"),
              std::string::npos)
        << console;
    EXPECT_TRUE(
        console.ends_with("  Aucune sauvegarde valide : une nouvelle base vide est créée.\n"))
        << console;
    EXPECT_EQ(titres(), "");
    // The companions must move with the database under matching names: SQLite finds the journal by
    // name, and it may hold committed pages that the main file lacks.
    for (const char* suffixe : {"", "-wal", "-shm"}) {
        EXPECT_TRUE(fs::exists(collection.donnees() /
                               (std::string("corrompue_20261214_174455.db") + suffixe)))
            << suffixe;
    }
}

// The copies folder is empty here. Once the damaged file is out of the way, the database under the
// old name takes its place instead of a new empty one.
TEST_F(Recuperation, UneBaseSousLAncienNomRemplaceLaBaseAbimeeSansCopie) {
    ecrire(collection.fichier_base(), octets_au_hasard(4096));
    {
        Connexion c = Connexion::ouvrir(collection.donnees() / "tessilombe.db");
        migrer(c);
        inserer_carte_factice(c, "d'avant le renommage");
    }
    testing::internal::CaptureStdout();
    { connexion(); }
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("Base de données renommée : tessilombe.db -> collection.db"),
              std::string::npos);
    EXPECT_EQ(titres(), "d'avant le renommage");
}

TEST_F(Recuperation, UneBaseVerrouilleeNEstJamaisRecuperee) {
    { connexion(); }
    copie_saine("collection_20261201_080000.db", "ancienne", instant_fixe() - 24h);
    {
        Connexion c = connexion_rapide();
        inserer_carte_factice(c, "actuelle");
    }
    // Une autre connexion garde le fichier pour elle seule.
    Connexion tenante = Connexion::ouvrir(collection.fichier_base());
    // Exclusive mode keeps the lock between transactions; BEGIN EXCLUSIVE then takes it at once,
    // and the UPDATE leaves a change pending until the ROLLBACK.
    tenante.executer("PRAGMA locking_mode = EXCLUSIVE");
    tenante.executer("BEGIN EXCLUSIVE");
    tenante.executer("UPDATE cartes SET favori = 1");
    // Shortened so that connexion() gives up quickly instead of waiting out the 10 seconds
    // restored by TearDown.
    interne::regler_attente_verrou(50ms);

    testing::internal::CaptureStdout();
    try {
        connexion();
        ADD_FAILURE() << "la base verrouillée a été ouverte";
    } catch (const ErreurBase& e) {
        // A lock says nothing about the state of the file, so the error must report a busy
        // database and recovery must not start.
        EXPECT_TRUE(e.occupee()) << e.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    tenante.executer("ROLLBACK");
    tenante.fermer();
    for (const auto& nom : fichiers_donnees()) EXPECT_FALSE(nom.starts_with("corrompue_")) << nom;
    // Finding this title and not « ancienne » shows that the copy did not replace the locked
    // collection.
    EXPECT_EQ(titres(), "actuelle");
}

TEST_F(Recuperation, UneBaseTropRecenteResteEnPlace) {
    {
        Connexion c = Connexion::ouvrir(collection.fichier_base());
        // 30 is above the schema version a current collection carries, 21. A usable copy is
        // present, yet it must not be restored over a file that is merely newer.
        c.executer("PRAGMA user_version = 30");
        c.executer("PRAGMA application_id = 1364611662");
    }
    copie_saine("collection_20261201_080000.db", "ancienne", instant_fixe() - 24h);
    testing::internal::CaptureStdout();
    EXPECT_THROW(connexion(), BaseTropRecente);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(fichiers_donnees(), (std::vector<std::string>{"collection.db"}));
}

// --- Copies quotidiennes ---------------------------------------------------------------------

class CopiesQuotidiennes : public Recuperation {
  protected:
    // The base fixture comes first, so the clock is fixed before the collection opens. The copies
    // folder is then removed, to leave its creation to sauvegarder, and a card is added because an
    // unforced copy needs one outside the bin.
    void SetUp() override {
        Recuperation::SetUp();
        fs::remove_all(collection.sauvegardes());
        conn_.emplace(connexion());
        inserer_carte_factice(*conn_, "Lyon");
    }
    // The connection closes before the base class puts back the clock and the lock wait it was
    // used with.
    void TearDown() override {
        conn_.reset();
        Recuperation::TearDown();
    }
    std::optional<Connexion> conn_;
};

TEST_F(CopiesQuotidiennes, SansCarteHorsCorbeillePasDeCopie) {
    // Any value in supprime_le puts the card in the bin, so the collection has nothing left that
    // calls for a copy.
    conn_->executer("UPDATE cartes SET supprime_le = 'x'");
    EXPECT_FALSE(sauvegarder(*conn_));
    // The refusal comes before any work on disk: even the folder is not created.
    EXPECT_FALSE(fs::exists(collection.sauvegardes()));
    // Forcée, elle se fait quand même.
    EXPECT_TRUE(sauvegarder(*conn_, Forcer::Oui));
}

TEST_F(CopiesQuotidiennes, UneCopieCompleteEtPrivee) {
    auto copie = sauvegarder(*conn_);
    ASSERT_TRUE(copie);
    EXPECT_EQ(copie->filename(), "collection_20261214_174455.db");
    struct stat etat {};
    ::stat(copie->c_str(), &etat);
    // The mask drops the file type and keeps the permission bits: the owner alone can read and
    // write the copy, and below, the owner alone can enter the folder.
    EXPECT_EQ(etat.st_mode & 0777, 0600u);
    EXPECT_EQ(etat.st_mode & 0777, 0600u);
    ::stat(collection.sauvegardes().c_str(), &etat);
    EXPECT_EQ(etat.st_mode & 0777, 0700u);
    Connexion lue = Connexion::ouvrir(*copie, Ouverture::LectureSeule);
    EXPECT_EQ(lue.valeur<std::string>("SELECT titre FROM cartes"), "Lyon");
    // The number is written out here, whereas the first test uses VERSION_SCHEMA; raising the
    // schema version means changing this line too.
    EXPECT_EQ(valeur_entiere(lue, "PRAGMA user_version"), 21);
    EXPECT_EQ(valeur_entiere(lue, "PRAGMA application_id"), ID_APPLICATION);

    // Deux copies dans la même seconde.
    EXPECT_EQ(sauvegarder(*conn_, Forcer::Oui)->filename(), "collection_20261214_174455_2.db");
    // The clock stands still, so the time in the name is already taken and the suffix goes from _2
    // to _3.
    EXPECT_EQ(sauvegarder(*conn_, Forcer::Oui)->filename(), "collection_20261214_174455_3.db");
}

TEST_F(CopiesQuotidiennes, LEcartEntreDeuxCopies) {
    struct Cas {
        std::int64_t jours;
        std::chrono::hours age;
        bool copie;
    };
    // A copy is due once the last one's date plus the gap has been reached, the exact moment
    // included: 0 days and 0 h gives a copy. With 1 day, 25 h is one hour past due and 23 h one
    // hour short. A negative age is a date in the future: with 0 days and -5 h, the copy is due
    // five hours from now.
    const Cas cas[] = {
        {1, 23h, false},
        {1, 25h, true},
        {0, 0h, true},
        {0, -5h, false},
        {2, 47h, false},
        // Une copie datée dans le futur bloque jusqu'à cette date plus l'écart.
        {1, -2h, false},
    };
    for (const Cas& k : cas) {
        // A copy made by the previous case would otherwise count as the latest one and decide this
        // case.
        fs::remove_all(collection.sauvegardes());
        fs::create_directories(collection.sauvegardes());
        // The name says 2020 on purpose: if the age came from the name, the cases expecting no
        // copy would fail.
        fs::path derniere = collection.sauvegardes() / "collection_20200101_000000.db";
        ecrire(derniere, "");
        dater(derniere, instant_fixe() - k.age);
        config::appliquer("SAUVEGARDE_TOUS_LES_JOURS", k.jours);
        EXPECT_EQ(sauvegarder(*conn_).has_value(), k.copie)
            << k.jours << " jours, " << k.age.count() << " h";
    }
}

TEST_F(CopiesQuotidiennes, LesPlusAnciennesPartentApresUneCopie) {
    // These three must be neither listed nor counted: a file in a subfolder, one with another
    // extension and an unfinished copy.
    fs::create_directories(collection.sauvegardes() / "archives");
    ecrire(collection.sauvegardes() / "archives" / "collection_x.db", "");
    ecrire(collection.sauvegardes() / "notes.txt", "");
    ecrire(collection.sauvegardes() / "collection_.db.partiel", "");
    const char* anciennes[] = {"tessilombe_a.db", "collection_b.db", "tessilombe_c.db",
                               "collection_d.db", "collection_e.db", "collection_f.db",
                               "collection_h.db", "collection_g.db"};
    int jours = 20;
    for (const char* nom : anciennes) {
        ecrire(collection.sauvegardes() / nom, "");
        dater(collection.sauvegardes() / nom, instant_fixe() - std::chrono::hours(24 * jours));
        // The ages run from 20 days down to 14. The day is not lowered after collection_h.db, so
        // collection_g.db, written next, gets the same date: the list must then order the two by
        // name, g before h.
        if (std::string(nom) != "collection_h.db") --jours;
    }
    EXPECT_EQ(noms(lister_sauvegardes()),
              (std::vector<std::string>{"tessilombe_a.db", "collection_b.db", "tessilombe_c.db",
                                        "collection_d.db", "collection_e.db", "collection_f.db",
                                        "collection_g.db", "collection_h.db"}));
    ASSERT_TRUE(sauvegarder(*conn_));
    // Eight copies plus the new one make nine; the two oldest go and seven remain.
    EXPECT_EQ(noms(lister_sauvegardes()),
              (std::vector<std::string>{"tessilombe_c.db", "collection_d.db", "collection_e.db",
                                        "collection_f.db", "collection_g.db", "collection_h.db",
                                        "collection_20261214_174455.db"}));
    EXPECT_TRUE(fs::exists(collection.sauvegardes() / "archives" / "collection_x.db"));
    EXPECT_TRUE(fs::exists(collection.sauvegardes() / "notes.txt"));
}

TEST_F(CopiesQuotidiennes, UneCopieRateeNeLaisseRienSousSonNom) {
    fs::path bloque = collection.sauvegardes() / "collection_20261214_174455.db.partiel";
    // A folder that is not empty, under the name the unfinished copy needs, can be neither opened
    // as a file nor removed by a plain delete, so the copy has to fail. Its name is known in
    // advance thanks to the fixed clock.
    fs::create_directories(bloque / "occupe");
    EXPECT_ANY_THROW(sauvegarder(*conn_));
    // The failure must reach the caller and leave no entry that a later recovery could take for a
    // copy.
    EXPECT_TRUE(lister_sauvegardes().empty());
}
