// La copie depuis un vrai nœud sur la boucle locale (noeud_essai, son dossier et sa base) : la
// carte entre avec son image rangée dans notre magasin, la même copie redonne « déjà là », et
// l'image reste la nôtre une fois le pair parti.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "outils/carte_essai.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/programme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/p2p_annuaire.hpp"
#include "tessilombe/p2p_client.hpp"
#include "tessilombe/p2p_client/essais.hpp"
#include "tessilombe/p2p_identite.hpp"

namespace base = tessilombe::base;
namespace config = tessilombe::config;
namespace images = tessilombe::images;
namespace p2p_identite = tessilombe::p2p_identite;
namespace pc = tessilombe::p2p_client;
using namespace std::chrono_literals;

namespace {

// L'heure murale arrêtée, le temps monotone et les attentes réels : deux copies se datent du
// même instant, de sorte que la seconde retrouve la carte de la première (même article, même
// date) même quand la machine chargée les sépare d'une seconde.
class MurArrete final : public tessilombe::horloge::Source {
  public:
    explicit MurArrete(tessilombe::horloge::Instant instant) : instant_(instant) {}
    tessilombe::horloge::Instant maintenant() const override { return instant_; }
    tessilombe::horloge::Monotone monotone() const override {
        return std::chrono::steady_clock::now();
    }

  private:
    tessilombe::horloge::Instant instant_;
};

struct HorlogeRendue {
    ~HorlogeRendue() { tessilombe::horloge::remplacer(nullptr); }
};

}  // namespace

namespace {

// Un PNG de 100 × 100 tel que le lit l'en-tête (le reste n'est pas décodé).
std::string png_100() {
    std::string o = "\x89PNG\r\n\x1a\n";
    o += std::string("\0\0\0\x0dIHDR", 8);
    o += std::string("\0\0\0\x64\0\0\0\x64", 8);
    o += std::string("\x08\x06\0\0\0", 5);
    o.resize(120, '\x07');
    return o;
}

}  // namespace

TEST(CopieDepuisUnVraiNoeud, LImageDuPairDevientLaNotreEtLeResteApresSonDepart) {
    const p2p_identite::Identite identite(std::string(32, '\x0a'));
    std::string hexa;
    for (int i = 0; i < 32; ++i) hexa += "0a";

    // Le pair : sa clé, une carte dont l'image est dans son magasin, sa collection visible.
    std::optional<tests::CollectionTemporaire> chez_le_pair(std::in_place);
    tests::ecrire_fichier(config::dossiers()->DOSSIER_DONNEES / "identite_p2p.key", hexa + "\n");
    std::int64_t id = 0;
    std::string nom_image;
    {
        auto conn = base::connexion_rapide();
        const std::string adresse = images::enregistrer(png_100());
        nom_image = *images::nom_depuis_adresse(adresse);
        id = tests::ranger_ville(conn, "Lyon");
        conn.executer("UPDATE cartes SET url_image = ? WHERE id = ?", adresse, id);
    }
    const auto racine_pair = chez_le_pair->racine();
    std::optional<tests::ProgrammeLance> pair(
        std::in_place, NOEUD_ESSAI_EXECUTABLE,
        std::vector<std::string>{racine_pair.string(), "P2P_ACTIF=true",
                                 "P2P_TRANSPORT=\"local\"", "P2P_PORT=0",
                                 "P2P_COLLECTION_PUBLIQUE=true"},
        "/usr/bin:/bin");
    const std::string en_ligne = "nœud en ligne : ";
    const auto ligne = pair->attendre_ligne(en_ligne, 60s);
    ASSERT_TRUE(ligne) << pair->console();
    const auto port = std::stoi(ligne->substr(en_ligne.size()));

    // Nous : une autre collection, qui connaît le pair par sa fiche signée.
    tests::CollectionTemporaire chez_nous;
    config::appliquer(config::Reglage::P2P_TRANSPORT, "local");
    pc::essais::vider_tout();
    std::filesystem::create_directories(config::dossier_images());
    {
        p2p_identite::ValeursFiche valeurs;
        valeurs.collection = "Les villes du pair";
        valeurs.collection_ok = true;
        valeurs.transport = "local";
        valeurs.adresse = "127.0.0.1:" + std::to_string(port);
        auto conn = base::connexion_rapide();
        ASSERT_TRUE(tessilombe::p2p_annuaire::fusionner(
            conn, p2p_identite::creer_fiche(identite, valeurs), "contact"));
    }

    HorlogeRendue rendue;
    tessilombe::horloge::remplacer(std::make_shared<MurArrete>(std::chrono::system_clock::now()));
    auto bilan = pc::rapatrier(identite.id(), nlohmann::json::array({id}));
    EXPECT_EQ(pc::to_json(bilan).dump(), R"({"importes":1,"ignorees":0,"deja":0,"total":1,"fullart":0})")
        << pair->console();
    {
        auto conn = base::connexion_rapide();
        EXPECT_EQ(conn.valeur<std::string>("SELECT url_image FROM cartes WHERE titre = 'Lyon'"),
                  "/image/" + nom_image);
    }
    ASSERT_TRUE(images::chemin(nom_image));
    EXPECT_EQ(tests::lire_fichier(*images::chemin(nom_image)), png_100());

    // La même copie refaite dans la même seconde : une carte de plus, à la seconde suivante.
    EXPECT_EQ(pc::to_json(pc::rapatrier(identite.id(), nlohmann::json::array({id}))).dump(),
              R"({"importes":1,"ignorees":0,"deja":1,"total":2,"fullart":0})");

    // Le pair s'en va : notre carte garde son image, servie par notre magasin.
    pair->signaler(SIGTERM);
    EXPECT_EQ(pair->attendre_fin(), 0);
    pair.reset();
    pc::essais::vider_tout();
    EXPECT_TRUE(images::adresse_locale_valide("/image/" + nom_image));
    pc::essais::vider_tout();
}
