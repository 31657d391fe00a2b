// Le nœud dans le vrai programme, lancé dans un dossier temporaire : le fil « partage-demarrage »
// (Tor demandé puis le nœud, et leurs lignes de console), l'arrêt ordonné qui arrête le nœud avant
// tout le reste et rejoint ses fils.
#include <gtest/gtest.h>

#include <signal.h>

#include "outils/client_http.hpp"
#include "outils/dossier_avec_reglages.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/programme.hpp"

namespace fs = std::filesystem;
using tests::DossierAvecReglages;

// Launches the program with sharing on in local mode, waits for the console line of the node's
// start, then sends SIGTERM. The exit code, the console and the journal are read once the process
// has ended, so nothing more can be written to them.
TEST(NoeudDuProgramme, LeFilDeLancementDemarreLeNoeudEtLArretLeFermeAvantToutLeReste) {
    DossierAvecReglages dossier({{"P2P_ACTIF", "true"},
                                 {"P2P_TRANSPORT", "\"local\""},
                                 {"P2P_PORT", std::to_string(tests::port_libre())}});
    tests::ProgrammeLance programme(dossier.racine(), dossier.bin());
    ASSERT_TRUE(programme.attendre_ligne("Partage : ton nœud démarre (Hall des collections)."))
        << programme.console();
    programme.signaler(SIGTERM);
    EXPECT_EQ(programme.attendre_fin(), 0) << programme.console();
    const std::string console = programme.console();
    EXPECT_EQ(console.find("arrêt des fils"), std::string::npos) << console;
    const std::string journal = dossier.journal();
    // This position is the starting point of the last search: the arrete line must come after the
    // announcement of the program's stop, and an earlier one would not count.
    const auto arret = journal.find("Arrêt du programme");
    ASSERT_NE(arret, std::string::npos) << journal;
    EXPECT_NE(journal.find("Partage (Hall) : demarrage — Démarrage du nœud…"), std::string::npos)
        << journal;
    EXPECT_NE(journal.find("Partage (Hall) : arrete — Le partage n'est pas activé.", arret),
              std::string::npos)
        << journal;
}

TEST(NoeudDuProgramme, UnTorQuiNeDemarrePasEstDitEtLeNoeudDemarreQuandMeme) {
    tests::DossierTemporaire faux;
    const fs::path tor = faux.chemin() / "tor";
    // Stands in for a Tor that dies at launch: the script exits at once with code 1, the code
    // expected in the console message. It needs the owner's execute right set just below.
    tests::ecrire_fichier(tor, "#!/bin/sh\nexit 1\n");
    fs::permissions(tor, fs::perms::owner_all);
    // The SOCKS and control ports are picked among free ones, so a Tor already running on the
    // machine does not answer at these addresses.
    DossierAvecReglages dossier(
        {{"P2P_ACTIF", "true"},
         {"P2P_PORT", std::to_string(tests::port_libre())},
         {"P2P_TOR_AUTO", "true"},
         {"P2P_TOR_EXECUTABLE", "\"" + tor.string() + "\""},
         {"P2P_TOR_SOCKS", "\"127.0.0.1:" + std::to_string(tests::port_libre()) + "\""},
         {"P2P_TOR_CONTROLE", "\"127.0.0.1:" + std::to_string(tests::port_libre()) + "\""}});
    tests::ProgrammeLance programme(dossier.racine(), dossier.bin());
    ASSERT_TRUE(programme.attendre_ligne("Partage : lancement de Tor…")) << programme.console();
    ASSERT_TRUE(programme.attendre_ligne(
        "Partage : Tor n'a pas pu être lancé automatiquement : Tor s'est arrêté tout de suite "
        "(code 1)"))
        << programme.console();
    // The node's start is awaited after the Tor failure was announced: the failure is reported but
    // does not block sharing.
    ASSERT_TRUE(programme.attendre_ligne("Partage : ton nœud démarre (Hall des collections)."))
        << programme.console();
    programme.signaler(SIGTERM);
    EXPECT_EQ(programme.attendre_fin(), 0) << programme.console();
}
