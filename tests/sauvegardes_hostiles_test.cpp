// Des sauvegardes faites par le programme, puis retouchées comme un attaquant le ferait (la base
// de l'archive réécrite à la main), restaurées par la route sur un vrai serveur local : une faute
// de structure est refusée en 400 avec une phrase française qui la nomme, et la collection ne
// change pas ; une valeur qui ne se lit pas est nettoyée ou écartée et nommée dans la réponse ;
// ce qui se refait (le dessin du QR code) est refait.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "outils/client_http.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/echange_memoire.hpp"
#include "outils/zip_essai.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/config/reglages_identite.hpp"
#include "tessilombe/config/reglages_partage.hpp"
#include "tessilombe/config/reglages_reseau.hpp"
#include "tessilombe/config/reglages_systeme.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/parametres/enregistrement.hpp"
#include "tessilombe/qr.hpp"
#include "tessilombe/sauvegardes.hpp"
#include "tessilombe/serveur.hpp"
#include "tessilombe/serveur/essais.hpp"
#include "tessilombe/serveur/routes.hpp"

namespace fs = std::filesystem;
namespace base = tessilombe::base;
namespace sv = tessilombe::sauvegardes;
namespace serveur = tessilombe::serveur;
using nlohmann::ordered_json;

namespace {

const std::string JETON = "JetonDesSauvegardesHostiles";
const std::string REFUS = "la collection de la sauvegarde porte ";

// Une seconde carte du même article que Lyon, la carte n° 2, tirée à `date`.
std::string carte_lyon(const std::string& titre, const std::string& date) {
    return "INSERT INTO cartes (titre, rarete, rarete_tiree, tire_le, vues_moyenne, vues_total, "
           "url_article, langue) VALUES ('" +
           titre + "', 'R', 'R', " + date + ", 1, 1, 'https://fr.wikipedia.org/wiki/Lyon', 'fr');";
}
const std::string CARTE_2 = carte_lyon("Lyon 2", "'2026-12-02T10:00:00+01:00'");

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

    // Avec le jeton de la collection en place : chaque restauration le change.
    tests::ReponseHttp restaurer(const std::string& nom) {
        std::uint16_t port = local->port();
        const std::string jeton = serveur::essais::jeton_de_page(*local);
        return tests::echanger(
            port, tests::requete_http("POST", "/api/sauvegardes/restaurer", port,
                                      {{"X-Jeton", jeton}, {"Content-Type", "application/json"}},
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

TEST_F(SauvegardesHostiles, ChaqueFauteDeStructureEstRefuseeEnFrancaisSansRienChanger) {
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
        {"UPDATE cartes SET vues_moyenne = 9e999;",
         REFUS + "un nombre infini (cartes.vues_moyenne)"},
        {"UPDATE cartes SET titre = x'4c796f6e';",
         REFUS + "une valeur d'un autre type que prévu (cartes.titre)"},
        {"UPDATE cartes SET vues_total = 'beaucoup';",
         REFUS + "une valeur d'un autre type que prévu (cartes.vues_total)"},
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
        {"UPDATE categories SET id = 9007199254740992; UPDATE cartes_categories SET "
         "categorie_id = 9007199254740992;",
         REFUS + "un identifiant de catégorie hors limites (9007199254740992)"},
    };
    const std::string avant = etat();
    for (const Cas& c : cas) {
        auto reponse = restaurer(retouchee(c.retouche));
        EXPECT_EQ(reponse.statut, 400) << c.retouche;
        EXPECT_EQ(ordered_json::parse(reponse.corps).value("erreur", ""), c.phrase) << c.retouche;
        EXPECT_EQ(etat(), avant) << c.retouche;
    }
    // Une base qui n'en est pas une : la phrase est française, le texte de SQLite reste au
    // journal.
    auto reponse = restaurer(avec_membre(sauvegarde, "collection.db", std::string(4096, 'x')));
    EXPECT_EQ(reponse.statut, 400);
    EXPECT_EQ(ordered_json::parse(reponse.corps).value("erreur", ""),
              "base de la sauvegarde illisible : ce fichier n'est pas une base de données");
    EXPECT_EQ(etat(), avant);
}

// Ce que les lecteurs de la collection acceptent revient tel quel, même quand la route ne
// l'écrirait pas : une sauvegarde ancienne ou faite ailleurs se restaure.
TEST_F(SauvegardesHostiles, CeQueLaCollectionSaitLireRevientTelQuel) {
    struct Cas {
        std::string retouche;
        std::string requete;
        std::string attendu;
    };
    const std::string long_titre(60, 'a');
    const std::vector<Cas> cas = {
        // Les effets se découpent sur « , », morceaux vides passés ; un code répété est dessiné
        // deux fois.
        {"INSERT INTO fullart (carte_id, effets) VALUES (1, 'holo,,neon');",
         "SELECT effets FROM fullart", "holo,,neon"},
        {"INSERT INTO fullart (carte_id, effets) VALUES (1, 'holo,holo,or,neon');",
         "SELECT effets FROM fullart", "holo,holo,or,neon"},
        {"INSERT INTO vitrines (position, titre) VALUES (1, '" + long_titre + "');",
         "SELECT titre FROM vitrines", long_titre},
        // Des clés de recherche échangées sont refaites depuis les noms.
        {"UPDATE categories SET cle = 'port'; INSERT INTO categories (nom, cle, couleur, "
         "position) VALUES ('Port', 'ville', '#000000', 9);",
         "SELECT group_concat(nom || '=' || cle, ' ') FROM categories", "Ville=ville Port=port"},
        {"UPDATE categories SET meta1 = 'fleuve', meta2 = 'Rhône';",
         "SELECT nom || couleur || meta1 || meta2 FROM categories", "Ville#336699fleuveRhône"},
    };
    for (const Cas& c : cas) {
        auto reponse = restaurer(retouchee(c.retouche));
        ASSERT_EQ(reponse.statut, 200) << c.retouche << reponse.corps;
        EXPECT_EQ(ordered_json::parse(reponse.corps)["resume"]["corrections"],
                  ordered_json::array())
            << c.retouche;
        EXPECT_EQ(base::connexion_rapide().valeur<std::string>(c.requete), c.attendu) << c.retouche;
    }
}

// Ce qui ne se lit pas, ou n'est pas sûr, prend sa forme propre ou part, nommé dans la réponse ;
// la sauvegarde se restaure.
TEST_F(SauvegardesHostiles, CeQuiNeSeLitPasEstNettoyeEtNomme) {
    struct Cas {
        std::string retouche;
        std::string requete;  // rend « oui » quand la valeur restaurée est celle attendue
        std::vector<std::string> corrections;
    };
    const std::string maintenant = "CAST(strftime('%s', 'now') AS INTEGER)";
    const std::string rival = std::string(51, 'b') + "a";
    const std::string tiers = std::string(51, 'c') + "a";
    // « allce » est la clé de « Alice » (i compte pour l).
    const std::string pairs =
        "INSERT INTO p2p_pairs (id, fiche_json, pseudo_cle, pseudo, t, depuis) VALUES ('" + rival +
        "', '{}', 'allce', 'ALICE', 100, 5), ('" + tiers + "', '{}', 'bob', 'Bob', 100, 5);";
    const std::vector<Cas> cas = {
        {"UPDATE cartes SET vues_moyenne = 1e308;",
         "SELECT vues_moyenne = 9007199254740991 FROM cartes",
         {"carte « Lyon » : nombre de vues impossible ramené dans ses limites"}},
        {"UPDATE cartes SET nb_revisions = 9007199254740992, nb_langues = 3;",
         "SELECT nb_revisions IS NULL AND nb_langues = 3 FROM cartes",
         {"carte « Lyon » : statistique impossible effacée (elle se complétera)"}},
        {"UPDATE cartes SET rarete = '<b>';",
         "SELECT rarete NOT GLOB '*[^A-Za-z0-9]*' AND rarete_tiree = 'R' FROM cartes",
         {"carte « Lyon » : rang illisible refait d'après ses vues"}},
        {"UPDATE cartes SET langue = 'fr\"><';",
         "SELECT langue = 'fr' FROM cartes",
         {"carte « Lyon » : langue illisible remplacée"}},
        // Un titre qui n'est pas de l'UTF-8 est nommé réparé : la réponse reste du JSON.
        {"UPDATE cartes SET titre = CAST(x'4cff6f6e' AS TEXT), langue = 'x!';",
         "SELECT langue = 'fr' FROM cartes",
         {"carte « L\uFFFDon » : langue illisible remplacée"}},
        {"UPDATE cartes SET tire_le = 'hier', stats_maj_le = '<i>';",
         "SELECT tire_le <> 'hier' AND stats_maj_le IS NULL FROM cartes",
         {"carte « Lyon » : date de tirage illisible refaite",
          "carte « Lyon » : date des statistiques illisible effacée"}},
        {"UPDATE cartes SET supprime_le = 'demain', cree_le = '<b>';",
         "SELECT supprime_le <> 'demain' AND cree_le <> '<b>' FROM cartes",
         {"carte « Lyon » : date de mise à la corbeille illisible refaite",
          "carte « Lyon » : date de création illisible refaite"}},
        {"UPDATE categories SET couleur = 'rouge!!';",
         "SELECT couleur = '#6f55ee' FROM categories",
         {"catégorie « Ville » : couleur illisible remplacée"}},
        {"UPDATE categories SET nom = '   ';",
         "SELECT COUNT(*) = 0 FROM categories WHERE (SELECT COUNT(*) FROM cartes_categories) = 0",
         {"catégorie n° 1 écartée : son nom est illisible"}},
        {"UPDATE categories SET cree_le = '<script>alert(1)</script>';",
         "SELECT cree_le NOT LIKE '%<%' FROM categories",
         {"catégorie « Ville » : date de création illisible refaite"}},
        // Deux noms qui se nettoient en un même nom : les cartes de la seconde passent dans la
        // première, sans lien en double.
        {CARTE_2 + "INSERT INTO categories (nom, cle, couleur, position) VALUES ('VILLE' || "
                   "char(8203), 'x', '#000000', 9); INSERT INTO cartes_categories VALUES (1, 2), "
                   "(2, 2);",
         "SELECT (SELECT COUNT(*) FROM categories) = 1 AND (SELECT group_concat(carte_id || '-' "
         "|| categorie_id) FROM cartes_categories) = '1-1,2-1'",
         {"catégorie « VILLE » : caractères invisibles retirés du nom",
          "catégorie « VILLE » réunie à la catégorie « Ville », qui porte déjà ce nom : ses "
          "cartes y passent"}},
        {"UPDATE cartes SET url_article = 'http://fr.wikipedia.org/wiki/Lyon', url_image = "
         "'javascript:alert(1)', url_miniature = '/image/pas-une-image.png';",
         "SELECT url_article GLOB 'perso:[0-9a-f]*' AND length(url_article) = 38 AND url_image "
         "IS NULL AND url_miniature IS NULL FROM cartes",
         {"carte « Lyon » : adresse d'article non permise remplacée par une adresse « perso: »",
          "carte « Lyon » : adresse d'image non permise retirée",
          "carte « Lyon » : adresse de miniature non permise retirée"}},
        {"UPDATE categories SET meta1 = 'a' || char(8238) || 'b', meta2 = 'gardée';",
         "SELECT meta1 = 'ab' AND meta2 = 'gardée' FROM categories",
         {"catégorie « Ville » : caractères invisibles retirés d'une meta"}},
        {"INSERT INTO fullart (carte_id, zuul, effets) VALUES (1, '../../tessilombe', 'holo');",
         "SELECT zuul = '' AND effets = 'holo' FROM fullart",
         {"full-art de « Lyon » : calque sur l'image (zuul) illisible retiré"}},
        {"INSERT INTO fullart (carte_id, gozer) VALUES (1, '../x');",
         "SELECT gozer = '' FROM fullart",
         {"full-art de « Lyon » : calque par-dessus (gozer) illisible retiré"}},
        {"INSERT INTO image_retiree (carte_id, image) VALUES (1, 'javascript:x'); INSERT INTO "
         "image_vue (url_article, cle, nom, image, miniature) VALUES ('a', 'a', 'a', 'data:x', "
         "'data:x'), ('a', 'b', 'b', 'data:x', 'data:x');",
         "SELECT (SELECT COUNT(*) FROM image_vue) + (SELECT COUNT(*) FROM image_retiree) = 0",
         {"2 images déjà vues d'articles oubliées : adresse non permise",
          "1 image retirée d'une carte oubliée : adresse non permise"}},
        {"INSERT INTO vitrines (position, titre) VALUES (2, 'a' || char(8238) || 'b');",
         "SELECT titre = 'ab' FROM vitrines",
         {"titre de la vitrine 2 : caractères non permis retirés"}},
        {"UPDATE p2p_moi SET pseudo = 'A' || char(8238) || replace(hex(zeroblob(2500)), '0', "
         "'b'), pseudo_depuis = 10;",
         "SELECT pseudo IS NULL AND pseudo_depuis IS NULL FROM p2p_moi",
         {"pseudo illisible retiré"}},
        {"UPDATE p2p_moi SET pseudo = 'Alice', pseudo_depuis = -9223372036854775808;",
         "SELECT pseudo = 'Alice' AND pseudo_depuis >= " + maintenant + " - 60 FROM p2p_moi",
         {"date du pseudo impossible : le pseudo compte depuis la restauration"}},
        {"INSERT INTO import_lot (id, nom, etat, cree_le, duree_active, sans_vues) VALUES (1, "
         "'lot', 'termine', 'pas une date', 1e300, -5);",
         "SELECT cree_le <> 'pas une date' AND duree_active = 0 AND sans_vues = 0 FROM import_lot",
         {"import en lot : date de début illisible refaite",
          "import en lot : durée impossible remise à zéro",
          "import en lot : compteur impossible remis à zéro"}},
        {"UPDATE ouverture_jetons SET jetons = 1e308, maj = -1e308;",
         "SELECT jetons = 1000 AND maj = 0 FROM ouverture_jetons",
         {"jetons d'ouverture impossibles : stock remis à neuf"}},
        // Le rival qui revendique le nom de l'utilisateur ne le tient que depuis la restauration ;
        // entre autres collectionneurs, la date déclarée reste.
        {"UPDATE p2p_moi SET pseudo = 'Alice', pseudo_depuis = 50; " + pairs,
         "SELECT (SELECT depuis FROM p2p_pairs WHERE pseudo = 'ALICE') >= " + maintenant +
             " - 60 AND (SELECT depuis FROM p2p_pairs WHERE pseudo = 'Bob') = 5",
         {"1 revendication de ton pseudo par un autre collectionneur datée de la restauration"}},
        {pairs, "SELECT SUM(depuis) = 10 FROM p2p_pairs", {}},
    };
    for (const Cas& c : cas) {
        auto reponse = restaurer(retouchee(c.retouche));
        ASSERT_EQ(reponse.statut, 200) << c.retouche << reponse.corps;
        EXPECT_EQ(ordered_json::parse(reponse.corps)["resume"]["corrections"],
                  ordered_json(c.corrections))
            << c.retouche;
        EXPECT_EQ(base::connexion_rapide().valeur<std::int64_t>(c.requete), 1) << c.retouche;
    }
}

// Deux cartes d'un même article dont les dates deviennent égales une fois relues restent toutes
// deux : la seconde prend la première seconde libre d'après, et c'est nommé.
TEST_F(SauvegardesHostiles, DeuxTiragesQueLaRelectureRendEgauxRestentTousDeux) {
    struct Cas {
        std::string retouche;
        std::string dates;   // « numéro=date » des cartes, par numéro ; vide : non comparé
        std::string nommee;  // la phrase commence ainsi
    };
    const std::string SECONDE =
        "carte « Lyon 2 » : tirée à la même date qu'une autre carte du "
        "même article, date de tirage mise à la seconde libre suivante (";
    const std::vector<Cas> cas = {
        {"UPDATE cartes SET tire_le = '2026-12-01T10:00:00Z';" +
             carte_lyon("Lyon 2", "'2026-12-01T10:00:00+00:00'"),
         "1=2026-12-01T10:00:00+00:00 2=2026-12-01T10:00:01+00:00",
         SECONDE + "2026-12-01T10:00:01+00:00)"},
        {carte_lyon("Lyon 2", "'2026-12-01T10:00:00.250+01:00'"),
         "1=2026-12-01T10:00:00+01:00 2=2026-12-01T10:00:01+01:00",
         SECONDE + "2026-12-01T10:00:01+01:00)"},
        {carte_lyon("Lyon 2", "'2026-12-01 10:00:00+01:00'"),
         "1=2026-12-01T10:00:00+01:00 2=2026-12-01T10:00:01+01:00",
         SECONDE + "2026-12-01T10:00:01+01:00)"},
        // La carte n° 2 garde sa date telle quelle tant que la n° 1, réécrite, ne l'a pas prise :
        // l'écriture carte par carte ne heurte pas la règle d'unicité en chemin.
        {"UPDATE cartes SET tire_le = '2026-12-01T10:00:00.9+01:00';" +
             carte_lyon("Lyon 2", "'2026-12-01T10:00:00+01:00'"),
         "1=2026-12-01T10:00:00+01:00 2=2026-12-01T10:00:01+01:00",
         SECONDE + "2026-12-01T10:00:01+01:00)"},
        // La seconde d'après est déjà prise par une troisième carte : celle d'encore après.
        {carte_lyon("Lyon 2", "'2026-12-01T10:00:00Z'") +
             carte_lyon("Lyon 3", "'2026-12-01T10:00:01+01:00'") +
             "UPDATE cartes SET tire_le = '2026-12-01T10:00:00.5+01:00' WHERE id = 2;",
         "1=2026-12-01T10:00:00+01:00 2=2026-12-01T10:00:02+01:00 3=2026-12-01T10:00:01+01:00",
         SECONDE + "2026-12-01T10:00:02+01:00)"},
        // Le jour, le mois et l'année suivent ; le décalage reste celui écrit.
        {"UPDATE cartes SET tire_le = '2026-12-31T23:59:59-05:00';" +
             carte_lyon("Lyon 2", "'2026-12-31T23:59:59.999-05:00'"),
         "1=2026-12-31T23:59:59-05:00 2=2027-01-01T00:00:00-05:00",
         SECONDE + "2027-01-01T00:00:00-05:00)"},
        // Deux dates illisibles, refaites au même instant.
        {"UPDATE cartes SET tire_le = 'hier';" + carte_lyon("Lyon 2", "'avant-hier'"), "", SECONDE},
    };
    for (const Cas& c : cas) {
        auto reponse = restaurer(retouchee(c.retouche));
        ASSERT_EQ(reponse.statut, 200) << c.retouche << reponse.corps;
        auto c_base = base::connexion_rapide();
        EXPECT_EQ(c_base.valeur<std::int64_t>(
                      "SELECT COUNT(DISTINCT tire_le) = COUNT(*) AND COUNT(*) >= 2 FROM cartes"),
                  1)
            << c.retouche;
        if (!c.dates.empty()) {
            EXPECT_EQ(c_base.valeur<std::string>("SELECT group_concat(id || '=' || tire_le, ' ') "
                                                 "FROM (SELECT * FROM cartes ORDER BY id)"),
                      c.dates)
                << c.retouche;
        }
        std::size_t nommees = 0;
        const ordered_json corps = ordered_json::parse(reponse.corps);
        for (const auto& correction : corps["resume"]["corrections"])
            if (correction.get<std::string>().starts_with(c.nommee)) ++nommees;
        EXPECT_EQ(nommees, 1u) << c.retouche << reponse.corps;
    }
}

// Les corrections vont au journal sous l'interrupteur en place quand la restauration a été
// demandée, pas sous celui que la sauvegarde rétablit ; la page ne dit « notées au journal » que
// lorsqu'elles y sont.
TEST_F(SauvegardesHostiles, LesCorrectionsVontAuJournalAllumeQuandLaRestaurationEstDemandee) {
    namespace parametres = tessilombe::parametres;
    namespace config = tessilombe::config;
    tessilombe::journal::initialiser();
    // Une sauvegarde complète par état de l'interrupteur ; 51 catégories à la couleur illisible,
    // une de plus que la page n'en montre.
    const std::string COULEURS =
        "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 51) INSERT INTO "
        "categories (nom, cle, couleur, position) SELECT 'C' || i, 'c' || i, 'rouge!!', i FROM n; "
        "UPDATE categories SET couleur = 'rouge!!';";
    std::map<bool, std::string> complete;
    for (bool allume : {false, true}) {
        auto c = base::connexion_rapide();
        parametres::synchroniser(c);
        parametres::enregistrer_tout(c, {{"JOURNAL_ACTIF", allume}});
        sauvegarde = sv::dossier() / sv::creer("complete")["nom"].get<std::string>();
        complete[allume] = retouchee(COULEURS);
    }
    struct Cas {
        bool demande_allume;
        std::string dernier;
    };
    for (const Cas& c :
         {Cas{true, "et 1 autre correction, notée au journal"},
          Cas{false, "et 1 autre correction, non détaillée : le journal était éteint"}}) {
        fs::remove(tessilombe::journal::chemin());
        config::appliquer(config::Reglage::JOURNAL_ACTIF, c.demande_allume);
        auto reponse = restaurer(complete[!c.demande_allume]);
        ASSERT_EQ(reponse.statut, 200) << reponse.corps;
        EXPECT_EQ(config::JOURNAL_ACTIF(), !c.demande_allume);
        ordered_json corrections = ordered_json::parse(reponse.corps)["resume"]["corrections"];
        ASSERT_EQ(corrections.size(), 51u);
        EXPECT_EQ(corrections.back(), c.dernier);
        std::string lignes;
        if (fs::exists(tessilombe::journal::chemin()))
            lignes = tests::lire_fichier(tessilombe::journal::chemin());
        EXPECT_EQ(lignes.find("Restauration : catégorie « C51 » : couleur illisible remplacée") !=
                      std::string::npos,
                  c.demande_allume)
            << lignes;
    }
}

// Chaque correction a sa ligne au journal, et le texte de SQLite d'une base illisible y va seul ;
// une restauration refusée n'y laisse aucune correction.
TEST_F(SauvegardesHostiles, LesCorrectionsEtLeTexteDeSQLiteVontAuJournal) {
    tessilombe::journal::initialiser();
    tessilombe::config::appliquer(tessilombe::config::Reglage::JOURNAL_ACTIF, true);
    ASSERT_EQ(restaurer(retouchee("UPDATE categories SET couleur = 'rouge!!';")).statut, 200);
    // La couleur se corrige, puis la vitrine, relue après, fait refuser la sauvegarde.
    EXPECT_EQ(restaurer(retouchee("UPDATE categories SET couleur = 'bleu!!!'; INSERT INTO "
                                  "vitrines (position, titre) VALUES (9007199254740992, '');"))
                  .statut,
              400);
    EXPECT_EQ(restaurer(avec_membre(sauvegarde, "collection.db", std::string(4096, 'x'))).statut,
              400);
    const std::string lignes = tests::lire_fichier(tessilombe::journal::chemin());
    auto nombre = [&](std::string_view texte) {
        std::size_t n = 0;
        for (auto p = lignes.find(texte); p != std::string::npos; p = lignes.find(texte, p + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(nombre("Restauration : catégorie « Ville » : couleur illisible remplacée"), 1u)
        << lignes;
    EXPECT_EQ(nombre("file is not a database"), 1u) << lignes;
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
