#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <thread>

#include "outils/client_http.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/programme.hpp"

namespace fs = std::filesystem;

namespace {

std::string attendre_fichier(const fs::path& chemin) {
    for (int i = 0; i < 1000 && !fs::exists(chemin); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string ligne;
    std::getline(std::ifstream(chemin) >> std::ws, ligne);
    return ligne;
}

TEST(Programme, DemarreServitPuisSArreteDansLOrdreSurSigterm) {
    tests::DossierTemporaire dossier;
    auto trace = tests::faux_navigateur(dossier.chemin());
    tests::ProgrammeLance programme(dossier.chemin(), (dossier.chemin() / "bin").string());

    auto adresse = programme.attendre_ligne("Serveur local : ");
    ASSERT_TRUE(adresse) << programme.console();
    auto console = programme.console();
    EXPECT_TRUE(console.starts_with("Tessilombe ")) << console;
    EXPECT_NE(console.find("Dossier du programme : " + dossier.chemin().string()),
              std::string::npos);
    EXPECT_TRUE(programme.attendre_ligne("Ctrl+C pour arrêter le programme."));

    // « Serveur local : http://127.0.0.1:PORT/ »
    const std::string prefixe = "Serveur local : http://127.0.0.1:";
    ASSERT_TRUE(adresse->starts_with(prefixe)) << *adresse;
    auto port = static_cast<std::uint16_t>(std::stoi(adresse->substr(prefixe.size())));
    auto reponse = tests::echanger(port, tests::requete_http("GET", "/", port));
    EXPECT_EQ(reponse.statut, 200);
    EXPECT_NE(reponse.corps.find("Tessilombe"), std::string::npos);

    EXPECT_EQ(attendre_fichier(trace), "http://127.0.0.1:" + std::to_string(port) + "/paquets");

    programme.signaler(SIGTERM);
    EXPECT_EQ(programme.attendre_fin(), 0);
    console = programme.console();
    auto arret = console.find("Arrêt de Tessilombe…");
    ASSERT_NE(arret, std::string::npos) << console;
    EXPECT_NE(console.find("Tessilombe est arrêté.", arret), std::string::npos) << console;
}

}  // namespace
