// Les pages comme le vrai serveur local les envoie, avec toute la table des routes du programme :
// l'accueil du lancement sous la musique, et la compression des pages et de la collection
// redessinée sur place.
#include <gtest/gtest.h>

#include <boost/beast/zlib/inflate_stream.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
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
#include "tessilombe/rendu/page_collection.hpp"
#include "tessilombe/serveur.hpp"

using namespace tessilombe;
namespace fs = std::filesystem;

namespace {

using EntetesPage = std::vector<std::pair<std::string, std::string>>;

// Le texte d'origine d'un corps gzip à en-tête simple (celui qu'écrit zlib) ; nullopt quand il
// n'en est pas un entier, ou que sa taille finale ne dit pas celle du texte.
std::optional<std::string> decompresser_gzip(const std::string& compresse) {
    if (compresse.size() < 18 || compresse.compare(0, 4, "\x1f\x8b\x08\x00", 4) != 0)
        return std::nullopt;
    namespace zlib = boost::beast::zlib;
    zlib::inflate_stream flux;
    flux.reset(15);
    std::string texte(16 * 1024 * 1024, '\0');
    zlib::z_params z;
    z.next_in = compresse.data() + 10;
    z.avail_in = compresse.size() - 18;
    z.next_out = texte.data();
    z.avail_out = texte.size();
    boost::system::error_code erreur;
    flux.write(z, zlib::Flush::finish, erreur);
    if (erreur != zlib::error::end_of_stream || z.avail_in != 0) return std::nullopt;
    texte.resize(z.total_out);
    std::uint32_t taille = 0;
    for (int i = 3; i >= 0; --i)
        taille = (taille << 8) | static_cast<unsigned char>(compresse[compresse.size() - 4 + i]);
    if (taille != static_cast<std::uint32_t>(texte.size())) return std::nullopt;
    return texte;
}

class PagesEnvoyees : public ::testing::Test {
  protected:
    void SetUp() override {
        auto conn = base::connexion();
        for (int i = 0; i < 60; ++i) tests::ranger_ville(conn, "Ville " + std::to_string(i));
        identite::essais::rendre_accueil();
    }
    void TearDown() override { serveur::brancher_lecteur({}); }

    tests::ReponseHttp obtenir(const std::string& cible, const EntetesPage& entetes) {
        return tests::echanger(serveur_.port(),
                               tests::requete_http("GET", cible, serveur_.port(), entetes));
    }

    void mettre_la_musique() {
        fs::create_directories(collection_.racine() / "sons");
        std::ofstream(collection_.racine() / "sons/musique.mp3", std::ios::binary)
            << "ID3" + std::string(80, 'x');
        config::appliquer(config::Reglage::MUSIQUE_FICHIER, "musique.mp3");
        config::appliquer(config::Reglage::MUSIQUE_ACTIVE, true);
        rendu::brancher_lecteur();
    }

    tests::CollectionTemporaire collection_;
    tests::ServeurDuProgramme serveur_{tests::fils_du_programme()};
};

std::string valeur_accueil(const tests::ReponseHttp& reponse) {
    for (const char* valeur : {"data-accueil=\"1\"", "data-accueil=\"0\""})
        if (reponse.corps.find(valeur) != std::string::npos) return valeur;
    return "aucun";
}

TEST_F(PagesEnvoyees, SousLaMusiqueLAccueilVaALaPageDuCadre) {
    mettre_la_musique();
    const auto lecteur = obtenir("/", {{"Sec-Fetch-Dest", "document"}});
    ASSERT_EQ(lecteur.statut, 200);
    EXPECT_NE(lecteur.corps.find("<iframe id=\"cadre\" class=\"lecteur__cadre\" src=\"/\""),
              std::string::npos);
    EXPECT_EQ(valeur_accueil(lecteur), "data-accueil=\"0\"");

    const auto cadre = obtenir("/", {{"Sec-Fetch-Dest", "iframe"}});
    ASSERT_EQ(cadre.statut, 200);
    EXPECT_EQ(cadre.corps.find("<iframe id=\"cadre\""), std::string::npos);
    EXPECT_EQ(valeur_accueil(cadre), "data-accueil=\"1\"");
    EXPECT_EQ(valeur_accueil(obtenir("/", {{"Sec-Fetch-Dest", "iframe"}})), "data-accueil=\"0\"");
    // Une autre page ouverte en entier reçoit encore le lecteur, qui ne prend rien.
    EXPECT_EQ(valeur_accueil(obtenir("/paquets", {{"Sec-Fetch-Dest", "document"}})),
              "data-accueil=\"0\"");
}

TEST_F(PagesEnvoyees, UnePageCompresseeRedonneExactementLaPage) {
    identite::prendre_accueil();
    const std::string page = rendu::page_collection(tests::ServeurDuProgramme::JETON, 1, 0);
    ASSERT_GT(page.size(), 100'000u);

    auto simple = obtenir("/", {});
    ASSERT_EQ(simple.statut, 200);
    EXPECT_EQ(simple.corps, page) << "sans Accept-Encoding, la page part telle quelle";
    EXPECT_EQ(simple.entetes.count("content-encoding"), 0u);
    EXPECT_EQ(simple.entetes["vary"], "Accept-Encoding");
    const std::string politique = simple.entetes["content-security-policy"];
    EXPECT_NE(politique.find("script-src 'self' 'sha256-"), std::string::npos) << politique;

    for (const char* refus : {"gzip;q=0", "gzip;q=0, *", "identity", "br"}) {
        auto telle = obtenir("/", {{"Accept-Encoding", refus}});
        EXPECT_EQ(telle.corps, page) << refus;
        EXPECT_EQ(telle.entetes.count("content-encoding"), 0u) << refus;
    }

    for (const char* accepte : {"gzip, deflate, br", "br;q=1.0, gzip;q=0.5", "*"}) {
        auto compressee = obtenir("/", {{"Accept-Encoding", accepte}});
        ASSERT_EQ(compressee.statut, 200) << accepte;
        EXPECT_EQ(compressee.entetes["content-encoding"], "gzip") << accepte;
        EXPECT_EQ(compressee.entetes["vary"], "Accept-Encoding");
        EXPECT_EQ(compressee.entetes["content-length"], std::to_string(compressee.corps.size()));
        EXPECT_EQ(compressee.entetes["content-security-policy"], politique);
        EXPECT_LT(compressee.corps.size() * 4, page.size());
        EXPECT_EQ(decompresser_gzip(compressee.corps), page) << accepte;
    }
}

// La collection redessinée sur place est un JSON qui part compressé comme une page, sans en
// avoir la politique.
TEST_F(PagesEnvoyees, LaCollectionRedessineePartCompresseeEnJson) {
    auto simple = obtenir("/api/collection?page=1", {});
    ASSERT_EQ(simple.statut, 200);
    EXPECT_EQ(simple.entetes["content-type"], "application/json; charset=utf-8");
    EXPECT_EQ(simple.entetes.count("content-encoding"), 0u);
    EXPECT_EQ(simple.entetes["vary"], "Accept-Encoding");
    EXPECT_EQ(simple.entetes.count("content-security-policy"), 0u);
    ASSERT_TRUE(nlohmann::json::parse(simple.corps, nullptr, false).is_object()) << simple.corps;

    auto compressee = obtenir("/api/collection?page=1", {{"Accept-Encoding", "gzip"}});
    ASSERT_EQ(compressee.statut, 200);
    EXPECT_EQ(compressee.entetes["content-encoding"], "gzip");
    EXPECT_EQ(compressee.entetes["vary"], "Accept-Encoding");
    EXPECT_LT(compressee.corps.size() * 4, simple.corps.size());
    EXPECT_EQ(decompresser_gzip(compressee.corps), simple.corps);
}

}  // namespace
