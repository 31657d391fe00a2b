// Les en-têtes de chaque réponse du vrai serveur local, route par route de toute la table du
// programme : ceux que le serveur écrit seul (Server et Date sous la ligne d'état, Cache-Control,
// nosniff, la politique de la page ou celle des fichiers, aucune sur un calque full-art ni sur le
// téléchargement d'une sauvegarde), jamais de compression, que le gestionnaire rende une page, un
// JSON, des octets ou un flux, et même pour une requête illisible. Les fichiers de l'utilisateur
// sont là, pour que les routes de fichiers répondent vraiment leurs octets.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "outils/carte_essai.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/fils_essai.hpp"
#include "outils/images_essai.hpp"
#include "outils/serveur_programme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/fullart.hpp"
#include "tessilombe/http.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/photo.hpp"
#include "tessilombe/projet/routes.hpp"
#include "tessilombe/sauvegardes.hpp"
#include "tessilombe/serveur/outils.hpp"
#include "tessilombe/serveur/routes.hpp"

using namespace tessilombe;
namespace fs = std::filesystem;

namespace {

constexpr const char* JETON = tests::ServeurDuProgramme::JETON;
// Une image du magasin : 32 chiffres hexadécimaux et son extension.
constexpr const char* IMAGE_RANGEE = "0123456789abcdef0123456789abcdef.png";

void ecrire_fichier(const fs::path& chemin, const std::string& octets) {
    fs::create_directories(chemin.parent_path());
    std::ofstream(chemin, std::ios::binary) << octets;
}

fs::path dossier_de(fs::path config::Dossiers::*membre) {
    return (*config::dossiers()).*membre;
}

bool type_json(const std::string& type) {
    return type.starts_with("application/json") || type.starts_with("application/x-ndjson");
}

// Les réponses de fichiers qui ne portent aucune politique.
bool sans_politique(const std::string& chemin) {
    return chemin == "/fullart/" || chemin == "/sauvegardes/telecharger";
}

// Juste sous la ligne d'état, Server puis Date, une date HTTP en temps universel (« Sun, 06 Nov
// 1994 08:49:37 GMT ») qui se relit à l'identique, et aucun des deux plus loin.
void verifier_server_et_date(const tests::ReponseHttp& reponse) {
    const auto fin_etat = reponse.brut.find("\r\n");
    ASSERT_NE(fin_etat, std::string::npos);
    const std::string suite = reponse.brut.substr(fin_etat + 2);
    const std::string server = "Server: Tessilombe\r\nDate: ";
    ASSERT_TRUE(suite.starts_with(server)) << reponse.brut.substr(0, 200);
    const auto fin_date = suite.find("\r\n", server.size());
    const std::string date = suite.substr(server.size(), fin_date - server.size());
    std::tm lu{};
    std::istringstream flux(date);
    flux >> std::get_time(&lu, "%a, %d %b %Y %H:%M:%S GMT");
    ASSERT_FALSE(flux.fail()) << date;
    EXPECT_EQ(http::date_http(std::chrono::system_clock::from_time_t(::timegm(&lu))), date);
    for (const char* nom : {"\r\nServer:", "\r\nDate:"})
        EXPECT_EQ(suite.find(nom, fin_date), std::string::npos) << nom;
}

class EntetesDesRoutes : public ::testing::Test {
  protected:
    void SetUp() override {
        auto conn = base::connexion();
        for (int i = 0; i < 3; ++i) tests::ranger_ville(conn, "Ville " + std::to_string(i));
        const std::string png = tests::png_reel(8, 8);
        ecrire_fichier(dossier_de(&config::Dossiers::DOSSIER_ICO) / "favicon.png",
                       tests::entete_png(32, 32, 64));
        ecrire_fichier(dossier_de(&config::Dossiers::DOSSIER_LOGO) / "logo.png", png);
        ecrire_fichier(dossier_de(&config::Dossiers::DOSSIER_SONS) / "pluie.mp3",
                       "ID3" + std::string(200, 'x'));
        ecrire_fichier(
            dossier_de(&config::Dossiers::DOSSIER_PROFIL) / (std::string(photo::NOM) + ".png"),
            png);
        ecrire_fichier(fullart::DOSSIERS().front().second / "Fond.png", png);
        ecrire_fichier(config::dossier_images() / IMAGE_RANGEE, png);
        sauvegarde_ = sauvegardes::creer("parametres")["nom"];
    }

    // Les adresses d'exemple des routes qui ne répondent leur contenu qu'avec une requête ;
    // chacune doit répondre 200 avec le dossier préparé ici.
    std::map<std::string, std::string> exemples() const {
        return {
            {"/son", "/son?fichier=pluie.mp3"},
            {"/fullart/", "/fullart/" + fullart::DOSSIERS().front().first + "/Fond.png"},
            {"/image/", std::string("/image/") + IMAGE_RANGEE},
            {"/sauvegardes/telecharger",
             "/sauvegardes/telecharger?jeton=" + std::string(JETON) + "&nom=" + sauvegarde_},
            {"/favicon", "/favicon"},
            {"/logo", "/logo"},
            {"/profil-photo", "/profil-photo"},
        };
    }

    tests::ReponseHttp obtenir(const std::string& cible) {
        return tests::echanger(
            serveur_.port(),
            tests::requete_http("GET", cible, serveur_.port(),
                                {{"X-Jeton", JETON}, {"Accept-Encoding", "gzip, deflate, br"}}));
    }

    // Les en-têtes communs d'une réponse, ceux que seul le serveur écrit.
    static void verifier(const std::string& cible, const tests::ReponseHttp& reponse,
                         bool politique_attendue = true) {
        SCOPED_TRACE(cible + " → " + std::to_string(reponse.statut));
        ASSERT_NE(reponse.statut, 0);
        verifier_server_et_date(reponse);
        const auto& entetes = reponse.entetes;
        auto valeur = [&](const std::string& nom) {
            auto trouve = entetes.find(nom);
            return trouve == entetes.end() ? std::string() : trouve->second;
        };
        EXPECT_TRUE(entetes.contains("cache-control"));
        EXPECT_EQ(valeur("x-content-type-options"), "nosniff");
        EXPECT_FALSE(entetes.contains("content-encoding"));
        EXPECT_FALSE(entetes.contains("vary"));
        const std::string type = valeur("content-type");
        const std::string politique = valeur("content-security-policy");
        if (type.starts_with("text/html")) {
            EXPECT_TRUE(politique.starts_with("default-src 'self'; script-src 'self'"))
                << politique;
        } else if (type_json(type) || !politique_attendue) {
            EXPECT_FALSE(entetes.contains("content-security-policy")) << politique;
        } else {
            EXPECT_TRUE(politique.starts_with("default-src 'none'") &&
                        politique.ends_with("; sandbox"))
                << type << " : " << politique;
        }
        // Une seule fois chacun.
        for (const char* nom : {"Cache-Control", "X-Content-Type-Options",
                                "Content-Security-Policy", "Content-Type"}) {
            std::string ligne = std::string("\r\n") + nom + ":";
            auto premier = reponse.brut.find(ligne);
            if (premier == std::string::npos) continue;
            EXPECT_EQ(reponse.brut.find(ligne, premier + 1), std::string::npos) << nom;
        }
    }

    tests::CollectionTemporaire collection_;
    tests::ServeurDuProgramme serveur_{tests::fils_du_programme()};
    std::string sauvegarde_;
};

TEST_F(EntetesDesRoutes, ChaqueReponseALesEnTetesDuServeurEtAucuneCompression) {
    const auto exemples = this->exemples();
    std::map<std::string, int> vus;
    const auto table = projet::routes_du_programme(tests::fils_du_programme());
    for (const auto& route : table.lignes()) {
        if (route.methode != serveur::Methode::Get) continue;
        const std::string chemin(route.chemin);
        auto exemple = exemples.find(chemin);
        std::string cible = exemple != exemples.end() ? exemple->second
                            : route.correspondance == serveur::Correspondance::Prefixe
                                ? chemin + "x"
                                : chemin;
        if (exemple == exemples.end() && contient(route.portes, serveur::Porte::JetonAdresse))
            cible += std::string("?jeton=") + JETON;
        auto reponse = obtenir(cible);
        verifier(cible, reponse, !sans_politique(chemin));
        vus[chemin] = reponse.statut;
    }
    for (const auto& [chemin, cible] : exemples)
        EXPECT_EQ(vus[chemin], 200) << cible << " : la route de fichier doit servir son contenu";
    // Un son par plage d'octets : un flux, sous les mêmes en-têtes.
    auto plage = tests::echanger(
        serveur_.port(), tests::requete_http("GET", "/son?fichier=pluie.mp3", serveur_.port(),
                                             {{"Range", "bytes=0-9"}}));
    EXPECT_EQ(plage.statut, 206);
    verifier("/son (plage)", plage);

    // Quelques POST avec le jeton : des réponses JSON, une redirection et des refus.
    for (const auto& [chemin, corps] : std::vector<std::pair<std::string, std::string>>{
             {"/api/journal/etat", "{}"},
             {"/api/lot/etat", "{}"},
             {"/api/favori", "[]"},
             {"/api/configuration", "pas du json"},
             {"/api/sons/supprimer", R"({"nom":"absent.mp3"})"},
             {"/connexion", ""},
             {"/api/inconnue", "{}"}}) {
        verifier("POST " + chemin, serveur_.poster(chemin, corps));
    }

    // Une requête illisible : le court 400 de la couche HTTP, sous les mêmes Server et Date.
    auto illisible = tests::echanger(serveur_.port(), "pas une requête\r\n\r\n");
    EXPECT_EQ(illisible.statut, 400);
    verifier_server_et_date(illisible);
}

}  // namespace
