// L'accueil du lancement se prend une fois par processus : chaque essai le rend d'abord, pour ne
// dépendre d'aucune page remplie avant lui dans le même processus.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <barrier>
#include <fstream>
#include <thread>

#include "outils/collection_temporaire.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/identite.hpp"
#include "tessilombe/identite/essais.hpp"
#include "tessilombe/rendu.hpp"

using namespace tessilombe;

namespace {

// The three marks are the places for what the fill supplies by itself: `remplir({})` passes no
// value, so whatever stands there in the result comes from the renderer.
const rendu::Page PAGE(
    "<html lang=\"fr\" $cadre_disposition><head>$cadre_tete</head>"
    "<body>$cadre_scripts</body></html>");

bool avec_accueil(const std::string& page) {
    return page.find("data-accueil=\"1\"") != std::string::npos;
}

TEST(Accueil, PrisParUneSeulePageMemeQuandDeuxFilsRemplissentEnMemeTemps) {
    identite::essais::rendre_accueil();
    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    // La page qui prend l'accueil en écrit le script.
    std::filesystem::create_directories(collection.racine() / "static");
    // The content is a distinctive comment, so finding it in a page proves that the script was
    // written into that page.
    std::ofstream(collection.racine() / "static" / "accueil.js") << "/*accueil*/";
    // La copie de secours ne consomme pas l'accueil.
    std::string copie = identite::sans_consommer_accueil([] { return PAGE.remplir({}); });
    EXPECT_TRUE(avec_accueil(copie));
    // The script goes in whole, between line breaks, right before `</body>`; the search text fixes
    // that exact layout.
    EXPECT_NE(copie.find("<script>\n/*accueil*/\n</script>\n</body>"), std::string::npos) << copie;

    constexpr int FILS = 8;
    // The barrier holds the threads until all 8 have arrived, so the fills compete for the one
    // welcome. Its count must equal the number of threads started, or they would wait forever.
    std::barrier depart(FILS);
    // Sized before the threads start: each one writes only its own slot, so no lock is needed and
    // the vector never moves.
    std::vector<std::string> pages(FILS);
    std::vector<std::thread> fils;
    for (int i = 0; i < FILS; ++i)
        fils.emplace_back([&, i] {
            depart.arrive_and_wait();
            pages[i] = PAGE.remplir({});
        });
    for (auto& fil : fils) fil.join();
    // The welcome was still there after the copy above, and exactly one of the 8 pages got it.
    EXPECT_EQ(std::count_if(pages.begin(), pages.end(), avec_accueil), 1);
    // Seule la page qui le prend en porte le script.
    EXPECT_EQ(std::count_if(pages.begin(), pages.end(),
                            [](const std::string& page) {
                                return page.find("/*accueil*/") != std::string::npos;
                            }),
              1);
    EXPECT_FALSE(avec_accueil(PAGE.remplir({})));
}

TEST(Accueil, UsePeuImporteLeReglage) {
    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    config::appliquer(config::Reglage::ACCUEIL_AFFICHER, false);
    EXPECT_FALSE(avec_accueil(PAGE.remplir({})));
    config::appliquer(config::Reglage::ACCUEIL_AFFICHER, true);
    // Switching the setting back on does not bring the welcome back; in these tests only
    // `rendre_accueil` does.
    EXPECT_FALSE(avec_accueil(PAGE.remplir({}))) << "l'accueil ne revient pas dans le lancement";
}

TEST(Accueil, LaPageDuLecteurNeLePrendPas) {
    identite::essais::rendre_accueil();
    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    const auto statique = collection.racine() / "static";
    std::filesystem::create_directories(statique);
    // Empty files are enough here, since only the attribute of the reader's page is looked at.
    std::ofstream(statique / "cartes.css") << "";
    std::ofstream(statique / "cadre.js") << "";
    for (std::string_view nom : rendu::SCRIPTS_COMMUNS) std::ofstream(statique / nom) << "";
    EXPECT_NE(rendu::page_lecteur("/").find("data-accueil=\"0\""), std::string::npos);
    // True means that the welcome was still available after the reader's page was built. This call
    // takes it in turn.
    EXPECT_TRUE(identite::prendre_accueil());
}

}  // namespace
