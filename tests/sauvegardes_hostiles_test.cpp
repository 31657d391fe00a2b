// Des sauvegardes faites par le programme, puis retouchées comme un attaquant le ferait (la base
// de l'archive réécrite à la main), restaurées par la route sur un vrai serveur local : chacune
// est refusée en 400 avec une phrase française qui nomme la faute, et la collection ne change
// pas ; ce qui se refait (le dessin du QR code) est refait.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "outils/client_http.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/echange_memoire.hpp"
#include "outils/zip_essai.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/config/reglages_identite.hpp"
#include "tessilombe/config/reglages_partage.hpp"
#include "tessilombe/config/reglages_reseau.hpp"
#include "tessilombe/config/reglages_systeme.hpp"
#include "tessilombe/qr.hpp"
#include "tessilombe/sauvegardes.hpp"
#include "tessilombe/serveur.hpp"
#include "tessilombe/serveur/routes.hpp"

namespace fs = std::filesystem;
namespace base = tessilombe::base;
namespace sv = tessilombe::sauvegardes;
namespace serveur = tessilombe::serveur;
using nlohmann::ordered_json;

namespace {

const std::string JETON = "JetonDesSauvegardesHostiles";
const std::string REFUS = "la collection de la sauvegarde porte ";

// La table `cartes` de la copie refaite sans aucune contrainte, comme la retouche d'un attaquant
// qui veut faire passer ce que le schéma du programme refuserait.
const std::string SANS_CONTRAINTES =
    "ALTER TABLE cartes RENAME TO vieilles; CREATE TABLE cartes AS SELECT * FROM vieilles; "
    "DROP TABLE vieilles; ";

class SauvegardesHostiles : public testing::Test {
  protected:
    tests::CollectionTemporaire collection;
    serveur::TableRoutes table{sv::routes()};
    std::unique_ptr<serveur::ServeurLocal> local =
        serveur::creer_serveur(JETON, {false, 0, 1, std::chrono::seconds(20)}, table);
    std::thread fil{[this] { local->servir(); }};
    fs::path sauvegarde;

    void SetUp() override {
        auto c = base::connexion_rapide();
        c.executer(
            "INSERT INTO cartes (titre, rarete, rarete_tiree, tire_le, vues_moyenne, vues_total, "
            "url_article, langue) VALUES ('Lyon', 'R', 'R', '2026-12-01T10:00:00+01:00', 12.5, "
            "375, 'https://fr.wikipedia.org/wiki/Lyon', 'fr')");
        c.executer(
            "INSERT INTO categories (nom, cle, couleur) VALUES ('Ville', 'ville', '#336699')");
        c.executer("INSERT INTO cartes_categories (carte_id, categorie_id) VALUES (1, 1)");
        sauvegarde = sv::dossier() / sv::creer("collection")["nom"].get<std::string>();
    }
    void TearDown() override {
        local->arreter();
        fil.join();
    }

    // La sauvegarde du programme, sa base retouchée par `sql`, rangée sous un nouveau nom.
    std::string retouchee(const std::string& sql) {
        fs::path base_lue = collection.racine() / "retouche.db";
        fs::remove(base_lue);
        {
            std::ofstream(base_lue, std::ios::binary)
                << tests::lire_membre(sauvegarde, "collection.db");
            auto c = base::Connexion::ouvrir(base_lue);
            // Les instructions de la retouche, séparées par « ; » (aucune n'en contient ailleurs).
            for (std::size_t debut = 0; debut < sql.size();) {
                std::size_t fin = std::min(sql.find(';', debut), sql.size());
                if (sql.find_first_not_of(' ', debut) < fin)
                    c.executer(std::string_view(sql).substr(debut, fin - debut));
                debut = fin + 1;
            }
        }
        std::ifstream flux(base_lue, std::ios::binary);
        return avec_membre(sauvegarde, "collection.db",
                           std::string(std::istreambuf_iterator<char>(flux), {}));
    }

    // L'archive `origine` rangée sous un nouveau nom, son membre `membre` remplacé par `octets`.
    std::string avec_membre(const fs::path& origine, const std::string& membre,
                            const std::string& octets) {
        std::vector<tests::MembreEssai> membres;
        for (const std::string& nom : tests::noms_membres(origine))
            membres.emplace_back(nom, nom == membre ? octets : tests::lire_membre(origine, nom));
        std::string nom = "retouchee-" + std::to_string(++retouches) + ".zip";
        tests::ecrire_zip(sv::dossier() / nom, membres);
        return nom;
    }

    tests::ReponseHttp restaurer(const std::string& nom) {
        std::uint16_t port = local->port();
        return tests::echanger(
            port, tests::requete_http("POST", "/api/sauvegardes/restaurer", port,
                                      {{"X-Jeton", JETON}, {"Content-Type", "application/json"}},
                                      ordered_json{{"nom", nom}, {"confirmation", true}}.dump()));
    }

    // Ce que la collection montre d'elle : cartes, catégories et liens.
    std::string etat() {
        auto c = base::connexion_rapide();
        std::string texte;
        base::Requete lignes = c.preparer(
            "SELECT id || titre || vues_moyenne || langue FROM cartes UNION ALL SELECT nom || "
            "couleur FROM categories UNION ALL SELECT carte_id || '-' || categorie_id FROM "
            "cartes_categories");
        while (lignes.avancer()) texte += lignes.texte(0) + ";";
        return texte;
    }

    int retouches = 0;
};

TEST_F(SauvegardesHostiles, ChaqueRetoucheEstRefuseeEnFrancaisSansRienChanger) {
    struct Cas {
        std::string retouche;
        std::string phrase;
    };
    const std::vector<Cas> cas = {
        {"UPDATE cartes SET id = 9223372036854775807; UPDATE cartes_categories SET carte_id = "
         "9223372036854775807;",
         REFUS + "un identifiant de carte hors limites (Lyon)"},
        {"UPDATE cartes SET id = 0; UPDATE cartes_categories SET carte_id = 0;",
         REFUS + "un identifiant de carte hors limites (Lyon)"},
        {"UPDATE categories SET couleur = 'rouge!!';",
         REFUS + "une catégorie invalide, « Ville » : couleur invalide (format #rrggbb)"},
        {"UPDATE categories SET nom = '   ';",
         REFUS + "une catégorie invalide : un nom de 1 à 40 caractères est nécessaire"},
        {"UPDATE cartes SET vues_moyenne = 1e308;",
         REFUS + "un nombre de vues hors limites (Lyon)"},
        {"UPDATE cartes SET vues_moyenne = 9e999;",
         REFUS + "un nombre infini (cartes.vues_moyenne)"},
        {"UPDATE cartes SET vues_total = -1 WHERE 0; UPDATE cartes SET nb_revisions = "
         "9007199254740992;",
         REFUS + "une statistique hors limites (Lyon)"},
        {"UPDATE cartes SET rarete = '<b>';", REFUS + "un code de rang invalide (Lyon)"},
        {"UPDATE cartes SET langue = 'fr\"><';", REFUS + "un code de langue invalide (Lyon)"},
        {"UPDATE cartes SET tire_le = 'hier';", REFUS + "une date illisible (Lyon)"},
        {"UPDATE cartes SET titre = x'4c796f6e';",
         REFUS + "une valeur d'un autre type que prévu (cartes.titre)"},
        {"UPDATE cartes SET vues_total = 'beaucoup';",
         REFUS + "une valeur d'un autre type que prévu (cartes.vues_total)"},
        {"INSERT INTO fullart (carte_id, effets) VALUES (1, 'holo,holo');",
         REFUS + "un effet full-art invalide (Lyon)"},
        {"INSERT INTO fullart (carte_id, zuul) VALUES (1, '../../tessilombe');",
         REFUS + "un calque full-art invalide (Lyon)"},
        {"INSERT INTO vitrines (position, titre) VALUES (1, 'a' || char(10) || 'b');",
         REFUS + "un titre de vitrine invalide (vitrine 1)"},
        // Une vue à la place des cartes : les catégories seules seraient remplacées.
        {"ALTER TABLE cartes RENAME TO vieilles; CREATE VIEW cartes AS SELECT * FROM vieilles "
         "WHERE 0; DELETE FROM categories;",
         "la collection de la sauvegarde est incomplète (« cartes » n'y est pas une table)"},
        {"DROP TABLE vitrines;",
         "la collection de la sauvegarde est incomplète (« vitrines » n'y est pas une table)"},
        // Ce que le schéma du programme refuse, la copie ne le refusant plus.
        {SANS_CONTRAINTES + "UPDATE cartes SET langue = 'x';",
         REFUS + "une valeur hors des limites permises (cartes.langue)"},
        {SANS_CONTRAINTES + "UPDATE cartes SET titre = NULL;",
         REFUS + "une valeur obligatoire manquante (cartes.titre)"},
        {SANS_CONTRAINTES + "INSERT INTO cartes SELECT * FROM cartes;",
         REFUS + "une valeur qui devrait être unique en double (cartes.id)"},
        {SANS_CONTRAINTES + "UPDATE cartes SET id = 'un';",
         REFUS + "une valeur d'un autre type que prévu (cartes)"},
    };
    const std::string avant = etat();
    for (const Cas& c : cas) {
        auto reponse = restaurer(retouchee(c.retouche));
        EXPECT_EQ(reponse.statut, 400) << c.retouche;
        EXPECT_EQ(ordered_json::parse(reponse.corps).value("erreur", ""), c.phrase) << c.retouche;
        EXPECT_EQ(etat(), avant) << c.retouche;
    }
}

// Le dessin du QR code est refait depuis l'adresse ; la réserve et les images vues ou retirées
// perdent leurs lignes fautives.
TEST_F(SauvegardesHostiles, LesValeursDeriveesSontRefaitesEtLaReserveTriee) {
    auto reponse = restaurer(retouchee(
        "UPDATE cartes SET qr_svg = '<svg><image href=\"x\" onerror=\"alert(1)\"/></svg>'; "
        "INSERT INTO reserve (titre, rarete, rarete_tiree, vues_moyenne, vues_total, url_article, "
        "url_image, langue, prepare_le) VALUES ('Bon', 'R', 'R', 1, 1, "
        "'https://fr.wikipedia.org/wiki/Bon', NULL, 'fr', '2026-12-01T10:00:00Z'), ('Piège', 'R', "
        "'R', 1, 1, 'https://fr.wikipedia.org/wiki/P', 'javascript:alert(1)', 'fr', "
        "'2026-12-01T10:00:00Z'), ('Loin', 'R', 'R', 1, 1, 'https://ailleurs.example/x', NULL, "
        "'fr', '2026-12-01T10:00:00Z'); "
        "INSERT INTO image_vue (url_article, cle, nom, image, miniature) VALUES "
        "('https://fr.wikipedia.org/wiki/Lyon', 'a', 'a', 'https://upload.wikimedia.org/a.png', "
        "'https://upload.wikimedia.org/a.png'), ('https://fr.wikipedia.org/wiki/Lyon', 'b', 'b', "
        "'https://ailleurs.example/b.png', 'https://upload.wikimedia.org/b.png'); "
        "INSERT INTO image_retiree (carte_id, image) VALUES (1, 'javascript:alert(1)');"));
    ASSERT_EQ(reponse.statut, 200) << reponse.corps;
    auto c = base::connexion_rapide();
    EXPECT_EQ(c.valeur<std::string>("SELECT qr_svg FROM cartes"),
              tessilombe::qr::svg_article("https://fr.wikipedia.org/wiki/Lyon", "Lyon"));
    EXPECT_EQ(c.valeur<std::string>("SELECT group_concat(titre) FROM reserve"), "Bon");
    EXPECT_EQ(c.valeur<std::string>("SELECT group_concat(cle) FROM image_vue"), "a");
    EXPECT_EQ(c.valeur<std::int64_t>("SELECT COUNT(*) FROM image_retiree"), 0);
}

// Un autre appareil (du réseau local, qui passe la porte des réglages avancés) restaure des
// réglages retouchés : Tor et ses adresses, l'accès et la porte des réglages avancés restent ceux
// de cet ordinateur, nommés parmi les réglages écartés ; le reste s'applique. Depuis cet
// ordinateur, tout s'applique.
TEST_F(SauvegardesHostiles, UnAutreAppareilNeChangePasCeQueSeulCetOrdinateurChange) {
    namespace config = tessilombe::config;
    config::appliquer(config::Reglage::P2P_TOR_EXECUTABLE, "/usr/bin/tor");
    config::appliquer(config::Reglage::ACCES_RESEAU, "local");
    fs::path reglages = sv::dossier() / sv::creer("parametres")["nom"].get<std::string>();
    ordered_json valeurs = ordered_json::parse(tests::lire_membre(reglages, "parametres.json"));
    valeurs["P2P_TOR_EXECUTABLE"] = (collection.donnees() / "restaurations" / "x" / "tor").string();
    valeurs["ACCES_RESEAU"] = "reseau";
    valeurs["ACCES_CODE"] = "code-de-l-attaquant";
    valeurs["P2P_TOR_SOCKS"] = "192.168.1.20:9050";
    valeurs["P2P_TOR_CONTROLE"] = "127.0.0.1:9151";
    valeurs["CONFIG_AVANCE_LOCAL"] = false;
    valeurs["TITRE_SITE"] = "Repris";
    const std::string nom = avec_membre(reglages, "parametres.json", valeurs.dump());

    auto demande =
        tests::poster_json("/api/sauvegardes/restaurer", {{"nom", nom}, {"confirmation", true}});
    demande.adresse_client = "192.168.1.20";
    auto reponse = tests::aiguiller(demande, table);
    ASSERT_EQ(reponse.statut, 200) << reponse.corps;
    EXPECT_EQ(ordered_json::parse(reponse.corps)["resume"]["parametres_ignores"],
              (ordered_json{"ACCES_CODE", "ACCES_RESEAU", "CONFIG_AVANCE_LOCAL", "P2P_TOR_CONTROLE",
                            "P2P_TOR_EXECUTABLE", "P2P_TOR_SOCKS"}));
    EXPECT_EQ(config::P2P_TOR_EXECUTABLE(), "/usr/bin/tor");
    EXPECT_EQ(config::ACCES_RESEAU(), "local");
    EXPECT_EQ(config::ACCES_CODE(), "");
    EXPECT_EQ(config::P2P_TOR_SOCKS(), "127.0.0.1:9050");
    EXPECT_TRUE(config::CONFIG_AVANCE_LOCAL());
    EXPECT_EQ(config::TITRE_SITE(), "Repris");

    ASSERT_EQ(restaurer(nom).statut, 200);
    EXPECT_EQ(config::ACCES_RESEAU(), "reseau");
    EXPECT_EQ(config::P2P_TOR_EXECUTABLE(), valeurs["P2P_TOR_EXECUTABLE"]);
    EXPECT_EQ(config::P2P_TOR_SOCKS(), "192.168.1.20:9050");
    EXPECT_FALSE(config::CONFIG_AVANCE_LOCAL());
}

}  // namespace
