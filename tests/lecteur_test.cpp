#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "outils/client_http.hpp"
#include "outils/collection_temporaire.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/rendu.hpp"
#include "tessilombe/serveur.hpp"
#include "tessilombe/serveur/routes.hpp"

using namespace tessilombe;
namespace fs = std::filesystem;

namespace {

constexpr const char* JETON = "AbCdEfGhIjKlMnOpQrStUv";
constexpr const char* PAGE = "<!DOCTYPE html><html lang=\"fr\"><body>la vraie page</body></html>";

serveur::Reponse page_html(serveur::Echange&) {
    return serveur::Reponse::page(PAGE);
}
serveur::Reponse page_absente(serveur::Echange&) {
    return serveur::Reponse::page(PAGE, 404);
}
serveur::Reponse reponse_json(serveur::Echange&) {
    return nlohmann::ordered_json{{"ok", true}};
}

// Le serveur local sur un port libre, ses pages d'essai, et une musique en cours.
class Lecteur : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(collection_.racine() / "sons");
        std::ofstream(collection_.racine() / "sons/musique.mp3", std::ios::binary)
            << "ID3" + std::string(80, 'x');
        config::appliquer(config::Reglage::MUSIQUE_FICHIER, "musique.mp3");
        config::appliquer(config::Reglage::MUSIQUE_ACTIVE, true);
        rendu::brancher_lecteur();

        serveur::TableRoutes tables;
        tables.ajouter({serveur::Methode::Get, "/json", reponse_json});
        tables.ajouter({serveur::Methode::Get, "/absente", page_absente});
        tables.ajouter({serveur::Methode::Get, "/", page_html, serveur::Porte::Page,
                        serveur::Correspondance::Prefixe});
        tables.ajouter({serveur::Methode::Get, "/sans-page", page_html});
        tables.ajouter({serveur::Methode::Post, "/page", page_html});
        serveur_ = serveur::creer_serveur(JETON, {false, 0, 1, std::chrono::seconds(5)}, tables);
        fil_ = std::thread([this] { serveur_->servir(); });
    }

    void TearDown() override {
        serveur_->arreter();
        fil_.join();
        serveur::brancher_lecteur({});
    }

    tests::ReponseHttp demander(std::string_view methode, std::string_view cible,
                                std::optional<std::string> destination) {
        std::vector<std::pair<std::string, std::string>> entetes = {{"X-Jeton", JETON}};
        if (destination) entetes.emplace_back("Sec-Fetch-Dest", *destination);
        return tests::echanger(serveur_->port(),
                               tests::requete_http(methode, cible, serveur_->port(), entetes));
    }

    static bool lecteur(const tests::ReponseHttp& reponse) {
        return reponse.corps.find("<iframe id=\"cadre\"") != std::string::npos;
    }

    tests::CollectionTemporaire collection_{tests::CollectionTemporaire::Schema::Non};
    std::unique_ptr<serveur::ServeurLocal> serveur_;
    std::thread fil_;
};

TEST_F(Lecteur, UnDocumentEntierEstMontreDansLeCadre) {
    auto reponse = demander("GET", "/paquets?tri=titre&page=2", "document");
    ASSERT_EQ(reponse.statut, 200);
    ASSERT_TRUE(lecteur(reponse)) << reponse.corps.substr(0, 200);
    EXPECT_NE(reponse.corps.find("src=\"/paquets?tri=titre&amp;page=2\""), std::string::npos);
    EXPECT_NE(reponse.corps.find(std::string("data-jeton=\"") + JETON + "\""), std::string::npos);
    EXPECT_EQ(reponse.entetes["content-type"], "text/html; charset=utf-8");
    EXPECT_EQ(reponse.entetes["content-length"], std::to_string(reponse.corps.size()));
    EXPECT_EQ(reponse.entetes["cache-control"], "no-store");
}

TEST_F(Lecteur, LesAutresReponsesPartentTellesQuelles) {
    struct Cas {
        std::string methode, cible;
        std::optional<std::string> destination;
    };
    for (const Cas& cas : std::vector<Cas>{{"GET", "/paquets", "iframe"},
                                           {"GET", "/paquets", std::nullopt},
                                           {"POST", "/page", "document"},
                                           {"GET", "/absente", "document"},
                                           {"GET", "/json", "document"},
                                           {"GET", "/sans-page", "document"},
                                           {"GET", "//ailleurs.example/x", "document"},
                                           {"GET", "/\\ailleurs.example/x", "document"}}) {
        auto reponse = demander(cas.methode, cas.cible, cas.destination);
        EXPECT_FALSE(lecteur(reponse)) << cas.methode << " " << cas.cible;
        EXPECT_NE(reponse.statut, 0);
    }
    EXPECT_EQ(demander("GET", "/paquets", "iframe").corps, PAGE);
}

TEST_F(Lecteur, MusiqueSansFichierPasDeLecteur) {
    fs::remove(collection_.racine() / "sons/musique.mp3");
    auto reponse = demander("GET", "/paquets", "document");
    EXPECT_EQ(reponse.corps, PAGE);
}

}  // namespace
