/*
 * Renders the trash, search, profile and card creator pages, along with the HTML fragments they
 * are built from, and compares the text with what is expected. Some tests render the templates
 * already in the temporary collection; others first overwrite a template with an echo version that
 * prints keys as [key:value], so that a single value can be read back out of the page. PAGES()
 * ties a template to its class, its keys and a function that renders it. Settings are changed
 * through config::appliquer before rendering, and cards go through the fixture's connection, so
 * the order of these steps decides what a page shows.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "outils/carte_essai.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/echange_memoire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/collection/routes.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/createur/page.hpp"
#include "tessilombe/createur/routes.hpp"
#include "tessilombe/recherche.hpp"
#include "tessilombe/rendu/secondaires.hpp"
#include "tessilombe/vitrines/routes.hpp"

using namespace tessilombe;
using namespace tessilombe::rendu;
using collection::page_corbeille;
using recherche::page_recherche;
using tests::occurrences;
using vitrines::page_profil;

namespace {

using Construire = std::function<std::string()>;

// Un modèle qui montre chaque clé entre crochets nommés, dans un cadre que la page complète.
std::string modele_echo(const std::vector<std::string>& cles, std::string_view classe) {
    // The page's class is written on main as in the real templates. After it, a key such as page
    // becomes [page:$page], which a rendering for page 1 turns into [page:1].
    std::string texte = "<html lang=\"fr\"><head></head><body><main class=\"page " +
                        std::string(classe) + "\"><h1>Essai</h1>";
    for (const auto& cle : cles) texte += "[" + cle + ":$" + cle + "]";
    return texte + "</main></body></html>";
}

// Reads back one value of an echo page. For the key page, the search finds "[page:", skips the
// key's 4 characters plus the bracket and the colon, and stops at the next closing bracket. A
// value that itself contains a closing bracket is therefore cut short there, and "<absent>" keeps
// a missing key distinct from an empty value.
std::string valeur(const std::string& page, const std::string& cle) {
    auto debut = page.find("[" + cle + ":");
    if (debut == std::string::npos) return "<absent>";
    debut += cle.size() + 2;
    return page.substr(debut, page.find(']', debut) - debut);
}

// Keys of the frame shared by the four pages. An echo template must list them with the page's own
// keys for a test to be able to read them.
const std::vector<std::string> COMMUNES = {
    "theme_site",  "accent_mode", "effet_survol", "anim_zoom", "style_entete",
    "logo_entete", "jeton",       "pied_page",    "css",       "js"};

// Takes the page's own keys by value, so the common ones are appended to a copy that is then
// returned.
std::vector<std::string> avec_communes(std::vector<std::string> propres) {
    propres.insert(propres.end(), COMMUNES.begin(), COMMUNES.end());
    return propres;
}

// What a page must look like: its template's file name, the class modifier carried by main, the
// keys its template may use, and a function that renders it afresh. Rendering on demand matters,
// because tests rewrite the template or change settings between two calls.
struct PageAttendue {
    std::string modele;
    std::string classe;
    std::vector<std::string> cles;
    Construire construire;
};

// The table is built on the first call, from inside a test, when COMMUNES already exists. The
// token given to the pages holds a less-than sign and both kinds of quotes, so a rendering that
// forgot to escape it shows at once. A key added to a page's code has to be added here too to be
// covered.
const std::vector<PageAttendue>& PAGES() {
    static const std::vector<PageAttendue> pages = {
        {"corbeille.html", "page--corbeille",
         avec_communes({"actions", "largeur_carte", "largeur_apercu", "langue", "intro", "page",
                        "masque_contenu", "masque_vide", "pagination", "cartes"}),
         [] { return page_corbeille("jeton<\"'", 1); }},
        {"recherche.html", "page--recherche",
         avec_communes(
             {"actions", "largeur_carte", "largeur_apercu", "maximum", "par_page", "langue"}),
         [] { return page_recherche("jeton<\"'"); }},
        {"profil.html", "page--profil",
         avec_communes({"titre_page", "titre_site", "bio", "infos", "actions", "photo_profil",
                        "largeur_carte", "largeur_apercu", "largeur_export", "impression",
                        "export_categories", "style_halo", "langue", "bilan", "vitrines",
                        "rangs_selecteur", "tris_selecteur"}),
         [] { return page_profil("jeton<\"'"); }},
        {"createur.html", "page--createur",
         avec_communes({"titre_page", "actions", "largeur_carte", "largeur_apercu",
                        "largeur_export", "impression", "export_categories", "style_halo",
                        "description_max", "titre_max", "sous_titre_max", "surnom_max",
                        "image_max_mo", "options_paliers", "carte_initiale", "fa_rangs",
                        "fa_tris"}),
         [] { return createur::page_createur("jeton<\"'"); }},
    };
    return pages;
}

// Returns a reference into the static table, valid until the program ends. An unknown name throws,
// so a typing mistake in a test stops it instead of giving it another page.
const PageAttendue& page_nommee(std::string_view modele) {
    for (const auto& p : PAGES())
        if (p.modele == modele) return p;
    throw std::logic_error("page inconnue");
}

}  // namespace

// Gives a test its own temporary collection and a connection, plus shortcuts to replace a
// template, store a city card and put cards in the trash.
class PagesSecondaires : public ::testing::Test {
  protected:
    void ecrire_modele(const std::string& nom, const std::string& texte) {
        // The stream is a temporary, closed at the end of this statement, so the whole text is on
        // disk before the next rendering. An existing template of that name is replaced.
        std::ofstream(collection.racine() / "templates" / nom) << texte;
    }
    // La page reconstruite avec un modèle qui montre toutes ses clés.
    std::string en_echo(std::string_view modele) {
        // The page is rendered with the fixed arguments held in PAGES(). A test that needs another
        // token, page number or logo writes the echo template itself and calls the page function
        // directly.
        const auto& p = page_nommee(modele);
        ecrire_modele(p.modele, modele_echo(p.cles, p.classe));
        return p.construire();
    }
    // Stores a city card and returns its id, which the tests then look for in data-id attributes.
    // Cards share the same date unless the test gives one.
    std::int64_t ville(const std::string& titre, std::string date = "2026-12-01T10:00:00+01:00") {
        return tests::ranger_ville(conn, titre, std::move(date));
    }
    void jeter(std::vector<std::int64_t> ids) { base::mettre_a_la_corbeille(conn, ids); }

    // The order of these two members matters: the connection is opened once the temporary
    // collection exists, and closed before the collection is destroyed.
    tests::CollectionTemporaire collection;
    base::Connexion conn = base::connexion_rapide();
};

// --- Cadre commun ---

TEST_F(PagesSecondaires, LesModelesDuDepotSeRemplissentEtPortentLaClasseDeLeurPage) {
    // Names shown in the header, by template. They are read with at(), so a page added to PAGES()
    // without a name here makes the test fail with an exception.
    const std::map<std::string, std::string> noms = {{"corbeille.html", "Corbeille"},
                                                     {"recherche.html", "Recherche"},
                                                     {"profil.html", "Profil"},
                                                     {"createur.html", "Créateur de cartes"}};
    for (const auto& p : PAGES()) {
        SCOPED_TRACE(p.modele);
        const std::string page = p.construire();
        EXPECT_NE(page.find("<main class=\"page " + p.classe + "\""), std::string::npos);
        EXPECT_NE(page.find("<p class=\"entete__page\">" + noms.at(p.modele) + "</p>"),
                  std::string::npos);
        // The token ends up inside a double-quoted attribute, so the quotes must be escaped as
        // well as the less-than sign.
        EXPECT_NE(page.find("content=\"jeton&lt;&quot;&#x27;\""), std::string::npos);
    }
}

// The echo template asks for the listed keys, and a marker the page does not supply makes the
// rendering throw ErreurModele. A key missing from the page's code is thus caught by the rendering
// itself, before the values are even read.
TEST_F(PagesSecondaires, ChaquePageDonneToutesSesClesEtUnMarqueInconnuLaFaitEchouer) {
    for (const auto& p : PAGES()) {
        SCOPED_TRACE(p.modele);
        const std::string page = en_echo(p.modele);
        for (const auto& cle : p.cles) EXPECT_NE(valeur(page, cle), "<absent>") << cle;
        EXPECT_EQ(valeur(page, "jeton"), "jeton&lt;&quot;&#x27;");
        // The same file is rewritten with one marker too many, then the page is rendered again:
        // the second rendering must work from the new text and not from the one it read before.
        ecrire_modele(p.modele, modele_echo(p.cles, p.classe) + "$inconnue");
        EXPECT_THROW(p.construire(), ErreurModele);
    }
}

// Le modèle échappe chaque texte du cadre qu'il reçoit : jeton, réglages montrés tels quels et
// titres. Un texte oublié, inséré comme du HTML, laisserait passer la balise.
TEST_F(PagesSecondaires, ChaqueTexteDuCadreEstEchappeParLeModele) {
    // The tag holds the five characters that HTML escaping replaces. The expected text has them
    // replaced once; escaping twice would give &amp;lt; and fail just as surely as no escaping.
    const std::string balise = "<i x=\"'&\">";
    const std::string echappee = "&lt;i x=&quot;&#x27;&amp;&quot;&gt;";
    for (const char* reglage :
         {"TITRE_SITE", "THEME_SITE", "EFFET_SURVOL", "ANIMATION_ZOOM", "LANGUE"})
        config::appliquer(reglage, balise);
    // Keys to check on top of the common ones, by page. The creator has no langue entry because
    // PAGES() lists no such key for it.
    const std::map<std::string, std::vector<std::string>> textes = {
        {"corbeille.html", {"langue"}},
        {"recherche.html", {"langue"}},
        {"profil.html", {"titre_page", "titre_site", "langue"}},
        {"createur.html", {"titre_page"}},
    };
    for (const auto& p : PAGES()) {
        SCOPED_TRACE(p.modele);
        ecrire_modele(p.modele, modele_echo(p.cles, p.classe));
        // PAGES() renders with a fixed token, so the page functions are called directly here to
        // pass the tag as the token. The lambda is run on the spot, which lets page stay const.
        const std::string page = [&] {
            if (p.modele == "corbeille.html") return page_corbeille(balise, 1);
            if (p.modele == "recherche.html") return page_recherche(balise);
            if (p.modele == "profil.html") return page_profil(balise);
            return createur::page_createur(balise);
        }();
        // These four come from the token and three of the settings changed above; the same tag was
        // put in all of them, so one expected string serves for every key.
        std::vector<std::string> cles = {"jeton", "theme_site", "effet_survol", "anim_zoom"};
        for (const auto& cle : textes.at(p.modele)) cles.push_back(cle);
        for (const auto& cle : cles) EXPECT_EQ(valeur(page, cle), echappee) << cle;
    }
}

TEST_F(PagesSecondaires, LesScriptsCommunsPassentAvantCeuxDeLaPage) {
    // The scripts must appear in the order of the list below. avant holds the position of the
    // previous one, and a script found earlier than that breaks the order.
    const auto js = createur::page_createur();
    std::size_t avant = 0;
    for (auto nom : {"sons.js", "disposition.js", "survol.js", "pied.js", "corbeille.js",
                     "createur.js", "fullart.js"}) {
        // The first 40 characters of the script, read from the static folder, serve as its
        // signature in the page. Two scripts that began with the same 40 characters could not be
        // told apart.
        const std::string debut =
            rendu::lire(config::dossiers()->DOSSIER_STATIC, nom).substr(0, 40);
        const auto position = js.find(debut);
        // ASSERT and not EXPECT: npos is the largest possible position, so it would pass the order
        // check below and then spoil the comparison for the scripts that follow.
        ASSERT_NE(position, std::string::npos) << nom;
        EXPECT_GE(position, avant) << nom;
        EXPECT_EQ(occurrences(js, debut), 1u) << nom;
        avant = position;
    }
}

// Chaque page n'embarque que les scripts et les règles qu'elle emploie : un script se reconnaît à
// sa ligne de tête, une feuille à l'une de ses règles.
TEST_F(PagesSecondaires, ChaquePageNEmbarqueQueLesScriptsEtLesReglesQuElleEmploie) {
    // One page in a given state: presents must each appear exactly once, absents not at all.
    struct Cas {
        std::string nom;
        std::function<std::string()> construire;
        std::vector<std::string_view> presents, absents;
    };
    // Pieces that the plain pages must not carry. They are joined to the absent list of every case
    // but the one with export icons, whose list is empty.
    const std::vector<std::string_view> PAQUET = {"// godpack.js :", ".paquet__corps {",
                                                  "// journal.js :", "// defilement.js :"};
    // The first list is received by value, so joining the two leaves PAQUET unchanged for the
    // following cases.
    auto avec = [](std::vector<std::string_view> a, const std::vector<std::string_view>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The cases run in this order on the same collection and settings, and their functions change
    // that state: the empty trash has to come before the full one.
    const std::vector<Cas> cas = {
        {"corbeille vide",
         [] { return page_corbeille("", 1); },
         {"// outils.js :", "// sons.js :", "// corbeille.js :", "// page_corbeille.js :",
          "html[data-mobile-actif=\"1\"] .corbeille-barre {"},
         avec({"// cadrage.js :", "// sensible.js :", "// pied.js :", "// lot.js :",
               ".illustration__boite {", ".selecteur__outils {"},
              PAQUET)},
        {"corbeille pleine",
         [this] {
             // The card is stored and thrown away when the loop calls this function, not when the
             // table is built, so the empty trash case above has already been rendered.
             jeter({ville("Lyon")});
             return page_corbeille("", 1);
         },
         {"// cadrage.js :", "// sensible.js :", "// disposition.js :", "// pied.js :",
          ".illustration__boite {"},
         PAQUET},
        {"recherche",
         [] { return page_recherche(""); },
         {"// sensible.js :", "// apercu.js :", "// recherche.js :"},
         avec({"// cadrage.js :", "// pied.js :", "// exports.js :", ".illustration__boite {",
               ".selecteur__outils {"},
              PAQUET)},
        // Les résultats portent alors un bouton d'export, que le script de la collection fait
        // marcher.
        {"recherche aux icônes d'export",
         [] {
             // The setting stays on for the profile and creator cases that follow; their lists do
             // not mention exports.js.
             config::appliquer("ICONE_WORD", true);
             return page_recherche("");
         },
         {"// exports.js :", "// recherche.js :", "data-largeur-export=\"600\""},
         {}},
        {"profil",
         [] { return page_profil(""); },
         {".selecteur__outils {", "// profil.js :", "// disposition.js :"},
         avec({"// cadrage.js :", ".illustration__boite {"}, PAQUET)},
        {"créateur",
         [] { return createur::page_createur(""); },
         {".selecteur__outils {", "// fullart.js :", "// disposition.js :"},
         avec({"// cadrage.js :", ".illustration__boite {"}, PAQUET)},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        const std::string page = c.construire();
        // Exactly one occurrence is required, so a script or sheet embedded twice fails as well as
        // a missing one.
        for (auto texte : c.presents) EXPECT_EQ(occurrences(page, std::string(texte)), 1u) << texte;
        for (auto texte : c.absents) EXPECT_EQ(page.find(texte), std::string::npos) << texte;
    }
}

// Une collection vide : la corbeille et la recherche, tout compris (feuilles, scripts, en-tête),
// tiennent sous 110 Ko (avant compression).
TEST_F(PagesSecondaires, UneCorbeilleEtUneRechercheVidesPesentMoinsDe110Ko) {
    // size() counts bytes, so accented letters in UTF-8 weigh more than one. The limit is strict:
    // a page of 110,000 bytes fails.
    EXPECT_LT(page_corbeille("", 1).size(), 110'000u);
    EXPECT_LT(page_recherche("").size(), 110'000u);
}

// Contrasts a text setting, which must be escaped, with a width, which is a number and must come
// out as bare digits in the four pages.
TEST_F(PagesSecondaires, LesValeursSimplesSontEchappeesLesLargeursPassentTellesQuelles) {
    config::appliquer("TITRE_SITE", "<b>\"A&B'</b>");
    config::appliquer("LARGEUR_CARTE", 150);
    config::appliquer("LANGUE", "fr");
    const auto profil = en_echo("profil.html");
    EXPECT_EQ(valeur(profil, "titre_page"), "&lt;b&gt;&quot;A&amp;B&#x27;&lt;/b&gt;");
    // On the profile the page title and the site title come from the same setting, so the two keys
    // must agree.
    EXPECT_EQ(valeur(profil, "titre_site"), valeur(profil, "titre_page"));
    for (const auto* modele : {"corbeille.html", "recherche.html", "profil.html", "createur.html"})
        EXPECT_EQ(valeur(en_echo(modele), "largeur_carte"), "150") << modele;
}

// An empty string passed as the logo means no logo, while a given path must produce the same HTML
// as html_logo_entete. The file is put in place first so that an empty result cannot be put down
// to a missing logo.
TEST_F(PagesSecondaires, LeLogoVideNeDonneAucunLogo) {
    std::filesystem::create_directories(collection.racine() / "logo");
    // The explicit length keeps exactly the 8 bytes of the PNG signature; 40 zero bytes follow, so
    // the file starts like a PNG without holding an image.
    std::ofstream(collection.racine() / "logo" / "logo.png", std::ios::binary)
        << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(40, '\0');
    // en_echo does not fit here, because the function in PAGES() passes no logo.
    const auto& p = page_nommee("recherche.html");
    ecrire_modele(p.modele, modele_echo(p.cles, p.classe));
    EXPECT_EQ(valeur(page_recherche("", std::string()), "logo_entete"), "");
    EXPECT_EQ(valeur(page_recherche("", std::string("/ailleurs.png")), "logo_entete"),
              html_logo_entete(std::string("/ailleurs.png")));
}

// --- Corbeille ---

TEST_F(PagesSecondaires, LaCorbeilleVideMontreSonMessageEtMasqueLesCartes) {
    // With no card, the two masks are opposite: the content is hidden and the empty message is
    // shown. The page number is still 1, not 0, although there is nothing to page through.
    const auto page = en_echo("corbeille.html");
    EXPECT_EQ(valeur(page, "intro"), "La corbeille est vide.");
    EXPECT_EQ(valeur(page, "masque_contenu"), "hidden");
    EXPECT_EQ(valeur(page, "masque_vide"), "");
    EXPECT_EQ(valeur(page, "pagination"), "");
    EXPECT_EQ(valeur(page, "cartes"), "");
    EXPECT_EQ(valeur(page, "page"), "1");
    EXPECT_NE(valeur(page, "actions").find("corbeille--vide"), std::string::npos);
}

TEST_F(PagesSecondaires, LaCorbeilleSeFeuilleteDeLaDerniereJeteeALaPremiere) {
    // With 25 cards to a page, the 26 thrown away below need two pages: 25 on the first and a
    // single one on the second.
    config::appliquer("CARTES_PAR_PAGE", 25);
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 26; ++i) ids.push_back(ville("Ville " + std::to_string(i)));
    jeter({ids[0]});  // jetée la première
    // The first card is left out because it has already been thrown away, separately from the
    // rest.
    std::vector<std::int64_t> autres(ids.begin() + 1, ids.end());
    // Gives this card a known deletion date, 2 December, which is what the badge checked at the
    // end shows as 02/12. The update comes after the card has gone into the trash, so throwing it
    // away cannot replace the date.
    conn.executer("UPDATE cartes SET supprime_le = '2026-12-02T09:00:00+01:00' WHERE id = ?",
                  ids[0]);
    jeter(autres);
    const auto& p = page_nommee("corbeille.html");
    ecrire_modele(p.modele, modele_echo(p.cles, p.classe));

    struct Cas {
        std::int64_t demandee;
        std::string montree;
        std::size_t cartes;
    };
    // A page number out of range is brought back to the nearest page: 99 gives page 2, the last
    // one, and -3 gives page 1.
    for (const Cas& cas : {Cas{1, "1", 25}, Cas{2, "2", 1}, Cas{99, "2", 1}, Cas{-3, "1", 25}}) {
        SCOPED_TRACE(cas.demandee);
        const auto page = page_corbeille("", cas.demandee);
        EXPECT_EQ(valeur(page, "page"), cas.montree);
        EXPECT_EQ(occurrences(page, "<div class=\"carte-cadre\">"), cas.cartes);
        // The sentence and the number in the actions count the whole trash, so they stay at 26
        // even on page 2, which shows one card.
        EXPECT_EQ(valeur(page, "intro"), "26 cartes dans la corbeille.");
        // The link to page 2 must be there whichever page is shown.
        EXPECT_NE(valeur(page, "pagination").find("/corbeille?page=2"), std::string::npos);
        EXPECT_NE(valeur(page, "actions").find("(26)"), std::string::npos);
        EXPECT_EQ(valeur(page, "masque_vide"), "hidden");
    }
    // La page 2 ne tient que la carte jetée avant les autres, avec sa pastille.
    const auto derniere = page_corbeille("", 2);
    EXPECT_NE(derniere.find("data-id=\"" + std::to_string(ids[0]) + "\""), std::string::npos);
    EXPECT_NE(derniere.find("Supprimée le 02/12"), std::string::npos);
}

TEST_F(PagesSecondaires, LaPhraseDeLaCorbeilleSuitLeNombreDeCartes) {
    // One card is the singular case of the sentence checked with 26 cards above.
    jeter({ville("Seule")});
    EXPECT_EQ(valeur(en_echo("corbeille.html"), "intro"), "1 carte dans la corbeille.");
}

// --- Recherche ---

TEST_F(PagesSecondaires, LaRechercheDonneSonMaximumDeuxFoisEtAucuneCarte) {
    // The number of results per page follows the maximum, so the 5 results allowed fit on one
    // page.
    config::appliquer("RECHERCHE_MAX_RESULTATS", 5);
    const auto page = en_echo("recherche.html");
    EXPECT_EQ(valeur(page, "maximum"), "5");
    EXPECT_EQ(valeur(page, "par_page"), "5");
    // The page is rendered without any card: its results are not part of the HTML first served.
    EXPECT_EQ(page_recherche().find("<div class=\"carte-cadre\">"), std::string::npos);
}

// --- Profil et vitrines ---

TEST_F(PagesSecondaires, LaLigneDesComptesAccordeSesPluriels) {
    // French keeps the singular for 0 as well as for 1, so the plural starts at 2, for the cards
    // and for the exposed ones alike.
    struct Cas {
        std::int64_t total, exposees;
        std::string ligne;
    };
    for (const auto& cas : {
             Cas{0, 0, "0 carte dans la collection · 0 exposée en vitrine"},
             Cas{1, 1, "1 carte dans la collection · 1 exposée en vitrine"},
             Cas{2, 2, "2 cartes dans la collection · 2 exposées en vitrine"},
         })
        EXPECT_EQ(infos_profil(cas.total, cas.exposees), cas.ligne);
}

TEST_F(PagesSecondaires, LesVitrinesMontrentLesCartesPlaceesDansLeursBornes) {
    config::appliquer("PROFIL_VITRINES", 2);
    config::appliquer("PROFIL_EMPLACEMENTS", 3);
    const auto a = ville("Arles");
    const auto b = ville("Brest");
    const auto c = ville("Caen");
    // Arguments are the showcase, the slot counted from 1, and the card. ASSERT is used because
    // the counts below make no sense if one of these placements is refused.
    ASSERT_TRUE(base::placer_carte(conn, 1, 1, a));
    ASSERT_TRUE(base::placer_carte(conn, 2, 3, a));  // la même carte, deux fois
    ASSERT_TRUE(base::placer_carte(conn, 1, 2, b));
    ASSERT_TRUE(base::placer_carte(conn, 2, 2, c));
    // The card leaves the collection's count and its slot, which must be drawn as an empty one.
    jeter({b});
    base::definir_titre_vitrine(conn, 2, "Mes « belles » & <rares>");
    // Posée puis laissée au-delà des bornes : plus dessinée, toujours comptée.
    config::appliquer("PROFIL_EMPLACEMENTS", 5);
    // The limit has just been raised to 5 so that this card can be put in slot 5.
    const auto d = ville("Dijon");
    ASSERT_TRUE(base::placer_carte(conn, 1, 5, d));
    // Back to 3 before rendering, so the two showcases have 3 slots each and slot 5 is no longer
    // drawn.
    config::appliquer("PROFIL_EMPLACEMENTS", 3);

    const auto page = en_echo("profil.html");
    // Four cities were stored and one thrown away, which leaves 3. Arles, Caen and Dijon are
    // exposed, also 3: Arles counts once although it fills two slots, and Dijon counts although
    // its slot is not drawn.
    EXPECT_EQ(valeur(page, "infos"), "3 cartes dans la collection · 3 exposées en vitrine");
    // valeur stops at the first closing bracket, so the showcases' HTML must not contain one
    // before the parts checked below.
    const auto vitrines = valeur(page, "vitrines");
    EXPECT_EQ(occurrences(vitrines, "<article class=\"vitrine\""), 2u);
    EXPECT_EQ(occurrences(vitrines, "style=\"--k: 3\""), 2u);
    EXPECT_EQ(occurrences(vitrines, "data-id=\"" + std::to_string(a) + "\""), 2u);
    EXPECT_EQ(vitrines.find("data-id=\"" + std::to_string(b) + "\""), std::string::npos);
    EXPECT_EQ(vitrines.find("data-id=\"" + std::to_string(d) + "\""), std::string::npos);
    // Slot 2 of showcase 1 held the card thrown away; it must come out as an empty slot, not
    // vanish or shift the others.
    EXPECT_NE(vitrines.find("vitrine__emplacement vitrine__emplacement--vide\" data-vitrine=\"1\" "
                            "data-emplacement=\"2\""),
              std::string::npos);
    // Showcase 1 was given no title: the field stays empty and the placeholder names the showcase
    // by its number.
    EXPECT_NE(vitrines.find("value=\"\" maxlength=\"80\" placeholder=\"Titre de la vitrine 1 "),
              std::string::npos);
    // Accented letters and French quotation marks pass unchanged; the ampersand and the angle
    // brackets are escaped, since the title sits in an attribute.
    EXPECT_NE(vitrines.find("value=\"Mes « belles » &amp; &lt;rares&gt;\""), std::string::npos);
    EXPECT_NE(valeur(page, "actions").find("data-recharge-restauration=\"1\""), std::string::npos);
}

TEST_F(PagesSecondaires, SansVitrineLeProfilRenvoieALaConfiguration) {
    // Zero showcases is an accepted setting. The page then shows a sentence leading to the
    // configuration in place of an empty area.
    config::appliquer("PROFIL_VITRINES", 0);
    EXPECT_EQ(
        valeur(en_echo("profil.html"), "vitrines"),
        "<p class=\"vide\" role=\"status\">Aucune vitrine pour l'instant : règle leur nombre "
        "dans la <a href=\"/configuration\">Configuration</a> (section « Page de profil »).</p>");
}

TEST_F(PagesSecondaires, LaLargeurDExportEstRameneeDansSesBornes) {
    struct Cas {
        std::int64_t reglee;
        std::string ecrite;
    };
    // The width is kept between 300 and 1800: 2000 comes down to 1800, 100 goes up to 300, and 640
    // passes unchanged. Both pages that carry the key must apply the same limits.
    for (const auto& cas : {Cas{2000, "1800"}, Cas{100, "300"}, Cas{640, "640"}}) {
        config::appliquer("LARGEUR_EXPORT", cas.reglee);
        EXPECT_EQ(valeur(en_echo("profil.html"), "largeur_export"), cas.ecrite);
        EXPECT_EQ(valeur(en_echo("createur.html"), "largeur_export"), cas.ecrite);
    }
    // A setting turned off is written as the character 0, not as an empty value.
    config::appliquer("CATEGORIES_DANS_EXPORT", false);
    EXPECT_EQ(valeur(en_echo("profil.html"), "export_categories"), "0");
}

TEST_F(PagesSecondaires, UnEmplacementSeDessineSeulCommeDansLaPage) {
    // A null card means an empty slot; the arguments before it are the showcase, then the slot.
    // The whole string is compared, so any change to this markup has to be made here too.
    EXPECT_EQ(html_emplacement(2, 1, nullptr),
              "<div class=\"vitrine__emplacement vitrine__emplacement--vide\" data-vitrine=\"2\" "
              "data-emplacement=\"1\"><button type=\"button\" class=\"vitrine__ajouter\" "
              "aria-label=\"Choisir une carte pour l'emplacement 1 de la vitrine 2\"><span "
              "class=\"vitrine__plus\" aria-hidden=\"true\">+</span><span "
              "class=\"vitrine__ajouter-texte\">Choisir une carte</span></button></div>");
    // This card is built in memory and not stored, so its id is set by hand before the slot is
    // drawn.
    Carte carte = tests::carte_de_ville("Nantes");
    carte.id = 7;
    const auto plein = html_emplacement(1, 4, &carte);
    EXPECT_TRUE(plein.starts_with(
        "<div class=\"vitrine__emplacement\" data-vitrine=\"1\" data-emplacement=\"4\">"));
    EXPECT_NE(plein.find("class=\"carte carte--vitrine\""), std::string::npos);
    // In a showcase the card comes without its export buttons, categories, footer and link; the
    // slot adds its own buttons to change or remove the card.
    for (auto absent : {"carte__sauver", "carte__pdf", "carte__word", "carte__categories",
                        "carte__pied", "carte__lien"})
        EXPECT_EQ(plein.find(absent), std::string::npos) << absent;
    EXPECT_NE(plein.find("aria-label=\"Changer la carte de l'emplacement 4\">Changer</button>"),
              std::string::npos);
    EXPECT_NE(plein.find("aria-label=\"Retirer la carte de l'emplacement 4\">Retirer</button>"),
              std::string::npos);
}

// --- Résumé ---

TEST_F(PagesSecondaires, LeResumeDonneUnePastilleParRangPuisLesAutresCodes) {
    // Arguments are the total, the counts by code and the categories. With no counts at all, the
    // six ranks of the scale are still drawn, marked as zero.
    const auto vide = html_bilan(0, {}, {});
    EXPECT_EQ(occurrences(vide, "pastille--zero"), 6u);
    EXPECT_NE(vide.find("<strong id=\"profil-total\">0</strong> carte dans la collection</p>"),
              std::string::npos);
    // Without categories nothing stands between the end of the list and the end of the section but
    // a blank indented line, and the spaces count in this comparison.
    EXPECT_NE(vide.find("</ul>\n      \n    </section>"), std::string::npos);

    // Counts are given out of order and leave out ranks. The fourth argument, left empty, keeps
    // the usual scale, and the last one replaces the words after the number of cards and must be
    // escaped.
    const auto plein = html_bilan(2, {{"R", 3}, {"PERSO", 2}, {"X", 1}}, {}, std::nullopt, "<qui>");
    EXPECT_NE(plein.find("</strong> cartes &lt;qui&gt;</p>"), std::string::npos);
    std::vector<std::string> ordre;
    for (auto i = plein.find("data-rarete=\""); i != std::string::npos;
         i = plein.find("data-rarete=\"", i + 1)) {
        // 13 is the length of data-rarete=" with its opening quote, so the code runs from there to
        // the closing quote.
        auto debut = i + 13;
        ordre.push_back(plein.substr(debut, plein.find('"', debut) - debut));
    }
    // The scale's ranks come first in their own order, then PERSO, then the code X that the scale
    // does not know. R is the one rank of the scale with a count, so five of the six are marked as
    // zero.
    EXPECT_EQ(ordre, (std::vector<std::string>{"L", "UR", "SR", "R", "PC", "C", "PERSO", "X"}));
    EXPECT_EQ(occurrences(plein, "pastille--zero"), 5u);
    EXPECT_NE(plein.find("data-rarete=\"PERSO\" title=\"Personnalisée\"><span "
                         "class=\"pastille__code\">PERSO</span><b>2</b>"),
              std::string::npos);
    // A code outside the scale has no name to show, so the code itself serves as both title and
    // label.
    EXPECT_NE(plein.find("data-rarete=\"X\" title=\"X\"><span class=\"pastille__code\">X</span>"),
              std::string::npos);
}

TEST_F(PagesSecondaires, LeResumeDUnAutreCollectionneurPrendSesLettres) {
    // Another collection's scale, where a rank gives its code, the symbol shown and its name. The
    // code goes into data-rarete, the symbol into the badge and the name, escaped, into the title.
    ApparenceCollection apparence{{{"A", "Aa", "Alpha"}, {"B", "Bb", "Bê<ta>"}},
                                  {"PERSO", "Moi", "Faites main"}};
    const auto html = html_bilan(5, {{"B", 4}, {"PERSO", 1}}, {}, apparence, "dans sa collection");
    EXPECT_NE(html.find("class=\"pastille pastille--statique pastille--zero\" data-rarete=\"A\" "
                        "title=\"Alpha\"><span class=\"pastille__code\">Aa</span><b>0</b>"),
              std::string::npos);
    EXPECT_NE(html.find("data-rarete=\"B\" title=\"Bê&lt;ta&gt;\""), std::string::npos);
    EXPECT_NE(html.find("data-rarete=\"PERSO\" title=\"Faites main\"><span "
                        "class=\"pastille__code\">Moi</span><b>1</b>"),
              std::string::npos);
    // L belongs to the usual scale: the one passed in must replace it, not be added to it.
    EXPECT_EQ(html.find("data-rarete=\"L\""), std::string::npos);
    EXPECT_NE(html.find("cartes dans sa collection"), std::string::npos);
}

TEST_F(PagesSecondaires, LesCategoriesDuResumeGardentLeurNomEtRefusentUneCouleurDouteuse) {
    // The second category is given no count and must come out with the zero modifier instead of
    // being left out.
    std::vector<categories::Categorie> liste(2);
    liste[0].nom = "Une catégorie au nom long de quarante !";
    liste[0].couleur = "#f5a524";
    liste[0].nb_cartes = 3;
    liste[1].nom = "Vide";
    liste[1].couleur = "#123456";
    const auto html = html_bilan(3, {}, liste);
    EXPECT_NE(html.find("<li class=\"profil__categorie\"><span class=\"carte__categorie\""),
              std::string::npos);
    EXPECT_NE(html.find(">Une catégorie au nom long de quarante !</span><b>3</b>"),
              std::string::npos);
    EXPECT_NE(html.find("profil__categorie profil__categorie--zero"), std::string::npos);
    // This value would add a second CSS declaration to the style. html_bilan must throw rather
    // than escape it or fall back on another colour.
    liste[1].couleur = "red; background-image: url(x)";
    EXPECT_THROW(html_bilan(3, {}, liste), std::invalid_argument);
}

// --- Sélecteurs et créateur ---

TEST_F(PagesSecondaires, LesSelecteursSuiventLEchelleEtEchappentTout) {
    EXPECT_EQ(occurrences(html_rangs_selecteur(), "class=\"selecteur__filtre\""), 6u);
    // Replaces the six ranks by a single one whose code and name hold a quote, an ampersand and
    // angle brackets, so escaping is checked in attributes and in text at once.
    config::appliquer("PALIERS", nlohmann::json::array({{"Z\"", 0, "Zé <&> \"z\""}}));
    const auto rangs = html_rangs_selecteur();
    EXPECT_EQ(rangs,
              "<ul class=\"selecteur__rangs\" id=\"selecteur-rangs\" aria-label=\"Filtrer par "
              "rang\"><li><button type=\"button\" class=\"selecteur__filtre\" "
              "data-rarete=\"Z&quot;\" aria-pressed=\"false\" title=\"Zé &lt;&amp;&gt; "
              "&quot;z&quot;\"><span class=\"pastille__code\">Z&quot;</span></button></li></ul>");
    // Even the fixed labels are escaped, hence &#x27; in place of the apostrophe. The first choice
    // has an empty value and stands for relevance.
    EXPECT_EQ(html_tris_selecteur(),
              "<label class=\"outil outil--tri\" for=\"selecteur-tri\"><span>Trier</span><select "
              "id=\"selecteur-tri\"><option value=\"\">Pertinence</option><option "
              "value=\"date-desc\">Date · plus récentes d&#x27;abord</option><option "
              "value=\"date-asc\">Date · plus anciennes d&#x27;abord</option><option "
              "value=\"titre-asc\">Titre · de A à Z</option><option value=\"titre-desc\">Titre · "
              "de Z à A</option></select></label>");
}

TEST_F(PagesSecondaires, LeCreateurDonneSesLimitesSonMenuEtSaCarteVierge) {
    const auto page = en_echo("createur.html");
    EXPECT_EQ(valeur(page, "image_max_mo"), "5");
    EXPECT_EQ(valeur(page, "titre_max"), "80");
    EXPECT_EQ(valeur(page, "sous_titre_max"), "120");
    EXPECT_EQ(valeur(page, "surnom_max"), "30");
    // The custom theme comes first, selected and with an empty value; the ranks of the scale
    // follow, starting with L.
    EXPECT_TRUE(valeur(page, "options_paliers")
                    .starts_with("<option value=\"\" selected>Personnalisée (PERSO) — thème de "
                                 "base</option><option value=\"L\">Légendaire (L)</option>"));
    const auto carte = valeur(page, "carte_initiale");
    EXPECT_NE(carte.find("class=\"carte carte--apercu\""), std::string::npos);
    EXPECT_NE(carte.find("Titre de la carte"), std::string::npos);
    // The blank card is a preview, so it must carry no button.
    EXPECT_EQ(carte.find("<button"), std::string::npos);
    // The two selectors are joined so that one set of checks covers both. Their ids must start
    // with fa- and nothing may keep the selecteur- prefix; class names such as selecteur__rangs do
    // not match it, as they go on with underscores.
    const auto fa = valeur(page, "fa_rangs") + valeur(page, "fa_tris");
    EXPECT_NE(fa.find("class=\"selecteur__rangs\" id=\"fa-rangs\""), std::string::npos);
    EXPECT_NE(fa.find("for=\"fa-tri\""), std::string::npos);
    EXPECT_NE(fa.find("id=\"fa-tri\""), std::string::npos);
    EXPECT_EQ(fa.find("selecteur-"), std::string::npos);
    // The creator gives 0 for this attribute where the profile gives 1.
    EXPECT_NE(valeur(page, "actions").find("data-recharge-restauration=\"0\""), std::string::npos);

    struct Cas {
        std::int64_t phrases;
        std::string maximum;
    };
    // The description allows 250 characters a sentence up to 1500: 3 sentences give 750 and 6 give
    // 1500, while 9 would give 2250 and stays at 1500.
    for (const auto& cas : {Cas{1, "250"}, Cas{3, "750"}, Cas{6, "1500"}, Cas{9, "1500"}}) {
        config::appliquer("NB_PHRASES", cas.phrases);
        EXPECT_EQ(valeur(en_echo("createur.html"), "description_max"), cas.maximum);
    }
    // The custom theme's name and symbol are settings; both must reach the menu, escaped, and the
    // symbol must show on the blank card too.
    config::appliquer("PERSO_NOM", "Mes <cartes> & \"moi\"");
    config::appliquer("PERSO_SYMBOLE", "MOI");
    const auto renomme = en_echo("createur.html");
    EXPECT_TRUE(valeur(renomme, "options_paliers")
                    .starts_with("<option value=\"\" selected>Mes &lt;cartes&gt; &amp; "
                                 "&quot;moi&quot; (MOI) — thème de base</option>"));
    EXPECT_NE(valeur(renomme, "carte_initiale").find("MOI"), std::string::npos);
}

// --- Routes ---

TEST(RoutesSecondaires, LesRoutesServentLesPagesEtUneBaseIllisibleDonne500) {
    // A plain TEST with its own collection: unlike the fixture, it holds no connection open while
    // the database file is replaced further down.
    tests::CollectionTemporaire collection;
    serveur::TableRoutes table;
    table.ajouter(collection::routes());
    table.ajouter(recherche::routes());
    table.ajouter(vitrines::routes());
    table.ajouter(createur::routes());
    // Builds a GET request in memory and sends it through the route table, so routing and the
    // handler run without a network connection.
    auto get = [&](std::string cible) {
        tests::RequeteMemoire requete;
        requete.methode = "GET";
        requete.cible = std::move(cible);
        return tests::aiguiller(requete, table);
    };
    // A page number that is not a number is not an error: the trash must still answer 200.
    for (auto cible : {"/corbeille", "/corbeille?page=abc", "/recherche", "/profil", "/createur"}) {
        auto reponse = get(cible);
        EXPECT_EQ(reponse.statut, 200) << cible;
        EXPECT_EQ(reponse.entete("Content-Type"), "text/html; charset=utf-8") << cible;
    }
    // Le fichier de la base remplacé par autre chose qu'une base.
    std::filesystem::remove(collection.fichier_base().string() + "-wal");
    // SQLite can keep recent writes in the -wal file, with -shm beside it. Both are removed so
    // that nothing of the old database is read back over the new content; remove simply returns
    // false when a file does not exist.
    std::filesystem::remove(collection.fichier_base().string() + "-shm");
    // The content is truncated and replaced by 4096 letters x, which do not start with the header
    // SQLite expects.
    std::ofstream(collection.fichier_base(), std::ios::binary | std::ios::trunc)
        << std::string(4096, 'x');
    for (auto cible : {"/corbeille", "/profil", "/createur"}) {
        auto reponse = get(cible);
        EXPECT_EQ(reponse.statut, 500) << cible;
        // These pages need the database, so the failure is reported as JSON with a fixed
        // beginning, not as a half-built page.
        EXPECT_TRUE(
            reponse.json()["erreur"].get<std::string>().starts_with("lecture impossible : "))
            << cible;
    }
    // The search page must survive the unreadable database: it answers 200 and its header shows
    // the trash as empty.
    auto recherche = get("/recherche");
    EXPECT_EQ(recherche.statut, 200);
    EXPECT_NE(recherche.corps.find("corbeille--vide"), std::string::npos);
}
