/*
 * Exercises the HTML builders of the collection page (pagination, sentence, rank pills, menus,
 * selection bar), along with the booster catalogue, the reading of stored filters and the export
 * file names. Most tests call one builder directly and compare strings, often through tables of
 * input and expected result. The filter tests instead write raw JSON settings through a
 * connection, then read them back with lire_filtres, whose result also depends on the
 * configuration switches. The helpers at the top turn generated HTML into something short enough
 * to compare.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "outils/carte_essai.hpp"
#include "outils/collection_temporaire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/booster.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/export.hpp"
#include "tessilombe/rendu/collection.hpp"
#include "tessilombe/rendu/page_collection.hpp"

using namespace tessilombe;
using namespace tessilombe::rendu;
using tests::occurrences;

namespace {

// La barre lue comme le voit l'utilisateur : (‹) pour une flèche inactive, [n] pour la courante.
std::string barre_lisible(const std::string& html) {
    // The scan tries three known openings at each position and otherwise moves on one byte, so the
    // nav tag and any other markup are skipped. These two literals must match the generated HTML
    // byte for byte, or the inactive arrows and the dots vanish from the result.
    const std::string inactif =
        "<span class=\"pagination__lien pagination__lien--inactif\" aria-hidden=\"true\">";
    const std::string points = "<span class=\"pagination__points\" aria-hidden=\"true\">…</span>";
    std::string lu;
    auto ajouter = [&](const std::string& mot) { lu += (lu.empty() ? "" : " ") + mot; };
    for (std::size_t i = 0; i < html.size();) {
        if (html.compare(i, inactif.size(), inactif) == 0) {
            auto fin = html.find("</span>", i);
            ajouter("(" + html.substr(i + inactif.size(), fin - i - inactif.size()) + ")");
            // Resuming on the closing tag is enough: it matches none of the three openings, so the
            // last branch steps over it.
            i = fin;
        } else if (html.compare(i, points.size(), points) == 0) {
            ajouter("…");
            i += points.size();
        } else if (html.compare(i, 3, "<a ") == 0) {
            auto fin_balise = html.find('>', i);
            auto fin = html.find("</a>", fin_balise);
            auto texte = html.substr(fin_balise + 1, fin - fin_balise - 1);
            // Only the opening tag is searched, from i to its closing bracket, so an aria-current
            // on a later link cannot mark this one.
            bool courant = html.substr(i, fin_balise - i).find("aria-current") != std::string::npos;
            ajouter(courant ? "[" + texte + "]" : texte);
            i = fin;
        } else {
            ++i;
        }
    }
    return lu;
}

// Que des chiffres, `n` exactement.
bool chiffres(std::string_view texte, std::size_t n) {
    return texte.size() == n && texte.find_first_not_of("0123456789") == std::string_view::npos;
}

// La valeur entière de la propriété `--nom:` de la particule commencée en `debut`.
int propriete(const std::string& html, std::size_t debut, const std::string& nom) {
    // The 4 covers the three characters of ";--" and the colon, which puts the start right on the
    // number. stoi then stops at the first character that is not a digit, so a unit after the
    // number does no harm. The property has to exist after debut: the search does not stop at the
    // end of the particle.
    return std::stoi(html.substr(html.find(";--" + nom + ":", debut) + nom.size() + 4));
}

categories::Categorie categorie(std::int64_t id, std::string nom, std::string couleur,
                                std::int64_t nb = 0) {
    categories::Categorie c;
    c.id = id;
    c.nom = std::move(nom);
    c.couleur = std::move(couleur);
    c.nb_cartes = nb;
    return c;
}

}  // namespace

class Outils : public ::testing::Test {
  protected:
    tests::CollectionTemporaire collection;
};

TEST_F(Outils, LaBarreDePaginationMontreLesBoutsEtUneFenetreDeCinqPages) {
    struct Cas {
        int page, pages;
        const char* barre;
    };
    // The window is the current page plus two on either side, cut at the ends, with the first and
    // last pages always added. At 4 of 12 the window starts at 2 and touches page 1, so no dots
    // appear; at 5 of 12 it starts at 3 and the dots stand for page 2 alone.
    for (auto c : std::vector<Cas>{{1, 2, "(‹) [1] 2 ›"},
                                   {2, 2, "‹ 1 [2] (›)"},
                                   {1, 12, "(‹) [1] 2 3 … 12 ›"},
                                   {3, 12, "‹ 1 2 [3] 4 5 … 12 ›"},
                                   {4, 12, "‹ 1 2 3 [4] 5 6 … 12 ›"},
                                   {5, 12, "‹ 1 … 3 4 [5] 6 7 … 12 ›"},
                                   {12, 12, "‹ 1 … 10 11 [12] (›)"}}) {
        EXPECT_EQ(barre_lisible(html_pagination(c.page, c.pages)), c.barre)
            << c.page << "/" << c.pages;
    }
    // A single page, or none, needs no bar at all, whatever page is asked for.
    EXPECT_EQ(html_pagination(1, 1), "");
    EXPECT_EQ(html_pagination(3, 0, "/corbeille"), "");
    // Page 2 of 3 has page 1 as its previous page, so this one bar shows both forms of link: the
    // bare path for page 1 and ?page=3 for the next.
    auto corbeille = html_pagination(2, 3, "/corbeille");
    EXPECT_NE(corbeille.find("href=\"/corbeille\" aria-label=\"Page précédente\""),
              std::string::npos);
    EXPECT_NE(corbeille.find("href=\"/corbeille?page=3\" aria-label=\"Page 3\""),
              std::string::npos);
    EXPECT_EQ(corbeille.find("page=1"), std::string::npos);
    EXPECT_EQ(
        corbeille.rfind("<nav class=\"pagination\" aria-label=\"Pagination de la collection\">", 0),
        0u);
}

TEST_F(Outils, LaPhraseDesInfosPrendLePlurielAuDelaDeUn) {
    struct Cas {
        std::int64_t total;
        std::optional<std::int64_t> filtre;
        const char* debut;
    };
    // Zero takes the singular, as French requires. A filter that keeps all the cards (5 of 5)
    // reads like no filter, while one that keeps none still gives the "sur 120" form. Large totals
    // get no thousands separator.
    for (auto c : std::vector<Cas>{{0, std::nullopt, "0 carte dans la collection"},
                                   {1, std::nullopt, "1 carte dans la collection"},
                                   {5, 5, "5 cartes dans la collection"},
                                   {120, 7, "7 cartes affichées sur 120"},
                                   {120, 0, "0 carte affichée sur 120"},
                                   {120, 1, "1 carte affichée sur 120"},
                                   {1234, std::nullopt, "1234 cartes dans la collection"}}) {
        auto texte = texte_infos(c.total, c.filtre);
        // Only the start is compared because the sentence ends with a date that changes from run
        // to run; its shape is checked separately below.
        EXPECT_EQ(texte.rfind(std::string(c.debut) + " · Wikipédia (fr) · page du ", 0), 0u)
            << texte;
    }
    auto infos = texte_infos(1);
    // The 8 is the length of "page du ", so date holds only what follows it.
    auto date = infos.substr(infos.rfind("page du ") + 8);
    ASSERT_EQ(date.size(), 19u);  // « 14/12/2026 à 09:05 », le « à » sur deux octets
    EXPECT_TRUE(chiffres(date.substr(0, 2), 2) && date[2] == '/' && chiffres(date.substr(6, 4), 4));
    // Offsets are in bytes: the day, month and year fill 0 to 9, the "à" with its two spaces fills
    // 10 to 13, the hour starts at 14 and the minutes at 17.
    EXPECT_EQ(date.substr(10, 4), " à ");
    EXPECT_TRUE(chiffres(date.substr(14, 2), 2) && date[16] == ':' && chiffres(date.substr(17), 2));
}

TEST_F(Outils, LesPastillesSuiventLEchelleEtLesFiltresEnregistres) {
    // Four favourites alone do not bring out the list: without any rank count the result is empty.
    EXPECT_EQ(html_resume({}, 4), "");
    // Five inputs give four rank lines plus the favourites line. SR is dropped because its count
    // is 0, and UR gets no line although it is in the filter, since nothing is counted for it.
    // PERSO comes out before X, which was given first.
    auto html =
        html_resume({{"L", 3}, {"C", 2}, {"X", 1}, {"PERSO", 1}, {"SR", 0}}, 2, {"UR", "L"}, true);
    std::vector<std::string> lignes;
    std::stringstream flux(html);
    for (std::string ligne; std::getline(flux, ligne);) lignes.push_back(ligne);
    ASSERT_EQ(lignes.size(), 5u);
    EXPECT_EQ(
        lignes[0],
        "        <li><button type=\"button\" class=\"pastille\" data-rarete=\"L\" "
        "data-filtre=\"L\" aria-pressed=\"true\"><span class=\"pastille__code\">L</span><span "
        "class=\"pastille__rang\">Légendaire × <span "
        "class=\"pastille__n\">3</span></span></button></li>");
    EXPECT_NE(lignes[1].find("data-rarete=\"C\" data-filtre=\"C\" aria-pressed=\"false\""),
              std::string::npos);
    EXPECT_NE(lignes[2].find("data-rarete=\"PERSO\""), std::string::npos);
    EXPECT_NE(lignes[2].find("Personnalisée × "), std::string::npos);
    EXPECT_NE(lignes[3].find("data-rarete=\"X\""), std::string::npos);
    EXPECT_EQ(lignes[4],
              "        <li><button type=\"button\" class=\"pastille pastille--favoris\" "
              "data-filtre=\"favoris\" aria-pressed=\"true\"><span "
              "class=\"pastille__code\">★</span><span class=\"pastille__rang\">Favoris × <span "
              "id=\"nb-favoris\" class=\"pastille__n\">2</span></span></button></li>");
    Carte commune;
    commune.rarete = "C";
    Carte favorite = commune;
    favorite.favori = true;
    // The favourite is counted twice over: once under its rank, hence C = 2, and once in the
    // separate favourites total.
    auto comptes = comptes_depuis({commune, favorite});
    EXPECT_EQ(comptes.first, (ComptesRangs{{"C", 2}}));
    EXPECT_EQ(comptes.second, 1);
}

TEST_F(Outils, LeMenuDesCategoriesCompteChaqueEntreeEtEchappeLesNoms) {
    std::vector<categories::Categorie> liste = {categorie(7, "Sport", "#f5a524", 4),
                                                categorie(9, "A&B <\"'>", "#64748b", 1)};
    // The keys are category codes written as strings: the empty one stands for the whole
    // collection and the negative ones for the built-in entries. Categories 7 and 9 have no key
    // here, so their figures come from nb_cartes.
    nlohmann::ordered_json compteurs = {{"", 30}, {"-1", 12}, {"-2", 5}, {"-3", 0}, {"-4", 2}};
    // The 3 passed for the doubles gives way to the "-2" counter, so the option shows 5.
    auto html = html_filtre_categorie(liste, -1, 3, &compteurs);
    EXPECT_EQ(html.rfind("<label class=\"outil\" for=\"filtre-categorie\"><span>Catégorie</span>"
                         "<select id=\"filtre-categorie\"><option value=\"\" data-nom=\"Toutes les "
                         "catégories\">Toutes les catégories (30)</option><option value=\"-1\" "
                         "data-nom=\"Sans catégorie\" selected>Sans catégorie (12)</option>"
                         "<option value=\"-2\" data-nom=\"Doublons\">Doublons (5)</option>",
                         0),
              0u);
    EXPECT_NE(html.find("<option value=\"-3\" data-nom=\"Sans illustration\">Sans illustration "
                        "(0)</option>"),
              std::string::npos);
    EXPECT_NE(html.find("<option value=\"7\" data-nom=\"Sport\">Sport (4)</option>"),
              std::string::npos);
    // The name goes through escaping both in the attribute and in the text; a raw quote would end
    // data-nom early.
    EXPECT_NE(
        html.find("data-nom=\"A&amp;B &lt;&quot;&#x27;&gt;\">A&amp;B &lt;&quot;&#x27;&gt; (1)"),
        std::string::npos);

    // Without a counters table the built-in entries lose their figure, except the doubles, which
    // show their own argument, 0 by default. No current category selects the first option.
    auto sans_compteurs = html_filtre_categorie(liste, std::nullopt);
    EXPECT_NE(sans_compteurs.find("<option value=\"\" data-nom=\"Toutes les catégories\" "
                                  "selected>Toutes les catégories</option><option value=\"-1\" "
                                  "data-nom=\"Sans catégorie\">Sans catégorie</option>"),
              std::string::npos);
    EXPECT_NE(sans_compteurs.find("Doublons (0)"), std::string::npos);

    config::appliquer("DOUBLONS_ACTIFS", false);
    config::appliquer("SANS_ILLUSTRATION_ACTIF", false);
    config::appliquer("ANIMEE_ACTIF", false);
    // The switches take out the doubles, missing illustration and animated entries, which leaves
    // two fixed options and the two categories of liste. The requested -3 no longer has an option,
    // so nothing is marked as selected.
    auto eteint = html_filtre_categorie(liste, -3);
    EXPECT_EQ(occurrences(eteint, "<option"), 4u);
    EXPECT_EQ(eteint.find("selected"), std::string::npos);
}

TEST_F(Outils, LeMenuDuTriChoisitToujoursUnCode) {
    // A missing sort and an unknown code must end the same way, on vues-desc, so that the menu has
    // exactly one selected option.
    for (std::optional<std::string_view> courant :
         {std::optional<std::string_view>{}, std::optional<std::string_view>{"inconnu"}}) {
        auto html = html_tri(courant);
        EXPECT_EQ(html.rfind("<label class=\"outil outil--tri\" for=\"tri-collection\"><span>Trier"
                             "</span><select id=\"tri-collection\" data-defaut=\"vues-desc\">",
                             0),
                  0u);
        EXPECT_NE(html.find("<option value=\"vues-desc\" selected>Vues par jour · plus élevées "
                            "d&#x27;abord</option>"),
                  std::string::npos);
        EXPECT_EQ(occurrences(html, " selected"), 1u);
    }
    auto titre = html_tri("titre-asc");
    EXPECT_NE(titre.find("<option value=\"titre-asc\" selected>"), std::string::npos);
    EXPECT_EQ(occurrences(titre, " selected"), 1u);
}

TEST_F(Outils, LaBarreDeSelectionListeLesCategoriesAvecUnTexteLisible) {
    auto html =
        html_panneau_selection({categorie(7, "Sport", "#f5a524"), categorie(8, "Nuit", "#64748b")});
    // The text colour depends on the background: the orange of Sport gets dark text, and the slate
    // of Nuit below gets white.
    EXPECT_NE(html.find("<label class=\"selection-categorie\"><input type=\"checkbox\" value=\"7\" "
                        "data-selection-categorie><span class=\"carte__categorie\" "
                        "style=\"background: #f5a524; color: #1a1a1f\">Sport</span></label>"),
              std::string::npos);
    EXPECT_NE(html.find("style=\"background: #64748b; color: #ffffff\">Nuit"), std::string::npos);
    auto vide = html_panneau_selection({});
    EXPECT_NE(
        vide.find("<p class=\"barre-selection__vide\">Aucune catégorie : crée-en dans la page "
                  "<a href=\"/configuration\">Configuration</a>.</p>"),
        std::string::npos);
    // The bar and its buttons are produced even without categories, and the three actions start
    // out disabled.
    for (const char* bouton :
         {"id=\"selection-ajouter\" disabled", "id=\"selection-retirer\" disabled",
          "id=\"selection-supprimer\" disabled", "id=\"barre-selection\""})
        EXPECT_NE(vide.find(bouton), std::string::npos) << bouton;
}

TEST_F(Outils, LeCatalogueDuBoosterDonneSesDureesEtSesParticules) {
    auto json = booster::json_animations();
    // The exact size pins the whole text: changing a duration from three digits to four, or adding
    // an entry, breaks this line and calls for a new figure.
    EXPECT_EQ(json.size(), 572u);
    EXPECT_EQ(json.rfind("{\"secousse\":{\"attente\":450,\"sortie\":300,\"retour\":350},", 0), 0u);
    EXPECT_NE(json.find("\"aucune\":{\"attente\":0,\"sortie\":0,\"retour\":0}}"),
              std::string::npos);
    EXPECT_EQ(json.find(' '), std::string::npos);

    struct Cas {
        std::size_t longueur;
        const char* classe;
    };
    // The cases go in pairs on either side of each threshold: up to 8 characters gives xl, up to
    // 16 l, up to 28 m, and the lengths beyond give s.
    for (auto c : std::vector<Cas>{{0, "booster__texte--xl"},
                                   {8, "booster__texte--xl"},
                                   {9, "booster__texte--l"},
                                   {16, "booster__texte--l"},
                                   {17, "booster__texte--m"},
                                   {28, "booster__texte--m"},
                                   {29, "booster__texte--s"},
                                   {40, "booster__texte--s"}}) {
        std::string texte;
        // Each "é" takes two bytes, so 16 of them make 32 bytes. A count in bytes would land in s
        // instead of the expected l.
        for (std::size_t i = 0; i < c.longueur; ++i) texte += "é";  // points de code, pas octets
        EXPECT_EQ(booster::classe_texte(texte), c.classe) << c.longueur;
    }

    const auto& particules = booster::particules_html();
    EXPECT_EQ(occurrences(particules, "<i "), 54u);
    EXPECT_EQ(occurrences(particules, "<i class=\"h a\""), 0u);
    EXPECT_EQ(occurrences(particules, " a\""), 18u);
    int vues = 0;
    // Searching again from i + 1 steps past the tag just found; starting from i would find it
    // forever.
    for (auto i = particules.find("<i "); i != std::string::npos;
         i = particules.find("<i ", i + 1)) {
        ++vues;
        EXPECT_GE(propriete(particules, i, "ay"), 0);
        EXPECT_GE(propriete(particules, i, "t"), 0);
        EXPECT_LE(propriete(particules, i, "t"), 89);
        // Both bounds are included, which allows 1080 whole values from -540 to 539.
        EXPECT_GE(propriete(particules, i, "r"), -540);
        EXPECT_LE(propriete(particules, i, "r"), 539);
    }
    // Proves that the loop really visited the particles; with none found, the range checks above
    // would pass without testing anything.
    EXPECT_EQ(vues, 54);
}

// --- Filtres enregistrés ------------------------------------------------------------------------

TEST_F(Outils, LesFiltresEnregistresSontPrisEntiersOuPasDuTout) {
    auto conn = base::connexion_rapide();
    auto filtres = lire_filtres(conn);
    // With nothing stored yet, these are the defaults that the rejected values below must fall
    // back to.
    EXPECT_TRUE(filtres.filtre_rangs.empty());
    EXPECT_FALSE(filtres.favoris_seulement);
    EXPECT_FALSE(filtres.categorie);
    EXPECT_EQ(filtres.tri, "vues-desc");
    EXPECT_EQ(filtres.recherche, "");

    // Writes the JSON text as it is, without checks, which lets the test store values that are
    // malformed or out of range.
    auto stocker = [&](const char* cle, const std::string& json) {
        base::ecrire_parametre_brut(conn, cle, json);
    };
    // The closing bracket is left off on purpose so that the same text can serve twice: closed at
    // twelve ranks, R0 to R11, then extended with a thirteenth.
    std::string douze = "[";
    for (int i = 0; i < 12; ++i)
        douze += std::string(i ? "," : "") + "\"R" + std::to_string(i) + "\"";
    stocker("ui.filtre_rangs", douze + "]");
    EXPECT_EQ(lire_filtres(conn).filtre_rangs.size(), 12u);
    // One rank too many rejects the whole list rather than cutting it back to twelve. The next
    // case does the same for a single badly formed code beside a valid one.
    stocker("ui.filtre_rangs", douze + ",\"C\"]");
    EXPECT_TRUE(lire_filtres(conn).filtre_rangs.empty());
    stocker("ui.filtre_rangs", "[\"L\", \"S R\"]");
    EXPECT_TRUE(lire_filtres(conn).filtre_rangs.empty());

    struct Cas {
        const char* cle;
        std::string json;
        std::function<bool(const FiltresEnregistres&)> attendu;
    };
    std::vector<Cas> cas = {
        {"ui.favoris_seulement", "1", [](auto& f) { return !f.favoris_seulement; }},
        {"ui.favoris_seulement", "true", [](auto& f) { return f.favoris_seulement; }},
        {"ui.filtre_categorie", "true", [](auto& f) { return !f.categorie; }},
        {"ui.filtre_categorie", "-5", [](auto& f) { return !f.categorie; }},
        {"ui.filtre_categorie", "3.0", [](auto& f) { return !f.categorie; }},
        {"ui.filtre_categorie", "-4", [](auto& f) { return f.categorie == -4; }},
        {"ui.filtre_categorie", "-1", [](auto& f) { return f.categorie == -1; }},
        {"ui.filtre_categorie", "0", [](auto& f) { return f.categorie == 0; }},
        {"ui.tri", "\"au-hasard\"", [](auto& f) { return f.tri == "vues-desc"; }},
        {"ui.tri", "\"titre-asc\"", [](auto& f) { return f.tri == "titre-asc"; }},
        {"ui.recherche", "\"a\\tb\"", [](auto& f) { return f.recherche.empty(); }},
        {"ui.recherche", "\"a\u200db\"", [](auto& f) { return f.recherche.empty(); }},
        {"ui.recherche", "\"" + std::string(101, 'x') + "\"",
         [](auto& f) { return f.recherche.empty(); }},
        {"ui.recherche", "\"tour\"", [](auto& f) { return f.recherche == "tour"; }},
        {"ui.recherche", "pas du json", [](auto& f) { return f.recherche.empty(); }},
    };
    for (const auto& c : cas) {
        // Cases for the same key overwrite one another, and values left under the other keys do
        // not matter because each check reads only the field of its own key.
        stocker(c.cle, c.json);
        EXPECT_TRUE(c.attendu(lire_filtres(conn))) << c.cle << " = " << c.json;
    }
}

TEST_F(Outils, UnFiltreDeCategorieSansObjetEstEcarteEtCeluiDUneCategorieSupprimeeEfface) {
    auto conn = base::connexion_rapide();
    base::ecrire_parametre_brut(conn, "ui.filtre_categorie", "-2");
    config::appliquer("DOUBLONS_ACTIFS", false);
    EXPECT_TRUE(filtres_categorie_inactif(-2));
    // A filter whose feature is off is ignored on reading but stays stored, so it comes back by
    // itself once the switch is on again.
    EXPECT_FALSE(lire_filtres(conn).categorie);
    EXPECT_EQ(base::lire_parametre_brut(conn, "ui.filtre_categorie")->valeur, "-2");
    config::appliquer("DOUBLONS_ACTIFS", true);
    EXPECT_EQ(lire_filtres(conn).categorie, -2);

    config::appliquer("SANS_ILLUSTRATION_ACTIF", false);
    EXPECT_TRUE(filtres_categorie_inactif(-3));
    // Each switch concerns only its own code: -3 is now inactive while -4 is not. Codes without a
    // switch, such as -1, no filter or a real category, are never inactive in this sense.
    EXPECT_FALSE(filtres_categorie_inactif(-4));
    EXPECT_FALSE(filtres_categorie_inactif(-1));
    EXPECT_FALSE(filtres_categorie_inactif(std::nullopt));
    EXPECT_FALSE(filtres_categorie_inactif(42));

    base::ecrire_parametre_brut(conn, "ui.filtre_categorie", "42");
    // Here reading has a side effect: no category 42 exists, so lire_filtres also replaces the
    // stored value with null. The next line depends on this call having run.
    EXPECT_FALSE(lire_filtres(conn).categorie);
    EXPECT_EQ(base::lire_parametre_brut(conn, "ui.filtre_categorie")->valeur, "null");
    conn.executer(
        "INSERT INTO categories (id, nom, cle, couleur, position) VALUES (42, 'Sport', "
        "'sport', '#123456', 1)");
    // The filter has to be written again, because the earlier reading erased it; creating the
    // category alone would not bring it back.
    base::ecrire_parametre_brut(conn, "ui.filtre_categorie", "42");
    EXPECT_EQ(lire_filtres(conn).categorie, 42);
}

TEST_F(Outils, LeNomDeFichierDUneCarteSuitSonRangSonTitreEtSaDate) {
    struct Cas {
        const char* titre;
        const char* nettoye;
    };
    // A run of spaces and forbidden signs becomes one underscore, and those at the ends disappear.
    // An underscore already in the title is kept and not merged: "a_ : b" keeps its own and gains
    // one for " : ", hence two. Accents and guillemets stay, and a title with nothing left becomes
    // "article".
    for (auto c : std::vector<Cas>{{"L'été indien", "L_été_indien"},
                                   {"  a_ : b  ", "a__b"},
                                   {"Qui ? Quoi / Où *", "Qui_Quoi_Où"},
                                   {"« ' »", "«_»"},
                                   {"???", "article"}})
        EXPECT_EQ(export_::nettoyer_titre(c.titre), c.nettoye) << c.titre;
    EXPECT_EQ(export_::nettoyer_titre(std::string(120, 'x')).size(), 100u);
    Carte carte;
    carte.rarete = "L";
    carte.titre = "Tour Eiffel";
    carte.tire_le = "2026-10-13T13:08:35+02:00";
    // The date is rewritten as day, month, year, then time: 2026-10-13 at 13:08:35 gives 13102026
    // followed by 130835. The time is taken as written, without applying the offset.
    EXPECT_EQ(export_::nom_fichier(carte), "L_Tour_Eiffel_13102026130835");
    carte.tire_le.clear();
    auto nom = export_::nom_fichier(carte);
    EXPECT_EQ(nom.rfind("L_Tour_Eiffel_", 0), 0u);
    // The prefix "L_Tour_Eiffel_" is 14 bytes long, and a card without a date still gets 14 digits
    // after it.
    EXPECT_TRUE(chiffres(nom.substr(14), 14)) << nom;
}
