/*
 * Checks the text of two generated stylesheets: the site palettes, and the rules derived from the
 * configuration for angles, accent, the personal tier and the ranks. Line counts matter as much as
 * text searches, since a dropped or extra rule changes the total even where no search looks for
 * it. Helpers count lines and cut out a single rule. Other tests feed in faulty codes and colours
 * and expect the entry to vanish or, for the personal tier, the default rule to take its place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/config/reglages_apparence.hpp"
#include "tessilombe/theme.hpp"

using namespace tessilombe;
using namespace tessilombe::theme;
using nlohmann::json;

namespace {

std::size_t nombre_de_lignes(const std::string& texte) {
    return static_cast<std::size_t>(std::count(texte.begin(), texte.end(), '\n'));
}

// Le bloc qui commence à la ligne `entete` et finit à la première accolade fermante.
std::string bloc(const std::string& texte, const std::string& entete) {
    // An absent header gives an empty string, which then counts as 0 lines. The cut keeps the
    // closing brace and its line end, hence the + 2, and a rule with a nested block would be cut
    // short.
    const auto debut = texte.find(entete + "\n");
    if (debut == std::string::npos) return "";
    return texte.substr(debut, texte.find("}\n", debut) + 2 - debut);
}

// Motif and reflet are fixed valid words, so a rank refused in a test owes it to its code or its
// colours.
ThemeRang apparence(std::vector<std::string> couleurs) {
    return {"vagues", std::move(couleurs), "aucune"};
}

// Les apparences de départ des rangs, dans l'ordre de l'échelle.
ThemesRangs themes_de_depart() {
    // Read as plain json, the themes are sorted by code, so the ladder order comes from PALIERS,
    // whose entries begin with the code. at throws if a rank has no theme.
    const json themes = config::valeur_de_depart(config::Reglage::THEMES_PALIERS);
    ThemesRangs rangs;
    for (const auto& palier : config::valeur_de_depart(config::Reglage::PALIERS)) {
        const std::string code = palier.at(0).get<std::string>();
        rangs.ajouter(code, themes.at(code).get<ThemeRang>());
    }
    return rangs;
}

// Ten lines, which the counts below rely on. It is expected both with the starting settings and
// when the personal tier is absent or faulty.
const std::string REGLE_PERSO_DEFAUT =
    "[data-rarete=\"PERSO\"] {\n"
    "  --c1: #5fd0c5;\n"
    "  --c2: #fff1c9;\n"
    "  --c3: #f08a5d;\n"
    "  --texte: #1a1a1f;\n"
    "  --badge-fond: #f08a5d;\n"
    "  --badge-texte: #1a1a1f;\n"
    "  --halo: rgba(240, 138, 93, 0.5);\n"
    "  --motif: rgba(240, 138, 93, 0.34);\n"
    "}\n";

}  // namespace

TEST(FeuillePalettes, RegleDeMinuitLignePourLigne) {
    const std::string css = css_themes_site();
    EXPECT_EQ(css.rfind("/* Thèmes du site (voir PALETTES_SITE dans tessilombe/theme) */\n", 0),
              0u);
    // Fifteen lines for the palette, five for its accent, and nothing in between. Accent #8ab4ff
    // is given a second time as 138, 180, 255, the form rgba() takes.
    const std::string attendu =
        ":root[data-theme=\"minuit\"] {\n"
        "  color-scheme: dark;\n"
        "  --page-fond: #0a1029;\n"
        "  --page-texte: #e6ebff;\n"
        "  --page-discret: #a3b3e3;\n"
        "  --surface: rgba(255, 255, 255, 0.07);\n"
        "  --surface-survol: rgba(255, 255, 255, 0.13);\n"
        "  --surface-active: rgba(255, 255, 255, 0.2);\n"
        "  --bord: rgba(255, 255, 255, 0.14);\n"
        "  --bord-fort: rgba(255, 255, 255, 0.6);\n"
        "  --erreur: #ff8a8a;\n"
        "  --lueur-1: rgba(80, 120, 255, .26);\n"
        "  --motif-site: radial-gradient(circle, rgba(255, 255, 255, .55) 0 1px, transparent "
        "1.6px);\n"
        "  --motif-taille: 83px 83px;\n"
        "}\n"
        ":root[data-theme=\"minuit\"][data-accent=\"theme\"] {\n"
        "  --accent: #8ab4ff;\n"
        "  --accent-rgb: 138, 180, 255;\n"
        "  --accent-texte: #1a1a1f;\n"
        "}\n";
    EXPECT_NE(css.find(attendu), std::string::npos) << css.substr(0, 1500);
}

TEST(FeuillePalettes, ToutesLesPalettesGenerees) {
    // The total is 1 + 17 × 15 + 13 + 18 × 5 = 359. Eighteen palettes get rules, since two of the
    // twenty, sombre and clair, are left out altogether.
    const std::string css = css_themes_site();
    // Le commentaire, 17 règles de 15 lignes, celle de « contraste » de 13, 18 règles d'accent
    // de 5.
    EXPECT_EQ(nombre_de_lignes(css), 359u);
    EXPECT_EQ(css.find("\n\n"), std::string::npos);
    EXPECT_EQ(css.find('\r'), std::string::npos);
    EXPECT_EQ(css.find("\"sombre\""), std::string::npos);
    EXPECT_EQ(css.find("\"clair\""), std::string::npos);
    EXPECT_TRUE(
        css.ends_with(":root[data-theme=\"album\"][data-accent=\"theme\"] {\n"
                      "  --accent: #e0b15a;\n"
                      "  --accent-rgb: 224, 177, 90;\n"
                      "  --accent-texte: #1a1a1f;\n"
                      "}\n"));

    const std::string contraste = bloc(css, ":root[data-theme=\"contraste\"] {");
    // Without a motif both motif lines go, so 15 - 2 = 13.
    EXPECT_EQ(nombre_de_lignes(contraste), 13u);
    EXPECT_TRUE(contraste.ends_with("  --lueur-1: rgba(255, 255, 255, .0);\n}\n"));
    EXPECT_NE(css.find(":root[data-theme=\"contraste\"][data-accent=\"theme\"] {\n"
                       "  --accent: #ffe600;\n"
                       "  --accent-rgb: 255, 230, 0;\n"),
              std::string::npos);

    // These have a motif but no size, so the size line stays, with the value auto.
    for (const char* code : {"crepuscule", "parchemin", "graphite", "or-noir", "chic"})
        EXPECT_NE(bloc(css, ":root[data-theme=\"" + std::string(code) + "\"] {")
                      .find("  --motif-taille: auto;\n"),
                  std::string::npos)
            << code;

    const std::string sakura = bloc(css, ":root[data-theme=\"sakura\"] {");
    for (const char* ligne :
         {"  color-scheme: light;\n", "  --surface: rgba(0, 0, 0, 0.05);\n",
          "  --surface-survol: rgba(0, 0, 0, 0.09);\n",
          "  --surface-active: rgba(0, 0, 0, 0.14);\n", "  --bord: rgba(0, 0, 0, 0.16);\n",
          "  --bord-fort: rgba(0, 0, 0, 0.55);\n"})
        EXPECT_NE(sakura.find(ligne), std::string::npos) << ligne;
    EXPECT_NE(bloc(css, ":root[data-theme=\"sakura\"][data-accent=\"theme\"] {")
                  .find("  --accent-texte: #ffffff;\n"),
              std::string::npos);
}

TEST(FeuillePalettes, CodesDouteuxEtChampsAbsents) {
    const PaletteSite base = *PALETTES_SITE().chercher("minuit");
    // The copies of minuit change one field each, so a missing rule is due to the code and a
    // shorter one to the altered field.
    PaletteSite sans_accent = base;
    sans_accent.accent.reset();
    PaletteSite motif_vide = base;
    motif_vide.motif = "";
    // The first four codes fail on a capital, a space, a quote and a length of 21. The last two
    // are accepted: without an accent only the accent rule goes, and an empty motif counts as
    // none. That leaves 1 + 15 + 13 + 5 = 34 lines.
    const Palettes palettes{{"Majuscule", base},          {"a b", base},
                            {"gui\"llemet", base},        {std::string(21, 'a'), base},
                            {"sans-accent", sans_accent}, {"motif-vide", motif_vide}};
    const std::string css = css_themes_site(palettes);
    EXPECT_EQ(css.find("Majuscule"), std::string::npos);
    EXPECT_EQ(css.find("a b"), std::string::npos);
    EXPECT_EQ(css.find("llemet"), std::string::npos);
    EXPECT_EQ(css.find(std::string(21, 'a')), std::string::npos);
    EXPECT_EQ(nombre_de_lignes(bloc(css, ":root[data-theme=\"sans-accent\"] {")), 15u);
    EXPECT_EQ(css.find("\"sans-accent\"][data-accent"), std::string::npos);
    EXPECT_EQ(nombre_de_lignes(bloc(css, ":root[data-theme=\"motif-vide\"] {")), 13u);
    // commentaire + deux règles de palette + l'accent de « motif-vide »
    EXPECT_EQ(nombre_de_lignes(css), 1u + 15u + 13u + 5u);
}

TEST(FeuilleTheme, ReglagesDeDepart) {
    const std::string css =
        css_theme(themes_de_depart(), config::ANGLES_CARTES(), config::ANGLES_SITE(),
                  config::COULEUR_ACCENT(),
                  config::valeur_de_depart(config::Reglage::PERSO_THEME).get<ThemeRang>());
    // 1 comment, 8 lines of :root, 10 for PERSO and 6 × 10 for the ranks make 79.
    EXPECT_EQ(nombre_de_lignes(css), 79u);
    EXPECT_EQ(css.rfind("/* Thème généré d'après la configuration (page Configuration) */\n"
                        ":root {\n"
                        "  --angle-carte: 18;\n"
                        "  --angle-site: 12px;\n"
                        "  --angle-pastille: 999px;\n"
                        "  --accent: #ffd34d;\n"
                        "  --accent-rgb: 255, 211, 77;\n"
                        "  --accent-texte: #1a1a1f;\n"
                        "}\n" +
                            REGLE_PERSO_DEFAUT +
                            "[data-rarete=\"L\"] {\n"
                            "  --c1: #ffe680;\n"
                            "  --c2: #d49b14;\n"
                            "  --c3: #fbc90d;\n"
                            "  --texte: #1a1a1f;\n"
                            "  --badge-fond: #fbc90d;\n"
                            "  --badge-texte: #1a1a1f;\n"
                            "  --halo: rgba(251, 201, 13, 0.5);\n"
                            "  --motif: rgba(251, 201, 13, 0.34);\n"
                            "}\n"
                            "[data-rarete=\"UR\"] {\n",
                        0),
              0u);
    // Each search starts from the previous hit, so a rank out of order is not found. The opening
    // quote in the selector keeps R from matching inside UR or SR.
    std::size_t position = 0;
    for (const char* code : {"L", "UR", "SR", "R", "PC", "C"}) {
        const auto trouve = css.find("[data-rarete=\"" + std::string(code) + "\"] {\n", position);
        ASSERT_NE(trouve, std::string::npos) << code;
        position = trouve;
    }
}

TEST(FeuilleTheme, AnglesEtAccent) {
    struct Cas {
        const char* cartes;
        const char* site;
        const char* lignes;
    };
    // Among these values only the exact word arrondis gives rounded corners; an empty string or
    // Arrondis falls to square. Card angles are bare numbers, while site and pastille angles carry
    // px, even at 0.
    const Cas cas[] = {
        {"carres", "arrondis",
         "  --angle-carte: 0;\n  --angle-site: 12px;\n  --angle-pastille: 999px;\n"},
        {"arrondis", "carres",
         "  --angle-carte: 18;\n  --angle-site: 0px;\n  --angle-pastille: 0px;\n"},
        {"", "Arrondis", "  --angle-carte: 0;\n  --angle-site: 0px;\n  --angle-pastille: 0px;\n"},
    };
    for (const auto& c : cas)
        EXPECT_NE(css_theme({}, c.cartes, c.site, "#ffd34d").find(c.lignes), std::string::npos)
            << c.cartes << " / " << c.site;

    // The accent keeps the case it was given, while its components are decimal either way: FF, D3,
    // 4D become 255, 211, 77.
    EXPECT_NE(css_theme({}, "arrondis", "arrondis", "#FFD34D")
                  .find("  --accent: #FFD34D;\n  --accent-rgb: 255, 211, 77;\n  --accent-texte: "
                        "#1a1a1f;\n"),
              std::string::npos);
    EXPECT_NE(css_theme({}, "arrondis", "arrondis", "#1f5c4d").find("  --accent-texte: #ffffff;\n"),
              std::string::npos);
}

TEST(FeuilleTheme, RangsAuxCodesOuCouleursFautifsLaissesDeCote) {
    const ThemeRang bon = apparence({"#111111", "#222222", "#333333"});
    // The first five are refused for their code; court, diese, deux and css are refused for their
    // colours. Only sr, SR and C remain, and since case distinguishes codes, sr and SR each get a
    // rule.
    const ThemesRangs themes{{"ABCDEFG", bon},
                             {"A-B", bon},
                             {"A B", bon},
                             {"\u00c9", bon},
                             {"A\"B", bon},
                             {"sr", bon},
                             {"SR", bon},
                             {"court", apparence({"#fff", "#222222", "#333333"})},
                             {"diese", apparence({"ffd34d", "#222222", "#333333"})},
                             {"deux", apparence({"#111111", "#222222"})},
                             {"css", apparence({"#111111", "red;}body{x:1", "#333333"})},
                             {"C", bon}};
    const std::string css = css_theme(themes, "arrondis", "arrondis", "#ffd34d");
    // The sheet holds 19 lines before any rank: 1 comment, 8 of :root, 10 for PERSO. Three kept
    // ranks add 30.
    EXPECT_EQ(nombre_de_lignes(css), 19u + 3 * 10u);
    std::size_t position = 0;
    for (const char* code : {"sr", "SR", "C"}) {
        const auto trouve = css.find("[data-rarete=\"" + std::string(code) + "\"] {\n", position);
        ASSERT_NE(trouve, std::string::npos) << code;
        position = trouve;
    }
    EXPECT_EQ(nombre_de_lignes(css_theme({}, "arrondis", "arrondis", "#ffd34d")), 19u);
}

TEST(FeuilleTheme, PalierPersonnaliseAbsentVideOuFautif) {
    const ThemeRang propre = apparence({"#010203", "#040506", "#070809"});
    EXPECT_NE(css_theme({}, "arrondis", "arrondis", "#ffd34d", propre).find("  --c1: #010203;\n"),
              std::string::npos);
    // Une apparence venue d'un pair ne peut rien écrire d'autre qu'une couleur dans la feuille.
    const std::optional<ThemeRang> fautifs[] = {
        std::nullopt,
        ThemeRang{},
        apparence({"#010203", "#040506"}),
        apparence({"#010203", "#040506", "#000;}</style><script>alert(1)</script>"}),
    };
    for (const auto& perso : fautifs) {
        const std::string css = css_theme({}, "arrondis", "arrondis", "#ffd34d", perso);
        // One bad colour or a short list discards the whole appearance: #010203 is valid in two of
        // these cases, yet the entire default rule appears. No rank is passed, so 19 lines also
        // show that nothing was added elsewhere.
        EXPECT_EQ(bloc(css, "[data-rarete=\"PERSO\"] {"), REGLE_PERSO_DEFAUT);
        EXPECT_EQ(nombre_de_lignes(css), 19u);
    }
}
