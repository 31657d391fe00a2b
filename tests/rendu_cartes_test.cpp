/*
 * Renders cards to HTML with the repository's template and compares the resulting text with exact
 * fragments. The tests take a filled card, change a few fields, display options or settings, then
 * pass it to `html_carte` or to one of the smaller functions that produce the statistics,
 * timestamp, link, bands or QR drawing. Settings and the database live in a temporary collection
 * held by the fixture, which also loads the template. Because the fragments include attribute
 * order and spacing, a harmless change in the markup can require new expected text here.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "outils/chemins.hpp"
#include "outils/collection_temporaire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/qr.hpp"
#include "tessilombe/rendu/carte.hpp"

using namespace tessilombe;
using namespace tessilombe::rendu;

namespace {

// This address is on the list of revealed cards written in `SetUp`. A card needs both a sensitive
// title and this address to come out sensitive but not blurred.
const std::string REVELEE = "https://fr.wikipedia.org/wiki/Gargouille_revelee";

// Le modèle du dépôt, avec ses marques-substituts et les sections de chaque variante.
Modele modele_du_depot() {
    // The real template is read from the sources, not a reduced copy, so a change to its markup is
    // felt by the tests below.
    return Modele(tests::lire_fichier(tests::dossier_sources() / "templates/carte.html"));
}

// The base values are picked to show up in the output: id 5 becomes `data-id="5"`, one language
// calls for the singular, 1234 capped revisions give `1.2k+`, and 43008 bytes are exactly 42 ×
// 1024. Changing one of them means changing the expected texts.
Carte carte_rangee() {
    Carte c;
    c.id = 5;
    c.titre = "Tour Eiffel";
    c.description = "Monument de Paris";
    c.intro = "La tour Eiffel est une tour de fer.";
    c.rarete = "L";
    c.rarete_nom = "Légendaire";
    c.tire_le = "2026-10-13T14:32:05+02:00";
    c.vues_moyenne = 12345;
    c.vues_total = 500000;
    c.url = "https://fr.wikipedia.org/wiki/Tour_Eiffel";
    c.image = "https://upload.wikimedia.org/tour.jpg";
    c.miniature = "https://upload.wikimedia.org/320px-tour.jpg";
    c.qr_svg = "<svg class=\"carte__qr-image\"></svg>";
    c.nb_langues = 1;
    c.taille_octets = 43008;
    c.nb_revisions = 1234;
    c.revisions_plafonnees = true;
    c.nb_liens_entrants = 2;
    return c;
}

// Keeps only the opening tag, from `<article` to the first `>` included. This relies on attribute
// values having their own `>` escaped. If there is no article, `substr` throws and the test fails.
std::string racine(const std::string& html) {
    auto debut = html.find("<article");
    return html.substr(debut, html.find('>', debut) - debut + 1);
}

}  // namespace

// GoogleTest builds a new fixture for each test, and the members are constructed before `SetUp`
// runs, so the temporary collection is already in place when the setting and the parameter are
// written.
class Cartes : public ::testing::Test {
  protected:
    void SetUp() override {
        // The word is in lower case while the titles below say "Gargouille": the match must ignore
        // case.
        config::appliquer("FLOU_MOTS", "gargouille");
        auto conn = base::connexion_rapide();
        // The parameter is stored as raw JSON text, here an array holding one address.
        base::ecrire_parametre_brut(conn, "ui.flou_reveles", "[\"" + REVELEE + "\"]");
    }
    tests::CollectionTemporaire collection;
    Modele modele = modele_du_depot();
};

TEST_F(Cartes, ChaqueVarianteAJusteSaRacineSesBoutonsEtSonPied) {
    // `preparer` alters a card and a display that are still at their base values. `debut_racine`
    // must be the very start of the article tag, so it also fixes which attributes come first and
    // which are missing between them; the other two lists are searched for in the whole HTML.
    struct Cas {
        std::string nom;
        std::function<void(Carte&, Affichage&)> preparer;
        std::string debut_racine;
        std::vector<std::string> presents;
        std::vector<std::string> absents;
    };
    // These fragments stop before the closing `>` so that they match whatever attributes follow
    // the class.
    const std::string favori = "<button class=\"carte__favori\"";
    const std::string zoom = "<button class=\"carte__zoom\"";
    const std::string selection = "<label class=\"carte__selection\"";
    const std::string lien = "<a class=\"carte__lien\"";
    const std::string pied = "<footer class=\"carte__pied\"";
    const std::string bande = "<div class=\"carte__categories\">";
    std::vector<Cas> cas = {
        {"simple",
         [](Carte&, Affichage&) {},
         "<article class=\"carte\" data-maj-stats=\"1\" data-id=\"5\"",
         {favori, zoom, selection, lien, bande, "data-stats=\"complet\"",
          "<footer class=\"carte__pied\" title=\"Clic : mettre à jour les statistiques de cette "
          "carte\">",
          "<time class=\"carte__horodatage\" datetime=\"2026-10-13T14:32:05+02:00\" title=\"Tiré "
          "le 13/10/2026 à 14:32:05\">"},
         {"<button class=\"carte__sensible\"", "data-sans-etoile", "data-sensible"}},
        {"sensible",
         [](Carte& c, Affichage&) { c.titre = "Gargouille"; },
         "<article class=\"carte\" data-maj-stats=\"1\" data-sensible=\"1\" data-flou=\"1\"",
         {"<button class=\"carte__sensible\" style=\"--emplacement:1\" type=\"button\" "
          "aria-pressed=\"false\""},
         {}},
        {"révélée",
         [](Carte& c, Affichage&) {
             c.titre = "Gargouille";
             // Same title as the previous case; only the address differs, and it turns `data-flou`
             // from 1 to 0 and `aria-pressed` to true while the card stays marked as sensitive.
             c.url = REVELEE;
         },
         "<article class=\"carte\" data-maj-stats=\"1\" data-sensible=\"1\" data-flou=\"0\"",
         {"aria-pressed=\"true\""},
         {"aria-pressed=\"false\" aria-label=\"Montrer"}},
        {"full-art",
         [](Carte& c, Affichage&) {
             // A full-art card loses `data-maj-stats` and its refresh button even though the
             // refresh setting is on for the whole table.
             c.fullart = CalquesFullart{"", "", {"holo"}, std::nullopt};
         },
         "<article class=\"carte\" data-id=\"5\"",
         {"data-fullart=\"1\"", "<div class=\"carte__fullart\""},
         {"data-maj-stats", "<button class=\"carte__rafraichir\""}},
        {"faite à la main, surnom piégé",
         [](Carte& c, Affichage&) {
             c.personnalisee = true;
             c.rarete = "PERSO";
             // `\1`, `$1` and `$&` are replacement patterns for regular expressions, and `$` also
             // opens a mark in the template. The surname must come out letter for letter, with
             // only its HTML characters escaped.
             c.surnom = "\\1 $1 $& <b>&\"";
             // This is not a web address, so no link is expected and `data-qr` stays empty. In the
             // absent list, `carte__stat ` ends with a space in order to target single statistics
             // and not the `carte__stats` container.
             c.url = "perso:0123456789abcdef0123456789abcdef";
         },
         "<article class=\"carte\" data-id=\"5\"",
         {"<footer class=\"carte__pied carte__pied--perso\"><span class=\"carte__surnom\" "
          "title=\"\\1 $1 $&amp; &lt;b&gt;&amp;&quot;\">\\1 $1 $&amp; &lt;b&gt;&amp;&quot;</span>"
          "<time class=\"carte__horodatage\" datetime=\"2026-10-13T14:32:05+02:00\" "
          "title=\"Créée le",
          "data-stats=\"aucune\"", " style=\"--c1: ", "data-qr=\"\""},
         {lien, "data-maj-stats", "carte__stat "}},
        {"à la corbeille",
         [](Carte& c, Affichage& a) {
             c.supprime_le = "2026-03-03T14:07:00+01:00";
             // The label is expected back unchanged, as ready-made HTML: whoever fills `etiquette`
             // must escape the text put in it.
             a.etiquette = "<div class=\"carte__possede carte__supprimee\">x</div>";
         },
         "<article class=\"carte\" data-id=\"5\"",
         {"<div class=\"carte__possede carte__supprimee\">x</div>", favori},
         {"data-maj-stats"}},
        {"résultat de recherche",
         [](Carte& c, Affichage& a) {
             // Without an id, `data-id` is still written, but empty. The favourite button stays,
             // accompanied by `data-sans-etoile`.
             c.id.reset();
             a.recherche = true;
         },
         "<article class=\"carte\" data-id=\"\"",
         {"<footer class=\"carte__pied carte__pied--vues\">", "data-sans-etoile=\"1\">", favori,
          "data-stats=\"aucune\""},
         {"<span class=\"carte__stats\">", "<time", "data-maj-stats"}},
        {"vitrine",
         [](Carte&, Affichage& a) { a.vitrine = true; },
         "<article class=\"carte carte--vitrine\" data-id=\"5\"",
         {favori, zoom, selection, "data-stats=\"aucune\""},
         {lien, pied, bande, "data-sans-etoile", "data-maj-stats"}},
        {"visiteur",
         [](Carte&, Affichage& a) {
             a.visiteur = true;
             // A four-letter symbol gets the `carte__badge--long` class, and the forced theme
             // below supplies the motif instead of the card's rank.
             a.symbole_force = "ZZZZ";
             a.theme_force = theme::ThemeRang{"etoiles", {"#111111", "#222222", "#333333"}, "mat"};
         },
         "<article class=\"carte\" data-id=\"5\"",
         {zoom, selection, lien, "data-sans-etoile=\"1\">", "data-stats=\"aucune\"",
          "carte__badge carte__badge--long\">ZZZZ<", "data-motif=\"etoiles\""},
         {favori, "data-maj-stats"}},
        {"vitrine d'un visiteur",
         [](Carte&, Affichage& a) {
             a.vitrine = true;
             // With both options on, the visitor's rule removes the favourite button and the
             // showcase's rule removes `data-sans-etoile`, which a visitor alone would have.
             a.visiteur = true;
         },
         "<article class=\"carte carte--vitrine\"",
         {zoom},
         {favori, "data-sans-etoile"}},
        {"aperçu du créateur",
         [](Carte& c, Affichage& a) {
             // The title is sensitive on purpose: the creator's preview must show neither the
             // sensitive mark nor any button.
             c.titre = "Gargouille";
             a.createur = true;
         },
         "<article class=\"carte carte--apercu\"",
         {},
         {favori, zoom, selection, lien, "<button", "data-sensible", "data-sans-etoile"}},
    };
    // Set for the whole table, so that a missing refresh button is due to the card and not to the
    // setting.
    config::appliquer("ICONE_RAFRAICHIR", true);
    for (const auto& c : cas) {
        // A new card and a new display for each case, so that no change made by `preparer` leaks
        // into the next one.
        Carte carte = carte_rangee();
        Affichage affichage;
        c.preparer(carte, affichage);
        auto html = html_carte(carte, modele, affichage);
        // `rfind(text, 0)` can only match at position 0, which makes it a "starts with" test.
        EXPECT_EQ(html.rfind("<div class=\"carte-cadre\">", 0), 0u) << c.nom;
        EXPECT_EQ(racine(html).rfind(c.debut_racine, 0), 0u) << c.nom << "\n" << racine(html);
        for (const auto& texte : c.presents)
            EXPECT_NE(html.find(texte), std::string::npos) << c.nom << " : " << texte << "\n"
                                                           << html;
        for (const auto& texte : c.absents)
            EXPECT_EQ(html.find(texte), std::string::npos) << c.nom << " : " << texte << "\n"
                                                           << html;
    }
}

TEST_F(Cartes, LesBoutonsPrennentLesPlacesDansLOrdreSansTrou) {
    Carte carte = carte_rangee();
    EXPECT_EQ(html_carte(carte, modele).find("<button class=\"carte__sauver\""), std::string::npos);
    // The PDF button is alone at this point and takes place 1. Once the sensitive and refresh
    // buttons appear, it moves to place 3: places are counted over the buttons actually shown, not
    // fixed per button.
    config::appliquer("ICONE_PDF", true);
    EXPECT_NE(
        html_carte(carte, modele).find("<button class=\"carte__pdf\" style=\"--emplacement:1\""),
        std::string::npos);
    carte.titre = "Gargouille";
    config::appliquer("ICONE_RAFRAICHIR", true);
    auto html = html_carte(carte, modele);
    EXPECT_NE(html.find("<button class=\"carte__sensible\" style=\"--emplacement:1\""),
              std::string::npos);
    EXPECT_NE(html.find("<button class=\"carte__rafraichir\" style=\"--emplacement:2\""),
              std::string::npos);
    EXPECT_NE(html.find("<button class=\"carte__pdf\" style=\"--emplacement:3\""),
              std::string::npos);
}

TEST_F(Cartes, LesTextesDeLaCarteSontEchappesEtLesBoucheTrousVides) {
    Carte carte = carte_rangee();
    // The leading blanks and the quotation mark also serve the initial, expected further down to
    // be `«`.
    carte.titre = "  « <script>alert(1)</script> »";
    // These constants are texts that stand for a missing description or introduction. The renderer
    // recognises them and leaves out the whole element instead of displaying them.
    carte.description = std::string(SANS_DESCRIPTION);
    carte.intro = std::string(SANS_INTRO);
    auto html = html_carte(carte, modele);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;"), std::string::npos);
    EXPECT_EQ(html.find("carte__description"), std::string::npos);
    EXPECT_EQ(html.find("carte__intro"), std::string::npos);
    EXPECT_NE(html.find(">«</span>"), std::string::npos);  // l'initiale, blancs rognés
    // A title made only of blanks has no initial, and a question mark replaces it.
    carte.titre = "   ";
    EXPECT_NE(html_carte(carte, modele).find(">?</span>"), std::string::npos);
    // In UTF-8 `é` takes two bytes: the initial must be cut by character and put in upper case as
    // `É`, which a byte-by-byte treatment would break.
    carte.titre = "été";
    EXPECT_NE(html_carte(carte, modele).find(">É</span>"), std::string::npos);
    // Only the link is at stake: an address with a `javascript:` scheme must not become one.
    carte.url = "javascript:alert(1)";
    EXPECT_EQ(html_carte(carte, modele).find("<a class=\"carte__lien\""), std::string::npos);
}

// Chaque texte de la carte passe par le modèle sans jamais devenir une balise : le modèle les
// échappe tous, et les morceaux de HTML faits par le rendu échappent les leurs.
TEST_F(Cartes, UneBaliseDansChaqueTexteDeLaCarteResteDuTexte) {
    // Gathers the five characters that matter in HTML text and attributes: `<`, `>`, `"`, `'` and
    // `&`. It is placed before a known word so that each field can be found again in its escaped
    // form.
    const std::string balise = "<i x=\"'&\">";
    const std::string echappee = "&lt;i x=&quot;&#x27;&amp;&quot;&gt;";
    Carte carte = carte_rangee();
    carte.titre = balise + "titre";
    carte.description = balise + "description";
    carte.intro = balise + "intro";
    carte.rarete = balise;
    carte.rarete_nom = balise + "rang";
    // This is not a drawing from the encoder, so it must not reach the page as it stands.
    carte.qr_svg = balise + "qr";
    carte.url = "https://fr.wikipedia.org/wiki/" + balise;
    std::vector<Affichage> affichages(5);  // la collection, puis chaque variante
    affichages[1].vitrine = true;
    affichages[2].createur = true;
    affichages[3].recherche = true;
    affichages[4].visiteur = true;
    for (const Affichage& affichage : affichages) {
        const std::string html = html_carte(carte, modele, affichage);
        // The search covers the template's own markup as well: an `<i ` tag with attributes added
        // there would fail this check.
        EXPECT_EQ(html.find("<i "), std::string::npos) << html;
        for (const char* texte : {"titre", "description", "intro", "rang"})
            EXPECT_NE(html.find(echappee + texte), std::string::npos) << texte;
        EXPECT_NE(html.find("data-rarete=\"" + echappee + "\""), std::string::npos);
    }
    // Le surnom d'une carte faite à la main, dans son pied et dans le titre du pied.
    carte.personnalisee = true;
    carte.surnom = balise + "surnom";
    const std::string perso = html_carte(carte, modele);
    EXPECT_EQ(perso.find("<i "), std::string::npos) << perso;
    EXPECT_NE(perso.find("title=\"" + echappee + "surnom\">" + echappee + "surnom</span>"),
              std::string::npos)
        << perso;
}

TEST_F(Cartes, UnModeleAvecUneMarqueInconnueFaitEchouerLaCarte) {
    // A mark that has no value throws; it is neither left in the page nor replaced by nothing.
    EXPECT_THROW(html_carte(carte_rangee(), Modele("<div>$inconnue</div>")), ErreurModele);
}

TEST_F(Cartes, LesBandeauxAutomatiquesSePlacentApresCeluiDesDoublons) {
    Carte carte = carte_rangee();
    // With no image in either field, the renderer adds an automatic band, the one with id -3
    // below.
    carte.image = carte.miniature = std::string(SANS_IMAGE);
    carte.categories = {Bandeau{0, "Doublon ×2", "#ff0000", true, "x"},
                        Bandeau{7, "Sport", "#00ff00", false, ""}};
    auto liste = categories_de_la_carte(carte);
    ASSERT_EQ(liste.size(), 3u);
    EXPECT_EQ(liste[0].id, 0);
    // The automatic band goes after the duplicates band (id 0) and before the card's other bands
    // (id 7).
    EXPECT_EQ(liste[1].id, -3);
    EXPECT_EQ(liste[2].id, 7);
    // The automatic band exists only in the returned list; the card keeps its own two.
    EXPECT_EQ(carte.categories.size(), 2u);
}

TEST_F(Cartes, LePiedDonneLesStatistiquesAuSingulierJusquAUn) {
    struct Cas {
        std::int64_t octets;
        const char* texte;
    };
    // Sizes are divided by 1024, with one decimal below 10 that is dropped when it is zero: 7000
    // gives 6.8, and 1023 gives 0.999, written 1. From 10 on they are whole, and exact halves go
    // to the even number: 10752 is 10.5 and gives 10, 11776 is 11.5 and gives 12. The switch to Mo
    // comes at 999.5, or 1023488 bytes, so 1000 is never shown.
    for (auto c : std::vector<Cas>{{0, "0"},
                                   {52, "0.1"},
                                   {1023, "1"},
                                   {7000, "6.8"},
                                   {10188, "9.9"},
                                   {10200, "10"},
                                   {10752, "10"},
                                   {11776, "12"},
                                   {43008, "42"},
                                   {1023487, "999"},
                                   {1023488, "1 Mo"},
                                   {1572864, "1.5 Mo"},
                                   {10485760, "10 Mo"}})
        EXPECT_EQ(taille_ko(c.octets), c.texte) << c.octets;

    Carte carte = carte_rangee();
    auto stats = html_stats(carte);
    EXPECT_NE(stats.find("title=\"1 édition de Wikipédia (langues disponibles)\""),
              std::string::npos);
    // 1234 is shortened to 1.2k, and the `+` comes from `revisions_plafonnees`, which also adds
    // "ou plus" to the title.
    EXPECT_NE(stats.find("<b>1.2k+</b>"), std::string::npos);
    // Thousands are separated by a narrow no-break space, U+202F; an ordinary space would not
    // match.
    EXPECT_NE(stats.find("title=\"1\u202F234 modifications de la page ou plus\""),
              std::string::npos);
    EXPECT_NE(stats.find("title=\"2 pages de Wikipédia pointent vers cet article\""),
              std::string::npos);
    EXPECT_NE(stats.find("title=\"Taille de l&#x27;article : 42 Ko (43\u202F008 octets)\""),
              std::string::npos);
    // Zero takes the singular, as French requires, just like one. The count of 2 links above
    // covers the plural.
    carte.nb_langues = 0;
    carte.nb_revisions = 1;
    carte.revisions_plafonnees = false;
    carte.nb_liens_entrants = 1;
    carte.taille_octets = 1572864;
    stats = html_stats(carte);
    EXPECT_NE(stats.find("title=\"0 édition de Wikipédia (langues disponibles)\""),
              std::string::npos);
    EXPECT_NE(stats.find("title=\"1 modification de la page\""), std::string::npos);
    EXPECT_NE(stats.find("title=\"1 page de Wikipédia pointe vers cet article\""),
              std::string::npos);
    EXPECT_NE(stats.find("1.5 Mo (1\u202F572\u202F864 octets)"), std::string::npos);

    Carte vide;
    vide.titre = "x";
    stats = html_stats(vide);
    // A statistic never fetched is different from zero: it shows no figure and its title says that
    // the data is not there yet.
    EXPECT_EQ(stats.find("<b>"), std::string::npos);
    EXPECT_NE(stats.find("title=\"Langues disponibles : donnée pas encore récupérée\""),
              std::string::npos);
    // Comparing positions fixes the order of the items within each pair.
    EXPECT_LT(stats.find("carte__stat--langues"), stats.find("carte__stat--revisions"));
    EXPECT_LT(stats.find("carte__stat--liens"), stats.find("carte__stat--taille"));
    // With neither date nor address, these functions return an empty string, not an empty element.
    EXPECT_EQ(html_horodatage(vide), "");
    EXPECT_EQ(html_lien(vide), "");
    carte.stats_maj_le = "2026-12-01T10:00:00+01:00";
    EXPECT_NE(html_horodatage(carte).find("title=\"Statistiques mises à jour le 13/10/2026"),
              std::string::npos);
}

TEST_F(Cartes, LeQrVientDuCodeRangeOuDeLAdresse) {
    Carte carte = carte_rangee();
    // The drawing is made with a title other than the card's, to tell the stored one from one
    // redrawn with `carte.titre`.
    carte.qr_svg = tessilombe::qr::svg_article(carte.url, "Rangé");
    EXPECT_EQ(svg_qr(carte), carte.qr_svg);
    // With nothing stored, the drawing is made from the address.
    carte.qr_svg.clear();
    EXPECT_NE(svg_qr(carte).find("carte__qr-image"), std::string::npos);
    carte.personnalisee = true;
    carte.qr_svg = "<svg>x</svg>";
    carte.url = "perso:abc";
    // The stored text is refused and `perso:abc` is not a web address to encode, so nothing is
    // left to draw.
    EXPECT_EQ(svg_qr(carte), "");
    // Un dessin rangé qui n'a pas la forme de l'encodeur n'entre pas dans la page : il est refait
    // depuis l'adresse.
    carte.url = "https://exemple.fr/page";
    // The card is still marked as handmade, yet it gets a QR code: the address decides, not
    // `personnalisee`.
    EXPECT_EQ(svg_qr(carte), tessilombe::qr::svg_article(carte.url, carte.titre));
    carte.qr_svg = tessilombe::qr::svg_article("https://fr.wikipedia.org/wiki/Lyon", "Lyon");
    // The stored drawing leads to another page than `carte.url` and is still returned: what is
    // checked is its form, not its agreement with the address. Code that changes a card's address
    // must therefore also renew or clear `qr_svg`.
    EXPECT_EQ(svg_qr(carte), carte.qr_svg);
}
