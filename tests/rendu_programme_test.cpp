#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "outils/client_http.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/programme.hpp"

namespace {

std::string lire_fichier(const std::filesystem::path& chemin) {
    std::ifstream flux(chemin, std::ios::binary);
    return {std::istreambuf_iterator<char>(flux), {}};
}

}  // namespace

TEST(PagesDuProgramme, LeProgrammeSertLaCollectionEtLesPaquetsEtEcritUneCopieSansJeton) {
    tests::DossierTemporaire dossier;
    std::filesystem::create_directories(dossier.chemin() / "bin");
    tests::ProgrammeLance programme(dossier.chemin(), (dossier.chemin() / "bin").string());
    const std::string prefixe = "Serveur local : http://127.0.0.1:";
    auto adresse = programme.attendre_ligne(prefixe);
    ASSERT_TRUE(adresse) << programme.console();
    auto port = static_cast<std::uint16_t>(std::stoi(adresse->substr(prefixe.size())));
    for (auto [chemin, classe] :
         std::vector<std::pair<std::string, std::string>>{{"/", "page--collection"},
                                                          {"/index.html", "page--collection"},
                                                          {"/paquets", "page--paquets"}}) {
        auto reponse = tests::echanger(port, tests::requete_http("GET", chemin, port));
        EXPECT_EQ(reponse.statut, 200) << chemin << "\n" << reponse.corps;
        EXPECT_NE(reponse.corps.find("<main class=\"page " + classe), std::string::npos) << chemin;
    }
    auto copie = lire_fichier(dossier.chemin() / "sortie" / "index.html");
    EXPECT_NE(copie.find("<meta name=\"jeton\" content=\"\">"), std::string::npos);
    EXPECT_NE(copie.find("<section class=\"zone-paquet\""), std::string::npos);
    programme.signaler(SIGTERM);
    EXPECT_EQ(programme.attendre_fin(), 0);
}
