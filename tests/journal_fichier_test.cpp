/*
 * Checks the journal as a file: its state, reading by windows, deletion and opening in the system.
 * A JournalActif gives the test its own journal, ecrire_fichier puts chosen bytes in place of it,
 * and the result is read either directly from the journal functions or through appeler, which
 * crosses the server's dispatching and so also covers statuses and JSON keys. Positions and sizes
 * are bytes of the file. Several tests put a directory where a file is expected, to cause a
 * failure of the file system.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "outils/attente.hpp"
#include "outils/echange_memoire.hpp"
#include "outils/journal_actif.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/journal_routes/routes.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/serveur/outils.hpp"

using namespace tessilombe;
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

// Replaces the whole content. Binary mode keeps the byte count exact, and the temporary stream is
// closed at the end of the statement, so the next reading sees everything.
void ecrire_fichier(const fs::path& fichier, const std::string& contenu) {
    std::ofstream(fichier, std::ios::binary) << contenu;
}

// Des lignes "ligne 00001\n"... de 12 octets chacune, jusqu'à `taille` octets.
std::string lignes_numerotees(std::size_t taille) {
    std::string contenu;
    for (int i = 0; contenu.size() < taille; ++i) {
        char ligne[16];
        // The modulo keeps five digits once i passes 99999, otherwise the lines would grow beyond
        // 12 bytes and the offsets expected by the tests would be wrong.
        std::snprintf(ligne, sizeof ligne, "ligne %05d\n", i % 100000);
        contenu += ligne;
    }
    // The cut may fall inside the last line: 200000 bytes hold 16666 full lines and 8 bytes of
    // another.
    contenu.resize(taille);
    return contenu;
}

// La route par l'aiguillage du serveur : ses portes, son relais JSON et sa règle des refus et
// des échecs du stockage.
Reponse appeler(std::string_view chemin, const ojson& demande = ojson::object()) {
    const serveur::TableRoutes table(journal_routes::routes());
    const auto reponse = tests::aiguiller(tests::poster_json(std::string(chemin), demande), table);
    // Wrapped again as a Reponse so that the tests read the status and the value in the same way
    // as for a direct answer.
    return Reponse::json(reponse.statut, reponse.json());
}

// Un faux xdg-open en tête de PATH, qui note ses arguments.
class FauxOuvreur {
  public:
    // An absent PATH is kept as an empty string, because building a std::string from a null
    // pointer is not allowed.
    FauxOuvreur() : ancien_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        const fs::path script = dossier_.chemin() / "xdg-open";
        // The arguments go to a temporary file that is then renamed. A rename within one folder
        // appears at once, so a test that sees the .args file can read it complete. The name $0 is
        // the path of the script, which puts the file beside it.
        std::ofstream(script)
            << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n";
        fs::permissions(script, fs::perms::owner_all);
        // The folder comes first so that this script wins over a real xdg-open; the rest of PATH
        // stays because the script needs mv.
        setenv("PATH", (dossier_.chemin().string() + ":" + ancien_).c_str(), 1);
    }
    // Runs before the members are destroyed, so PATH no longer names the folder when that goes
    // away.
    ~FauxOuvreur() { setenv("PATH", ancien_.c_str(), 1); }
    // Les arguments reçus, attendus au plus quelques secondes (le lancement n'est pas attendu).
    std::string arguments() const {
        const fs::path notes = dossier_.chemin() / "xdg-open.args";
        EXPECT_TRUE(
            tests::attendre_que([&] { return fs::exists(notes); }, std::chrono::seconds(5)));
        return tests::lire_fichier(notes);
    }
    // Leaves an empty folder as the whole PATH. Removing just the script would let the search go
    // on to an xdg-open installed on the machine and really open the file.
    void retirer() {
        setenv("PATH", dossier_.chemin().c_str(), 1);
        fs::remove(dossier_.chemin() / "xdg-open");
    }

  private:
    tests::DossierTemporaire dossier_;
    // The value of PATH before the change, used both to extend it and to restore it.
    std::string ancien_;
};

}  // namespace

TEST(EtatDuJournal, DitLaTailleLesLignesEtLaSession) {
    tests::JournalActif journal;
    struct Cas {
        std::string contenu;
        bool existe;
        std::int64_t lignes;
    };
    // An empty file is reported as not existing. A last line without a line break counts, so
    // "a\nb\nc" has 3 lines and 5,000,000 bytes have 416,666 full lines plus one of 8 bytes. One
    // byte more and the lines are no longer counted: the answer is 0.
    const Cas cas[] = {
        {"", false, 0},
        {"a\nb\nc", true, 3},
        {"a\nb\n", true, 2},
        {lignes_numerotees(5000000), true, 416667},
        {lignes_numerotees(5000001), true, 0},
    };
    // The unknown key in the request has no effect. Comparing the dumped text also fixes the order
    // of the keys, which ordered_json preserves.
    ojson sans_fichier = appeler("/api/journal/etat", ojson{{"ignore", true}}).valeur();
    EXPECT_EQ(sans_fichier.dump(), ojson({{"ok", true},
                                          {"actif", true},
                                          {"chemin", journal.fichier().string()},
                                          {"existe", false},
                                          {"taille", 0},
                                          {"lignes", 0},
                                          {"session", "28/10/2026 22:15:03"}})
                                       .dump());
    for (const Cas& c : cas) {
        ecrire_fichier(journal.fichier(), c.contenu);
        journal::EtatJournal etat = journal::etat();
        EXPECT_EQ(etat.existe, c.existe) << c.contenu.size();
        EXPECT_EQ(etat.taille, static_cast<std::int64_t>(c.contenu.size()));
        EXPECT_EQ(etat.lignes, c.lignes) << c.contenu.size();
    }
    fs::remove(journal.fichier());
    // A directory in place of the journal must give a size of 0, not an error.
    fs::create_directory(journal.fichier());
    EXPECT_EQ(journal::etat().taille, 0);
    journal.allumer(false);
    EXPECT_FALSE(journal::etat().actif);
}

TEST(LectureDuJournal, SansFichierLaLectureEstVide) {
    tests::JournalActif journal;
    // Without a file the end is at 0, so a reader that claims to be at 500 is past it and is told
    // to start again; -1 and 0 are not.
    for (auto [depuis, repart] : {std::pair{-1, false}, {0, false}, {500, true}}) {
        journal::Lecture lecture = journal::lire(depuis);
        EXPECT_EQ(lecture.texte, "");
        EXPECT_EQ(lecture.position, 0);
        EXPECT_EQ(lecture.taille, 0);
        EXPECT_EQ(lecture.repart, repart) << depuis;
    }
}

TEST(LectureDuJournal, LesFenetresCommencentAuDebutDUneLigne) {
    tests::JournalActif journal;
    struct Cas {
        std::size_t taille;
        std::int64_t depuis;
        std::size_t debut_texte;  // octet du fichier où commence le texte
        bool repart;
    };
    // A window holds at most 150000 bytes. For 200000 bytes it starts at 50000, inside a line, and
    // moves to 4167 × 12 = 50004; for 400000 it goes from 250000 to 20834 × 12 = 250008. A
    // position inside the window, such as 199000, is kept as it is even in the middle of a line,
    // since the reader already has what comes before. Past the end, the text starts again at byte
    // 0.
    const Cas cas[] = {
        {1000, -1, 0, false},
        {200000, -1, 50004, false},  // 50000 tombe dans une ligne : la suivante commence à 50004
        {200000, 0, 50004, false},
        {400000, 1000, 250008, false},
        {200000, 199000, 199000, false},
        {200000, 200000, 200000, false},
        {200000, 200001, 0, true},
        {200000, 50000, 50004, false},  // exactement le maximum : la première ligne tombe encore
        {200000, 49999, 50004, false},
    };
    for (const Cas& c : cas) {
        const std::string contenu = lignes_numerotees(c.taille);
        ecrire_fichier(journal.fichier(), contenu);
        journal::Lecture lecture = journal::lire(c.depuis);
        EXPECT_EQ(lecture.texte, contenu.substr(c.debut_texte))
            << c.taille << " depuis " << c.depuis;
        // The position is the end of the file, whatever the start of the text was: it is the value
        // to pass to the next reading.
        EXPECT_EQ(lecture.position, static_cast<std::int64_t>(c.taille));
        EXPECT_EQ(lecture.taille, static_cast<std::int64_t>(c.taille));
        EXPECT_EQ(lecture.repart, c.repart);
    }
}

TEST(LectureDuJournal, UneFenetreSansSautDeLigneEstRenduEntiereEtLesOctetsInvalidesRemplaces) {
    tests::JournalActif journal;
    ecrire_fichier(journal.fichier(), std::string(200000, 'x'));
    // With no line break in the window there is no next line to start from; skipping to one would
    // leave an empty text.
    EXPECT_EQ(journal::lire(-1).texte, std::string(150000, 'x'));
    ecrire_fichier(journal.fichier(), "été \xff\xfe fin \xe2\x82");
    journal::Lecture lecture = journal::lire(0);
    // FF and FE are replaced one by one, while the unfinished sequence E2 82 gives a single
    // replacement character.
    EXPECT_EQ(lecture.texte, "été \xEF\xBF\xBD\xEF\xBF\xBD fin \xEF\xBF\xBD");
    // Counts the 15 bytes of the file, not the 20 bytes of the repaired text; otherwise the next
    // reading would start too far.
    EXPECT_EQ(lecture.position, 15);
}

TEST(SuppressionDuJournal, RecommenceLeJournalAllumeParSonEnTete) {
    tests::JournalActif journal;
    ecrire_fichier(journal.fichier(), "ancien\n");
    ecrire_fichier(journal.racine() / "journal.log.1", "archive\n");
    testing::internal::CaptureStdout();
    Reponse reponse = appeler("/api/journal/supprimer");
    // The capture swallows the echo that a lit journal writes on the console.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(reponse.statut(), 200);
    EXPECT_FALSE(fs::exists(journal.racine() / "journal.log.1"));
    auto lignes = journal.lignes();
    // Six lines of heading and the line that records the deletion. The old content and the archive
    // are both gone.
    ASSERT_EQ(lignes.size(), 7u);
    EXPECT_EQ(lignes[1], " Tessilombe — journal d'activité");
    EXPECT_EQ(lignes[6],
              "2026-10-28 22:15:03.005 | SYSTEME   | Journal supprimé : nouveau journal commencé");
    // The answer describes the new journal, after the deletion, and not the one that was removed.
    EXPECT_EQ(reponse.valeur()["existe"], true);
    EXPECT_EQ(reponse.valeur()["lignes"], 7);
    EXPECT_EQ(reponse.valeur()["taille"],
              static_cast<std::int64_t>(fs::file_size(journal.fichier())));
}

TEST(SuppressionDuJournal, EteintIlNeRecreeRien) {
    tests::JournalActif journal;
    journal.allumer(false);
    ecrire_fichier(journal.fichier(), "ancien\n");
    Reponse reponse = appeler("/api/journal/supprimer");
    EXPECT_EQ(reponse.statut(), 200);
    EXPECT_EQ(reponse.valeur()["existe"], false);
    EXPECT_EQ(reponse.valeur()["taille"], 0);
    EXPECT_EQ(reponse.valeur()["lignes"], 0);
    EXPECT_FALSE(fs::exists(journal.fichier()));
    // Deleting when nothing is left is not a failure: the message stays empty.
    EXPECT_EQ(journal::supprimer().message, "");
}

TEST(SuppressionDuJournal, UnFichierQuiNeSeSupprimePasEstNomme) {
    tests::JournalActif journal;
    journal.allumer(false);
    // The deletion refuses a directory, which gives a failure that does not depend on the rights
    // of the user running the tests.
    fs::create_directory(journal.fichier());
    ecrire_fichier(journal.racine() / "journal.log.1", "archive\n");
    Reponse reponse = appeler("/api/journal/supprimer");
    EXPECT_EQ(reponse.statut(), 500);
    EXPECT_EQ(reponse.valeur().size(), 1u);
    EXPECT_TRUE(reponse.valeur()["erreur"].get<std::string>().starts_with(
        "impossible de supprimer journal.log : "))
        << reponse.valeur().dump();
    // The journal is deleted before its archive and the first failure stops the work, so the
    // archive is still there.
    EXPECT_TRUE(fs::exists(journal.racine() / "journal.log.1"));

    fs::remove(journal.fichier());
    fs::remove(journal.racine() / "journal.log.1");
    fs::create_directory(journal.racine() / "journal.log.1");
    ecrire_fichier(journal.fichier(), "ancien\n");
    journal::Resultat resultat = journal::supprimer();
    EXPECT_FALSE(resultat.ok);
    EXPECT_TRUE(resultat.message.starts_with("impossible de supprimer journal.log.1 : "))
        << resultat.message;
    // With the failure on the archive, the journal itself has already been deleted: a failed
    // deletion can be partial.
    EXPECT_FALSE(fs::exists(journal.fichier()));
}

TEST(OuvertureDuJournal, PasseLeCheminCompletAuSystemeSansAttendre) {
    tests::JournalActif journal;
    FauxOuvreur ouvreur;
    // Pas encore de journal : un état, pas une panne.
    Reponse absent = appeler("/api/journal/ouvrir");
    EXPECT_EQ(absent.statut(), 404);
    EXPECT_EQ(absent.valeur().dump(), R"({"erreur":"il n'y a pas encore de journal"})");

    // An empty file is enough to be opened, although the state reports it as not existing.
    ecrire_fichier(journal.fichier(), "");
    Reponse reponse = appeler("/api/journal/ouvrir");
    EXPECT_EQ(reponse.statut(), 200);
    EXPECT_EQ(reponse.valeur().dump(), R"({"ok":true})");
    // The script writes one line per argument, so this equality also proves that the path was
    // passed as a single argument.
    EXPECT_EQ(ouvreur.arguments(), journal.fichier().string() + "\n");

    // From here on no opener can be found, and the failure must come back as a message from the
    // call itself.
    ouvreur.retirer();
    journal::Resultat sans_ouvreur = journal::ouvrir_dans_le_systeme();
    EXPECT_FALSE(sans_ouvreur.ok);
    EXPECT_TRUE(sans_ouvreur.message.starts_with("impossible d'ouvrir le fichier : "))
        << sans_ouvreur.message;
}

TEST(RoutesDuJournal, LaTableSuitLOrdreDesQuatreChemins) {
    std::vector<std::string_view> chemins;
    // The views are read after the loop, so the text behind them must outlive it.
    for (const serveur::Route& route : journal_routes::routes()) chemins.push_back(route.chemin);
    EXPECT_EQ(chemins,
              (std::vector<std::string_view>{"/api/journal/etat", "/api/journal/lire",
                                             "/api/journal/supprimer", "/api/journal/ouvrir"}));
}

TEST(RoutesDuJournal, LaLectureNePrendQuUnEntierDeMoinsUnOuPlusPourPosition) {
    tests::JournalActif journal;
    const std::string contenu = lignes_numerotees(200000);
    ecrire_fichier(journal.fichier(), contenu);
    const std::string fin = contenu.substr(50004);
    struct Cas {
        ojson demande;
        std::string texte;
        bool repart;
    };
    // A value that is not an integer from -1 up is treated as -1 and gives the end of the file;
    // 120.0 is refused too, being a floating number in JSON. 0 gives the same text because the
    // window starts at 50004. The last value is 2^64 - 1: it must count as past the end, whereas a
    // plain conversion to a signed 64-bit integer would turn it into -1.
    const Cas cas[] = {
        {ojson::object(), fin, false},
        {ojson{{"depuis", "120"}}, fin, false},
        {ojson{{"depuis", 12.5}}, fin, false},
        {ojson{{"depuis", 120.0}}, fin, false},
        {ojson{{"depuis", true}}, fin, false},
        {ojson{{"depuis", nullptr}}, fin, false},
        {ojson{{"depuis", -2}}, fin, false},
        {ojson{{"depuis", 0}}, fin, false},
        {ojson{{"depuis", 199988}}, contenu.substr(199988), false},
        {ojson{{"depuis", 200001}}, contenu, true},
        {ojson{{"depuis", 18446744073709551615ull}}, contenu, true},
    };
    for (const Cas& c : cas) {
        Reponse reponse = appeler("/api/journal/lire", c.demande);
        EXPECT_EQ(reponse.statut(), 200) << c.demande.dump();
        std::vector<std::string> cles;
        // Collected in the order of the answer, so the comparison also fixes the order of the
        // keys.
        for (const auto& [cle, valeur] : reponse.valeur().items()) cles.push_back(cle);
        EXPECT_EQ(cles, (std::vector<std::string>{"ok", "texte", "position", "taille", "repart",
                                                  "actif"}));
        EXPECT_EQ(reponse.valeur()["texte"], c.texte) << c.demande.dump();
        EXPECT_EQ(reponse.valeur()["position"], 200000);
        EXPECT_EQ(reponse.valeur()["repart"], c.repart) << c.demande.dump();
        EXPECT_EQ(reponse.valeur()["actif"], true);
    }
}
