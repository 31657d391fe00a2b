/*
 * Checks that card filters become the expected SQL text and bound values, then runs the
 * collection's lists, counters, trash and showcases against a temporary database. The first
 * fixture only compares text and parameter lists. The second holds one open connection, fills the
 * collection through small helpers and reads it back through the public functions. Many
 * expectations are cross-checks: a kept or shortcut count must equal what the filter's own WHERE
 * clause counts on the cards. Several tests change the global settings through config::appliquer,
 * and what the following calls return depends on the values set last.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "outils/carte_essai.hpp"
#include "outils/collection_temporaire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/config.hpp"

using namespace tessilombe;
using namespace tessilombe::base;

namespace {

// Each literal is wrapped in std::string so that the Valeur holds its text alternative; two values
// compare equal only when both the alternative and the content match.
std::vector<Valeur> textes(std::initializer_list<const char*> valeurs) {
    std::vector<Valeur> liste;
    for (const char* v : valeurs) liste.emplace_back(std::string(v));
    return liste;
}

// Keeps the order of the page, so comparing the result with a list checks the sorting as well as
// the content.
std::vector<std::string> titres(const PageCartes& page) {
    std::vector<std::string> liste;
    for (const auto& carte : page.cartes) liste.push_back(carte.titre);
    return liste;
}

}  // namespace

// --- Texte des filtres --------------------------------------------------------------------------

class Filtres : public ::testing::Test {
  protected:
    // Made with Schema::Non because the tests on this fixture compare SQL text and parameters
    // without running a query.
    tests::CollectionTemporaire collection{tests::CollectionTemporaire::Schema::Non};
};

// Clauses and parameters must come out in one fixed order, since each question mark is matched to
// its value by position only. Every row gives the full text, so even a moved space makes it fail.
TEST_F(Filtres, LeTexteEtLesParametresSuiventLOrdreDesChamps) {
    struct Cas {
        const char* nom;
        FiltresCollection filtres;
        std::string texte;
        std::vector<Valeur> parametres;
    };
    // Sets four fields at once to pin the order of the clauses: ranks, favourite, search, then
    // category. The expected parameters follow the same order: SR, C, the search pattern twice,
    // then 7.
    FiltresCollection tout;
    tout.rangs = {"SR", "C"};
    tout.favoris = true;
    tout.recherche = "tour";
    tout.categorie = 7;
    // A search word gives one parenthesised group, and the groups are joined by AND. "  Été   chat
    // " becomes the words ete and chat, each bound once per column; with the default titre and
    // description that makes four parameters. In "50%_off" the two LIKE wildcards get a backslash,
    // so they match literally. A positive category is bound as a value, -3 turns into a test on
    // the image columns, and 0 or -5 adds no clause.
    std::vector<Cas> cas = {
        {"vide", {}, " WHERE c.supprime_le IS NULL", {}},
        {"rangs",
         {.rangs = {"SR", "C"}},
         " WHERE c.supprime_le IS NULL AND c.rarete IN (?,?)",
         textes({"SR", "C"})},
        {"mots accentués, blancs autour",
         {.recherche = "  Été   chat "},
         " WHERE c.supprime_le IS NULL AND (norm(c.titre) LIKE ? ESCAPE '\\' OR "
         "norm(c.description) "
         "LIKE ? ESCAPE '\\') AND (norm(c.titre) LIKE ? ESCAPE '\\' OR norm(c.description) LIKE ? "
         "ESCAPE '\\')",
         textes({"%ete%", "%ete%", "%chat%", "%chat%"})},
        {"jokers protégés",
         {.recherche = "50%_off", .champs = {"intro"}},
         " WHERE c.supprime_le IS NULL AND (norm(c.intro) LIKE ? ESCAPE '\\')",
         textes({"%50\\%\\_off%"})},
        {"catégorie de l'utilisateur, même inexistante",
         {.categorie = 7},
         " WHERE c.supprime_le IS NULL AND EXISTS (SELECT 1 FROM cartes_categories x WHERE "
         "x.carte_id = c.id AND x.categorie_id = ?)",
         {Valeur(std::int64_t{7})}},
        {"catégorie 0 ou -5 : rien", {.categorie = 0}, " WHERE c.supprime_le IS NULL", {}},
        {"catégorie -5", {.categorie = -5}, " WHERE c.supprime_le IS NULL", {}},
        {"sans illustration",
         {.categorie = -3},
         " WHERE c.supprime_le IS NULL AND c.url_image IS NULL AND c.url_miniature IS NULL",
         {}},
        {"tout ensemble",
         tout,
         " WHERE c.supprime_le IS NULL AND c.rarete IN (?,?) AND c.favori = 1 AND (norm(c.titre) "
         "LIKE ? ESCAPE '\\' OR norm(c.description) LIKE ? ESCAPE '\\') AND EXISTS (SELECT 1 FROM "
         "cartes_categories x WHERE x.carte_id = c.id AND x.categorie_id = ?)",
         {Valeur(std::string("SR")), Valeur(std::string("C")), Valeur(std::string("%tour%")),
          Valeur(std::string("%tour%")), Valeur(std::int64_t{7})}},
    };
    // The name of the row is added to the message, as the loop would otherwise not tell which case
    // failed.
    for (const auto& c : cas) {
        auto [texte, parametres] = filtre_sql(c.filtres);
        EXPECT_EQ(texte, c.texte) << c.nom;
        EXPECT_EQ(parametres, c.parametres) << c.nom;
    }
}

// A column name is written into the SQL text and cannot be bound like a value, so a name outside
// the accepted set must throw before a query exists. The valid "titre" comes first in the list to
// show that the later entries are checked too, the empty name included.
TEST_F(Filtres, UneColonneHorsDesTroisPermisesEstRefusee) {
    for (std::string champ : {"titre) OR 1=1 --", "url_article", ""}) {
        FiltresCollection filtres{.recherche = "x", .champs = {"titre", champ}};
        EXPECT_THROW(filtre_sql(filtres), std::invalid_argument) << champ;
    }
}

TEST_F(Filtres, LaRechercheGardeHuitMotsDesCentPremiersCaracteres) {
    // Nine words are given and the ninth is dropped: 8 words times 2 default columns make 16
    // parameters.
    auto [texte9, p9] = filtre_sql({.recherche = "a b c d e f g h i"});
    EXPECT_EQ(p9.size(), 16u);  // 8 mots, 2 colonnes
    // The 98 x and the space fill 99 characters, so the cut at 100 keeps only the "a" of "abcdef".
    // Parameters 0 and 1 belong to the long word, and index 2 is the first one of the shortened
    // word.
    std::string long_texte(98, 'x');
    auto [texte, parametres] = filtre_sql({.recherche = long_texte + " abcdef"});
    ASSERT_EQ(parametres.size(), 4u);
    EXPECT_EQ(std::get<std::string>(parametres[2]), "%a%");  // coupé au 100e caractère
}

// With the animated and duplicate banners switched off, a card counts as uncategorised when it has
// no link and is not without illustration. That last test stays in the text because its own
// setting is not touched here.
TEST_F(Filtres, SansCategorieSuitLesReglagesDesBandeauxAutomatiques) {
    config::appliquer("ANIMEE_ACTIF", false);
    config::appliquer("DOUBLONS_ACTIFS", false);
    EXPECT_EQ(sql_sans_categorie(),
              "(NOT EXISTS (SELECT 1 FROM cartes_categories x WHERE x.carte_id = c.id) AND NOT "
              "(c.url_image IS NULL AND c.url_miniature IS NULL))");
    // Switching off both COLL columns still leaves titre, so a search has at least one column to
    // look in. PROFIL is not affected by the COLL settings, and an unknown context also falls back
    // to titre.
    config::appliquer("RECH_COLL_TITRE", false);
    config::appliquer("RECH_COLL_SOUS_TITRE", false);
    EXPECT_EQ(champs_recherche("COLL"), std::vector<std::string>{"titre"});
    EXPECT_EQ(champs_recherche("PROFIL"), (std::vector<std::string>{"titre", "description"}));
    EXPECT_EQ(champs_recherche("INCONNU"), std::vector<std::string>{"titre"});
}

// --- Requêtes sur une vraie collection -------------------------------------------------------

class Collection : public ::testing::Test {
  protected:
    // Returns the id of the single card inserted; at(0) throws when no id comes back, which stops
    // the test instead of carrying on with a wrong id.
    std::int64_t ajouter(Carte carte) { return ajouter_cartes(conn, {carte}).at(0); }
    // The default date is the same for each card, so lists sorted by date fall back on their tie
    // rule unless a test passes its own date.
    static Carte modele(const std::string& titre, std::string date = "2026-12-01T10:00:00+01:00") {
        Carte carte = tests::carte_de_ville(titre);
        carte.tire_le = std::move(date);
        return carte;
    }
    // Takes the views and the date as arguments because they are the keys the sorting tests play
    // with; the rest comes from the shared model.
    std::int64_t ville(const std::string& titre, double vues = 10,
                       std::string date = "2026-12-01T10:00:00+01:00") {
        Carte carte = modele(titre, std::move(date));
        carte.vues_moyenne = vues;
        return ajouter(carte);
    }
    void jeter(std::int64_t id) { mettre_a_la_corbeille(conn, {id}); }
    // The name also serves as key, so two calls with the same name would give two rows with the
    // same key. The id has to be read right after the insert on the same connection, before
    // another insert replaces it.
    std::int64_t categorie(const std::string& nom) {
        conn.executer("INSERT INTO categories (nom, cle, couleur, position) VALUES (?, ?, ?, 1)",
                      nom, nom, "#123456");
        return conn.dernier_id();
    }
    // Writes the link table directly, which lets a test link a card in any state, including one it
    // is about to put in the trash.
    void lier(std::int64_t carte, std::int64_t cat) {
        conn.executer("INSERT INTO cartes_categories (carte_id, categorie_id) VALUES (?, ?)", carte,
                      cat);
    }
    // Binds the id to the one placeholder of the query. The fallback of -1 cannot be mistaken for
    // a count, so a query without a value shows up as a failure.
    std::int64_t nombre(const std::string& sql, std::int64_t id) {
        return conn.valeur<std::int64_t>(sql, id).value_or(-1);
    }

    // Must stay declared before the connection: members are built in this order and destroyed in
    // reverse, so the collection exists before the connection opens and is still there when it
    // closes.
    tests::CollectionTemporaire collection;
    Connexion conn = connexion_rapide();
};

TEST_F(Collection, LesPagesSontRameneesDansLeursBornes) {
    // An empty collection still has one page, and asking for page 3 gives page 1 of 1 with both
    // totals at 0.
    auto vide = lister_cartes_page(conn, {}, 3, 25);
    EXPECT_TRUE(vide.cartes.empty());
    EXPECT_EQ(std::tie(vide.page, vide.pages, vide.total_filtre, vide.total),
              std::make_tuple(1, 1, 0, 0));
    // 26 live cards is one more than a page of 25, which gives a second page holding a single
    // card. The 27th card goes to the trash and must appear neither in the pages nor in the total.
    for (int i = 0; i < 26; ++i) ville("Ville " + std::to_string(i), i);
    jeter(ville("Jetée", 1000));
    struct Cas {
        std::int64_t page, par_page, page_servie, pages, nombre, par_page_servi;
    };
    // Page and page size are brought back into range, not refused. Page 99 of size 25 becomes page
    // 2 with its 1 card, while 0 or -3 becomes page 1. A size of 0 or -5 is raised to 1, so {4, 0}
    // serves page 4 of 26 with one card.
    for (auto c : std::vector<Cas>{{1, 25, 1, 2, 25, 25},
                                   {2, 25, 2, 2, 1, 25},
                                   {0, 25, 1, 2, 25, 25},
                                   {-3, 25, 1, 2, 25, 25},
                                   {99, 25, 2, 2, 1, 25},
                                   {1, 26, 1, 1, 26, 26},
                                   {4, 0, 4, 26, 1, 1},
                                   {1, -5, 1, 26, 1, 1}}) {
        auto page = lister_cartes_page(conn, {}, c.page, c.par_page);
        EXPECT_EQ(page.page, c.page_servie) << c.page << "/" << c.par_page;
        EXPECT_EQ(page.pages, c.pages);
        EXPECT_EQ(page.par_page, c.par_page_servi);
        EXPECT_EQ(static_cast<std::int64_t>(page.cartes.size()), c.nombre);
        EXPECT_EQ(page.total, 26);
        // Les comptes seuls, sans les cartes, donnent les mêmes bornes.
        auto bornes = pagination_filtree(conn, {}, c.page, c.par_page);
        EXPECT_TRUE(bornes.cartes.empty());
        EXPECT_EQ(
            std::tie(bornes.page, bornes.pages, bornes.par_page, bornes.total_filtre, bornes.total),
            std::tie(page.page, page.pages, page.par_page, page.total_filtre, page.total))
            << c.page << "/" << c.par_page;
    }
    // A filter that matches nothing changes the filtered total only: it is 0, while the total
    // stays at 26 and the page at 1 of 1.
    auto rien = lister_cartes_page(conn, {.recherche = "introuvable"}, 1, 25);
    EXPECT_EQ(std::tie(rien.page, rien.pages, rien.total_filtre, rien.total),
              std::make_tuple(1, 1, 0, 26));
}

TEST_F(Collection, LesTrisSontTotauxEtUnCodeInconnuTrieParVues) {
    const std::string meme = "2026-12-01T10:00:00+01:00";
    // Bordeaux and Écosse share their views and their date, so only the tie rule can separate
    // them.
    auto b = ville("Bordeaux", 5, meme);
    auto a = ville("Écosse", 5, meme);
    ville("Zurich", 9, "2026-11-01T10:00:00+01:00");
    ville("Elbeuf", 1, "2026-12-02T10:00:00+01:00");
    ville("ecouen", 3, "2026-10-01T10:00:00+01:00");
    auto ordre = [&](std::string_view tri) {
        return titres(lister_cartes_page(conn, {}, 1, 10, tri));
    };
    using V = std::vector<std::string>;
    // Titles are compared without case or accents: ecosse, ecouen, elbeuf. A plain byte comparison
    // would put both "Écosse" and "ecouen" after "Zurich".
    EXPECT_EQ(ordre("titre-asc"), (V{"Bordeaux", "Écosse", "ecouen", "Elbeuf", "Zurich"}));
    EXPECT_EQ(ordre("vues-desc"), (V{"Zurich", "Bordeaux", "Écosse", "ecouen", "Elbeuf"}));
    // An unknown or empty sort code gives the order by views instead of an error.
    EXPECT_EQ(ordre("inconnu"), ordre("vues-desc"));
    EXPECT_EQ(ordre(""), ordre("vues-desc"));
    // À date égale : id croissant partout, sauf « date-asc » qui est l'inverse exact.
    auto desc = ordre("date-desc");
    auto asc = ordre("date-asc");
    EXPECT_EQ(desc, (V{"Elbeuf", "Bordeaux", "Écosse", "Zurich", "ecouen"}));
    // Read backwards, the ascending list must equal the descending one, ties included: Écosse
    // comes before Bordeaux in "date-asc".
    EXPECT_EQ(V(asc.rbegin(), asc.rend()), desc);
    // The expected order of the ties rests on Bordeaux having the smaller id, so this pins the
    // order of insertion.
    EXPECT_LT(b, a);
}

TEST_F(Collection, ChaqueCompteurVautLeTotalFiltreDeSonSeulFiltre) {
    auto sport = categorie("Sport");
    auto vide = categorie("Vide");
    auto lyon = ville("Lyon");
    ville("Lyon", 10, "2026-12-02T10:00:00+01:00");  // doublon exact de la précédente
    lier(lyon, sport);
    Carte nue = modele("Nue");
    // The filter for cards without illustration wants both image columns empty, so both fields get
    // SANS_IMAGE; one remaining image would be enough to leave that group.
    nue.image = nue.miniature = std::string(SANS_IMAGE);
    ajouter(nue);
    Carte gif = modele("Gif");
    gif.miniature = "https://upload.wikimedia.org/a.gif";
    auto id_gif = ajouter(gif);
    marquer_gif(conn, id_gif, true);
    ville("Seule");
    auto jetee = ville("Jetée");
    // The only card linked to this category goes to the trash, so its counter must still be
    // listed, with the value 0.
    lier(jetee, vide);
    jeter(jetee);

    auto compteurs = compteurs_categories(conn);
    std::vector<std::string> cles;
    for (const auto& [cle, valeur] : compteurs.items()) cles.push_back(cle);
    // The order of the keys is checked too: the empty key for the whole collection, then the
    // automatic groups -1 to -4, then the user's categories.
    EXPECT_EQ(cles, (std::vector<std::string>{"", "-1", "-2", "-3", "-4", std::to_string(sport),
                                              std::to_string(vide)}));
    // Each key is turned back into a filter on its own. The empty key leaves the category unset,
    // and the others, negative ones included, are read as category numbers.
    for (const auto& [cle, valeur] : compteurs.items()) {
        FiltresCollection filtres;
        if (!cle.empty()) filtres.categorie = std::stoll(cle);
        EXPECT_EQ(valeur.get<std::int64_t>(), lister_cartes_page(conn, filtres, 1, 5).total_filtre)
            << cle;
    }
    EXPECT_EQ(compteurs["-1"], 1);  // « Seule » : le doublon, la nue et la GIF ont leur bandeau
    EXPECT_EQ(compteurs[std::to_string(vide)], 0);
    // Switching the duplicate banner off leaves the duplicate count at 2 but changes who counts as
    // uncategorised. The second Lyon has no link, so it joins "Seule" and makes 2; the first Lyon
    // stays out through its link to Sport.
    config::appliquer("DOUBLONS_ACTIFS", false);
    auto sans_doublons = compteurs_categories(conn);
    EXPECT_EQ(sans_doublons["-2"], 2);
    EXPECT_EQ(sans_doublons["-1"], 2);
    EXPECT_EQ(compter_sans_categorie(conn),
              lister_cartes_page(conn, {.categorie = -1}, 1, 5).total_filtre);
}

// Le compte d'un filtre seul se lit sans relire les cartes : il vaut toujours ce que compte la
// requête du filtre sur les cartes elles-mêmes, réglages des bandeaux allumés ou non.
TEST_F(Collection, LesComptesTenusValentLeCompteDesCartesFiltrees) {
    auto sport = categorie("Sport");
    auto vide = categorie("Vide");
    auto lyon = ville("Lyon");
    auto lyon_bis = ville("Lyon", 10, "2026-12-02T10:00:00+01:00");  // doublon exact
    lier(lyon, sport);
    lier(lyon, vide);  // deux liens : comptée une fois
    Carte nue = modele("Nue");
    nue.image = nue.miniature = std::string(SANS_IMAGE);
    lier(ajouter(nue), sport);
    Carte nue_libre = modele("Nue libre");
    nue_libre.image = nue_libre.miniature = std::string(SANS_IMAGE);
    ajouter(nue_libre);
    Carte gif = modele("Gif");
    gif.miniature = "https://upload.wikimedia.org/a.gif";
    auto id_gif = ajouter(gif);
    marquer_gif(conn, id_gif, true);
    definir_favori(conn, ville("Seule", 2), true);
    Carte rare = modele("Rare");
    rare.rarete = "SR";
    ajouter(rare);
    // This card has a link and a favourite mark before it goes to the trash, so a kept count that
    // forgot to subtract it in either place would differ from the real one.
    auto jetee = ville("Jetée");
    lier(jetee, sport);
    definir_favori(conn, jetee, true);
    jeter(jetee);
    jeter(lyon_bis);
    ville("Lyon", 10, "2026-12-03T10:00:00+01:00");  // le doublon revient, autre date

    // Mixes ordinary filters with inputs that could upset a shortcut: a repeated rank, which must
    // not count its cards twice, an unknown rank, a search made of blanks, categories 0 and -9,
    // and 999, which has no row. The last case combines two fields, so it does not reduce to a
    // single filter.
    const std::vector<FiltresCollection> cas = {
        {},
        {.rangs = {"R"}},
        {.rangs = {"SR", "R", "SR", "INCONNU"}},
        {.favoris = true},
        {.avec_image = true},
        {.recherche = "   "},
        {.categorie = 0},
        {.categorie = -9},
        {.categorie = CATEGORIE_AUCUNE},
        {.categorie = CATEGORIE_DOUBLONS},
        {.categorie = CATEGORIE_SANS_ILLUSTRATION},
        {.categorie = CATEGORIE_ANIMEE},
        {.categorie = sport},
        {.categorie = vide},
        {.categorie = 999},
        {.rangs = {"R"}, .favoris = true},
    };
    for (bool actifs : {true, false}) {
        for (const char* reglage : {"DOUBLONS_ACTIFS", "ANIMEE_ACTIF", "SANS_ILLUSTRATION_ACTIF"})
            config::appliquer(reglage, actifs);
        for (std::size_t i = 0; i < cas.size(); ++i) {
            // The reference is the filter's own WHERE clause run as a plain COUNT over the table,
            // whatever way the tested functions reach their number.
            auto [where, parametres] = filtre_sql(cas[i], &conn);
            Requete requete = conn.preparer("SELECT COUNT(*) FROM cartes c" + where);
            // SQLite numbers its parameters from 1 while the vector starts at 0, hence the shift
            // by one.
            for (std::size_t p = 0; p < parametres.size(); ++p)
                requete.lier(static_cast<int>(p) + 1, parametres[p]);
            ASSERT_TRUE(requete.avancer());
            const std::string nom =
                "cas " + std::to_string(i) + (actifs ? ", bandeaux allumés" : ", bandeaux éteints");
            EXPECT_EQ(lister_cartes_page(conn, cas[i], 1, 5).total_filtre, requete.entier(0))
                << nom;
            EXPECT_EQ(pagination_filtree(conn, cas[i], 1, 5).total_filtre, requete.entier(0))
                << nom;
        }
    }
}

// Le compte sans catégorie et ceux des bandeaux automatiques, tenus par carte dans la base, valent
// à chaque écriture ce que comptent les filtres sur les cartes elles-mêmes (doublons recalculés
// par leurs signatures), pour chacun des huit jeux de bandeaux automatiques et sur une autre
// connexion : un doublon qui arrive ou
// part, un lien, la corbeille et son retour, une image ôtée, un GIF marqué, un titre changé,
// l'écriture d'une autre connexion, une transaction annulée, et un fichier qui n'avait pas ces
// comptes.
TEST_F(Collection, SansCategorieSuitChaqueEcritureSaufCellesQuiSontAnnulees) {
    // Counts the live cards that meet a condition directly on the table; the condition is appended
    // as text and must refer to the card as c.
    auto cartes_ou = [&](const std::string& condition) {
        return conn
            .valeur<std::int64_t>("SELECT COUNT(*) FROM cartes c WHERE c.supprime_le IS NULL AND " +
                                  condition)
            .value_or(-1);
    };
    // Called again for each setting, because the text of the condition depends on the banners
    // switched on at that moment.
    auto attendu = [&] { return cartes_ou(sql_sans_categorie(nullptr)); };
    auto verifier = [&](const std::string& etape) {
        // A new connection is opened at each step, so its answers can only come from what the
        // database holds, not from something the main connection remembers.
        Connexion autre = connexion_rapide();
        // The three low bits drive one switch each: 5 turns on the animated and duplicate banners
        // and leaves the one for missing illustrations off. The loop ends on 7, so the three
        // switches are on when a step has been checked, and the code between two steps relies on
        // that state.
        for (int bandeaux = 0; bandeaux < 8; ++bandeaux) {
            config::appliquer("ANIMEE_ACTIF", (bandeaux & 1) != 0);
            config::appliquer("SANS_ILLUSTRATION_ACTIF", (bandeaux & 2) != 0);
            config::appliquer("DOUBLONS_ACTIFS", (bandeaux & 4) != 0);
            const std::string nom = etape + ", bandeaux " + std::to_string(bandeaux);
            const std::int64_t compte = attendu();
            EXPECT_EQ(compter_sans_categorie(conn), compte) << nom;
            EXPECT_EQ(compter_sans_categorie(autre), compte) << nom;
            const auto compteurs = compteurs_categories(autre);
            EXPECT_EQ(compteurs["-1"], compte) << nom;
            // These three are compared with conditions that do not depend on the switches: a
            // banner that is off still has its count, and only the uncategorised count moves.
            EXPECT_EQ(compteurs["-2"], cartes_ou(SQL_DOUBLON)) << nom;
            EXPECT_EQ(compteurs["-3"], cartes_ou("c.url_image IS NULL AND c.url_miniature IS NULL"))
                << nom;
            EXPECT_EQ(compteurs["-4"], cartes_ou(SQL_ANIMEE)) << nom;
        }
    };
    const auto sport = categorie("Sport");
    const auto lyon = ville("Lyon");
    const auto seule = ville("Seule");
    Carte nue = modele("Nue");
    nue.image = nue.miniature = std::string(SANS_IMAGE);
    ajouter(nue);
    Carte gif = modele("Gif");
    gif.miniature = "https://upload.wikimedia.org/a.gif";
    const auto id_gif = ajouter(gif);
    verifier("départ");
    marquer_gif(conn, id_gif, true);
    verifier("GIF animé");
    const auto lyon_bis = ville("Lyon", 10, "2026-12-02T10:00:00+01:00");
    verifier("doublon arrivé");
    lier(lyon, sport);
    verifier("doublon rangé");
    jeter(lyon_bis);
    verifier("doublon à la corbeille");
    restaurer_cartes(conn, std::vector<std::int64_t>{lyon_bis});
    verifier("doublon revenu");
    // A direct UPDATE bypasses the collection functions, so the counts must follow from the write
    // itself. The two Lyon cards stop being duplicates of each other here.
    conn.executer("UPDATE cartes SET titre = 'Lyon bis' WHERE id = ?", lyon_bis);
    verifier("titre changé");
    conn.executer("UPDATE cartes SET url_image = NULL, url_miniature = NULL WHERE id = ?", seule);
    verifier("image ôtée");
    {
        // The block closes this second connection before the check. The added "Lyon bis" is a
        // duplicate of the card renamed above, so the main connection has to notice both a new
        // card and a new pair.
        Connexion autre = connexion_rapide();
        ajouter_cartes(autre, {modele("Lyon bis"), modele("Ailleurs")});
    }
    verifier("écriture d'une autre connexion");

    // Annulée : rien ne reste, ni dans la base ni dans les comptes de la connexion.
    const std::int64_t avant = compter_sans_categorie(conn);
    // The lambda writes through the fixture's own connection, the one on which the transaction is
    // open. The exception is what cancels it, and it must come out again unchanged for the test to
    // pass.
    EXPECT_THROW(transaction(conn,
                             [&] {
                                 ville("Annulée");
                                 ville("Seule", 10, "2026-12-05T10:00:00+01:00");
                                 lier(seule, sport);
                                 conn.executer("UPDATE cartes SET supprime_le = ? WHERE id = ?",
                                               "2026-12-06T10:00:00+01:00", lyon);
                                 // Inside the transaction the count must already include the
                                 // pending writes; after the cancellation it must be back to the
                                 // value taken before.
                                 EXPECT_EQ(compter_sans_categorie(conn), attendu());
                                 throw std::runtime_error("annulée");
                             }),
                 std::runtime_error);
    EXPECT_EQ(compter_sans_categorie(conn), avant);
    verifier("transaction annulée");

    // Removes the only link of this card, which can then fall back into the uncategorised group,
    // and deletes another card outright without passing through the trash.
    conn.executer("DELETE FROM cartes_categories WHERE carte_id = ?", lyon);
    supprimer_cartes_du_paquet(conn, {id_gif});
    verifier("lien retiré, carte effacée");

    // Un fichier d'une version qui ne tenait pas ces comptes : la même réponse, puis les comptes
    // refaits depuis les cartes au démarrage suivant.
    auto objets_tenus = [&] {
        std::vector<std::string> noms;
        // The comparison in ORDER BY is 0 for anything but a table, so tables come last. SQLite
        // drops a table's triggers and indexes along with it, so dropping a table first would make
        // the later DROP of those objects fail. Each line reads as type then name, which is what
        // DROP expects after it.
        Requete lus = conn.preparer(
            "SELECT type, name FROM sqlite_schema WHERE name LIKE '%situation%' ORDER BY "
            "type = 'table', name");
        while (lus.avancer()) noms.push_back(lus.texte(0) + " " + lus.texte(1));
        return noms;
    };
    const auto tenus = objets_tenus();
    // Stops the test if the set changes size: with an empty list nothing would be dropped and the
    // next steps would prove nothing. Adding or removing one of these objects means updating this
    // number.
    ASSERT_EQ(tenus.size(), 14u);
    for (const std::string& objet : tenus) conn.executer("DROP " + objet);
    verifier("sans les comptes tenus");
    // Opened with connexion() and not connexion_rapide(), since the check that follows expects
    // this opening to have put the dropped objects back under the same names.
    conn = connexion();
    EXPECT_EQ(objets_tenus(), tenus);
    verifier("comptes refaits");
}

// La liste des doublons gardée par la connexion, faite pour la première fois dans une
// transaction qu'on annule (sa table temporaire part avec elle), ne sert plus après l'annulation.
TEST_F(Collection, LaListeDesDoublonsFaiteDansUneTransactionAnnuleeNeSertPlus) {
    ville("Lyon");
    ville("Seule");
    // Lists the duplicates through the main connection, the same one that runs the transaction, so
    // whatever it keeps between two calls is put to the test.
    auto doublons = [&] {
        return titres(lister_cartes_page(conn, {.categorie = CATEGORIE_DOUBLONS}, 1, 5));
    };
    EXPECT_THROW(transaction(conn,
                             [&] {
                                 // The first request for duplicates happens inside the transaction
                                 // and finds the pair. Once cancelled, only one Lyon is left and
                                 // the list must be empty, then find a pair again when a new Lyon
                                 // arrives.
                                 ville("Lyon", 10, "2026-12-02T10:00:00+01:00");
                                 EXPECT_EQ(doublons(), (std::vector<std::string>{"Lyon", "Lyon"}));
                                 throw std::runtime_error("annulée");
                             }),
                 std::runtime_error);
    EXPECT_TRUE(doublons().empty());
    ville("Lyon", 10, "2026-12-03T10:00:00+01:00");
    EXPECT_EQ(doublons(), (std::vector<std::string>{"Lyon", "Lyon"}));
}

// Les listes lisent un index déjà dans l'ordre, sans trier toute la collection, une fois les
// statistiques du démarrage posées (sur une collection où le tri coûterait : pour quelques
// dizaines de cartes, SQLite trie à bon droit).
TEST_F(Collection, LesListesUsuellesNeTrientPasToutesLesCartes) {
    // Generates 3000 cards in one statement. One in three has rank R, views take only 7 values and
    // the date is the same everywhere, so the sorts meet long runs of ties and the index must also
    // cover the tie rule.
    conn.executer(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO cartes (titre, rarete, rarete_tiree, tire_le, vues_moyenne, vues_total, "
        "url_article, url_image, langue) SELECT 'Ville ' || i, CASE i % 3 WHEN 0 THEN 'R' ELSE "
        "'C' END, 'C', '2026-12-01T10:00:00+01:00', i % 7, i, "
        "'https://fr.wikipedia.org/wiki/V' || i, 'https://upload.wikimedia.org/v' || i || "
        "'.jpg', 'fr' FROM n");
    preparer_index(conn);
    Connexion nouvelle = connexion_rapide();  // les statistiques se lisent à l'ouverture
    for (const auto& [filtres, tri] : std::vector<std::pair<FiltresCollection, std::string>>{
             {{}, std::string(TRI_DEFAUT)},
             {{.rangs = {"R"}}, std::string(TRI_DEFAUT)},
             {{}, "date-desc"},
             {{}, "date-asc"},
             {{.avec_image = true}, "date-desc"}}) {
        // The plan is asked for on the new connection, with the same filter text and order clause
        // builders, so a change in either one is seen here.
        auto [where, parametres] = filtre_sql(filtres, &nouvelle);
        std::string plan;
        Requete requete =
            nouvelle.preparer("EXPLAIN QUERY PLAN SELECT c.id FROM cartes c" + where +
                              " ORDER BY " + std::string(ordre_sql(tri)) + " LIMIT 60");
        for (std::size_t p = 0; p < parametres.size(); ++p)
            requete.lier(static_cast<int>(p) + 1, parametres[p]);
        while (requete.avancer()) plan += requete.texte(3) + "\n";
        // The fourth column of EXPLAIN QUERY PLAN is the readable detail, and SQLite mentions a
        // temporary B-tree there when it has to sort rows itself. The whole plan is printed on
        // failure.
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << tri << " :\n" << plan;
    }
}

TEST_F(Collection, LesComptesEcartentLaCorbeilleEtLesCartesFaitesALaMain) {
    Carte perso = modele("Maison");
    perso.personnalisee = true;
    perso.rarete = "PERSO";
    definir_favori(conn, ajouter(perso), true);
    auto lyon = ville("Lyon");
    ville("Lyon", 3, "2026-11-02T10:00:00+01:00");
    jeter(ville("Paris"));
    // Three live cards remain: Maison and two Lyon. The handmade one counts in the total and under
    // its own rank but not among the shareable cards, hence 2.
    EXPECT_EQ(compter(conn), 3);
    EXPECT_EQ(compter_favoris(conn), 1);
    EXPECT_EQ(compter_partageables(conn), 2);
    EXPECT_EQ(compter_corbeille(conn), 1);
    EXPECT_EQ(compter_par_rang(conn),
              (std::map<std::string, std::int64_t>{{"PERSO", 1}, {"R", 2}}));
    // An address without a live card is absent from the map instead of being there with 0: Paris
    // is in the trash, and the empty address is ignored.
    EXPECT_EQ(compter_par_url(conn, {"", "https://fr.wikipedia.org/wiki/Lyon",
                                     "https://fr.wikipedia.org/wiki/Paris"}),
              (std::map<std::string, std::int64_t>{{"https://fr.wikipedia.org/wiki/Lyon", 2}}));
    // A long list with the one useful address at the very end: a count that handled only the
    // beginning of the list would miss it.
    std::vector<std::string> beaucoup(1200, "https://fr.wikipedia.org/wiki/Autre");
    beaucoup.back() = "https://fr.wikipedia.org/wiki/Lyon";
    EXPECT_EQ(compter_par_url(conn, beaucoup).at("https://fr.wikipedia.org/wiki/Lyon"), 2);
    EXPECT_TRUE(compter_par_url(conn, {}).empty());
    jeter(lyon);
    // Without a list of ids the whole trash comes back, so Lyon and Paris bring the total to 4.
    restaurer_cartes(conn);
    EXPECT_EQ(compter(conn), 4);
    EXPECT_EQ(compter_corbeille(conn), 0);
}

TEST_F(Collection, LaCorbeilleDistingueToutDeRienEtGardeCeQuiPendAUneCarte) {
    auto sport = categorie("Sport");
    auto a = ville("Annecy");
    auto b = ville("Brest");
    auto c = ville("Caen");
    lier(a, sport);
    placer_carte(conn, 1, 1, a);
    fullart_ecrire(conn, a, "calque", "", {});
    mettre_a_jour_image(conn, a, "https://upload.wikimedia.org/autre.jpg",
                        "https://upload.wikimedia.org/autre.jpg");
    cadrage_ecrire_carte(conn, a, "https://fr.wikipedia.org/wiki/Annecy", "autre.jpg",
                         {2, 10, 90, std::nullopt});
    definir_favori(conn, a, true);
    const std::vector<std::string> voisines = {"cartes_categories", "vitrine_cartes", "fullart",
                                               "image_retiree", "cadrage_carte"};
    // Adds up the rows that refer to the card in the five neighbouring tables, so one number tells
    // whether they survive the trash and disappear with the card.
    auto pendantes = [&] {
        std::int64_t n = 0;
        for (const auto& table : voisines)
            n += nombre("SELECT COUNT(*) FROM " + table + " WHERE carte_id = ?", a);
        return n;
    };
    ASSERT_EQ(pendantes(), 5);

    // The result is the number of cards really moved: the repeated id counts once and the unknown
    // id is ignored.
    EXPECT_EQ(mettre_a_la_corbeille(conn, {a, a, 999}), 1);
    auto premiere = conn.valeur<std::string>("SELECT supprime_le FROM cartes WHERE id = ?", a);
    // Putting a card in the trash a second time changes nothing, and its first date must stay,
    // since the trash is sorted by that date.
    EXPECT_EQ(mettre_a_la_corbeille(conn, {a}), 0);
    EXPECT_EQ(conn.valeur<std::string>("SELECT supprime_le FROM cartes WHERE id = ?", a), premiere);
    // A card already in the trash is out of reach for this deletion, which returns 0, whereas its
    // favourite mark can still be set. An id that does not exist gives false.
    EXPECT_EQ(supprimer_cartes_du_paquet(conn, {a}), 0);
    EXPECT_TRUE(definir_favori(conn, a, true));
    EXPECT_FALSE(definir_favori(conn, 999, true));

    // An empty list means no card and a missing list means the whole trash; confusing the two
    // would restore everything when nothing was chosen. An id that is not in the trash gives 0 as
    // well.
    EXPECT_EQ(restaurer_cartes(conn, std::vector<std::int64_t>{}), 0);
    EXPECT_EQ(restaurer_cartes(conn, std::vector<std::int64_t>{b}), 0);
    EXPECT_EQ(restaurer_cartes(conn), 1);
    EXPECT_EQ(pendantes(), 5);
    EXPECT_EQ(nombre("SELECT favori FROM cartes WHERE id = ?", a), 1);

    mettre_a_la_corbeille(conn, {a, b});
    // The same distinction matters more here because the deletion is final: the empty list and the
    // live card c give 0, then the call without a list removes a and b. Only then must the
    // neighbouring rows be gone.
    EXPECT_EQ(supprimer_definitivement(conn, std::vector<std::int64_t>{}), 0);
    EXPECT_EQ(supprimer_definitivement(conn, std::vector<std::int64_t>{c}), 0);
    EXPECT_EQ(supprimer_definitivement(conn), 2);
    EXPECT_EQ(pendantes(), 0);
    EXPECT_EQ(compter(conn), 1);
}

TEST_F(Collection, LaCorbeilleSeListeParDateDeMiseALaCorbeilleSansDoublon) {
    auto vide = lister_corbeille_page(conn, 0, 0);
    EXPECT_EQ(std::tie(vide.page, vide.pages, vide.par_page, vide.total_filtre, vide.total),
              std::make_tuple(1, 1, 1, 0, 0));
    auto a = ville("Lyon");
    auto b = ville("Lyon", 10, "2026-12-02T10:00:00+01:00");
    auto c = ville("Metz");
    // The dates are written by hand so that two cards share one exactly, which calls that follow
    // each other would not guarantee.
    conn.executer("UPDATE cartes SET supprime_le = '2026-12-01T10:00:00+01:00' WHERE id IN (?, ?)",
                  a, b);
    conn.executer("UPDATE cartes SET supprime_le = '2026-12-02T10:00:00+01:00' WHERE id = ?", c);
    auto page = lister_corbeille_page(conn, 9, 10);
    std::vector<std::int64_t> ids;
    for (const auto& carte : page.cartes) {
        ids.push_back(*carte.id);
        for (const auto& bandeau : carte.categories) EXPECT_NE(bandeau.id, 0);
    }
    // The latest one put in the trash comes first, and on equal dates the larger id wins, so b
    // precedes a. This is the reverse of the tie rule in the collection lists.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{c, b, a}));
    EXPECT_EQ(std::tie(page.page, page.total, page.total_filtre), std::make_tuple(1, 3, 3));
}

TEST_F(Collection, LesVitrinesSuiventLeursBornesEtLaCorbeille) {
    std::vector<std::int64_t> ids;
    for (const char* t : {"A", "B", "C", "D"}) ids.push_back(ville(t));
    for (int i = 0; i < 4; ++i) placer_carte(conn, 1, i + 1, ids[i]);
    // The same card sits in two showcases, so five places are filled by four different cards, and
    // the count of exposed cards must stay at 4.
    placer_carte(conn, 2, 3, ids[0]);
    EXPECT_TRUE(cartes_des_vitrines(conn, 0, 5).empty());
    // The last argument limits the places read: showcase 1 with 2 places returns only A and B. The
    // keys of the map are the showcase number and the place.
    auto deux = cartes_des_vitrines(conn, 1, 2);
    EXPECT_EQ(deux.size(), 2u);
    EXPECT_EQ(deux.at({1, 2}).titre, "B");
    EXPECT_EQ(cartes_des_vitrines(conn, 2, 4).at({2, 3}).id, ids[0]);
    EXPECT_EQ(compter_carte_exposees(conn), 4);

    EXPECT_FALSE(placer_carte(conn, 1, 1, 999));
    // A card in the trash leaves the display and the count, and it cannot be placed anywhere
    // either.
    jeter(ids[1]);
    EXPECT_FALSE(placer_carte(conn, 3, 1, ids[1]));
    EXPECT_EQ(cartes_des_vitrines(conn, 1, 4).count({1, 2}), 0u);
    EXPECT_EQ(compter_carte_exposees(conn), 3);
    // The place of the card in the trash can be taken by another one. Restoring the first card
    // afterwards does not push out the new occupant.
    EXPECT_EQ(*placer_carte(conn, 1, 2, ids[2]), (std::vector<Emplacement>{{1, 2}}));
    restaurer_cartes(conn);
    EXPECT_EQ(cartes_des_vitrines(conn, 1, 4).at({1, 2}).id, ids[2]);

    EXPECT_EQ(retirer_carte_vitrine(conn, 1, 4), 1);
    EXPECT_EQ(retirer_carte_vitrine(conn, 1, 4), 0);
    definir_titre_vitrine(conn, 5, "Mes villes");
    // An empty title replaces the earlier one and keeps its entry in the map instead of removing
    // it.
    definir_titre_vitrine(conn, 5, "");
    EXPECT_EQ(titres_vitrines(conn), (std::map<std::int64_t, std::string>{{5, ""}}));
    // Showcase 0 and a title of 201 characters are refused by an exception, and the map still has
    // its single entry afterwards.
    EXPECT_THROW(definir_titre_vitrine(conn, 0, "x"), ErreurBase);
    EXPECT_THROW(definir_titre_vitrine(conn, 1, std::string(201, 'x')), ErreurBase);
    EXPECT_EQ(titres_vitrines(conn).size(), 1u);
}

TEST_F(Collection, LeSelecteurDesVitrinesRangeDAbordLesTitres) {
    // The oldest date and a single view put this card at a disadvantage, so it can only come first
    // for "tour" because the word is in its title; Paris has it in its description.
    auto tour = ville("Tour Eiffel", 1, "2026-11-01T10:00:00+01:00");
    Carte paris = modele("Paris");
    paris.description = "Ville de la tour";
    paris.tire_le = "2026-12-01T10:00:00+01:00";
    ajouter(paris);
    ville("50% de remise");
    ville("500 km");
    ville("Lointaine");
    placer_carte(conn, 12, 5, tour);

    auto ids = [](const PageAExposer& page) {
        std::vector<std::string> liste;
        for (const auto& l : page.cartes) liste.push_back(l.titre);
        return liste;
    };
    using V = std::vector<std::string>;
    auto pertinence = cartes_a_exposer(conn, "tour");
    EXPECT_EQ(ids(pertinence), (V{"Tour Eiffel", "Paris"}));
    // The card was placed once above, and the picker reports that number with it.
    EXPECT_EQ(pertinence.cartes[0].placee, 1);
    EXPECT_EQ(ids(cartes_a_exposer(conn, "tour", 1, 24, {}, "date-desc")),
              (V{"Paris", "Tour Eiffel"}));
    EXPECT_EQ(ids(cartes_a_exposer(conn, "TOUR EÏFFEL")), V{"Tour Eiffel"});
    // The percent sign is searched literally; taken as a wildcard, it would also let "500 km"
    // through.
    EXPECT_EQ(ids(cartes_a_exposer(conn, "50%")), V{"50% de remise"});

    // Five cards at two per page make three pages, so page 7 is brought back to page 3, which
    // holds the one remaining card.
    auto page = cartes_a_exposer(conn, "", 7, 2);
    EXPECT_EQ(std::tie(page.page, page.pages, page.total), std::make_tuple(3, 3, 5));
    EXPECT_EQ(page.cartes.size(), 1u);
    EXPECT_EQ(cartes_a_exposer(conn, "", -2, 2).page, 1);
    // Pins the JSON form of a picker line to exactly ten fields; a field added or removed in the
    // conversion has to be reflected here.
    nlohmann::ordered_json j = pertinence.cartes[0];
    EXPECT_EQ(j.size(), 10u);
    EXPECT_EQ(j["intro"], "Tour Eiffel est une ville.");
}
