// Les routes du serveur de pairs qui passent par les vues du partage, par de vraies requêtes sur
// 127.0.0.1 : profil, page de la collection, cartes par id, photo, calque full-art et image d'une
// carte, chacune servie, refusée par sa pastille (403 qui ne nomme que le refus) ou absente ; les
// chemins hors motif n'atteignent jamais le partage.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "outils/carte_essai.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/images_essai.hpp"
#include "outils/serveur_pairs_essai.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/photo.hpp"

using namespace tessilombe;
using tests::demander;
using tests::erreur_json;
using tests::ReponseHttp;
namespace fs = std::filesystem;

namespace {

// Each value stands for one full state of the two sharing settings that partager writes: Profil
// and Collection turn one on and the other off, Aucune turns off both.
enum class Pastilles { Aucune, Profil, Collection, Toutes };

// Every test gets its own collection, holding a single card, and a live server. SetUp leaves the
// sharing settings alone, so a test calls partager before its first request. collection is
// declared before serveur, so it exists before the server starts and outlives it on teardown.
class RoutesPartage : public ::testing::Test {
  protected:
    void SetUp() override {
        auto conn = base::connexion_rapide();
        // The bytes after the PNG header let the image test check that the stored file comes back
        // whole. The address returned carries a prefix that the route doesn't use, so only the
        // bare name is kept.
        const auto adresse = images::enregistrer(tests::entete_png(64, 64) + "lyon");
        nom_image = adresse.substr(images::PREFIXE_ADRESSE.size());
        Carte carte = tests::carte_de_ville("Lyon");
        carte.tire_le = "2026-12-01T10:00:00+01:00";
        carte.image = carte.miniature = adresse;
        id = base::ajouter_cartes(conn, {carte}).at(0);
        fs::create_directories(collection.racine() / "zuul");
        calque = tests::entete_png(100, 200, 16);
        std::ofstream(collection.racine() / "zuul" / "mon calque.png", std::ios::binary) << calque;
        // The row names the layer without its extension, while the file is "mon calque.png". The
        // space in the name makes the tests encode it in the path.
        conn.executer("INSERT INTO fullart (carte_id, zuul) VALUES (?, ?)", id, "mon calque");
    }
    // Both settings are written on every call, so a test can go from Collection to Profil without
    // the first one staying on.
    void partager(Pastilles pastilles) {
        config::appliquer("P2P_PROFIL_PUBLIC",
                          pastilles == Pastilles::Profil || pastilles == Pastilles::Toutes);
        config::appliquer("P2P_COLLECTION_PUBLIQUE",
                          pastilles == Pastilles::Collection || pastilles == Pastilles::Toutes);
    }
    // The photo set aside is 800 by 600 and the shared one 256 by 256, so comparing bodies shows
    // which of the two the route sends out.
    void partager_une_photo() {
        auto conn = base::connexion_rapide();
        photo::mettre_de_cote(tests::entete_png(800, 600, 16));
        photo::enregistrer(conn, {{"zoom", 1}, {"x", 50}, {"y", 50}, {"ratio", nullptr}});
        photo::enregistrer_partage(conn, tests::entete_png(256, 256, 40));
    }
    // The signature header is checked here, so refusals and 404s must carry it exactly once too,
    // just like a 200.
    ReponseHttp get(const std::string& cible) {
        auto reponse = demander(serveur.port(), "GET", cible);
        EXPECT_EQ(reponse.entetes.count("x-qx-sig"), 1u) << cible;
        return reponse;
    }

    tests::CollectionTemporaire collection;
    tests::ServeurPairsEssai serveur{[] {
        p2p_serveur::Options options;
        options.rafale = 1e9;
        return options;
    }()};
    std::int64_t id = 0;
    std::string nom_image;
    std::string calque;
};

// Bodies are compared as raw text, so the space after the colon counts.
const std::string REFUS_PROFIL = R"({"refus": "profil"})";
const std::string REFUS_COLLECTION = R"({"refus": "collection"})";

}  // namespace

TEST_F(RoutesPartage, LeProfilEtLaPhotoSuiventLaPastilleP) {
    partager_une_photo();
    // With only the collection shared, the refusal shows that this setting doesn't open the
    // profile routes.
    partager(Pastilles::Collection);
    EXPECT_EQ(get("/p2p/profil").corps, REFUS_PROFIL);
    auto refusee = get("/p2p/photo");
    EXPECT_EQ(refusee.statut, 403);
    EXPECT_EQ(refusee.corps, REFUS_PROFIL);
    partager(Pastilles::Profil);
    auto profil = get("/p2p/profil");
    ASSERT_EQ(profil.statut, 200);
    // ordered_json keeps the keys as they were sent; the plain json type would sort them and hide
    // a change of order.
    const auto cles = nlohmann::ordered_json::parse(profil.corps);
    std::vector<std::string> noms;
    for (const auto& [cle, valeur] : cles.items()) noms.push_back(cle);
    EXPECT_EQ(noms, (std::vector<std::string>{"site", "apparence", "resume", "vitrines", "photo"}));
    EXPECT_FALSE(cles.contains("ok"));
    auto photo = get("/p2p/photo");
    EXPECT_EQ(photo.statut, 200);
    EXPECT_EQ(photo.entetes["content-type"], "image/png");
    EXPECT_EQ(photo.corps, tests::entete_png(256, 256, 40));
}

TEST_F(RoutesPartage, SansPhotoPartageeLaPhotoEstAbsente) {
    // The profile is shared but no photo was stored, hence a 404 and not the 403 of a refusal.
    partager(Pastilles::Profil);
    auto reponse = get("/p2p/photo");
    EXPECT_EQ(reponse.statut, 404);
    EXPECT_EQ(reponse.corps, erreur_json("pas de photo"));
}

TEST_F(RoutesPartage, LaCollectionEtLesCartesSuiventLaPastilleC) {
    partager(Pastilles::Profil);
    // "/p2p/cartes" without ids is refused here, yet gives an empty list once the collection is
    // shared: the setting decides first.
    for (std::string cible : {"/p2p/collection", "/p2p/collection?page=2&par_page=24",
                              "/p2p/cartes?ids=1", "/p2p/cartes"}) {
        auto reponse = get(cible);
        EXPECT_EQ(reponse.statut, 403) << cible;
        EXPECT_EQ(reponse.corps, REFUS_COLLECTION) << cible;
    }
    partager(Pastilles::Collection);
    // An unknown sort and a page that isn't a number don't fail the request; the search still
    // finds Lyon.
    auto page = get("/p2p/collection?par_page=24&q=lyon&tri=inconnu&page=abc");
    ASSERT_EQ(page.statut, 200);
    const auto corps = nlohmann::json::parse(page.corps);
    ASSERT_EQ(corps["cartes"].size(), 1u);
    EXPECT_EQ(corps["cartes"][0]["titre"], "Lyon");
    EXPECT_FALSE(corps.contains("ok"));
    // Ordre et répétitions gardés, éléments illisibles laissés de côté ; rien sans « ids ».
    const auto i = std::to_string(id);
    // With id 1 the query reads "1,,x,0001,+1,-4,%201%20": leading zeros and surrounding spaces
    // are tried next to empty, non-numeric and negative elements.
    auto cartes = get("/p2p/cartes?ids=" + i + ",,x,000" + i + ",+" + i + ",-4,%20" + i + "%20");
    ASSERT_EQ(cartes.statut, 200);
    const auto liste = nlohmann::json::parse(cartes.corps)["cartes"];
    // Without this check an empty list would pass the loop below without testing anything.
    ASSERT_FALSE(liste.empty());
    for (const auto& carte : liste) EXPECT_EQ(carte["id"], id);
    for (std::string cible : {"/p2p/cartes", "/p2p/cartes?ids=", "/p2p/cartes?ids=x,,-1"})
        EXPECT_EQ(get(cible).corps, R"({"cartes": []})") << cible;
    // L'identifiant de la carte au 101e élément n'est jamais regardé.
    std::string cent;
    // Card 9 isn't in this collection, so the hundred elements find nothing and Lyon would show up
    // if the next one were read.
    for (int n = 0; n < 100; ++n) cent += "9,";
    EXPECT_EQ(get("/p2p/cartes?ids=" + cent + i).corps, R"({"cartes": []})");
}

TEST_F(RoutesPartage, UnCalqueSortSousUnePastilleQuandUneCarteVisibleSEnSert) {
    const std::string chemin = "/p2p/fullart/zuul/mon%20calque.png";
    partager(Pastilles::Aucune);
    auto refuse = get(chemin);
    EXPECT_EQ(refuse.statut, 403);
    EXPECT_EQ(refuse.corps, REFUS_COLLECTION);
    partager(Pastilles::Profil);  // la carte n'est dans aucune vitrine
    // Sharing the profile gets past the 403, but the answer is then the same as for a layer that
    // doesn't exist.
    EXPECT_EQ(get(chemin).corps, erreur_json("calque introuvable"));
    partager(Pastilles::Collection);
    auto servi = get(chemin);
    EXPECT_EQ(servi.statut, 200);
    EXPECT_EQ(servi.entetes["content-type"], "image/png");
    EXPECT_EQ(servi.corps, calque);
    // These paths fit the route but find no layer. "%2F" stays inside the name instead of
    // splitting the path, and "+" isn't a space here, unlike in a query.
    for (std::string absent :
         {"/p2p/fullart/zuul/absent.png", "/p2p/fullart/gozer/mon%20calque.png",
          "/p2p/fullart/zuul/a%2Fb.png", "/p2p/fullart/zuul/mon+calque.png"})
        EXPECT_EQ(get(absent).corps, erreur_json("calque introuvable")) << absent;
    // The shorter "introuvable" shows that the route itself didn't match. The name may have 300
    // characters before ".png" but not 301, and the check after this loop covers the accepted end.
    for (const std::string& hors : std::vector<std::string>{
             "/p2p/fullart/autre/x.png", "/p2p/fullart/zuul/x.PNG", "/p2p/fullart/zuul/a/b.png",
             "/p2p/fullart/zuul/.png", "/p2p/fullart/zuul/" + std::string(301, 'a') + ".png"})
        EXPECT_EQ(get(hors).corps, erreur_json("introuvable")) << hors;
    EXPECT_EQ(get("/p2p/fullart/zuul/" + std::string(300, 'a') + ".png").corps,
              erreur_json("calque introuvable"));
}

TEST_F(RoutesPartage, UneImageDeCarteSortTelleQueNommeeParSonMotif) {
    const std::string chemin = "/p2p/image/" + nom_image;
    partager(Pastilles::Aucune);
    EXPECT_EQ(get(chemin).corps, REFUS_COLLECTION);
    partager(Pastilles::Collection);
    auto servie = get(chemin);
    EXPECT_EQ(servie.statut, 200);
    EXPECT_EQ(servie.entetes["content-type"], "image/png");
    EXPECT_EQ(servie.corps, tests::entete_png(64, 64) + "lyon");
    // This name has the right shape, so it reaches the image lookup and gets that lookup's own
    // phrase.
    EXPECT_EQ(get("/p2p/image/" + std::string(32, 'a') + ".png").corps,
              erreur_json("image introuvable"));
    // Only a to f are raised, leaving the extension as it was, so the case of the name is the one
    // thing that changes.
    std::string majuscules = nom_image;
    for (char& c : majuscules)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    // Upper case, another extension and 31 characters instead of 32 each miss the pattern and get
    // the general "introuvable".
    for (const std::string& hors : std::vector<std::string>{
             "/p2p/image/" + majuscules, "/p2p/image/" + std::string(32, 'a') + ".jpeg",
             "/p2p/image/" + std::string(31, 'a') + ".png"})
        EXPECT_EQ(get(hors).corps, erreur_json("introuvable")) << hors;
}
