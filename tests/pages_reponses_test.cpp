// Les pages comme le vrai serveur local les envoie, avec toute la table des routes du programme :
// l'accueil du lancement sous la musique.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "outils/carte_essai.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/fils_essai.hpp"
#include "outils/serveur_programme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/identite.hpp"
#include "tessilombe/identite/essais.hpp"
#include "tessilombe/rendu.hpp"
#include "tessilombe/serveur.hpp"

using namespace tessilombe;
namespace fs = std::filesystem;

namespace {

using EntetesPage = std::vector<std::pair<std::string, std::string>>;

// GoogleTest builds a fresh fixture for each test, so the collection and the server already exist
// when SetUp fills the base with "Ville 0" to "Ville 59".
class PagesEnvoyees : public ::testing::Test {
  protected:
    void SetUp() override {
        auto conn = base::connexion();
        for (int i = 0; i < 60; ++i) tests::ranger_ville(conn, "Ville " + std::to_string(i));
        identite::essais::rendre_accueil();
    }
    // Runs before the members are destroyed, replacing the reader hook with an empty one so that
    // it does not carry over into the next test.
    void TearDown() override { serveur::brancher_lecteur({}); }

    tests::ReponseHttp obtenir(const std::string& cible, const EntetesPage& entetes) {
        return tests::echanger(serveur_.port(),
                               tests::requete_http("GET", cible, serveur_.port(), entetes));
    }

    void mettre_la_musique() {
        fs::create_directories(collection_.racine() / "sons");
        // The stream is a temporary, closed at the end of this statement, so the 83 bytes are on
        // disk before the settings name the file.
        std::ofstream(collection_.racine() / "sons/musique.mp3", std::ios::binary)
            << "ID3" + std::string(80, 'x');
        config::appliquer(config::Reglage::MUSIQUE_FICHIER, "musique.mp3");
        config::appliquer(config::Reglage::MUSIQUE_ACTIVE, true);
        rendu::brancher_lecteur();
    }

    // Declared before the server, hence built first and destroyed last: the server never outlives
    // its collection.
    tests::CollectionTemporaire collection_;
    tests::ServeurDuProgramme serveur_{tests::fils_du_programme()};
};

// Looks for "1" first, so a body holding both markers counts as "1"; "aucun" keeps a missing
// marker from passing for "0".
std::string valeur_accueil(const tests::ReponseHttp& reponse) {
    for (const char* valeur : {"data-accueil=\"1\"", "data-accueil=\"0\""})
        if (reponse.corps.find(valeur) != std::string::npos) return valeur;
    return "aucun";
}

// The order of requests matters: the outer page comes first to show that it leaves the welcome
// unspent for the frame.
TEST_F(PagesEnvoyees, SousLaMusiqueLAccueilVaALaPageDuCadre) {
    mettre_la_musique();
    const auto lecteur = obtenir("/", {{"Sec-Fetch-Dest", "document"}});
    ASSERT_EQ(lecteur.statut, 200);
    EXPECT_NE(lecteur.corps.find("<iframe id=\"cadre\" class=\"lecteur__cadre\" src=\"/\""),
              std::string::npos);
    EXPECT_EQ(valeur_accueil(lecteur), "data-accueil=\"0\"");

    const auto cadre = obtenir("/", {{"Sec-Fetch-Dest", "iframe"}});
    ASSERT_EQ(cadre.statut, 200);
    // The shorter search text, without class or src, rules out a nested player even if those
    // attributes differ.
    EXPECT_EQ(cadre.corps.find("<iframe id=\"cadre\""), std::string::npos);
    EXPECT_EQ(valeur_accueil(cadre), "data-accueil=\"1\"");
    // Same request again: the first frame load used up the welcome, so the marker falls from "1"
    // to "0".
    EXPECT_EQ(valeur_accueil(obtenir("/", {{"Sec-Fetch-Dest", "iframe"}})), "data-accueil=\"0\"");
    // Une autre page ouverte en entier reçoit encore le lecteur, qui ne prend rien.
    EXPECT_EQ(valeur_accueil(obtenir("/paquets", {{"Sec-Fetch-Dest", "document"}})),
              "data-accueil=\"0\"");
}

}  // namespace
