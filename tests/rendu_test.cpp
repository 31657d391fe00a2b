/*
 * Checks how templates are filled and how the pieces of a page are built from settings and from
 * files in a temporary collection. Text goes through a template, which replaces keys, shows or
 * hides sections and escapes plain values; a page adds the frame keys and records which of its
 * scripts may run. Most tests write files or change settings, render, then compare exact
 * fragments, so files and settings must be in place before the call. Tests that need no
 * collection, such as those on numbers and escaping, stand outside the fixture.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "outils/carte_essai.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/images_essai.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/cadrage.hpp"
#include "tessilombe/commun/encodages.hpp"
#include "tessilombe/commun/secret.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/identite.hpp"
#include "tessilombe/rendu.hpp"
#include "tessilombe/serveur/politique.hpp"

using namespace tessilombe;
using nlohmann::json;
namespace fs = std::filesystem;
using tests::ecrire_fichier;

namespace {

// Un son reconnu à ses premiers octets, assez long pour être accepté.
std::string son_mp3() {
    return "ID3" + std::string(80, 'x');
}

class Rendu : public ::testing::Test {
  protected:
    tests::CollectionTemporaire collection_;
    fs::path racine() const { return collection_.racine(); }
    fs::path statique() const { return racine() / "static"; }
};

// --- Modèles ---

TEST(Modele, RemplitCleAccoladesDollarEtNeRelitPasLesValeurs) {
    struct Cas {
        std::string texte;
        std::string attendu;
    };
    // The value of v looks like template text. It must come out unchanged, which shows that the
    // output is not scanned a second time.
    rendu::Valeurs valeurs = {{"a", "A"}, {"cle_2", "deux"}, {"v", "$a ${a} $$"}};
    // A key ends at the first character that cannot belong to it, so the exclamation mark needs no
    // braces. The digit after cle_2 does need them, otherwise the key read would be cle_23. A
    // doubled dollar gives one dollar, and the letter after it is plain text.
    for (const Cas& cas : std::vector<Cas>{
             {"$a", "A"},
             {"x${a}y", "xAy"},
             {"$cle_2!", "deux!"},
             {"${cle_2}3", "deux3"},
             {"$$a", "$a"},
             {"prix : 5 $$", "prix : 5 $"},
             {"$v", "$a ${a} $$"},
             {"sans clé", "sans clé"},
         })
        EXPECT_EQ(rendu::Modele(cas.texte).remplir(valeurs), cas.attendu) << cas.texte;
}

TEST(Modele, LaValeurNommeeLEmporteEtLesClesEnTropSontIgnorees) {
    rendu::Modele modele("$a-$b");
    // The second dictionary holds the named values: b is in both and the named one is used. The
    // key that the template does not mention raises no error.
    EXPECT_EQ(modele.remplir({{"a", "carte"}, {"b", "x"}, {"inutile", "?"}}, {{"b", "nommée"}}),
              "carte-nommée");
}

// Un écrivain écrit à la place de sa clé, chaque fois qu'elle revient, dans la sortie déjà
// commencée ; il l'emporte sur les valeurs de même clé, et sa taille prévue ne change pas le
// texte.
TEST(Modele, UnEcrivainEcritASaPlaceDansLaSortie) {
    rendu::Modele modele("<$a>$cartes|${cartes}</$a>");
    std::vector<std::size_t> debuts;
    // The announced size is 1 << 20 although the writer adds 5 characters: it is a forecast and
    // must not pad or cut the result.
    rendu::Ecrivains ecrivains = {{"cartes", {1 << 20, [&](std::string& sortie) {
                                                  debuts.push_back(sortie.size());
                                                  sortie += "c1\nc2";
                                              }}}};
    EXPECT_EQ(modele.remplir({{"a", "g"}, {"cartes", "ignorée"}}, {}, ecrivains),
              "<g>c1\nc2|c1\nc2</g>");
    // The writer receives the whole output so far. It first starts after the 3 characters of the
    // opening tag, then at 3 + 5 + 1 = 9, past its own 5 characters and the bar.
    EXPECT_EQ(debuts, (std::vector<std::size_t>{3, 9}));
}

TEST(Modele, DollarIsoleDonneLigneEtColonne) {
    struct Cas {
        std::string texte;
        std::string position;
    };
    // Columns count characters, not bytes: on the second line the two-byte é is one column, so the
    // dollar is in column 4. An unclosed brace or a name starting with a digit is reported at its
    // dollar.
    for (const Cas& cas : std::vector<Cas>{
             {"fin $", "ligne 1, colonne 5"},
             {"a\nbé $ x", "ligne 2, colonne 4"},
             {"${a", "ligne 1, colonne 1"},
             {"${1a}", "ligne 1, colonne 1"},
             {"\n\n  $-", "ligne 3, colonne 3"},
         }) {
        try {
            rendu::Modele(cas.texte).remplir({{"a", "A"}});
            // Reached when no error was thrown, which would otherwise pass unnoticed.
            ADD_FAILURE() << cas.texte << " devait échouer";
        } catch (const rendu::ErreurModele& erreur) {
            EXPECT_NE(std::string(erreur.what()).find(cas.position), std::string::npos)
                << cas.texte << " : " << erreur.what();
        }
    }
}

// Une section se montre selon son drapeau, s'emboîte dans une autre, et rien n'est cherché dans
// une section cachée (ni valeur, ni drapeau) ; la valeur nommée l'emporte pour un drapeau aussi.
TEST(Modele, LesSectionsSuiventLeursDrapeaux) {
    struct Cas {
        std::string texte;
        std::string attendu;
    };
    rendu::Valeurs valeurs = {
        {"oui", rendu::Drapeau{true}}, {"non", rendu::Drapeau{false}}, {"a", "<A>"}};
    // In the nested case the outer section shows 1 and 3, the hidden inner one drops 2 and the
    // inverted one shows 4, giving 134. Three dollars before a brace are an escaped dollar
    // followed by a section mark. Values inside a section are escaped as elsewhere.
    for (const Cas& cas : std::vector<Cas>{
             {"[${#oui}x$a${/oui}]", "[x&lt;A&gt;]"},
             {"[${#non}x$a${/non}]", "[]"},
             {"[${^non}y${/non}${^oui}z${/oui}]", "[y]"},
             {"${#oui}1${#non}2${/non}3${^non}4${/non}${/oui}", "134"},
             {"${#non}$inconnue ${#inconnu}$$${/inconnu}${/non}fin", "fin"},
             {"${#oui}$$${/oui}", "$"},
         })
        EXPECT_EQ(rendu::Modele(cas.texte).remplir(valeurs), cas.attendu) << cas.texte;
    EXPECT_EQ(rendu::Modele("${#a}x${/a}")
                  .remplir({{"a", rendu::Drapeau{true}}}, {{"a", rendu::Drapeau{false}}}),
              "");
}

TEST(Modele, UneSectionMalFormeeOuUnDrapeauMalEmployeEchouent) {
    struct Cas {
        std::string texte;
        std::string message;
    };
    // Sections must close in the reverse order of their opening: when two cross, closing the outer
    // one first is reported as an end without a beginning. An unclosed section is located at its
    // opening mark. A flag cannot serve as text, nor text as a flag, and a section without a name
    // counts as an isolated dollar.
    for (const Cas& cas : std::vector<Cas>{
             {"a\n ${#oui}x", "section « oui » n'est pas fermée, ligne 2, colonne 2"},
             {"${#oui}${#non}${/oui}${/non}", "fin de la section « oui » sans son début"},
             {"x${/oui}", "fin de la section « oui » sans son début, ligne 1, colonne 2"},
             {"${#a}x${/a}", "la section « a » attend un drapeau"},
             {"$oui", "la clé « oui » est un drapeau"},
             {"${#absent}${/absent}", "aucune valeur pour la clé « absent »"},
             {"${#}${/}", "« $ » isolé, ligne 1, colonne 1"},
         }) {
        try {
            rendu::Modele(cas.texte).remplir(
                {{"oui", rendu::Drapeau{true}}, {"non", rendu::Drapeau{false}}, {"a", "A"}});
            ADD_FAILURE() << cas.texte << " devait échouer";
        } catch (const rendu::ErreurModele& erreur) {
            EXPECT_NE(std::string(erreur.what()).find(cas.message), std::string::npos)
                << cas.texte << " : " << erreur.what();
        }
    }
}

// Le remplissage à la chaîne des cartes écrit ce qu'écrit le dictionnaire, à la suite de la
// sortie, textes échappés et HTML tel quel, clés revenues et sections comprises ; une faute lève la
// même erreur et laisse la sortie comme elle était.
TEST(Modele, LeRemplissageALaChaineEcritCeQuEcritLeDictionnaire) {
    // Holds all five characters that get escaped. It is used below both as text and as ready HTML,
    // so mixing up the two kinds would show in the result.
    const std::string vue = "<b>'&\"</b>";
    rendu::ValeursPlates plates;
    plates.drapeau("oui", true);
    plates.drapeau("non", false);
    plates.texte("a", vue);
    plates.texte_garde("g", "x < y");
    plates.html("h", "<i>h</i>");
    plates.html_vue("hv", vue);
    // The dictionary is made from the flat values themselves, so both ways of filling start from
    // the same data.
    const rendu::Valeurs valeurs = plates.en_valeurs();
    // The first three templates can be filled and the last five fail, each for a different reason.
    for (const std::string texte : {
             "[$a|${g}|$h|$hv] $$",
             "${#oui}$a${#non}$inconnue${/non}${^non}$h$a${/non}${/oui}$g$a",
             "$hv$h$g$a$g$hv",
             "${#oui}x",
             "$oui",
             "${#a}x${/a}",
             "$absente",
             "fin $",
         }) {
        const rendu::Modele modele(texte);
        // The output starts with some text already in it, to show that filling appends and does
        // not overwrite.
        std::string attendu, erreur_attendue, sortie = "avant|", erreur;
        try {
            attendu = "avant|" + modele.remplir(valeurs);
        } catch (const rendu::ErreurModele& e) {
            erreur_attendue = e.what();
        }
        try {
            modele.remplir_dans(sortie, plates);
        } catch (const rendu::ErreurModele& e) {
            erreur = e.what();
        }
        // Both messages are empty when nothing failed, so this also requires the two ways to
        // succeed or fail together.
        EXPECT_EQ(erreur, erreur_attendue) << texte;
        // After an error the start text alone must remain: what was added before the fault was
        // met, such as the x of the unclosed section, has to be taken back.
        EXPECT_EQ(sortie, erreur.empty() ? attendu : "avant|") << texte;
    }
}

TEST(Modele, CleSansValeurNommee) {
    try {
        rendu::Modele("<p>$titre_page</p>").remplir({});
        FAIL();
    } catch (const rendu::ErreurModele& erreur) {
        // The message has to name the missing key, so that the template can be corrected from the
        // error alone.
        EXPECT_NE(std::string(erreur.what()).find("titre_page"), std::string::npos);
    }
}

TEST_F(Rendu, LireRameneLesFinsDeLigneEtRefuseCeQuiNEstPasDeLUtf8) {
    // A CR LF pair and a lone CR each become one LF, so the pair must not give two line ends.
    ecrire_fichier(racine() / "templates/a.html", "un\r\ndeux\rtrois\n");
    EXPECT_EQ(rendu::lire(racine() / "templates", "a.html"), "un\ndeux\ntrois\n");
    // C3 opens a two-byte sequence and 28 is not a continuation byte, so the text is not valid
    // UTF-8. That is a template error, while an absent file is a system error.
    ecrire_fichier(racine() / "templates/b.html", "\xC3\x28");
    EXPECT_THROW(rendu::lire(racine() / "templates", "b.html"), rendu::ErreurModele);
    EXPECT_THROW(rendu::lire(racine() / "templates", "absent.html"), std::system_error);
}

// Un fichier déjà lu n'est relu que s'il a changé de date ou de taille ; une date trop récente
// ne prouve rien (un fichier récrit dans le même pas d'horloge la garderait) et le fichier est
// relu tant qu'elle l'est.
TEST_F(Rendu, LireVoitChaqueChangementDuFichier) {
    const fs::path dossier = racine() / "templates";
    const fs::path chemin = dossier / "c.html";
    // An hour is old enough for the date to be relied on when deciding whether to read the file
    // again.
    const auto ancienne = fs::file_time_type::clock::now() - std::chrono::hours(1);
    auto ecrire = [&](std::string_view texte, std::optional<fs::file_time_type> date) {
        ecrire_fichier(chemin, std::string(texte));
        // Set after the writing, because writing the file would change its date again.
        if (date) fs::last_write_time(chemin, *date);
    };
    ecrire("aaaa", ancienne);
    EXPECT_EQ(rendu::lire(dossier, "c.html"), "aaaa");
    ecrire("bbbb", ancienne + std::chrono::seconds(1));  // même taille, autre date
    EXPECT_EQ(rendu::lire(dossier, "c.html"), "bbbb");
    ecrire("ccccc", ancienne + std::chrono::seconds(1));  // même date, autre taille
    EXPECT_EQ(rendu::lire(dossier, "c.html"), "ccccc");

    const auto recente = fs::file_time_type::clock::now();
    ecrire("ddddd", recente);
    EXPECT_EQ(rendu::lire(dossier, "c.html"), "ddddd");
    ecrire("eeeee", recente);  // même taille et même date
    // Date and size are both those of the previous version. Comparing them alone would give back
    // ddddd.
    EXPECT_EQ(rendu::lire(dossier, "c.html"), "eeeee");

    ecrire("\xC3\x28", ancienne);
    // Content read correctly before must not stand in for a file that has become invalid or,
    // below, has been removed.
    EXPECT_THROW(rendu::lire(dossier, "c.html"), rendu::ErreurModele);
    fs::remove(chemin);
    EXPECT_THROW(rendu::lire(dossier, "c.html"), std::system_error);
}

// --- Cadre d'une page ---

TEST_F(Rendu, AttributsDeDispositionParDefaut) {
    std::string texte = rendu::attributs_disposition();
    // The compared text stops at the start of data-demarrage, whose value comes from identite and
    // is checked apart; the end of the attributes is compared separately. The JSON sits inside an
    // attribute, so its quotes are escaped.
    EXPECT_TRUE(texte.starts_with(
        "style=\"--flou:18\" data-mobile=\"auto\" data-mobile-entete=\"compact\" "
        "data-sons=\"{&quot;actifs&quot;:true,&quot;volume&quot;:70,&quot;evenements&quot;:{},"
        "&quot;boucles&quot;:{&quot;effet&quot;:false},&quot;musique&quot;:{&quot;actif&quot;:"
        "false,&quot;fichier&quot;:&quot;&quot;,&quot;volume&quot;:40,&quot;coupee&quot;:false}}"
        "\" data-menu-pos=\"centre\" data-menu=\"compact\" data-barre=\"compacte\" "
        "data-paquet=\"normal\" data-paquet-survol=\"soulever\" data-paquet-repos=\"aucune\" "
        "data-logo-align=\"gauche\" data-titre-align=\"gauche\" data-bio-align=\"gauche\" "
        "data-infos-align=\"gauche\" data-accueil=\"0\" data-demarrage=\""))
        << texte;
    EXPECT_TRUE(texte.ends_with("\" data-lot=\"0\" data-logo-accueil=\"\"")) << texte;
    EXPECT_NE(texte.find("data-demarrage=\"" + identite::DEMARRAGE() + "\""), std::string::npos);
}

TEST_F(Rendu, FlouBorneEtValeursEchappees) {
    // The strength is kept between 4 and 40 and its decimals are cut, not rounded: 18.7 gives 18
    // where rounding would give 19.
    for (auto [valeur, attendu] : std::vector<std::pair<json, std::string>>{
             {2, "--flou:4"}, {100, "--flou:40"}, {18.7, "--flou:18"}, {4, "--flou:4"}}) {
        config::appliquer(config::Reglage::FLOU_FORCE, valeur);
        EXPECT_TRUE(rendu::attributs_disposition().starts_with("style=\"" + attendu + "\""));
    }
    // An unexpected style is written escaped, so it cannot close the attribute or open a tag.
    config::appliquer(config::Reglage::MENU_STYLE, "a\"<b");
    EXPECT_NE(rendu::attributs_disposition().find("data-menu=\"a&quot;&lt;b\""), std::string::npos);
}

TEST_F(Rendu, LogoEtSonAccentueDansLesAttributs) {
    ecrire_fichier(racine() / "logo/logo.png", "png");
    ecrire_fichier(racine() / "sons/Été.mp3", son_mp3());
    config::appliquer(config::Reglage::MUSIQUE_FICHIER, "Été.mp3");
    std::string texte = rendu::attributs_disposition();
    // The accent is written as it is in the JSON, not as a numeric escape.
    EXPECT_NE(texte.find("&quot;fichier&quot;:&quot;Été.mp3&quot;"), std::string::npos) << texte;
    EXPECT_TRUE(texte.ends_with("data-logo-accueil=\"/logo\""));
}

// One row of the table below: a main element as the template writes it, the class given to its
// key, and the page name expected from them.
struct CasTitre {
    std::string main;
    std::string classe;              // la valeur de « $classe », si l'élément main la nomme
    std::optional<std::string> nom;  // le nom montré, rien sans ligne
};

// Le nom vient des classes de l'élément main du modèle, clés remplies, et se pose à la clé
// « cadre_nom_de_page ».
TEST_F(Rendu, LeNomDeLaPageVientDesClassesDeSonElementMain) {
    // A name needs the page class on a main element together with a known variant: without the
    // page class, or on a section element, there is none. The visit class gives no name alone but
    // completes that of the hall. An unknown variant is skipped in favour of the next one.
    for (const CasTitre& cas : std::vector<CasTitre>{
             {"<main class=\"page page--collection page--sans-paquet\">", "", "Collection"},
             {"<main class=\"page $classe\">", "page--hall page--visite",
              "Hall des collections · collection visitée"},
             {"<main class=\"page page--visite\">", "", std::nullopt},
             {"<main class=\"page--collection\">", "", std::nullopt},
             {"<main class=\"page page--inconnue page--config\">", "", "Configuration"},
             {"<section class=\"page page--createur\">", "", std::nullopt},
         }) {
        // The key of the name stands before the main element, so its text depends on something
        // further down the template.
        const std::string modele =
            "<header><h1>Titre</h1>$cadre_nom_de_page</header>" + cas.main + "</main>";
        const std::string resultat = rendu::Page(modele).remplir({{"classe", cas.classe}});
        // Without a name the key leaves nothing behind, not even an empty paragraph.
        const std::string ligne =
            cas.nom ? "<p class=\"entete__page\">" + *cas.nom + "</p>" : std::string();
        EXPECT_NE(resultat.find("<h1>Titre</h1>" + ligne + "</header>"), std::string::npos)
            << resultat;
    }
}

TEST_F(Rendu, PageRemplitLesClesDuCadreLaOuLeModeleLesPlace) {
    // Sans message de bienvenue ni importation, aucun script ne s'ajoute avant la fin du corps.
    config::appliquer(config::Reglage::ACCUEIL_AFFICHER, false);
    ecrire_fichier(racine() / "ico/favicon.png", tests::entete_png(32, 32, 9));
    // The second html and head pair carries no key and has to stay as written: this shows that the
    // frame is placed by its keys and not by looking for tags.
    rendu::Page page(
        "<!DOCTYPE html>\n<html lang=\"fr\" $cadre_disposition class=\"x\"><head>$cadre_tete"
        "<title>$titre</title></head><body><h1>$titre</h1>$cadre_nom_de_page"
        "<main class=\"page page--paquets\"></main><html lang=\"fr\"><head>$cadre_scripts"
        "</body></html>");
    std::string html = page.remplir({{"titre", "T"}});
    EXPECT_NE(html.find("<html lang=\"fr\" style=\"--flou:18\" data-mobile=\"auto\""),
              std::string::npos);
    EXPECT_NE(html.find("data-logo-accueil=\"\" class=\"x\">"), std::string::npos);
    // The fragment stops at the version number of the icon, which the test does not fix. The size
    // does come from the 32 by 32 header written above.
    std::string tete =
        "<head>\n<link rel=\"icon\" type=\"image/png\" sizes=\"32x32\" href=\"/favicon?v=";
    ASSERT_NE(html.find(tete), std::string::npos) << html;
    EXPECT_NE(html.find("\">\n<script>" + std::string(rendu::SCRIPT_MOBILE) +
                        std::string(rendu::SCRIPT_ECHELLE) + "</script><title>T</title>"),
              std::string::npos);
    EXPECT_NE(html.find("<h1>T</h1><p class=\"entete__page\">Paquets</p>"), std::string::npos);
    EXPECT_NE(html.find("</main><html lang=\"fr\"><head></body>"), std::string::npos)
        << "rien ne change hors des clés du cadre";
}

TEST_F(Rendu, UnModeleNeRecoitQueLesClesDuCadreQuIlNomme) {
    // The template names the head and the page name but not the layout, so the layout attributes
    // must be missing while the other two are filled. No icon was written in this test, so the
    // script comes straight after the head tag.
    std::string en = rendu::Page(
                         "<html lang=\"en\"><head>$cadre_tete<h1>a</h1>$cadre_nom_de_page"
                         "<main class=\"page page--profil\">")
                         .remplir({});
    EXPECT_EQ(en.find("data-mobile=\""), std::string::npos);
    EXPECT_NE(en.find("<head>\n<script>"), std::string::npos);
    EXPECT_NE(en.find("<p class=\"entete__page\">Profil</p>"), std::string::npos);

    std::string tete =
        rendu::Page("<html lang=\"fr\" $cadre_disposition><head id=\"x\"><h1>a</h1>").remplir({});
    // The reverse case: the layout is named and the head is not, so no script is added.
    EXPECT_EQ(tete.find("<script>"), std::string::npos);
    EXPECT_NE(tete.find("<html lang=\"fr\" style="), std::string::npos);
}

// La source « 'sha256-…' » que la politique donne au script de texte `texte`.
std::string source_du_script(std::string_view texte) {
    // The policy expects standard base64 with padding, while the shared function gives the URL
    // alphabet. The two differing characters are swapped back and the length completed to a
    // multiple of 4: a 32-byte digest takes 43 characters, then one equals sign. The leading space
    // matches the way the sources are joined.
    std::string base64 = commun::base64_url(commun::sha256(texte));
    for (char& c : base64) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (base64.size() % 4 != 0) base64 += '=';
    return " 'sha256-" + base64 + "'";
}

// La page permet les scripts du cadre et les blocs de son modèle tels que remplis, et rien de ce
// qu'une valeur y apporte : ni un bloc <script> entier, ni un bloc du modèle qu'une valeur
// fermerait plus tôt. Un bloc d'une section cachée ou un bloc de données n'est pas permis.
TEST_F(Rendu, LaPagePermetSesPropresScriptsEtAucunScriptDeSesValeurs) {
    config::appliquer(config::Reglage::ACCUEIL_AFFICHER, false);
    // The template gathers the cases to tell apart: markup brought by a value, a data block, a
    // block in a section that may be hidden, and a script filled with one escaped and one raw
    // value.
    const rendu::Page page(
        "<html lang=\"fr\" $cadre_disposition><head>$cadre_tete</head><body>$bio"
        "<script type=\"application/json\" id=\"d\">{}</script>"
        "${#cache}<script>cache();</script>${/cache}"
        "<script>\nvar t = \"$titre\";\n$js\n</script>$cadre_scripts</body></html>");
    // The collector is not passed to the page. It has to exist before remplir is called, as the
    // page's scripts are recorded in it while the page is filled.
    const auto permis = [&](const rendu::Valeurs& valeurs) {
        serveur::ScriptsPermis scripts;
        const std::string html = page.remplir(valeurs);
        return std::pair{html, scripts.sources()};
    };
    // The two frame scripts are written in one block, so they share one digest of their joined
    // text.
    const std::string disposition =
        source_du_script(std::string(rendu::SCRIPT_MOBILE) + std::string(rendu::SCRIPT_ECHELLE));

    auto [html, sources] = permis({{"bio", rendu::Html{"<p><script>perce();</script></p>"}},
                                   {"titre", "a\"</script><script>perce();"},
                                   {"js", rendu::Html{"lancer();"}},
                                   {"cache", rendu::Drapeau{false}}});
    // The script brought by the value does reach the page; what stops it is its absence from the
    // permitted sources.
    ASSERT_NE(html.find("<p><script>perce();</script></p>"), std::string::npos) << html;
    // The whole list is compared, so the data block, the hidden block and the script of the value
    // are all shown to be left out. The digest covers the exact text between the tags, line breaks
    // and escaped title included.
    EXPECT_EQ(sources, disposition + source_du_script("\nvar t = \"a&quot;&lt;/script&gt;&lt;"
                                                      "script&gt;perce();\";\nlancer();\n"));

    // Une valeur marquée comme balisage qui ferme le bloc du modèle le coupe de son empreinte :
    // ni lui ni ce qu'elle ouvre ensuite ne tourne.
    std::tie(html, sources) = permis({{"bio", rendu::Html{""}},
                                      {"titre", "t"},
                                      {"js", rendu::Html{"</script><script>perce();"}},
                                      {"cache", rendu::Drapeau{false}}});
    // The digest is taken over the block as the template bounds it, with the closing tag inside. A
    // browser ends the block at that first closing tag and computes the digest of a shorter text,
    // so the two no longer match.
    EXPECT_EQ(sources, disposition + source_du_script("\nvar t = \"t\";\n</script><script>"
                                                      "perce();\n"));
    // Neither half of the cut block may be permitted on its own, neither the start before the
    // closing tag nor the script opened after it.
    EXPECT_EQ(sources.find(source_du_script("\nvar t = \"t\";\n")), std::string::npos);
    EXPECT_EQ(sources.find(source_du_script("perce();\n")), std::string::npos);

    // Le bloc d'une section montrée est permis comme les autres.
    serveur::ScriptsPermis apres;
    (void)page.remplir({{"bio", rendu::Html{""}},
                        {"titre", "t"},
                        {"js", rendu::Html{""}},
                        {"cache", rendu::Drapeau{true}}});
    EXPECT_NE(apres.sources().find(source_du_script("cache();")), std::string::npos);
}

// --- Sons de la page ---

TEST_F(Rendu, ReglagesSonsSuiventLeDossierDesSons) {
    ecrire_fichier(racine() / "sons/effet.mp3", son_mp3());
    ecrire_fichier(racine() / "sons/musique.ogg", "OggS" + std::string(80, 'x'));
    // Of the three event sounds, one names a file in the folder, one a missing file and one a path
    // through the parent folder. Just the first gives an entry, as the comparison below requires.
    config::appliquer(config::Reglage::SON_EFFET_PAQUET, "effet.mp3");
    config::appliquer(config::Reglage::SON_ARRIVEE, "absent.mp3");
    config::appliquer(config::Reglage::SON_RETRAIT, "../effet.mp3");
    config::appliquer(config::Reglage::SONS_ACTIFS, false);
    config::appliquer(config::Reglage::MUSIQUE_FICHIER, "musique.ogg");

    auto sons = rendu::reglages_sons();
    EXPECT_FALSE(sons.actifs);
    EXPECT_EQ(sons.evenements,
              (std::vector<std::pair<std::string, std::string>>{{"effet", "effet.mp3"}}));
    // The file remains named while the music is off; being present and being switched on are two
    // separate facts.
    EXPECT_FALSE(sons.musique.actif) << "musique éteinte, fichier présent";
    EXPECT_EQ(sons.musique.fichier, "musique.ogg");
    EXPECT_FALSE(rendu::musique_dans_le_lecteur());

    config::appliquer(config::Reglage::MUSIQUE_ACTIVE, true);
    // The sounds are still switched off from above, which shows that the music in the player does
    // not depend on that setting.
    EXPECT_TRUE(rendu::musique_dans_le_lecteur());
    fs::remove(racine() / "sons/musique.ogg");
    sons = rendu::reglages_sons();
    // The setting still asks for music, but without its file it is reported as off and the name is
    // cleared.
    EXPECT_FALSE(sons.musique.actif);
    EXPECT_EQ(sons.musique.fichier, "");
    EXPECT_FALSE(rendu::musique_dans_le_lecteur());
}

// --- Feuille de style et scripts ---

class RenduScripts : public Rendu {
  protected:
    // Each script contains its own name as a comment, so the order, the absence and the repetition
    // of files can be read directly in the joined result.
    void SetUp() override {
        for (std::string_view nom : rendu::SCRIPTS_COMMUNS)
            ecrire_fichier(statique() / nom, "/*" + std::string(nom) + "*/");
        for (std::string_view nom : {"hall.js", "corbeille.js", "cadre.js"})
            ecrire_fichier(statique() / nom, "/*" + std::string(nom) + "*/");
    }
    std::string communs() const {
        std::string texte;
        // Joined with a line break between files and none at the end, in the order of the shared
        // list, which is what js is expected to give.
        for (std::string_view nom : rendu::SCRIPTS_COMMUNS)
            texte += (texte.empty() ? "" : "\n") + std::string("/*") + std::string(nom) + "*/";
        return texte;
    }
};

TEST_F(RenduScripts, JsMetLesCommunsDAbordSansDoublonCommun) {
    EXPECT_EQ(rendu::js(), communs());
    // A script that is already among the shared ones is not added again when a page asks for it.
    // The others follow in the order asked, and one asked for twice is written twice.
    EXPECT_EQ(rendu::js({"sons.js", "hall.js"}), communs() + "\n/*hall.js*/");
    EXPECT_EQ(rendu::js({"corbeille.js", "hall.js"}),
              communs() + "\n/*corbeille.js*/\n/*hall.js*/");
    EXPECT_EQ(rendu::js({"hall.js", "hall.js"}), communs() + "\n/*hall.js*/\n/*hall.js*/");
    // A missing shared script is an error for both functions, not a gap in the page.
    fs::remove(statique() / "sons.js");
    EXPECT_THROW(rendu::js({"hall.js"}), std::system_error);
    EXPECT_THROW(rendu::page_lecteur("/"), std::system_error);
}

TEST_F(RenduScripts, CssCompletEtModeDAccent) {
    ecrire_fichier(statique() / "cartes.css", "");
    std::string css = rendu::css_complet();
    // The sheet on disk has no text here, so the result opens with the line break that separates
    // it from the generated rules.
    EXPECT_TRUE(css.starts_with("\n/*")) << css.substr(0, 40);
    EXPECT_NE(css.find("[data-rarete=\"L\"]"), std::string::npos);
    // The rule for L must come before the one for C, since the order of rules counts in a style
    // sheet.
    EXPECT_LT(css.find("[data-rarete=\"L\"]"), css.find("[data-rarete=\"C\"]"));
    // La feuille propre à une page suit la commune et passe avant les apparences.
    ecrire_fichier(statique() / "cartes.css", ".commune{}");
    ecrire_fichier(statique() / "page.css", ".page{}");
    // A line break follows each sheet, so the last rule of one cannot run into the first of the
    // next.
    EXPECT_TRUE(rendu::css_complet({"page.css"}).starts_with(".commune{}\n.page{}\n/*"));
    EXPECT_TRUE(rendu::css_complet().starts_with(".commune{}\n/*"));
    EXPECT_EQ(rendu::accent_mode(), "theme");
    config::appliquer(config::Reglage::ACCENT_DU_THEME, false);
    config::appliquer(config::Reglage::COULEUR_ACCENT, "#123456");
    EXPECT_EQ(rendu::accent_mode(), "perso");
}

TEST_F(RenduScripts, LaFeuilleNePorteQueLaPaletteDuSiteChoisieSaufSurDemande) {
    ecrire_fichier(statique() / "cartes.css", "");
    config::appliquer(config::Reglage::THEME_SITE, "ocean");
    const std::string choisie = rendu::css_complet();
    EXPECT_NE(choisie.find(":root[data-theme=\"ocean\"] {"), std::string::npos);
    EXPECT_EQ(choisie.find(":root[data-theme=\"minuit\"]"), std::string::npos);
    // The chosen palette is the same as above: asking for all of them must add the others and not
    // depend on the setting.
    const std::string toutes = rendu::css_complet({}, rendu::PalettesSite::Toutes);
    EXPECT_NE(toutes.find(":root[data-theme=\"ocean\"] {"), std::string::npos);
    EXPECT_NE(toutes.find(":root[data-theme=\"minuit\"] {"), std::string::npos);
    // Une palette de la feuille statique n'ajoute rien.
    config::appliquer(config::Reglage::THEME_SITE, "sombre");
    EXPECT_EQ(rendu::css_complet().find(":root[data-theme="), std::string::npos);
}

TEST_F(RenduScripts, LaFenetreDeLImportationVientAvecLaPageQuiLaPilote) {
    ecrire_fichier(statique() / "lot.js", "/*lot.js*/");
    ecrire_fichier(statique() / "accueil.js", "");
    // The welcome message is switched off so that the import script is alone in the expected
    // ending.
    config::appliquer(config::Reglage::ACCUEIL_AFFICHER, false);
    const std::string modele =
        "<html lang=\"fr\" $cadre_disposition><head></head><body><p>$x</p>$cadre_scripts</body>"
        "</html>";
    // No import is running here: the option by itself brings in the script, while the default used
    // further down leaves it out.
    const std::string pilote =
        rendu::Page(modele, rendu::FenetreLot::Toujours).remplir({{"x", "a"}});
    EXPECT_TRUE(pilote.ends_with("<p>a</p><script>\n/*lot.js*/\n</script>\n</body></html>"))
        << pilote;
    // Sans importation en cours, une autre page s'en passe.
    const std::string autre = rendu::Page(modele).remplir({{"x", "a"}});
    EXPECT_EQ(autre.find("/*lot.js*/"), std::string::npos);
    EXPECT_NE(autre.find(" data-lot=\"0\""), std::string::npos);
}

TEST_F(RenduScripts, PageDuLecteur) {
    ecrire_fichier(statique() / "cartes.css", ".a{}");
    // The title contains both angle brackets and quotes because it goes into the title element and
    // into an attribute of the frame, and must be escaped in each.
    config::appliquer(config::Reglage::TITRE_SITE, "Mes <cartes> \"à moi\"");
    std::string page = rendu::page_lecteur("/paquets?a=1&b=2", "JETON");
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"fr\" style=\"--flou:18\""));
    EXPECT_NE(page.find("data-logo-accueil=\"\" data-theme=\"sombre\" data-accent=\"theme\" "
                        "data-survol=\"soulever\" data-anim-zoom=\"flottement\">\n<head>\n"
                        "<meta charset=\"utf-8\">\n\n<meta name=\"viewport\""),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<title>Mes &lt;cartes&gt; &quot;à moi&quot;</title>\n<style>.a{}\n"),
              std::string::npos);
    EXPECT_NE(page.find("<body class=\"lecteur\" data-jeton=\"JETON\">\n<iframe id=\"cadre\" "
                        "class=\"lecteur__cadre\" src=\"/paquets?a=1&amp;b=2\" title=\"Mes "
                        "&lt;cartes&gt; &quot;à moi&quot;\""),
              std::string::npos);
    // The script of the player comes after the shared ones, in the same block.
    EXPECT_NE(page.find("<script>\n" + communs() + "\n/*cadre.js*/\n</script>\n</body>\n</html>\n"),
              std::string::npos);
    EXPECT_NE(page.find("data-accueil=\"0\""), std::string::npos);
    // The player page has its own layout: it takes neither the page name nor the mobile script
    // that the frame of an ordinary page adds.
    EXPECT_EQ(page.find("entete__page"), std::string::npos);
    EXPECT_EQ(page.find(std::string(rendu::SCRIPT_MOBILE)), std::string::npos);
}

// --- En-tête et pied ---

TEST_F(Rendu, TaillesEtStyleDeLEntete) {
    EXPECT_EQ(rendu::style_entete(),
              "--titre-taille: 36px; --bio-taille: 16px; --logo-hauteur: 128px");
    struct Cas {
        int titre, bio, logo;
        std::string attendu;
    };
    // The text under the title stays at least one pixel smaller than the title, so 20 and 40 give
    // 19, and 30 and 30 give 29. It never drops below 1, hence 1 and not 0 under a title of 1. The
    // logo height is kept between 24 and 160.
    for (const Cas& cas : std::vector<Cas>{
             {20, 40, 10, "--titre-taille: 20px; --bio-taille: 19px; --logo-hauteur: 24px"},
             {30, 30, 500, "--titre-taille: 30px; --bio-taille: 29px; --logo-hauteur: 160px"},
             {1, 16, 24, "--titre-taille: 1px; --bio-taille: 1px; --logo-hauteur: 24px"},
             {36, 16, 160, "--titre-taille: 36px; --bio-taille: 16px; --logo-hauteur: 160px"},
         }) {
        config::appliquer(config::Reglage::TITRE_TAILLE, cas.titre);
        config::appliquer(config::Reglage::BIO_TAILLE, cas.bio);
        config::appliquer(config::Reglage::LOGO_HAUTEUR, cas.logo);
        EXPECT_EQ(rendu::style_entete(), cas.attendu);
    }
}

TEST_F(Rendu, LogoBioEtPied) {
    // No argument means the logo of the collection, so the answer changes once the file exists. An
    // address given by the caller takes precedence and is returned as it stands, without decoding
    // its %20.
    EXPECT_EQ(rendu::source_logo(std::nullopt), std::nullopt);
    ecrire_fichier(racine() / "logo/logo.png", "x");
    EXPECT_EQ(rendu::source_logo(std::nullopt), "/logo");
    EXPECT_EQ(rendu::source_logo(std::string()), std::nullopt);
    EXPECT_EQ(rendu::source_logo(std::string("../logo/mon%20logo.png")), "../logo/mon%20logo.png");
    EXPECT_EQ(rendu::html_logo_entete(std::string("/l\"o")),
              "<a class=\"entete__logo\" href=\"/\" aria-label=\"Accueil\"><img src=\"/l&quot;o\" "
              "alt=\"Logo\" draggable=\"false\"></a>");
    EXPECT_EQ(rendu::html_logo_entete(std::nullopt), "");

    // The text is trimmed before it is escaped. With nothing but spaces no paragraph is written at
    // all.
    config::appliquer(config::Reglage::BIO_SITE, "  <b>moi</b>  ");
    EXPECT_EQ(rendu::html_bio(), "<p class=\"entete__bio\">&lt;b&gt;moi&lt;/b&gt;</p>");
    config::appliquer(config::Reglage::BIO_SITE, "   ");
    EXPECT_EQ(rendu::html_bio(), "");

    std::string pied = rendu::html_pied_page();
    EXPECT_TRUE(pied.starts_with("<footer class=\"pied-page\" role=\"contentinfo\"><p>"));
    std::vector<std::string> liens = {
        "https://fr.wikipedia.org/", std::string(identite::LIEN_LICENCE_TEXTES),
        std::string(identite::LIEN_PROJET), std::string(identite::LIEN_LICENCE_PROGRAMME),
        std::string(identite::LIEN_AUTEUR)};
    // Each search starts just after the previous link, so the links must be present and also in
    // this order.
    std::size_t position = 0;
    for (const std::string& lien : liens) {
        auto trouve = pied.find("<a href=\"" + lien + "\" target=\"_blank\"", position);
        ASSERT_NE(trouve, std::string::npos) << lien;
        position = trouve + 1;
    }
    EXPECT_EQ(pied.find("title=\""), pied.find("title=\"Deed - Attribution"));
    config::appliquer(config::Reglage::MENTION_AFFICHER, false);
    EXPECT_EQ(rendu::html_pied_page(), "");
}

TEST_F(Rendu, CorbeilleCompteeEtZeroQuandLaBaseEstIllisible) {
    {
        // The inner block closes the connection before the database file is removed further down.
        auto conn = base::connexion();
        std::vector<Carte> cartes = {tests::carte_de_ville("Lyon"),
                                     tests::carte_de_ville("Nantes")};
        // Both cards get a draw date by hand before they are stored.
        for (Carte& carte : cartes) carte.tire_le = "2026-12-14T17:05:09+01:00";
        auto ids = base::ajouter_cartes(conn, cartes);
        // One of the two cards is marked as deleted, so a count of 1 shows that the other one is
        // not taken in.
        auto requete = conn.preparer(
            "UPDATE cartes SET supprime_le = '2025-02-01T00:00:00' "
            "WHERE id = ?");
        requete.lier(1, ids.at(0));
        requete.executer();
    }
    EXPECT_EQ(rendu::nb_corbeille(), 1);
    fs::remove(collection_.fichier_base());
    // The file exists but is not a database. The count then falls back to 0 and lets no error out.
    ecrire_fichier(collection_.fichier_base(), "ceci n'est pas une base");
    EXPECT_EQ(rendu::nb_corbeille(), 0);
}

TEST_F(Rendu, ReglagesDImpression) {
    // Lengths keep a decimal even when whole, as in 63.0, while the resolution is an integer.
    EXPECT_EQ(rendu::impression_html(),
              "{&quot;largeur_mm&quot;: 63.0, &quot;dpi&quot;: 300, &quot;marge_mm&quot;: 5.0, "
              "&quot;reperes&quot;: true, &quot;qr_mm&quot;: 26.0}");
    struct Cas {
        double largeur, qr;
        std::int64_t dpi;
        double qr_attendu;
        std::int64_t dpi_attendu;
    };
    // The code is limited to half the width set for the card, with a minimum of 15: for a width of
    // 40, 26 becomes 20; for 30 it becomes 15; and 10 is raised to 15. The resolution is kept
    // between 72 and 600.
    for (const Cas& cas : std::vector<Cas>{{40, 26, 1200, 20, 600},
                                           {30, 26, 50, 15, 72},
                                           {63, 10, 300, 15, 300},
                                           {150, 75, 300, 75, 300},
                                           {400, 180, 300, 180, 300}}) {
        config::appliquer(config::Reglage::IMPRESSION_LARGEUR_MM, cas.largeur);
        config::appliquer(config::Reglage::IMPRESSION_QR_MM, cas.qr);
        config::appliquer(config::Reglage::IMPRESSION_DPI, cas.dpi);
        auto r = rendu::impression();
        EXPECT_EQ(r.qr_mm, cas.qr_attendu) << cas.largeur;
        EXPECT_EQ(r.dpi, cas.dpi_attendu);
        EXPECT_LE(r.largeur_mm, 150);
    }
    config::appliquer(config::Reglage::IMPRESSION_REPERES, false);
    EXPECT_NE(rendu::impression_html().find("&quot;reperes&quot;: false"), std::string::npos);
}

TEST(Demo, IlotSansFinDeScriptEtVidePourUneListeVide) {
    EXPECT_EQ(rendu::html_demo(nlohmann::ordered_json::array()), "");
    EXPECT_EQ(rendu::html_demo(nullptr), "");
    // The nested braces build a list holding one object, as the square brackets of the expected
    // text show.
    nlohmann::ordered_json demo = {{{"titre", "a</script><b>é"}}};
    // The slash of the closing tag is preceded by a backslash. A JSON reader gets the same string
    // back, but the browser no longer sees the end of the block. The accent and the other tag are
    // left alone.
    EXPECT_EQ(rendu::html_demo(demo),
              "<script type=\"application/json\" id=\"donnees-demo\">[{\"titre\": "
              "\"a<\\/script><b>é\"}]</script>");
}

// --- Nombres et statistiques ---

const std::string E = std::string(rendu::ESPACE_MILLIERS);

TEST(Nombres, GroupesFormeCourteEtVues) {
    // The largest signed 64-bit integer. The smallest, below, ends in 808 and not 807, because the
    // negative side reaches one further.
    const std::string PLUS_GRAND =
        "9" + E + "223" + E + "372" + E + "036" + E + "854" + E + "775" + E + "807";
    const std::string PLUS_GRAND_NEGATIF =
        "9" + E + "223" + E + "372" + E + "036" + E + "854" + E + "775" + E + "808";
    struct Cas {
        double valeur;
        std::string nombre, compact, vues;
    };
    // Full numbers round halves to the even neighbour: 2.5 gives 2 and 999.5 gives 1000, whereas
    // the short form still shows 999 there. In the short form 1250 is exactly halfway and gives
    // 1.2k, a final zero is dropped, and the unit changes as soon as rounding would reach a
    // thousand: 999499 gives 999k, 999500 gives 1M. Negative numbers are not shortened. NaN and
    // negative zero give a plain 0.
    for (const Cas& cas : std::vector<Cas>{
             {0, "0", "0", "0"},
             {999, "999", "999", "999"},
             {1000, "1" + E + "000", "1k", "1" + E + "000"},
             {2.5, "2", "2", "2"},
             {999.5, "1" + E + "000", "999", "1" + E + "000"},
             {1234567, "1" + E + "234" + E + "567", "1.2M", "1.2M"},
             {-1234, "-1" + E + "234", "-1234", "-1" + E + "234"},
             {1050, "1" + E + "050", "1.1k", "1" + E + "050"},
             {1250, "1" + E + "250", "1.2k", "1" + E + "250"},
             {1350, "1" + E + "350", "1.4k", "1" + E + "350"},
             {1999.9, "2" + E + "000", "2k", "2" + E + "000"},
             {9949, "9" + E + "949", "9.9k", "9" + E + "949"},
             {9950, "9" + E + "950", "10k", "9" + E + "950"},
             {9999.4, "9" + E + "999", "10k", "9" + E + "999"},
             {9999.5, "10" + E + "000", "10k", "10k"},
             {11500, "11" + E + "500", "12k", "12k"},
             {999499, "999" + E + "499", "999k", "999k"},
             {999500, "999" + E + "500", "1M", "1M"},
             {1049999, "1" + E + "049" + E + "999", "1M", "1M"},
             {1050000, "1" + E + "050" + E + "000", "1.1M", "1.1M"},
             {1000000000, "1" + E + "000" + E + "000" + E + "000", "1000M", "1000M"},
             // Hors des entiers de 64 bits : la borne, jamais un calcul indéfini.
             {1e308, PLUS_GRAND, "9223372036854.8M", "9223372036854.8M"},
             {INFINITY, PLUS_GRAND, "9223372036854.8M", "9223372036854.8M"},
             {-1e308, "-" + PLUS_GRAND_NEGATIF, "-9223372036854775808", "-" + PLUS_GRAND_NEGATIF},
             {NAN, "0", "0", "0"},
             {-0.0, "0", "0", "0"},
         }) {
        EXPECT_EQ(rendu::nombre(cas.valeur), cas.nombre) << cas.valeur;
        EXPECT_EQ(rendu::nombre_compact(cas.valeur), cas.compact) << cas.valeur;
        // The views of a card use the full form until the rounded value reaches 10000, then the
        // short one: 9999.4 stays in full and 9999.5 becomes 10k.
        EXPECT_EQ(rendu::vues_carte(cas.valeur), cas.vues) << cas.valeur;
    }
}

TEST(Nombres, EchappementDesCinqCaracteres) {
    // The ampersand of an entity already in the text is escaped again, so text escaped beforehand
    // would show its entities.
    EXPECT_EQ(rendu::echapper_html("a&b\"c<d>e'f &amp;"),
              "a&amp;b&quot;c&lt;d&gt;e&#x27;f &amp;amp;");
    // The length 3 is given explicitly because the text contains a zero byte; without it the
    // string would end after the first letter.
    for (const auto& [texte, attendu] : std::vector<std::pair<std::string, std::string>>{
             {"", ""},
             {"<>", "&lt;&gt;"},
             {"été", "été"},
             {"\"x\"", "&quot;x&quot;"},
             {std::string("a\0b", 3), std::string("a\0b", 3)}})
        EXPECT_EQ(rendu::echapper_html(texte), attendu);
    // Un long texte se lit par blocs : chaque caractère est trouvé à chaque place, près d'un bord
    // de bloc comme à la fin, parmi des octets UTF-8.
    for (const auto& [c, remplacement] : std::vector<std::pair<char, std::string>>{
             {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#x27;"}})
        for (std::size_t place = 0; place < 40; ++place) {
            std::string texte(40, 'x');
            // The letter takes two bytes, so the length stays 40. At places 0 and 1 the character
            // written next splits it, which shows that the work is done on bytes and needs no
            // valid UTF-8.
            texte.replace(0, 2, "é");
            texte[place] = c;
            std::string attendu = texte;
            attendu.replace(place, 1, remplacement);
            ASSERT_EQ(rendu::echapper_html(texte), attendu) << c << " en " << place;
            // Doubling the text puts the same character at place + 40 as well, at another distance
            // from the block bounds, and checks that the reading goes on after a replacement.
            ASSERT_EQ(rendu::echapper_html(texte + texte), attendu + attendu)
                << c << " en " << place;
        }
    EXPECT_EQ(rendu::echapper_html(std::int64_t{12}), "12");
}

TEST(Statistiques, ElementValeurAbsenteOuVide) {
    const std::string icone = std::string(rendu::ICONES_STATS.at("liens"));
    EXPECT_TRUE(
        icone.starts_with("<svg class=\"carte__stat-icone\" viewBox=\"0 0 24 24\" "
                          "aria-hidden=\"true\"><path d=\"M10 13a5"));
    // An unknown value shows a dash with its own class. A value that is known but has no text,
    // checked next, gives an empty element and no dash.
    EXPECT_EQ(rendu::stat("liens", std::nullopt, "Liens \"entrants\""),
              "<span class=\"carte__stat carte__stat--liens\" title=\"Liens &quot;entrants&quot;\" "
              "aria-label=\"Liens &quot;entrants&quot;\">" +
                  icone + "<b class=\"carte__stat-vide\">–</b></span>");
    EXPECT_NE(rendu::stat("liens", std::string(), "t").find("<b></b>"), std::string::npos);
    EXPECT_NE(rendu::stat("liens", std::string("1.2k"), "t").find("<b>1.2k</b>"),
              std::string::npos);
    EXPECT_EQ(rendu::ICONES_STATS.size(), 5u);
}

TEST(Statistiques, CompletesQuandLesQuatreSontConnues) {
    Carte carte;
    // Zero is a known value: what counts is that the four figures are present, not that they are
    // positive.
    carte.nb_langues = carte.taille_octets = carte.nb_revisions = carte.nb_liens_entrants = 0;
    EXPECT_TRUE(rendu::stats_completes(carte));
    carte.nb_revisions.reset();
    EXPECT_FALSE(rendu::stats_completes(carte));
}

// --- Image et boutons ---

TEST(ImageCarte, SansImageAvecImageEtCadrage) {
    Carte carte;
    carte.titre = "Le \"pont\"";
    // This marker means that the card is known to have no picture, which gives two empty texts. It
    // differs from a thumbnail that was never set, which is an error at the end of this test.
    carte.miniature = std::string(SANS_IMAGE);
    EXPECT_EQ(rendu::html_image(carte), (std::pair<std::string, std::string>{"", ""}));

    carte.miniature = "https://upload.wikimedia.org/a.jpg?x=1&y=2";
    auto [image, cache] = rendu::html_image(carte);
    EXPECT_EQ(image,
              "<img class=\"carte__image\" src=\"https://upload.wikimedia.org/a.jpg?x=1&amp;y=2\" "
              "alt=\"Le &quot;pont&quot;\" loading=\"lazy\" decoding=\"async\" "
              "referrerpolicy=\"no-referrer\">");
    // The second text is an attribute that hides an element when there is a picture to show.
    EXPECT_EQ(cache, " hidden");

    carte.cadrage = cadrage::Cadrage{2.0, 10.0, 20.0, std::nullopt};
    std::string cadree = rendu::html_image(carte).first;
    std::string attendu = cadrage::attributs(carte.cadrage);
    // Without this check an empty crop would still match the next search, and the test would prove
    // nothing.
    ASSERT_FALSE(attendu.empty());
    EXPECT_NE(cadree.find("y=2\"" + attendu + " alt=\""), std::string::npos) << cadree;

    carte.miniature.reset();
    EXPECT_THROW(rendu::html_image(carte), std::invalid_argument);
}

TEST(Boutons, PlaceDansLaColonne) {
    std::string png = rendu::bouton_place(std::string(rendu::BOUTON_PNG), "carte__sauver", 2);
    EXPECT_TRUE(png.starts_with(
        "<button class=\"carte__sauver\" style=\"--emplacement:2\" type=\"button\""));
    // The button spans three lines, and placing it must not change its line breaks.
    EXPECT_EQ(std::count(png.begin(), png.end(), '\n'), 2);
    EXPECT_TRUE(png.ends_with("</button>"));
    // When no button carries the class, the text comes back unchanged.
    EXPECT_EQ(rendu::bouton_place("<p>rien</p>", "carte__pdf", 1), "<p>rien</p>");
    std::string deux = rendu::bouton_place(
        std::string(rendu::BOUTON_PDF) + std::string(rendu::BOUTON_PDF), "carte__pdf", 3);
    // The style goes right after the class: the tag opening takes 8 characters, the class
    // attribute with its 10-letter value 18, and one space follows, which makes 27.
    EXPECT_EQ(deux.find("style=\"--emplacement:3\""), 27u);
    // The last occurrence lies elsewhere than the first, so the second button of the same class
    // was given its place too.
    EXPECT_NE(deux.rfind("style=\"--emplacement:3\""), 27u);
    // Each constant must open with its class followed by the type, the two attributes between
    // which the position is inserted above.
    for (auto [bouton, classe] : std::vector<std::pair<std::string_view, std::string>>{
             {rendu::BOUTON_SENSIBLE, "carte__sensible"},
             {rendu::BOUTON_RAFRAICHIR, "carte__rafraichir"},
             {rendu::BOUTON_PNG, "carte__sauver"},
             {rendu::BOUTON_PDF, "carte__pdf"},
             {rendu::BOUTON_WORD, "carte__word"}})
        EXPECT_TRUE(bouton.starts_with("<button class=\"" + classe + "\" type=\"button\""));
}

}  // namespace
