// Les fichiers remis aux pairs sous les deux pastilles : chaque calque, chaque image et la photo
// pour P et C vertes ou rouges, cartes faites à la main, corbeille et bornes des vitrines ; rien
// ne sort qu'une pastille rouge cache. Puis les bornes de taille et de contenu d'un calque.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "outils/carte_essai.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/images_essai.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/fullart.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/partage.hpp"
#include "tessilombe/photo.hpp"
#include "tessilombe/theme.hpp"

using namespace tessilombe;
namespace fs = std::filesystem;

namespace {

// Ce qu'une remise a donné : le refus et son mot, rien, ou les octets.
std::string issue(const std::function<std::optional<std::string>()>& remise) {
    try {
        auto octets = remise();
        return octets ? "servi" : "rien";
    } catch (const partage::Refuse& refus) {
        return "refus " + refus.quoi();
    }
}

class PartageFichiers : public ::testing::Test {
  protected:
    void SetUp() override {
        auto conn = base::connexion_rapide();
        // Carte de la collection, hors vitrine : son calque et son image.
        auto collection_seule = ranger(conn, "Lyon", image("col"));
        calque(conn, collection_seule, "zuul", "col");
        // Carte faite à la main en vitrine 1, emplacement 1 : son calque et son image.
        auto main_en_vitrine = ranger_perso(conn, "Mon chat", image("perso"));
        calque(conn, main_en_vitrine, "gozer", "perso");
        base::placer_carte(conn, 1, 1, main_en_vitrine);
        // Carte tirée au dernier emplacement montré (vitrine 3, emplacement 4).
        auto au_bord = ranger(conn, "Nice", image("bord"));
        calque(conn, au_bord, "zuul", "bord");
        base::placer_carte(conn, 3, 4, au_bord);
        // Carte faite à la main posée hors des bornes : vitrine 4, puis emplacement 5.
        auto hors = ranger_perso(conn, "Mon chien", image("hors"));
        calque(conn, hors, "zuul", "hors");
        base::placer_carte(conn, 4, 1, hors);
        base::placer_carte(conn, 1, 5, hors);
        // Carte tirée, exposée, puis jetée à la corbeille.
        auto jetee = ranger(conn, "Brest", image("jete"));
        calque(conn, jetee, "zuul", "jete");
        base::placer_carte(conn, 1, 2, jetee);
        base::mettre_a_la_corbeille(conn, {jetee});
        // Photo de profil et son carré partagé.
        photo::mettre_de_cote(tests::entete_png(800, 600, 16));
        photo::enregistrer(conn, {{"zoom", 1}, {"x", 50}, {"y", 50}, {"ratio", nullptr}});
        photo::enregistrer_partage(conn, tests::entete_png(256, 256, 40));
    }

    // Une image du magasin, différente pour chaque marque.
    std::string image(const std::string& marque) {
        std::string adresse = images::enregistrer(tests::entete_png(64, 64) + marque);
        noms_[marque] = adresse.substr(images::PREFIXE_ADRESSE.size());
        return adresse;
    }
    std::int64_t ranger(base::Connexion& conn, const std::string& titre,
                        const std::string& adresse) {
        Carte c = tests::carte_de_ville(titre);
        c.tire_le = "2026-12-01T10:00:00+01:00";
        c.image = adresse;
        c.miniature = adresse;
        return base::ajouter_cartes(conn, {c}).at(0);
    }
    std::int64_t ranger_perso(base::Connexion& conn, const std::string& titre,
                              const std::string& adresse) {
        Carte c = tests::carte_de_ville(titre);
        c.tire_le = "2026-12-01T10:00:00+01:00";
        c.personnalisee = true;
        c.rarete = c.rarete_tiree = "PERSO";
        c.url = "perso:" + titre;
        c.image = adresse;
        c.miniature = adresse;
        c.style = theme::STYLE_PERSO_DEFAUT();
        return base::ajouter_cartes(conn, {c}).at(0);
    }
    void calque(base::Connexion& conn, std::int64_t carte, const std::string& genre,
                const std::string& nom) {
        fs::create_directories(collection_.racine() / genre);
        std::ofstream(collection_.racine() / genre / (nom + ".png"), std::ios::binary)
            << tests::entete_png(100, 200, 16);
        conn.executer("INSERT INTO fullart (carte_id, " + genre + ") VALUES (?, ?)", carte, nom);
    }
    static void pastilles(bool p, bool c) {
        config::appliquer("P2P_PROFIL_PUBLIC", p);
        config::appliquer("P2P_COLLECTION_PUBLIQUE", c);
    }

    std::string calque_remis(const std::string& genre, const std::string& nom) {
        auto conn = base::connexion_lecture();
        return issue([&] { return partage::fullart_partage(conn, genre, nom); });
    }
    std::string image_remise(const std::string& marque) {
        auto conn = base::connexion_lecture();
        return issue([&]() -> std::optional<std::string> {
            auto fichier = partage::image_partagee(conn, noms_.at(marque));
            if (!fichier) return std::nullopt;
            EXPECT_EQ(fichier->type_mime, "image/png");
            return fichier->octets;
        });
    }
    std::string photo_remise() {
        auto conn = base::connexion_lecture();
        return issue([&]() -> std::optional<std::string> {
            auto fichier = partage::photo_partagee(conn);
            if (!fichier) return std::nullopt;
            EXPECT_EQ(fichier->octets, tests::entete_png(256, 256, 40));
            EXPECT_EQ(fichier->type_mime, "image/png");
            return fichier->octets;
        });
    }

    tests::CollectionTemporaire collection_;
    std::map<std::string, std::string> noms_;
};

}  // namespace

TEST_F(PartageFichiers, ChaqueFichierSousLesDeuxPastilles) {
    struct Cas {
        bool p, c;
        // col, perso, bord, hors, jete : calque puis image ; photo.
        std::vector<std::string> attendu;
    };
    const std::string R = "refus collection", S = "servi", N = "rien";
    const Cas cas[] = {
        {false, false, {R, R, R, R, R, R, R, R, R, R, "refus profil"}},
        {false, true, {S, S, N, N, S, S, N, N, N, N, "refus profil"}},
        {true, false, {N, N, S, S, S, S, N, N, N, N, S}},
        {true, true, {S, S, S, S, S, S, N, N, N, N, S}},
    };
    const std::vector<std::pair<std::string, std::string>> calques = {
        {"zuul", "col"}, {"gozer", "perso"}, {"zuul", "bord"}, {"zuul", "hors"}, {"zuul", "jete"}};
    for (const Cas& c : cas) {
        pastilles(c.p, c.c);
        std::vector<std::string> obtenu;
        for (const auto& [genre, nom] : calques) {
            obtenu.push_back(calque_remis(genre, nom));
            obtenu.push_back(image_remise(nom));
        }
        obtenu.push_back(photo_remise());
        EXPECT_EQ(obtenu, c.attendu) << "P " << c.p << ", C " << c.c;
    }
}

TEST_F(PartageFichiers, RienNeSeRemetHorsDesCalquesListesNiHorsDuMagasin) {
    // Pastilles rouges : le refus vient avant tout regard sur les arguments.
    pastilles(false, false);
    EXPECT_EQ(calque_remis("autre", "x"), "refus collection");
    EXPECT_EQ(calque_remis("zuul", "../collection"), "refus collection");
    {
        auto conn = base::connexion_lecture();
        EXPECT_THROW(partage::image_partagee(conn, "../../data/collection.db"), partage::Refuse);
    }
    pastilles(true, true);
    for (const auto& [genre, nom] : std::vector<std::pair<std::string, std::string>>{
             {"autre", "col"},    // dossier inconnu
             {"gozer", "col"},    // le calque est dans zuul
             {"zuul", "absent"},  // aucune carte, aucun fichier
             {"zuul", "col.png"},
             {"zuul", "../zuul/col"},
             {"zuul", "a/b"}})
        EXPECT_EQ(calque_remis(genre, nom), "rien") << genre << "/" << nom;
    auto conn = base::connexion_lecture();
    for (const std::string& nom :
         std::vector<std::string>{"../../data/collection.db", "collection.db", "",
                                  std::string(noms_.at("col")).replace(0, 1, "A")})
        EXPECT_FALSE(partage::image_partagee(conn, nom)) << nom;

    // Un fichier du magasin qu'aucune carte n'affiche ne sort pas.
    std::string orpheline = images::enregistrer(tests::entete_png(64, 64) + "orpheline");
    EXPECT_FALSE(partage::image_partagee(conn, orpheline.substr(7)));
}

TEST_F(PartageFichiers, SansVitrineMontreeLaPastillePNeMontreAucuneCarte) {
    pastilles(true, false);
    config::appliquer("PROFIL_VITRINES", 0);
    EXPECT_EQ(calque_remis("gozer", "perso"), "rien");
    EXPECT_EQ(image_remise("perso"), "rien");
    EXPECT_EQ(photo_remise(), "servi");
    // Quatre vitrines de cinq emplacements : la carte posée hors des bornes devient visible.
    config::appliquer("PROFIL_VITRINES", 4);
    config::appliquer("PROFIL_EMPLACEMENTS", 5);
    EXPECT_EQ(calque_remis("zuul", "hors"), "servi");
}

TEST_F(PartageFichiers, UnCalqueSortJusquaSixMioEtSeulementEnPngValide) {
    pastilles(false, true);
    auto conn = base::connexion_rapide();
    auto carte = ranger(conn, "Paris", image("paris"));
    auto poser = [&](const std::string& octets) {
        std::ofstream(collection_.racine() / "zuul" / "paris.png",
                      std::ios::binary | std::ios::trunc)
            << octets;
    };
    calque(conn, carte, "zuul", "paris");
    const std::string entete = tests::entete_png(100, 200);
    const std::size_t limite = fullart::TAILLE_RELAIS_MAX;
    poser(tests::entete_png(100, 200, limite - entete.size()));
    EXPECT_EQ(calque_remis("zuul", "paris"), "servi");
    poser(tests::entete_png(100, 200, limite - entete.size() + 1));
    EXPECT_EQ(calque_remis("zuul", "paris"), "rien");
    poser(tests::entete_png(15, 200, 16));
    EXPECT_EQ(calque_remis("zuul", "paris"), "rien");
    poser("pas un PNG du tout");
    EXPECT_EQ(calque_remis("zuul", "paris"), "rien");
}

TEST_F(PartageFichiers, SansCarrePartageLaPhotoNeSortPas) {
    pastilles(true, false);
    auto conn = base::connexion_rapide();
    photo::supprimer(conn);
    EXPECT_EQ(photo_remise(), "rien");
}
