/*
 * Checks the activity journal by comparing the file it leaves, and often the console output, with
 * exact expected text. The journal cases build a JournalActif, which gives them a root, a journal
 * switched on and a clock that the case moves by hand, so dates can be written as constants.
 * Entries go in through the journal calls and come back as lines, usually with the six header
 * lines stripped by sans_entete. The final case checks the character set conversion used for the
 * console.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "outils/journal_actif.hpp"
#include "plateforme/console.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/identite.hpp"
#include "tessilombe/journal.hpp"

using namespace tessilombe;
namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

const std::string REGLE(78, '=');
// Width of the prefix before a continuation bar: 23 characters of date, 3 for " | ", 9 for the
// padded level and 1 space make 36.
const std::string MARGE(36, ' ');
const std::string DATE = "2026-10-28 22:15:03.005";

// Drops the header when a rule stands on both the first and sixth lines. A file continued from
// earlier content has none and comes back whole; the size is tested first so that index 5 exists.
std::vector<std::string> sans_entete(std::vector<std::string> lignes) {
    if (lignes.size() >= 6 && lignes[0] == REGLE && lignes[5] == REGLE)
        lignes.erase(lignes.begin(), lignes.begin() + 6);
    return lignes;
}

void remplir(const fs::path& fichier, std::uintmax_t taille) {
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before resize_file sets the exact size.
    std::ofstream(fichier) << "ancien contenu\n";
    fs::resize_file(fichier, taille);
}

}  // namespace

namespace espace {
// Lives in a named namespace so that a case can show that the journal writes the bare type name,
// without espace::.
struct EchecDeLecture : std::runtime_error {
    using std::runtime_error::runtime_error;
};
}  // namespace espace

TEST(Journal, EteintIlNeCreeAucunFichierEtNAfficheRien) {
    tests::JournalActif journal;
    journal.allumer(false);
    CaptureStdout();
    journal::systeme("démarrage");
    journal::erreur("échec", std::runtime_error("boum"));
    journal::requete("GET", "/", 200, journal::Millisecondes(1.0), "text/html; charset=utf-8");
    journal::reseau("https://fr.wikipedia.org/w/api.php", {{"action", "query"}}, 200, 0.1);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_FALSE(fs::exists(journal.fichier()));
}

TEST(Journal, LesLignesSuiventLeFormatDuPrefixeEtDesSuites) {
    struct Cas {
        std::string niveau, texte;
        std::vector<std::string> lignes;
    };
    // A carriage return is dropped, alone or before a line feed, while a tab and a vertical tab
    // stay. A line feed starts a continuation line, even an empty one at the end. A level longer
    // than 9 characters is not cut: with 14, the margin becomes 23 + 3 + 14 + 1 = 41.
    const Cas cas[] = {
        {"SYSTEME", "", {DATE + " | SYSTEME   | "}},
        {"HUMAIN", "un\r\ndeux", {DATE + " | HUMAIN    | un", MARGE + "| deux"}},
        {"LOGICIEL", "fin\n", {DATE + " | LOGICIEL  | fin", MARGE + "| "}},
        {"ERREUR", "a\n\nb", {DATE + " | ERREUR    | a", MARGE + "| ", MARGE + "| b"}},
        {"WIKIPEDIA", "x\ry\tz\x0b", {DATE + " | WIKIPEDIA | xy\tz\x0b"}},
        {"TRESLONGNIVEAU", "t\nu", {DATE + " | TRESLONGNIVEAU | t", std::string(41, ' ') + "| u"}},
    };
    for (const Cas& c : cas) {
        tests::JournalActif journal;
        journal::ecrire(c.niveau, c.texte);
        EXPECT_EQ(sans_entete(journal.lignes()), c.lignes) << c.niveau;
    }
}

TEST(Journal, LesMillisecondesSontTronqueesSurTroisChiffres) {
    tests::JournalActif journal;
    // The start is at 5 ms, so adding 994.9 ms gives 999.9 ms: rounding would reach 1000,
    // truncation gives 999. Going back 5 ms gives 000, which checks the zero padding.
    journal.horloge().regler(tests::JournalActif::depart() + std::chrono::microseconds(994900));
    journal::humain("a");
    journal.horloge().regler(tests::JournalActif::depart() - std::chrono::milliseconds(5));
    journal::humain("b");
    auto lignes = sans_entete(journal.lignes());
    ASSERT_EQ(lignes.size(), 2u);
    EXPECT_EQ(lignes[0].substr(0, 23), "2026-10-28 22:15:03.999");
    EXPECT_EQ(lignes[1].substr(0, 23), "2026-10-28 22:15:03.000");
}

TEST(Journal, UnFichierNeufOuVideCommenceParLEnTeteAussiAfficheEnConsole) {
    for (bool fichier_vide : {false, true}) {
        tests::JournalActif journal;
        // 22:15:03 plus 2 h 7 s passes midnight and gives 00:15:10 the next day. The session line
        // keeps the launch time while the journal line takes that of the first write, so the two
        // must differ.
        journal.horloge().avancer(std::chrono::hours(2) + std::chrono::seconds(7));
        if (fichier_vide) std::ofstream(journal.fichier()).flush();
        CaptureStdout();
        journal::systeme("démarrage");
        std::string console = GetCapturedStdout();

        auto lignes = journal.lignes();
        ASSERT_EQ(lignes.size(), 7u);
        EXPECT_EQ(lignes[0], REGLE);
        EXPECT_EQ(lignes[1], " Tessilombe — journal d'activité");
        EXPECT_EQ(lignes[2], " Session démarrée le 28/10/2026 à 22:15:03 (lancement du programme)");
        EXPECT_EQ(lignes[3], " Journal commencé le 29/10/2026 à 00:15:10");
        EXPECT_TRUE(lignes[4].starts_with(" Version " + std::string(identite::VERSION) + " · "));
        EXPECT_NE(lignes[4].find(" · ", 12), std::string::npos);
        EXPECT_EQ(lignes[5], REGLE);
        EXPECT_EQ(lignes[6], "2026-10-29 00:15:10.005 | SYSTEME   | démarrage");
        EXPECT_EQ(console, tests::lire_fichier(journal.fichier()));
    }
}

TEST(Journal, UnFichierQuiADuContenuEstContinueSansEnTete) {
    tests::JournalActif journal;
    std::ofstream(journal.fichier()) << "ligne d'un lancement précédent\n";
    journal::logiciel("suite");
    EXPECT_EQ(journal.lignes(), (std::vector<std::string>{"ligne d'un lancement précédent",
                                                          DATE + " | LOGICIEL  | suite"}));
}

TEST(Journal, AuDelaDeLaTailleMaximaleLeFichierDevientLArchive) {
    tests::JournalActif journal;
    const fs::path archive = journal.racine() / "journal.log.1";

    // The limit is tested before writing, with a strict comparison: at exactly TAILLE_MAX the
    // entry is still appended, and the file ends above the limit by the size of that entry.
    remplir(journal.fichier(), journal::TAILLE_MAX);
    journal::logiciel("encore");
    EXPECT_FALSE(fs::exists(archive));
    const std::uintmax_t agrandi = journal::TAILLE_MAX + (DATE + " | LOGICIEL  | encore\n").size();
    EXPECT_EQ(fs::file_size(journal.fichier()), agrandi);

    // An archive already exists, so the next entry must replace it: its size becomes that of the
    // outgrown file.
    std::ofstream(archive) << "archive précédente\n";
    journal::logiciel("après");
    EXPECT_EQ(fs::file_size(archive), agrandi);
    auto lignes = journal.lignes();
    ASSERT_EQ(lignes.size(), 7u);
    EXPECT_EQ(
        lignes[1],
        " Tessilombe — journal d'activité (suite : le précédent a atteint sa taille maximale)");
    EXPECT_EQ(lignes[6], DATE + " | LOGICIEL  | après");
}

TEST(Journal, SansArchivePrecedenteLeFichierTropGrandDevientLArchive) {
    tests::JournalActif journal;
    const fs::path archive = journal.racine() / "journal.log.1";
    remplir(journal.fichier(), journal::TAILLE_MAX + 1);
    journal::logiciel("nouveau fichier");
    EXPECT_EQ(fs::file_size(archive), journal::TAILLE_MAX + 1);
    auto lignes = journal.lignes();
    ASSERT_EQ(lignes.size(), 7u);
    EXPECT_TRUE(lignes[1].ends_with("(suite : le précédent a atteint sa taille maximale)"));
    EXPECT_EQ(lignes[6], DATE + " | LOGICIEL  | nouveau fichier");
}

TEST(Journal, UnArchivageImpossibleAjouteAuFichierTropGrandSansEnTete) {
    tests::JournalActif journal;
    const fs::path archive = journal.racine() / "journal.log.1";
    // A non-empty directory at the archive's path keeps the file from being moved there. The entry
    // then goes to the oversized file rather than being lost.
    fs::create_directories(archive / "occupe");
    remplir(journal.fichier(), journal::TAILLE_MAX + 1);
    journal::logiciel("quand même");
    EXPECT_EQ(
        fs::file_size(journal.fichier()),
        journal::TAILLE_MAX + 1 + DATE.size() + std::string(" | LOGICIEL  | quand même\n").size());
    EXPECT_TRUE(fs::is_directory(archive / "occupe"));
}

TEST(Journal, UnFichierImpossibleAOuvrirPerdLEntreeSansRienAfficher) {
    tests::JournalActif journal;
    // A directory in the file's place makes opening fail; the second part gets the same failure
    // from a root that does not exist, which the journal must not create.
    fs::create_directory(journal.fichier());
    CaptureStdout();
    journal::erreur("perdue");
    EXPECT_EQ(GetCapturedStdout(), "");

    fs::remove(journal.fichier());
    config::initialiser(journal.racine() / "absent");
    config::appliquer(config::Reglage::JOURNAL_ACTIF, true);
    CaptureStdout();
    journal::erreur("perdue aussi");
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_FALSE(fs::exists(journal.racine() / "absent"));
}

TEST(Journal, UneErreurAvecExceptionDonneSonTypeSonMessageEtSaLigne) {
    struct Cas {
        std::exception_ptr exception;
        std::vector<std::string> lignes;
    };
    // The type and message appear on the entry line and again at the end. An empty message leaves
    // a trailing space after the colon on the first but not on the second, and a message of two
    // lines is split both times.
    const Cas cas[] = {
        {std::make_exception_ptr(std::runtime_error("")),
         {DATE + " | ERREUR    | lecture : runtime_error: ", MARGE + "| runtime_error:"}},
        {std::make_exception_ptr(espace::EchecDeLecture("refus")),
         {DATE + " | ERREUR    | lecture : EchecDeLecture: refus",
          MARGE + "| EchecDeLecture: refus"}},
        {std::make_exception_ptr(std::invalid_argument("un\ndeux")),
         {DATE + " | ERREUR    | lecture : invalid_argument: un", MARGE + "| deux",
          MARGE + "| invalid_argument: un", MARGE + "| deux"}},
    };
    for (const Cas& c : cas) {
        tests::JournalActif journal;
        try {
            std::rethrow_exception(c.exception);
        } catch (const std::exception& e) {
            journal::erreur("lecture", e);
        }
        EXPECT_EQ(sans_entete(journal.lignes()), c.lignes);
    }
}

TEST(Journal, LesEntreesDeFilsConcurrentsNeSEntremelentJamais) {
    tests::JournalActif journal;
    constexpr int FILS = 4, ENTREES = 50;
    CaptureStdout();
    std::vector<std::thread> fils;
    for (int f = 0; f < FILS; ++f)
        fils.emplace_back([f] {
            for (int i = 0; i < ENTREES; ++i)
                journal::logiciel("fil " + std::to_string(f) + "\nsuite " + std::to_string(f));
        });
    for (auto& t : fils) t.join();
    GetCapturedStdout();
    auto lignes = sans_entete(journal.lignes());
    ASSERT_EQ(lignes.size(), 2u * FILS * ENTREES);
    // 4 threads times 50 entries times 2 lines gives 400. Thread numbers have one digit, so the
    // last character of a first line names the thread whose second line must come next.
    for (std::size_t i = 0; i < lignes.size(); i += 2) {
        std::string numero = lignes[i].substr(lignes[i].size() - 1);
        EXPECT_EQ(lignes[i + 1], MARGE + "| suite " + numero);
    }
    EXPECT_EQ(journal.lignes().size(), lignes.size() + 6);
}

TEST(Console, UnCaractereQueLeJeuNeRepresentePasDevientUnPointDInterrogation) {
    // A character outside the set gives one question mark whatever its byte length, 3 for the dash
    // or 4 for the emoji, and so does the stray byte ff. ISO-8859-1 can hold é, as byte e9.
    EXPECT_EQ(plateforme::vers_jeu_de_caracteres("a — é 😀 \xff!", "ASCII"), "a ? ? ? ?!");
    EXPECT_EQ(plateforme::vers_jeu_de_caracteres("a — é 😀", "ISO-8859-1"), "a ? \xe9 ?");
    EXPECT_THROW(plateforme::vers_jeu_de_caracteres("a", "PAS-UN-JEU"), std::system_error);
}
