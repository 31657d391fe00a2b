/*
 * Checks the category rules that need no database: the comparison key made from a name, the
 * validation of a submitted list, the HTML of the banners and the search for metas in a card's
 * texts. The key ties them together, as validation uses it to find duplicates and the search
 * compares texts in the same folded form. Validation takes raw JSON, the stored categories and the
 * ids to delete, and gives back clean entries or messages by position and field. Tests that depend
 * on settings use a fixture that loads the configuration before each one and resets it afterwards.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "outils/dossier_temporaire.hpp"
#include "tessilombe/categories.hpp"
#include "tessilombe/config.hpp"

using namespace tessilombe;
using namespace tessilombe::categories;
using nlohmann::json;

namespace {

// Settings changed with config::appliquer outlive the call that made them, so without this reset a
// test could alter the results of the next.
class Reglages : public ::testing::Test {
  protected:
    void SetUp() override { config::initialiser(dossier.chemin()); }
    // TearDown runs before the members are destroyed, so the configuration lets go of the
    // temporary folder while that folder still exists.
    void TearDown() override { config::initialiser(); }
    tests::DossierTemporaire dossier;
};

// Builds the table of stored categories that validation compares against, with keys made by
// normaliser as duplicates are judged on the key. If an id is given twice, the last name wins.
std::map<std::int64_t, Categorie> stockees(
    std::initializer_list<std::pair<std::int64_t, const char*>> noms) {
    std::map<std::int64_t, Categorie> table;
    for (auto [id, nom] : noms)
        table[id] = {.id = id, .nom = nom, .cle = normaliser(nom), .couleur = "#123456"};
    return table;
}

// Builds one submitted entry, valid by default apart from its name, so that a case spells out only
// what it tests. The default colour is in capitals, which lets a test see it come out in lower
// case.
json entree(const char* nom, json id = nullptr, json metas = json::array(),
            const char* couleur = "#A1B2C3") {
    json e = {{"nom", nom}, {"couleur", couleur}, {"metas", metas}};
    // A new category is sent without an "id" field at all, rather than with a null one.
    if (!id.is_null()) e["id"] = id;
    return e;
}

// Les messages rendus, en « position:champ=message » dans l'ordre.
std::vector<std::string> messages(const Verification& v) {
    // Flattens the errors so that a single comparison checks position, field, text and order. The
    // fields come out in the order nom, couleur, metas, which is not alphabetical, so the order of
    // the errors is part of what is expected.
    std::vector<std::string> liste;
    for (const auto& [position, champs] : v.erreurs) {
        for (const auto& [champ, texte] : champs) {
            liste.push_back(std::to_string(position) + ":" + champ + "=" + texte);
        }
    }
    return liste;
}

// Written out here rather than taken from the library, so rewording a message there makes these
// comparisons fail.
const std::string NOM = "un nom de 1 à 40 caractères est nécessaire";
const std::string DOUBLON = "une autre catégorie porte déjà ce nom";
const std::string INCONNUE = "catégorie inconnue (elle a peut-être été supprimée)";
const std::string META = "chaque meta fait 40 caractères au maximum";

}  // namespace

// L'ASCII et les autres caractères, pris chacun par son chemin, donnent la clé du texte entier,
// surtout là où ils se touchent.
TEST(Normaliser, LesSuitesAsciiEtLesAutresDonnentLaCleDuTexteEntier) {
    const std::pair<std::string, std::string> cas[] = {
        {"", ""},
        {"Tour EIFFEL", "tour eiffel"},
        {"e\u0301cole A\u0301B", "ecole ab"},    // marque combinante après une lettre ASCII
        {"\u212Aelvin", "kelvin"},               // le signe kelvin se plie en ASCII
        {"Stra\u00DFe \uFB01n", "strasse fin"},  // plis et décompositions en plusieurs lettres
        {"x\u00A0\u00A0y\u2003 z", "x y z"},     // blancs d'ailleurs entre des lettres ASCII
        {" a \t\n\x0B\x0C\r\x1C\x1D\x1E\x1F b ", "a b"},  // tous les blancs ASCII
        {"a\x01\x7F", "a\x01\x7F"},                       // les autres contrôles restent
        {"ABC\xC3(", "abc\uFFFD("},                       // octet invalide devant de l'ASCII
        {"\u0152uvre d'ART", "oeuvre d'art"},
    };
    for (const auto& [texte, cle] : cas) EXPECT_EQ(normaliser(texte), cle) << texte;
}

TEST(Normaliser, LaComparaisonDesClesSuitLesClesConstruites) {
    // Groups of texts with one key sit beside near neighbours: "a", " a", "a " and "A" all give
    // "a", whereas "a b" and "ab" differ. The control character 0x01 sorts before a space and 0x7F
    // after the letters, which catches a comparison that treats blanks apart. The last text needs
    // its explicit length, or it would stop at the null byte and become "a".
    const std::vector<std::string> textes = {"",
                                             "  ",
                                             "a",
                                             " a",
                                             "a ",
                                             "A",
                                             "a b",
                                             "a  b",
                                             "A\tB",
                                             "ab",
                                             "a\x01",
                                             "a\x7F",
                                             "Ecosse",
                                             "ecosse",
                                             "\u00C9cosse",
                                             "e\u0301",
                                             "e ",
                                             "z",
                                             "Zurich",
                                             "abc",
                                             "ab c",
                                             "a bc",
                                             std::string("a\0b", 3)};
    // Every text meets every other in both directions, and itself, so symmetry and equality are
    // checked too.
    for (const auto& a : textes) {
        for (const auto& b : textes) {
            int attendu = normaliser(a).compare(normaliser(b));
            // std::string::compare promises only a sign, while comparer_cles is expected to return
            // exactly -1, 0 or 1.
            attendu = attendu < 0 ? -1 : attendu > 0 ? 1 : 0;
            EXPECT_EQ(comparer_cles(a, b), attendu) << "« " << a << " » et « " << b << " »";
        }
    }
}

TEST(VerifierCategories, UneListeValideDevientPropre) {
    // Blanks at the ends of the name go, but the no-break space inside stays in the name and turns
    // into a plain space only in the key. " foot " is trimmed in its own slot, the second, and the
    // metas are filled up to five with empty texts.
    const Verification v = verifier_categories(
        json::array({entree("  Footballeurs\u00a0 français \n", nullptr, {"", " foot "}),
                     entree("Villes", 2, json::array(), "#ABCDEF")}),
        stockees({{2, "Cités"}}));
    EXPECT_TRUE(v.erreurs.empty());
    ASSERT_EQ(v.propres.size(), 2u);
    // An empty id marks a category to create; the second entry keeps its 2 and so renames Cités.
    EXPECT_FALSE(v.propres[0].id);
    EXPECT_EQ(v.propres[0].nom, "Footballeurs\u00a0 français");
    EXPECT_EQ(v.propres[0].cle, "footballeurs francais");
    EXPECT_EQ(v.propres[0].metas, (Metas{"", "foot", "", "", ""}));
    EXPECT_EQ(v.propres[0].couleur, "#a1b2c3");
    EXPECT_EQ(v.propres[1].id, 2);
    EXPECT_EQ(v.propres[1].couleur, "#abcdef");

    const Verification vide = verifier_categories(json::array(), {});
    EXPECT_TRUE(vide.propres.empty());
    EXPECT_TRUE(vide.erreurs.empty());
}

TEST(VerifierCategories, RefusDeLaListeEntiere) {
    std::map<std::int64_t, Categorie> soixante;
    json toutes = json::array();
    for (int id = 1; id <= 60; ++id) {
        soixante[id] = {.id = id, .cle = "c" + std::to_string(id)};
        toutes.push_back(entree(("C" + std::to_string(id)).c_str(), id));
    }
    // Sixty is allowed: the entries name the sixty stored categories again, so they replace them
    // in the count instead of adding to it.
    EXPECT_TRUE(verifier_categories(toutes, soixante).erreurs.empty());
    json une_de_trop = toutes;
    une_de_trop.push_back(42);  // même mal formée, elle compte
    json trois_supprimees = une_de_trop;
    // Sixty entries are left, 59 categories and the malformed 42, but stored category 1 is still
    // there, which makes 61. Deleting 1 in the same request brings the total back to 60, and then
    // only the 42 at index 59 is reported.
    trois_supprimees.erase(0);  // la 1 n'est plus nommée : elle reste et compte
    struct Cas {
        json demandees;
        json supprimees;
        const char* message;
    };
    // The ids to delete must be JSON integers: a string, a boolean and 1.0 each make the whole
    // deletion list invalid.
    const Cas cas[] = {
        {json::object(), json::array(), "liste de catégories invalide"},
        {json::array({42}), json::array({"3"}), "liste de suppressions invalide"},
        {json::array({42}), json::array({true}), "liste de suppressions invalide"},
        {json::array({42}), json::array({1.0}), "liste de suppressions invalide"},
        {json::array(), json::object(), "liste de suppressions invalide"},
        {une_de_trop, json::array(), "60 catégories au maximum"},
        {trois_supprimees, json::array(), "60 catégories au maximum"},
    };
    for (const Cas& c : cas) {
        // A fault of the whole list is reported once, at position 0 under nom, and hides faults of
        // single entries: the malformed 42 in these cases gets no message of its own.
        const Verification v = verifier_categories(c.demandees, soixante, c.supprimees);
        EXPECT_TRUE(v.propres.empty());
        EXPECT_EQ(messages(v), std::vector<std::string>{std::string("0:nom=") + c.message})
            << c.demandees.dump();
    }
    // Supprimer une catégorie libère sa place dans le compte : seule l'entrée mal formée reste.
    EXPECT_EQ(messages(verifier_categories(trois_supprimees, soixante, json::array({1}))),
              std::vector<std::string>{"59:nom=catégorie invalide"});
}

TEST(VerifierCategories, MessagesParEntreeEtParChamp) {
    // The limit is inclusive: 40 characters pass and one more is refused. Blanks at the ends are
    // removed first, so a name of three spaces counts as empty, and a tab is refused inside a name
    // but accepted around it.
    const std::string nom40(40, 'n');
    // One message serves for a meta that is too long, is not a text or holds an invisible
    // character, and it is given once even when two metas of the entry are at fault.
    const std::string meta41(41, 'm');
    struct Cas {
        json entree;
        std::vector<std::string> attendus;
    };
    // An id has to be a JSON integer naming a category that will remain: true, "7" and 7.0 are
    // refused although 7 is stored. Each field is checked on its own, so the last case collects
    // three messages from one entry.
    const Cas cas[] = {
        {entree(nom40.c_str()), {}},
        {entree((nom40 + "n").c_str()), {"0:nom=" + NOM}},
        {entree("   "), {"0:nom=" + NOM}},
        {{{"couleur", "#000000"}}, {"0:nom=" + NOM}},
        {entree("a\tb"), {"0:nom=" + NOM}},
        {entree("a\nb"), {"0:nom=" + NOM}},
        {entree("porte\u00admanteau"), {"0:nom=" + NOM}},  // trait d'union conditionnel
        {entree("famille 👨\u200d👩"), {"0:nom=" + NOM}},    // liant sans chasse
        {entree("cœur ❤\ufe0f et 🐈"), {}},                 // sélecteur de variante
        {entree("\tVilles\n"), {}},
        {"pas un objet", {"0:nom=catégorie invalide"}},
        {entree("X", true), {"0:nom=" + INCONNUE}},
        {entree("X", "7"), {"0:nom=" + INCONNUE}},
        {entree("X", 7.0), {"0:nom=" + INCONNUE}},
        {entree("X", 99), {"0:nom=" + INCONNUE}},
        {entree("X", 8), {"0:nom=" + INCONNUE}},  // supprimée dans le même envoi
        {entree("X", nullptr, json::array(), "#abc"),
         {"0:couleur=couleur invalide (format #rrggbb)"}},
        {entree("X", nullptr, json::array(), "red"),
         {"0:couleur=couleur invalide (format #rrggbb)"}},
        {{{"nom", "X"}}, {"0:couleur=couleur invalide (format #rrggbb)"}},
        {entree("X", nullptr, {"a", "b", "c", "d", "e", "f"}), {"0:metas=5 meta au maximum"}},
        {entree("X", nullptr, "foot"), {"0:metas=5 meta au maximum"}},
        {entree("X", nullptr, {"a", meta41, 3}), {"0:metas=" + META}},
        {entree("X", nullptr, {"a", 3}), {"0:metas=" + META}},
        {entree("X", nullptr, {"a\u200bb"}), {"0:metas=" + META}},
        {entree("X", nullptr, {"foot", "foot"}), {}},
        {entree("", nullptr, {"1", "2", "3", "4", "5", "6"}, "rouge"),
         {"0:nom=" + NOM, "0:couleur=couleur invalide (format #rrggbb)",
          "0:metas=5 meta au maximum"}},
    };
    const auto existantes = stockees({{7, "Sept"}, {8, "Huit"}});
    for (const Cas& c : cas) {
        // Each entry is sent alone, which is why its messages start with position 0. Category 8 is
        // stored but deleted in the same request, so an entry that names it is treated as unknown.
        const Verification v =
            verifier_categories(json::array({c.entree}), existantes, json::array({8}));
        EXPECT_EQ(messages(v), c.attendus) << c.entree.dump();
        // An entry is either clean or reported: one message is enough to keep it out of propres.
        EXPECT_EQ(v.propres.size(), c.attendus.empty() ? 1u : 0u) << c.entree.dump();
    }
}

TEST(VerifierCategories, DoublonsSurLaCleDeComparaison) {
    // Names are compared by key, so "cinema" collides with the stored Cinéma. A stored name counts
    // as taken only if its category is neither deleted nor named in the request, which is what
    // allows two categories to swap names.
    const auto existantes = stockees({{1, "Musique"}, {2, "Cinéma"}, {3, "Peinture"}});
    struct Cas {
        json demandees;
        json supprimees;
        std::vector<std::string> attendus;
    };
    // In a run of equal names the first one holds the key and each later one is reported: the
    // three spellings of Œuvres give errors at positions 1 and 2 only.
    const Cas cas[] = {
        {json::array({entree("Œuvres"), entree("oeuvres"), entree("ŒUVRES")}),
         json::array(),
         {"1:nom=" + DOUBLON, "2:nom=" + DOUBLON}},
        {json::array({entree("cinema")}), json::array(), {"0:nom=" + DOUBLON}},
        // La catégorie 2 change de nom : le sien se libère.
        {json::array({entree("Films", 2), entree("cinéma")}), json::array(), {}},
        {json::array({entree("Cinéma", 1), entree("Musique", 2)}), json::array(), {}},
        {json::array({entree("musique")}), json::array({1}), {}},
        // Une entrée refusée pour sa couleur garde son nom pris.
        {json::array({entree("Danse", nullptr, json::array(), "x"), entree("danse")}),
         json::array(),
         {"0:couleur=couleur invalide (format #rrggbb)", "1:nom=" + DOUBLON}},
        // Deux entrées du même id sont examinées chacune de son côté.
        {json::array({entree("A", 3), entree("B", 3)}), json::array(), {}},
    };
    for (const Cas& c : cas) {
        EXPECT_EQ(messages(verifier_categories(c.demandees, existantes, c.supprimees)), c.attendus)
            << c.demandees.dump();
    }
}

TEST(Bandeaux, TronquerCompteLesPointsDeCode) {
    // The ellipsis counts towards the maximum: with 5, "Économie" keeps four code points and the
    // sign. A space left just before the cut is removed, so 14 gives "Footballeurs…", 13
    // characters long. At least one character is taken before that, which is why "ab" with a
    // maximum of 1 or 0 gives "a…", longer than asked.
    const std::tuple<const char*, int, const char*> cas[] = {
        {"Footballeurs français", 14, "Footballeurs…"},
        {"Quatorze lettr", 14, "Quatorze lettr"},
        {"Économie", 5, "Écon…"},
        {"ab", 1, "a…"},
        {"ab", 0, "a…"},
        {" b", 1, "…"},
        {"", 0, ""},
    };
    for (auto [nom, maximum, attendu] : cas) EXPECT_EQ(tronquer(nom, maximum), attendu) << nom;
}

TEST_F(Reglages, BandeauxVisiblesEtResumePlus) {
    const std::vector<Bandeau> cinq = {
        {1, "Un", "#ffffff", false, ""},    {2, "Deux", "#000000", false, ""},
        {3, "Trois", "#7d7d7d", false, ""}, {4, "Quatre & <cinq>", "#7c7c7c", false, ""},
        {5, "Cinq", "#7c7c7c", false, ""},
    };
    // By default three banners are shown and the rest go into one "+2" whose title joins their
    // names, escaped. The text colour is chosen from the background: dark on white and on #7d7d7d,
    // white on black.
    EXPECT_EQ(html_bandeaux(cinq),
              "<span class=\"carte__categorie\" style=\"background: #ffffff; color: #1a1a1f\" "
              "title=\"Un\">Un</span>"
              "<span class=\"carte__categorie\" style=\"background: #000000; color: #ffffff\" "
              "title=\"Deux\">Deux</span>"
              "<span class=\"carte__categorie\" style=\"background: #7d7d7d; color: #1a1a1f\" "
              "title=\"Trois\">Trois</span>"
              "<span class=\"carte__categorie carte__categorie--plus\" title=\"Quatre &amp; "
              "&lt;cinq&gt;, Cinq\">+2</span>");
    EXPECT_EQ(html_bandeaux({}), "");
    // Exactly as many banners as the limit must not produce a "+0".
    const std::span<const Bandeau> trois(cinq.data(), 3);
    EXPECT_EQ(html_bandeaux(trois).find("--plus"), std::string::npos);
    // The third argument sets the limit for this call in place of the setting; with 0, only the
    // summary remains.
    EXPECT_EQ(html_bandeaux(trois, std::nullopt, 0),
              "<span class=\"carte__categorie carte__categorie--plus\" title=\"Un, Deux, "
              "Trois\">+3</span>");
    config::appliquer("CATEGORIES_MAX_SUR_CARTE", 1);
    EXPECT_NE(html_bandeaux(trois).find(">+2<"), std::string::npos);
}

TEST_F(Reglages, NomsCoupesAvantDEtreEchappes) {
    // An automatic banner keeps its full name and shows its info as the title, or its name when
    // the info is empty. A user's banner with the same name is cut to 13 characters and an
    // ellipsis, with the full name in the title.
    const Bandeau automatique = {0, "Doublons en stock", "#ffcc00", true,
                                 "L'article est en double"};
    const Bandeau utilisateur = {9, "Doublons en stock", "#ffcc00", false, ""};
    const Bandeau info_vide = {-3, "Sans info", "#ffcc00", true, ""};
    // The cut falls after "<b>&\"'</b> et", 13 characters of the raw name. Escaping first would
    // count each entity as several characters and could cut one in half.
    const Bandeau echappe = {7, "<b>&\"'</b> et encore", "#ffcc00", false, ""};
    const std::pair<Bandeau, const char*> cas[] = {
        {automatique, "title=\"L&#x27;article est en double\">Doublons en stock</span>"},
        {utilisateur, "title=\"Doublons en stock\">Doublons en s…</span>"},
        {info_vide, "title=\"Sans info\">Sans info</span>"},
        {echappe,
         "title=\"&lt;b&gt;&amp;&quot;&#x27;&lt;/b&gt; et encore\">&lt;b&gt;&amp;&quot;&#x27;&lt;/"
         "b&gt; et…</span>"},
    };
    for (const auto& [entree, fin] : cas) {
        const std::string html = html_bandeaux(std::span(&entree, 1));
        EXPECT_TRUE(html.ends_with(fin)) << html;
    }
    // The second argument replaces the default name length, so the 17 characters now fit.
    EXPECT_TRUE(
        html_bandeaux(std::span(&utilisateur, 1), 60).ends_with(">Doublons en stock</span>"));
    // The text colour is worked out from the background, so an empty colour is an error rather
    // than a banner without style.
    const Bandeau sans_couleur = {1, "Sans couleur", "", false, ""};
    EXPECT_THROW(html_bandeaux(std::span(&sans_couleur, 1)), std::invalid_argument);
}

TEST_F(Reglages, MetasEnMotEntierOuNImporteOu) {
    struct Cas {
        const char* meta;
        const char* titre;
        bool entier;
        bool sous_chaine;
    };
    // The two booleans are the results expected for whole words and for any place in the text.
    // Digits and the underscore continue a word, so "rome2" and "rome_antique" do not hold the
    // word rome, while a hyphen ends it. The point in "1.5" stands for itself, not for any
    // character, so "125" does not match.
    const Cas cas[] = {
        {"foot", "Footballeur français", false, true},
        {"foot", "Club de foot-loisir", true, true},
        {"Équipe de France", "équipe  DE\u00a0france", true, true},
        {"Œuf", "oeuf dur", true, true},
        {"rome", "rome2", false, true},
        {"rome", "rome_antique", false, true},
        {"rome", "rome-2", true, true},
        {"1.5", "moteur 1.5 litre", true, true},
        {"1.5", "moteur 125", false, false},
        {"1.5", "11.5 km", false, true},
        {"ville", "Villeneuve et ville", true, true},  // la deuxième occurrence est un mot entier
        {"\u0301\u0300", "àé", false, false},          // que des accents : jamais trouvée
        {"朝", "朝日新聞", false, true},               // lettres de toutes les écritures
        {"ℂ", "C", false, false},                      // la décomposition fait une capitale
    };
    for (const Cas& c : cas) {
        // The empty first slot must be skipped: an empty text is found in any other, so it would
        // make each card match.
        const std::string metas[] = {"", c.meta};
        // Without a third argument the setting decides, and it asks for whole words by default;
        // passing false overrides it for one call.
        EXPECT_EQ(metas_trouvees({.titre = c.titre}, metas), c.entier)
            << c.meta << " / " << c.titre;
        EXPECT_EQ(metas_trouvees({.titre = c.titre}, metas, false), c.sous_chaine)
            << c.meta << " / " << c.titre;
    }
    config::appliquer("META_MOT_ENTIER", false);
    const std::string foot[] = {"foot"};
    EXPECT_TRUE(metas_trouvees({.titre = "Footballeur"}, foot));
}

TEST_F(Reglages, MetasSelonLesTextesCherches) {
    // The title ends with France and the description starts with football, so searching the texts
    // joined together would find this meta by mistake.
    const std::string metas[] = {"france football"};
    // Chaque texte se cherche seul : pas de meta à cheval sur deux textes.
    EXPECT_FALSE(
        metas_trouvees({.titre = "Équipe de France", .description = "football masculin"}, metas));
    const std::string lac[] = {"lac"};
    const TextesCarte carte = {
        .titre = "Annecy", .description = "Commune", .intro = "Au bord du lac."};
    // "lac" occurs only in the introduction, which is not searched until its setting is turned on.
    EXPECT_FALSE(metas_trouvees(carte, lac));
    config::appliquer("META_DANS_INTRO", true);
    EXPECT_TRUE(metas_trouvees(carte, lac));
    config::appliquer("META_DANS_TITRE", false);
    config::appliquer("META_DANS_SOUS_TITRE", false);
    // With the three texts switched off nothing can match, whatever the metas.
    config::appliquer("META_DANS_INTRO", false);
    const std::string annecy[] = {"annecy", "commune"};
    EXPECT_FALSE(metas_trouvees(carte, annecy));
    // Only the description is searched again. "annecy" stays out of reach in the title, but
    // "commune" matches, and one meta out of the list is enough.
    config::appliquer("META_DANS_SOUS_TITRE", true);
    EXPECT_TRUE(metas_trouvees(carte, annecy));
    // Un texte de remplacement n'a rien de spécial ici : l'appelant passe un texte vide.
    const std::string marqueur[] = {"no-description"};
    EXPECT_TRUE(metas_trouvees({.description = "no-description"}, marqueur));
}
