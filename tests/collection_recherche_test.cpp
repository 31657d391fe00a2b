// La recherche de la collection sur les clés de textes stockées, et sur leurs trigrammes quand un
// mot est assez long, trouve exactement ce que trouve la condition qui normalise les colonnes à la
// volée (`norm`), cartes, ordre et comptes, quoi qu'il arrive aux cartes, et retombe sur les clés
// ou sur cette condition quand les trigrammes ou les clés ne peuvent pas servir.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "outils/carte_essai.hpp"
#include "outils/collection_temporaire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/config.hpp"

using namespace tessilombe;
using namespace tessilombe::base;

namespace {

struct Textes {
    const char* titre;
    std::optional<std::string> description;
    std::optional<std::string> intro;
};

// Accents et casse, ligatures, jokers de LIKE et antislash, textes absents, blancs, une capitale
// que seule la décomposition fait apparaître (ℂ donne C, que LIKE confond avec c). Les pages
// sont comparées dans l'ordre des vues et dans celui des titres (collation `francais`).
const std::vector<Textes> TEXTES = {
    {"École de Paris", "Établissement d'enseignement", "L'ÉCOLE est une institution"},
    {"Cœur de lion", "Roi d'Angleterre", std::nullopt},
    {"Coeur", std::nullopt, "Organe du corps"},
    {"Æsir", "Dieux nordiques", "Les ases"},
    {"50%_off", "Promotion à 50 %", "Rabais_total"},
    {"Tour Eiffel", "Monument de Paris", "La tour est en fer"},
    {"STRASSE", "Straße allemande", "ﬁn de ligne"},
    {"Back\\slash", "chemin\\windows", ""},
    {"ℂ nombres", "Corps des complexes", "Ensemble"},
    {"  Espaces   multiples  ", " Sous   titre ", "intro"},
    // Même clé, textes exacts différents, puis le même titre deux fois : l'ordre par titre les
    // départage par le texte exact, puis par la date.
    {"Ecole", "Autre", std::nullopt},
    {"école", "Autre", std::nullopt},
    {"Ecole", "Même titre", std::nullopt},
    // Des guillemets, que l'expression des trigrammes double.
    {"Le \"Tour\" de France", "Course \"cycliste\"", std::nullopt},
    // ϒ n'a pas de minuscule et se décompose en capitale Υ, que LIKE distingue de υ : les
    // trigrammes doivent la distinguer aussi.
    {"ϒψιλον", std::nullopt, std::nullopt},
    {"υψιλον", std::nullopt, std::nullopt},
};

// clang-format off
const std::vector<std::string> MOTS = {
    "ecole", "ÉCOLE", "école paris",                           // accents et casse
    "cœur", "coeur", "oe", "æsir", "aesir", "ae", "fin", "ﬁn",  // ligatures
    "straße", "strasse", "c", "C nombres", "ℂorps",            // pliage, décomposition
    "50%", "%", "_", "50%_off", "0%_o", "a_b", "\\", "back\\",  // jokers de LIKE, antislash
    "e", "e r", "espaces multiples", "tour paris", "tour fer",  // mots fréquents, plusieurs mots
    "paris ecole lion", "x", "   ", "",                        // rien ou personne
    "eco", "ec paris", "ment ens", "ll ec", "lisse",           // trigrammes : mots courts,
    "\"tour\"", "tour\"", "\"\"\"", "υψιλον", "ϒψι", "ψιλ",         // guillemets, casse
};
// clang-format on

const std::vector<std::vector<std::string>> COLONNES = {
    {}, {"titre"}, {"description"}, {"intro"}, {"titre", "description", "intro"}};

class Recherche : public ::testing::Test {
  protected:
    void SetUp() override {
        int jour = 1;
        for (const auto& textes : TEXTES) ids.push_back(ranger(textes, jour++));
    }

    std::int64_t ranger(const Textes& textes, int jour) {
        Carte carte = tests::carte_de_ville("Ville" + std::to_string(jour));
        carte.titre = textes.titre;
        carte.description = textes.description;
        carte.intro = textes.intro;
        carte.vues_moyenne = jour % 3;  // des égalités de vues, départagées par la date
        carte.tire_le = "2026-11-" + std::string(jour < 10 ? "0" : "") + std::to_string(jour) +
                        "T10:00:00+01:00";
        return ajouter_cartes(conn, {carte}).at(0);
    }

    // Les ids que la condition normalisée à la volée donne, dans l'ordre du tri.
    static std::vector<std::int64_t> par_norm(Connexion& c, const FiltresCollection& filtres,
                                              std::string_view tri) {
        auto [where, parametres] = filtre_sql(filtres);
        Requete requete = c.preparer("SELECT c.id FROM cartes c" + where + " ORDER BY " +
                                     std::string(ordre_sql(tri)));
        for (std::size_t i = 0; i < parametres.size(); ++i)
            requete.lier(static_cast<int>(i) + 1, parametres[i]);
        std::vector<std::int64_t> liste;
        while (requete.avancer()) liste.push_back(requete.entier(0));
        return liste;
    }

    // Les ids du sélecteur des vitrines dans l'ordre de pertinence : les titres qui tiennent tous
    // les mots d'abord, jugés par `norm`.
    static std::vector<std::int64_t> vitrine_par_norm(Connexion& c, const std::string& mot) {
        FiltresCollection filtres{.recherche = mot, .champs = champs_recherche("PROFIL")};
        auto [where, parametres] = filtre_sql(filtres);
        std::string tests;
        for (const auto& cherche : mots_recherche(mot)) {
            tests += tests.empty() ? "" : " AND ";
            tests += "norm(c.titre) LIKE ? ESCAPE '\\'";
            parametres.emplace_back(motif_like(cherche));
        }
        Requete requete =
            c.preparer("SELECT c.id FROM cartes c" + where + " ORDER BY " +
                       (tests.empty() ? "" : "CASE WHEN " + tests + " THEN 0 ELSE 1 END, ") +
                       "c.tire_le DESC, c.id ASC");
        for (std::size_t i = 0; i < parametres.size(); ++i)
            requete.lier(static_cast<int>(i) + 1, parametres[i]);
        std::vector<std::int64_t> liste;
        while (requete.avancer()) liste.push_back(requete.entier(0));
        return liste;
    }

    static bool lit_les_cles(Connexion& c, const FiltresCollection& filtres) {
        const auto where = filtre_sql(filtres, &c).first;
        return where.find("textes_cartes") != std::string::npos ||
               where.find("textes_trigrammes") != std::string::npos;
    }

    static bool lit_les_trigrammes(Connexion& c, const FiltresCollection& filtres) {
        return filtre_sql(filtres, &c).first.find("textes_trigrammes") != std::string::npos;
    }

    // Les trigrammes servent aux mots d'au moins trois caractères, hors de l'introduction.
    static bool trigrammes_possibles(const FiltresCollection& filtres) {
        auto colonnes = filtres.champs.empty() ? champs_recherche("COLL") : filtres.champs;
        if (std::ranges::find(colonnes, "intro") != colonnes.end()) return false;
        return std::ranges::any_of(mots_recherche(*filtres.recherche), [](const std::string& mot) {
            return std::ranges::count_if(mot, [](char o) { return (o & 0xC0) != 0x80; }) >= 3;
        });
    }

    // Toute la collection page à page, par petites pages qui coupent les égalités de clé et de
    // titre, dans la page de la collection et dans le sélecteur des vitrines : les pages mises
    // bout à bout valent la requête normalisée.
    static void comparer_pages(Connexion& c, const std::string& etape) {
        for (std::string_view tri : {"titre-asc", "titre-desc", "date-desc"}) {
            const auto attendus = par_norm(c, {}, tri);
            for (std::int64_t par_page : {1, 2, 3, 5}) {
                std::vector<std::int64_t> servis, exposes;
                for (std::int64_t page = 1; page * par_page < std::ssize(attendus) + par_page;
                     ++page) {
                    for (const auto& carte : lister_cartes_page(c, {}, page, par_page, tri).cartes)
                        servis.push_back(*carte.id);
                    for (const auto& ligne :
                         cartes_a_exposer(c, "", page, par_page, {}, tri).cartes)
                        exposes.push_back(ligne.id);
                }
                const std::string cas =
                    etape + ", " + std::string(tri) + " par " + std::to_string(par_page);
                EXPECT_EQ(servis, attendus) << cas;
                EXPECT_EQ(exposes, attendus) << cas << " (vitrines)";
            }
        }
    }

    // Chaque mot, chaque choix de colonnes : la page servie vaut la requête normalisée.
    // `trigrammes_attendus` : ils servent dès qu'un mot le permet.
    void comparer_tout(Connexion& c, bool cles_attendues, const std::string& etape,
                       bool trigrammes_attendus = true) {
        comparer_pages(c, etape);
        for (const auto& colonnes : COLONNES) {
            for (const auto& mot : MOTS) {
                FiltresCollection filtres{.recherche = mot, .champs = colonnes};
                const std::string cas = etape + " : « " + mot + " » dans " +
                                        std::to_string(colonnes.size()) + " colonne(s)";
                if (!mots_recherche(mot).empty()) {
                    EXPECT_EQ(lit_les_cles(c, filtres), cles_attendues) << cas;
                    EXPECT_EQ(lit_les_trigrammes(c, filtres), cles_attendues &&
                                                                  trigrammes_attendus &&
                                                                  trigrammes_possibles(filtres))
                        << cas;
                }
                for (std::string_view tri : {"vues-desc", "titre-asc", "titre-desc"}) {
                    auto attendus = par_norm(c, filtres, tri);
                    auto page = lister_cartes_page(c, filtres, 1, 100, tri);
                    std::vector<std::int64_t> servis;
                    for (const auto& carte : page.cartes) servis.push_back(*carte.id);
                    EXPECT_EQ(servis, attendus) << cas << ", " << tri;
                    EXPECT_EQ(page.total_filtre, static_cast<std::int64_t>(attendus.size())) << cas;
                }
                EXPECT_EQ(pagination_filtree(c, filtres, 1, 100).total_filtre,
                          static_cast<std::int64_t>(par_norm(c, filtres, "vues-desc").size()))
                    << cas << ", sans les cartes";
                if (colonnes.empty()) {
                    std::vector<std::int64_t> exposes;
                    for (const auto& ligne : cartes_a_exposer(c, mot, 1, 100).cartes)
                        exposes.push_back(ligne.id);
                    EXPECT_EQ(exposes, vitrine_par_norm(c, mot)) << cas << ", vitrines";
                }
                // Avec un second filtre, le compte passe par la requête entière.
                filtres.rangs = {"R"};
                const auto attendus =
                    static_cast<std::int64_t>(par_norm(c, filtres, "vues-desc").size());
                EXPECT_EQ(lister_cartes_page(c, filtres, 1, 100).total_filtre, attendus)
                    << cas << ", rang R";
                EXPECT_EQ(pagination_filtree(c, filtres, 1, 100).total_filtre, attendus)
                    << cas << ", rang R, sans les cartes";
            }
        }
    }

    tests::CollectionTemporaire collection;
    Connexion conn = connexion_rapide();
    std::vector<std::int64_t> ids;
};

TEST_F(Recherche, LesClesStockeesTrouventCeQueTrouveLaNormalisation) {
    comparer_tout(conn, true, "départ");
    // Le réglage des colonnes de la collection sert quand les filtres n'en nomment aucune.
    config::appliquer("RECH_COLL_DESCRIPTION", true);
    config::appliquer("RECH_COLL_TITRE", false);
    comparer_tout(conn, true, "réglages changés");
}

TEST_F(Recherche, LesClesSuiventLesCartesAjouteesChangeesJeteesEtSupprimees) {
    ranger({"Nouvelle École", "Ajoutée après coup", std::nullopt}, 20);
    comparer_tout(conn, true, "ajout");

    conn.executer("UPDATE cartes SET titre = 'Œuvre', description = NULL WHERE id = ?", ids[0]);
    conn.executer("UPDATE cartes SET intro = 'Cœur de la ville' WHERE id = ?", ids[5]);
    comparer_tout(conn, true, "textes changés");
    // Un id qui change garde ses clés sous le nouvel id.
    conn.executer("UPDATE cartes SET id = 999 WHERE id = ?", ids[1]);
    comparer_tout(conn, true, "id changé");

    mettre_a_la_corbeille(conn, {ids[2], ids[3], 999});
    comparer_tout(conn, true, "corbeille");
    restaurer_cartes(conn, std::vector<std::int64_t>{ids[3]});
    comparer_tout(conn, true, "restauration");
    supprimer_definitivement(conn, std::nullopt);
    comparer_tout(conn, true, "suppression");
    conn.executer("DELETE FROM cartes WHERE id = ?", ids[4]);
    comparer_tout(conn, true, "suppression directe");
    EXPECT_EQ(conn.valeur<std::int64_t>(
                  "SELECT COUNT(*) FROM textes_cartes t LEFT JOIN cartes c ON c.id = t.carte_id "
                  "WHERE c.id IS NULL OR t.actif IS NOT (c.supprime_le IS NULL)"),
              0);
    // Les trigrammes valent les clés des cartes hors corbeille, une ligne chacune : une carte
    // changée, jetée ou supprimée n'y laisse rien.
    EXPECT_EQ(conn.valeur<std::int64_t>(
                  "SELECT COUNT(*) FROM textes_trigrammes g JOIN textes_cartes t ON t.carte_id = "
                  "g.rowid AND t.actif = 1 AND lower(t.titre) IS g.titre AND "
                  "lower(t.description) IS g.description"),
              conn.valeur<std::int64_t>("SELECT COUNT(*) FROM textes_cartes WHERE actif = 1"));
    EXPECT_EQ(conn.valeur<std::int64_t>("SELECT COUNT(*) FROM textes_trigrammes"),
              conn.valeur<std::int64_t>("SELECT COUNT(*) FROM textes_cartes WHERE actif = 1"));
}

// Une version du programme sans nos fonctions SQL écrit des cartes : les déclencheurs marquent
// leurs clés à refaire, et la recherche suivante les calcule avant de s'en servir.
TEST_F(Recherche, UneEcritureSansLesFonctionsDuProgrammeEstRattrapee) {
    // Les clés se calculent à la première recherche, pas à l'ajout.
    const std::string a_refaire = "SELECT COUNT(*) FROM textes_cartes WHERE titre IS NULL";
    EXPECT_EQ(conn.valeur<std::int64_t>(a_refaire), static_cast<std::int64_t>(TEXTES.size()));
    lister_cartes_page(conn, {.recherche = "tour"}, 1, 10);
    EXPECT_EQ(conn.valeur<std::int64_t>(a_refaire), 0);
    {
        Connexion nue = Connexion::ouvrir(collection.fichier_base());
        nue.executer("PRAGMA foreign_keys = ON");
        nue.executer("UPDATE cartes SET titre = 'Tour de Pise' WHERE id = ?", ids[2]);
        nue.executer(
            "INSERT INTO cartes (titre, description, rarete, rarete_tiree, tire_le, vues_moyenne, "
            "vues_total, url_article, langue) VALUES ('Écluse', 'Ouvrage', 'R', 'R', "
            "'2026-12-05T10:00:00+01:00', 4, 40, 'https://fr.wikipedia.org/wiki/Ecluse', 'fr')");
    }
    EXPECT_EQ(conn.valeur<std::int64_t>(a_refaire), 2);
    comparer_tout(conn, true, "après l'autre version");
    EXPECT_EQ(conn.valeur<std::int64_t>(a_refaire), 0);
}

// Clés à refaire sur une connexion en lecture seule, ou table absente (fichier d'avant elle) : la
// recherche normalise les colonnes, avec le même résultat, sans échouer.
TEST_F(Recherche, SansClesUtilisablesLaRechercheNormaliseElleMeme) {
    conn.executer("UPDATE cartes SET description = 'Tour penchée' WHERE id = ?", ids[0]);
    {
        Connexion lecture = connexion_lecture();
        comparer_tout(lecture, false, "lecture seule");
    }
    comparer_tout(conn, true, "clés refaites");

    conn.executer("DROP TABLE textes_cartes");
    comparer_tout(conn, false, "table absente");
    // Le démarrage suivant la recrée, remplie, sans toucher aux autres objets.
    Connexion demarrage = connexion();
    EXPECT_EQ(demarrage.valeur<std::int64_t>(
                  "SELECT COUNT(*) FROM textes_cartes WHERE titre IS NOT NULL AND actif = 1"),
              static_cast<std::int64_t>(TEXTES.size()));
    comparer_tout(demarrage, true, "table recréée");
}

// Des trigrammes en retard sur une connexion en lecture seule, ou absents : la recherche lit
// toutes les clés, avec le même résultat ; le démarrage suivant les recrée, remplis.
TEST_F(Recherche, SansTrigrammesUtilisablesLaRechercheLitToutesLesCles) {
    comparer_tout(conn, true, "départ");
    conn.executer("INSERT INTO textes_trigrammes_a_refaire (carte_id) VALUES (?)", ids[0]);
    {
        Connexion lecture = connexion_lecture();
        comparer_tout(lecture, true, "trigrammes en retard, lecture seule", false);
    }
    conn.executer("DROP TABLE textes_trigrammes");
    comparer_tout(conn, true, "trigrammes absents", false);
    Connexion demarrage = connexion();
    EXPECT_EQ(demarrage.valeur<std::int64_t>("SELECT COUNT(*) FROM textes_trigrammes"),
              static_cast<std::int64_t>(TEXTES.size()));
    comparer_tout(demarrage, true, "trigrammes recréés");
}

}  // namespace
