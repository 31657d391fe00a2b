// Tor depuis le Hall, par le vrai serveur local : sans programme Tor, « Lancer Tor » répond 404
// avec sa phrase et l'état complet de Tor ; avec le vrai Tor de Debian, hors ligne dans un espace
// de noms réseau de l'essai, le lancement, l'état que montre le Hall et l'arrêt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "outils/saut.hpp"
#include "outils/client_http.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/espace_reseau.hpp"
#include "outils/fils_essai.hpp"
#include "outils/serveur_programme.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/p2p_tor.hpp"
#include "tessilombe/p2p_tor/essais.hpp"
#include "tessilombe/projet/routes.hpp"
#include "tessilombe/serveur.hpp"

using namespace tessilombe;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Both tests drive the real server over HTTP while changing global state of the process: PATH, the
// settings and the places where Tor is looked for. SetUp fills serveur_ last, so an empty serveur_
// tells TearDown that SetUp stopped early.
class TorDuHall : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string raison;
        if (!tests::entrer_espace_reseau(raison))
            SAUTER_OU_ECHOUER() << "espace de noms réseau impossible, Tor non essayé : " << raison;
        p2p_tor::essais::remplacer_emplacements(std::vector<std::string>{});
        // Copied into a string because the setenv that follows may invalidate the pointer from
        // getenv. An unset PATH is recorded as "", so TearDown restores it as empty rather than
        // unset.
        chemin_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        // With PATH reduced to one directory under the temporary collection, a lookup through it
        // cannot reach a tor installed on the machine.
        setenv("PATH", (collection_.racine() / "vide").c_str(), 1);
        config::appliquer(config::Reglage::P2P_TOR_SOCKS, "127.0.0.1:9050");
        config::appliquer(config::Reglage::P2P_TOR_CONTROLE, "127.0.0.1:9051");
        config::appliquer(config::Reglage::P2P_TOR_EXECUTABLE, "");
        config::appliquer(config::Reglage::TOR_PAYS, "");
        serveur_.emplace(tests::fils_du_programme(), std::chrono::seconds(60));
    }
    void TearDown() override {
        // When the network namespace was refused, SetUp had changed nothing yet, so there is
        // nothing to restore.
        if (!serveur_) return;
        // Runs even after a failed ASSERT in the test, so a Tor it launched is asked to stop
        // before the server goes away.
        p2p_tor::arreter(p2p_tor::Secondes(2));
        serveur_.reset();
        setenv("PATH", chemin_.c_str(), 1);
        p2p_tor::essais::remplacer_emplacements(std::nullopt);
    }
    std::pair<int, Json> poster(const std::string& chemin) {
        auto r = serveur_->poster(chemin, "", tests::ServeurDuProgramme::Jeton::Avec,
                                  std::chrono::seconds(60));
        // With exceptions turned off, a body that isn't JSON becomes a discarded value instead of
        // throwing here.
        return {r.statut, Json::parse(r.corps, nullptr, false)};
    }

    tests::CollectionTemporaire collection_;
    std::optional<tests::ServeurDuProgramme> serveur_;
    std::string chemin_;
};

}  // namespace

TEST_F(TorDuHall, SansProgrammeTorLeLancementDitOuLeTrouver) {
    auto [statut, corps] = poster("/api/hall/tor/lancer");
    EXPECT_EQ(statut, 404);
    // Indexing a discarded value by key would throw, so the test stops here if the body wasn't an
    // object.
    ASSERT_TRUE(corps.is_object());
    EXPECT_TRUE(
        corps["erreur"].get<std::string>().starts_with("Je n'ai pas trouvé le programme Tor"));
    EXPECT_EQ(corps["tor"].size(), 13u);
    EXPECT_EQ(corps["tor"]["detecte"], false);
    EXPECT_TRUE(corps["tor"]["executable"].is_null());
    auto [s, etat] = poster("/api/hall/etat");
    EXPECT_EQ(s, 200);
    EXPECT_EQ(etat["tor"]["requis"], true);
}

TEST_F(TorDuHall, LeVraiTorSeLanceSeMontreEtSArrete) {
    if (!fs::exists("/usr/bin/tor")) SAUTER_OU_ECHOUER() << "tor absent (scripts/installer-dependances)";
    // Set after the server started: the launch route has to read this setting at request time.
    config::appliquer(config::Reglage::P2P_TOR_EXECUTABLE, "/usr/bin/tor");
    auto [statut, corps] = poster("/api/hall/tor/lancer");
    ASSERT_EQ(statut, 200) << corps;
    EXPECT_EQ(corps["ok"], true);
    EXPECT_EQ(corps["tor"]["detecte"], true);
    EXPECT_EQ(corps["tor"]["socks"], "127.0.0.1:9050");
    EXPECT_EQ(corps["tor"]["lance_par_nous"], true);
    // Un second lancement trouve Tor qui répond et rend la main aussitôt.
    auto [encore, deja] = poster("/api/hall/tor/lancer");
    EXPECT_EQ(encore, 200);
    // Still true although this second call started nothing: the flag describes the running Tor,
    // not the request.
    EXPECT_EQ(deja["tor"]["lance_par_nous"], true);
    auto [s, etat] = poster("/api/hall/etat");
    EXPECT_EQ(etat["tor"]["detecte"], true);

    auto [arret, apres] = poster("/api/hall/tor/arreter");
    ASSERT_EQ(arret, 200);
    EXPECT_EQ(apres["tor"]["lance_par_nous"], false);
    EXPECT_EQ(apres["tor"]["detecte"], false);
    // Asked directly in the test's own process, to confirm the stop without relying on the JSON.
    EXPECT_FALSE(p2p_tor::en_cours());
}
