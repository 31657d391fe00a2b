// Le vrai programme sert les deux pages principales et écrit la copie de secours au démarrage ;
// Wikipédia est le faux serveur du dépôt, jamais le vrai.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "outils/client_http.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/faux_wikipedia.hpp"
#include "outils/programme.hpp"

namespace {

// The fake server is shared by the whole suite, while each test has its own folder and its own
// running program. A test calls lancer first, checks the port, and ends with arreter.
class PagesDuProgramme : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Runs once before the first test, so the fake server is in place before a program is
        // launched.
        wikipedia_ = new tests::FauxWikipedia();
        wikipedia_->installer_environnement();
    }
    static void TearDownTestSuite() {
        delete wikipedia_;
        wikipedia_ = nullptr;
    }

    // Lance le programme, attend son adresse et rend son port.
    std::uint16_t lancer() {
        std::filesystem::create_directories(dossier_.chemin() / "bin");
        programme_.emplace(dossier_.chemin(), (dossier_.chemin() / "bin").string());
        const std::string prefixe = "Serveur local : http://127.0.0.1:";
        auto adresse = programme_->attendre_ligne(prefixe);
        if (!adresse) ADD_FAILURE() << programme_->console();
        // The port is what follows the prefix on the awaited line. Without that line the result is
        // 0, which callers must check before sending requests.
        return adresse ? static_cast<std::uint16_t>(std::stoi(adresse->substr(prefixe.size()))) : 0;
    }
    void arreter() {
        // The program has to handle SIGTERM and exit with code 0; being killed by the signal would
        // fail the check.
        programme_->signaler(SIGTERM);
        EXPECT_EQ(programme_->attendre_fin(), 0);
    }
    static void servir_les_pages(std::uint16_t port) {
        for (auto [chemin, classe] :
             std::vector<std::pair<std::string, std::string>>{{"/", "page--collection"},
                                                              {"/index.html", "page--collection"},
                                                              {"/paquets", "page--paquets"}}) {
            auto reponse = tests::echanger(port, tests::requete_http("GET", chemin, port));
            EXPECT_EQ(reponse.statut, 200) << chemin << "\n" << reponse.corps;
            // The class attribute is left open in the fragment, so further classes may follow.
            EXPECT_NE(reponse.corps.find("<main class=\"page " + classe), std::string::npos)
                << chemin;
        }
    }

    static inline tests::FauxWikipedia* wikipedia_ = nullptr;
    tests::DossierTemporaire dossier_;
    // Declared after the folder and therefore destroyed before it, so the program object is gone
    // when its folder is.
    std::optional<tests::ProgrammeLance> programme_;
};

}  // namespace

TEST_F(PagesDuProgramme, LeProgrammeSertLesDeuxPagesEtEcritUneCopieSansJeton) {
    auto port = lancer();
    ASSERT_NE(port, 0);
    servir_les_pages(port);
    // Read as soon as the address is known: the copy must be written by the time the program
    // announces it.
    auto copie = tests::lire_fichier(dossier_.chemin() / "sortie" / "index.html");
    EXPECT_NE(copie.find("<meta name=\"jeton\" content=\"\">"), std::string::npos);
    EXPECT_NE(copie.find("<section class=\"zone-paquet\""), std::string::npos);
    arreter();
}

TEST_F(PagesDuProgramme, UneCopieImpossibleDonneSaLigneEtLeDemarrageContinue) {
    // Un fichier à la place du dossier de sortie : la copie ne peut pas s'écrire.
    std::ofstream(dossier_.chemin() / "sortie") << "occupé";
    auto port = lancer();
    ASSERT_NE(port, 0);
    // The fragment ends at the parenthesis because the reason inside depends on the system.
    EXPECT_NE(programme_->console().find("  copie de secours de la page des paquets : échec ("),
              std::string::npos)
        << programme_->console();
    servir_les_pages(port);
    arreter();
}
