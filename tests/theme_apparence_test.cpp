/*
 * Checks how loosely formed JSON becomes a complete personal style, and how a rank code finds its
 * appearance. The style tests start from one valid style whose values all differ from the
 * defaults, spoil a single key, and read the result back to see which fields fell back. The rank
 * tests fill a table by hand or from JSON and look codes up in it. Unusable style input gives
 * defaults, whereas a mistyped rank theme throws.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tessilombe/theme.hpp"

using namespace tessilombe::theme;
using nlohmann::json;

namespace {

// Un style valide partout, différent du style par défaut dans chaque champ.
json style_complet() {
    // Each outer pair begins with a string, so nlohmann builds an object from this list; the three
    // colours are not pairs and stay an array.
    return {{"motif", "rayons"},
            {"couleurs", {"#111111", "#222222", "#333333"}},
            {"reflet", "aurore"},
            {"symbole", "AB"},
            {"palier", "Maison"}};
}

json avec(std::string cle, json valeur) {
    json style = style_complet();
    style[cle] = std::move(valeur);
    return style;
}

}  // namespace

TEST(StylePerso, CeQuiNestPasUnObjetDonneLeStyleParDefaut) {
    // Strings here are texts to parse, so "3" and "null" parse well yet are not objects. An empty
    // object, as text or given directly, also yields the defaults since each field is missing.
    const json bruts[] = {nullptr,
                          "",
                          "{pas du json",
                          "[1, 2]",
                          "3",
                          "\"texte\"",
                          "null",
                          "{}",
                          json::array({1}),
                          12,
                          true,
                          json::object(),
                          std::string("\xFF{}")};
    for (const auto& brut : bruts) EXPECT_EQ(style_perso(brut), STYLE_PERSO_DEFAUT()) << brut;
    // Spells the defaults out, because the loop above would still pass if they changed. The extra
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(
        STYLE_PERSO_DEFAUT(),
        (StylePerso{
            "points", {"#5fd0c5", "#fff1c9", "#f08a5d"}, "balayage", "PERSO", "Personnalisée"}));
}

TEST(StylePerso, UnTexteJsonEtUnObjetSontJugesPareil) {
    const StylePerso attendu{"rayons", {"#111111", "#222222", "#333333"}, "aurore", "AB", "Maison"};
    json avec_extra = style_complet();
    avec_extra["fond"] = "#ffffff";
    EXPECT_EQ(style_perso(style_complet()), attendu);
    EXPECT_EQ(style_perso(style_complet().dump()), attendu);
    EXPECT_EQ(style_perso(avec_extra), attendu);
    EXPECT_EQ(json(style_perso(avec_extra)).size(), 5u);  // les champs en trop disparaissent
}

TEST(StylePerso, ChaqueChampFautifPrendSaValeurParDefautSeul) {
    const StylePerso& defaut = STYLE_PERSO_DEFAUT();
    const json complet = style_complet();
    struct Cas {
        const char* cle;
        json recu;
        bool garde;  // la valeur reçue est gardée (sinon celle du style par défaut)
    };
    // ABCDE is kept and ABCDEF is not, yet the flag, two code points in eight UTF-8 bytes, is
    // kept, so symbol length is not counted in bytes. The word for none also depends on the field:
    // aucun for motif, aucune for reflet.
    const Cas cas[] = {
        {"couleurs", json::array({"#111111", "#222222"}), false},
        {"couleurs", json::array({"#111111", "#222222", "#333333", "#444444"}), false},
        {"couleurs", json::array({"111111", "#222222", "#333333"}), false},
        {"couleurs", json::array({"#111", "#222222", "#333333"}), false},
        {"couleurs", json::array({"red", "#222222", "#333333"}), false},
        {"couleurs", "#111111", false},
        {"symbole", "ABCDEF", false},
        {"symbole", "", false},
        {"symbole", "A B", false},
        {"symbole", "A$", false},
        {"symbole", "<", false},
        {"symbole", 7, false},
        {"symbole", "\u2605", true},
        {"symbole", "\U0001F1EB\U0001F1F7", true},
        {"symbole", "ABCDE", true},
        {"palier", "   ", false},
        {"palier", std::string(41, 'x'), false},
        {"palier", "Deux\tmots", false},
        {"palier", "Deux\u00a0mots", false},
        {"palier", "Deux\u0007mots", false},
        {"palier", "Deux \"mots\"", false},
        {"motif", "Points", false},
        {"motif", "aucune", false},
        {"motif", 3, false},
        {"motif", json::array({"points"}), false},
        {"motif", "aucun", true},
        {"reflet", "aucun", false},
        {"reflet", "aucune", true},
    };
    for (const auto& c : cas) {
        const StylePerso style = style_perso(avec(c.cle, c.recu));
        const json lu = style;
        // A kept value is compared exactly as sent, so rows with garde set must hold values that
        // need no lowercasing or trimming.
        const json attendu = c.garde ? c.recu : json(defaut).at(c.cle);
        EXPECT_EQ(lu.at(c.cle), attendu) << c.cle << " = " << c.recu;
        // Les autres champs ne sont pas touchés.
        for (const auto& [cle, valeur] : complet.items())
            if (cle != c.cle) {
                // The other four values differ from the defaults, so resetting the whole style
                // because of one bad field would fail here.
                EXPECT_EQ(lu.at(cle), valeur) << c.cle << " = " << c.recu;
            }
    }
}

TEST(StylePerso, CouleursEnMinusculesEtPalierRogne) {
    const std::string quarante(40, 'x');
    struct Cas {
        json palier;
        std::string attendu;
    };
    // Length is judged after trimming: the second name has 44 characters as sent and 40 once
    // trimmed, and is kept, while 41 is refused in the table of faulty fields. Inner spaces stay.
    const Cas cas[] = {{"  Deux   mots  ", "Deux   mots"},
                       {"  " + quarante + "  ", quarante},
                       {"Épopée", "Épopée"}};
    for (const auto& c : cas) EXPECT_EQ(style_perso(avec("palier", c.palier)).palier, c.attendu);
    EXPECT_EQ(style_perso(avec("couleurs", {"#ABCDEF", "#A1b2C3", "#000FFF"})).couleurs,
              (std::vector<std::string>{"#abcdef", "#a1b2c3", "#000fff"}));
}

TEST(StylePerso, EcritEnJsonDansLOrdreDesChamps) {
    // ordered_json keeps insertion order; plain json sorts its keys and would hide the order being
    // checked.
    nlohmann::ordered_json j = STYLE_PERSO_DEFAUT();
    EXPECT_EQ(j.dump(),
              R"({"motif":"points","couleurs":["#5fd0c5","#fff1c9","#f08a5d"],"reflet":"balayage",)"
              R"("symbole":"PERSO","palier":"Personnalisée"})");
    EXPECT_EQ(json(STYLE_PERSO_DEFAUT()).get<StylePerso>(), STYLE_PERSO_DEFAUT());
}

TEST(ThemeDuRang, EntreeDeLaTableOuApparenceNeutre) {
    const ThemeRang or_{"rayons", {"#111111", "#222222", "#333333"}, "aurore"};
    ThemesRangs themes;
    themes.ajouter("L", or_);
    themes.ajouter("X", ThemeRang{});
    const ThemeRang neutre{"vagues", {"#c9ccd6", "#eceef3", "#b4b9c9"}, "aucune"};
    EXPECT_EQ(theme_du_rang(themes, "L"), or_);
    EXPECT_EQ(theme_du_rang(themes, "X"), neutre);
    EXPECT_EQ(theme_du_rang(themes, "ABSENT"), neutre);
    EXPECT_EQ(theme_du_rang(ThemesRangs{}, "L"), neutre);
}

TEST(ThemeDuRang, LuDepuisJsonDansLOrdreDeLObjet) {
    const auto themes = nlohmann::ordered_json::parse(
        R"({"UR": {"motif": "vagues", "couleurs": ["#ff9a33", "#ffd7a1", "#ff9619"], "reflet": "balayage"},
            "C": {}})");
    const ThemesRangs lus = themes.get<ThemesRangs>();
    ASSERT_EQ(lus.size(), 2u);
    EXPECT_EQ(lus.begin()->first, "UR");
    EXPECT_EQ(lus.chercher("UR")->couleurs[2], "#ff9619");
    // A theme with no fields reads as empty instead of failing, but a field of the wrong type
    // throws.
    EXPECT_TRUE(lus.chercher("C")->empty());
    EXPECT_THROW(json::parse(R"({"motif": 3})").get<ThemeRang>(), json::exception);
}
