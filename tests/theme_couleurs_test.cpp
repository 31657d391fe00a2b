/*
 * Checks colour reading, WCAG luminance and the CSS variables worked out from a rank's three
 * colours, then the built-in catalogues of themes, palettes and effects. The colour tests follow
 * the path of the values: a hex string gives components, components give luminance, luminance
 * picks white or dark text, and that choice ends up in the variable list and its one-line form.
 * The catalogue tests fix counts, order and labels, and walk themes and palettes side by side
 * because both must list the same codes.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/theme.hpp"
#include "tessilombe/theme/interne.hpp"

using namespace tessilombe::theme;
using nlohmann::json;
using Couleurs = std::vector<std::string>;

TEST(Couleurs, SeulesLesCouleursHexadecimalesASixChiffresSontValides) {
    for (const char* couleur : {"#a1b2c3", "#A1B2C3", "#a1B2c3", "#000000"}) {
        EXPECT_TRUE(couleur_valide(couleur)) << couleur;
        EXPECT_TRUE(couleur_valide(json(couleur))) << couleur;
    }
    // The accented entry has seven characters but eight UTF-8 bytes, and é is not a hex digit.
    // Several others miss a valid colour by one space, a line end, a missing sign or a wrong digit
    // count; the last four are not strings at all.
    const json refusees[] = {" #a1b2c3",
                             "#a1b2c3 ",
                             "#a1b2c3\n",
                             "a1b2c3",
                             "#abc",
                             "#a1b2c3d4",
                             "#g1b2c3",
                             "red",
                             "",
                             "#\u00e91b2c3",
                             123456,
                             nullptr,
                             json::array({"#a1b2c3"}),
                             json::object()};
    for (const auto& valeur : refusees) EXPECT_FALSE(couleur_valide(valeur)) << valeur;
}

TEST(Couleurs, ComposantesEtLuminance) {
    EXPECT_EQ(hex_vers_rvb("#FF8000"), (Rvb{255, 128, 0}));
    EXPECT_EQ(hex_vers_rvb("#ff8000"), (Rvb{255, 128, 0}));
    EXPECT_THROW(hex_vers_rvb("#ff80"), std::invalid_argument);

    EXPECT_EQ(interne::lineaire(0), 0.0);
    EXPECT_EQ(interne::lineaire(255), 1.0);
    // Channels 10 and 11 sit on either side of the sRGB switch: 10/255 is about 0.0392 and is
    // divided by 12.92, while 11/255 is about 0.0431 and goes through the 2.4 power.
    EXPECT_NEAR(interne::lineaire(10), 0.0030353, 1e-7);  // branche linéaire
    EXPECT_NEAR(interne::lineaire(11), 0.0033465, 1e-7);  // branche puissance
    EXPECT_EQ(luminance("#000000"), 0.0);
    EXPECT_EQ(luminance("#ffffff"), 1.0);
    EXPECT_NEAR(luminance("#1a1a1f"), 0.0105733, 1e-7);
}

TEST(Couleurs, TexteLisibleSelonLeContrasteWcag) {
    EXPECT_EQ(couleur_lisible(0.0), "#ffffff");
    EXPECT_EQ(couleur_lisible(1.0), "#1a1a1f");
    // White and #1a1a1f contrast equally where (L + 0.05) squared is 1.05 × 0.0606, so near L =
    // 0.2022. Grey 7c at 0.2016 is just under and gets white; grey 7d at about 0.2051 is just over
    // and gets dark text. Changing the dark shade would move this point.
    EXPECT_NEAR(luminance("#7c7c7c"), 0.20156, 1e-5);
    EXPECT_EQ(couleur_lisible(luminance("#7c7c7c")), "#ffffff");
    EXPECT_EQ(couleur_lisible(luminance("#7d7d7d")), "#1a1a1f");
    for (const char* accent : {"#ffe600", "#00f0ff", "#e4572e"})
        EXPECT_EQ(interne::accent_texte(accent), "#1a1a1f") << accent;
    for (const char* accent : {"#d6336c", "#6d4aff", "#1f5c4d"})
        EXPECT_EQ(interne::accent_texte(accent), "#ffffff") << accent;
    // Hex pairs become decimal, f0 8a 5d giving 240, 138, 93, and the opacity is written without
    // padding zeros, 0.5 and not 0.50.
    EXPECT_EQ(rgba("#f08a5d", 0.34), "rgba(240, 138, 93, 0.34)");
    EXPECT_EQ(rgba("#000000", 0.5), "rgba(0, 0, 0, 0.5)");
}

TEST(VariablesRang, StyleEnLigneDuStyleParDefaut) {
    const std::string style = style_en_ligne({"#5fd0c5", "#fff1c9", "#f08a5d"});
    EXPECT_EQ(
        style,
        "--c1: #5fd0c5; --c2: #fff1c9; --c3: #f08a5d; --texte: #1a1a1f; --badge-fond: #f08a5d; "
        "--badge-texte: #1a1a1f; --halo: rgba(240, 138, 93, 0.5); --motif: rgba(240, 138, 93, "
        "0.34)");
}

TEST(VariablesRang, CouleursCalculees) {
    struct Cas {
        Couleurs couleurs;
        Variables attendu;
    };
    // --texte follows the mean luminance of the first two colours only. In the last row these are
    // about 0.085 and 0.006, mean 0.045, so the text is white; counting the third, about 0.779,
    // would raise the mean to 0.29 and turn it dark.
    const Cas cas[] = {
        {{"#c9ccd6", "#eceef3", "#b4b9c9"},
         {{"--c1", "#c9ccd6"},
          {"--c2", "#eceef3"},
          {"--c3", "#b4b9c9"},
          {"--texte", "#1a1a1f"},
          {"--badge-fond", "#b4b9c9"},
          {"--badge-texte", "#1a1a1f"},
          {"--halo", "rgba(180, 185, 201, 0.5)"},
          {"--motif", "rgba(180, 185, 201, 0.34)"}}},
        {{"#000000", "#000000", "#000000"},
         {{"--c1", "#000000"},
          {"--c2", "#000000"},
          {"--c3", "#000000"},
          {"--texte", "#ffffff"},
          {"--badge-fond", "#000000"},
          {"--badge-texte", "#ffffff"},
          {"--halo", "rgba(0, 0, 0, 0.5)"},
          {"--motif", "rgba(0, 0, 0, 0.34)"}}},
        // Luminance moyenne 0.5 : texte foncé ; seul l'accent décide du texte du badge.
        {{"#ffffff", "#000000", "#1f5c4d"},
         {{"--c1", "#ffffff"},
          {"--c2", "#000000"},
          {"--c3", "#1f5c4d"},
          {"--texte", "#1a1a1f"},
          {"--badge-fond", "#1f5c4d"},
          {"--badge-texte", "#ffffff"},
          {"--halo", "rgba(31, 92, 77, 0.5)"},
          {"--motif", "rgba(31, 92, 77, 0.34)"}}},
        // Les couleurs choisies gardent leur casse.
        {{"#1F5C4D", "#0A1029", "#FFE600"},
         {{"--c1", "#1F5C4D"},
          {"--c2", "#0A1029"},
          {"--c3", "#FFE600"},
          {"--texte", "#ffffff"},
          {"--badge-fond", "#FFE600"},
          {"--badge-texte", "#1a1a1f"},
          {"--halo", "rgba(255, 230, 0, 0.5)"},
          {"--motif", "rgba(255, 230, 0, 0.34)"}}},
    };
    for (const auto& c : cas) EXPECT_EQ(variables_rang(c.couleurs), c.attendu) << c.couleurs[2];

    // derives returns only the calculated values, without the leading dashes and in an order of
    // its own: motif comes before halo, the reverse of variables_rang.
    const auto calcules = derives({"#000000", "#ffffff", "#ffe600"});
    std::vector<std::string> cles;
    for (const auto& [cle, valeur] : calcules) cles.push_back(cle);
    EXPECT_EQ(cles, (std::vector<std::string>{"texte", "badge-texte", "motif", "halo"}));
}

TEST(VariablesRang, LesApparencesDeDepartDesRangsOntDuTexteFonce) {
    const json themes =
        tessilombe::config::valeur_de_depart(tessilombe::config::Reglage::THEMES_PALIERS);
    ASSERT_EQ(themes.size(), 6u);
    for (const auto& [code, theme] : themes.items()) {
        const Variables variables = variables_rang(theme.at("couleurs").get<Couleurs>());
        // Positions follow the order fixed by the table above: 3 is --texte, 5 is --badge-texte, 7
        // is --motif. A variable inserted earlier in the list would make these checks read another
        // one.
        EXPECT_EQ(variables[3].second, "#1a1a1f") << code;
        EXPECT_EQ(variables[5].second, "#1a1a1f") << code;
        if (code == "L") {
            EXPECT_EQ(variables[7].second, "rgba(251, 201, 13, 0.34)");
        }
    }
}

TEST(VariablesRang, RefuseUneListeQuiNestPasDeTroisCouleursValides) {
    // Here a wrong count or a bad colour throws, where style_perso falls back to its default list,
    // so colours must be checked before they get this far.
    const Couleurs fautives[] = {{"#000000", "#000000"},
                                 {"#000000", "#000000", "#000000", "#000000"},
                                 {"#000000", "#000000", "red"}};
    for (const auto& couleurs : fautives) {
        EXPECT_THROW(variables_rang(couleurs), std::invalid_argument);
        EXPECT_THROW(style_en_ligne(couleurs), std::invalid_argument);
    }
}

TEST(Catalogues, OrdresCodesEtLibelles) {
    // ASSERT rather than EXPECT: the loop below advances a palette iterator for each theme and
    // would run past the end if the sizes differed.
    ASSERT_EQ(THEMES_SITE().size(), 20u);
    ASSERT_EQ(PALETTES_SITE().size(), 20u);
    auto palette = PALETTES_SITE().begin();
    // Codes end up inside quoted CSS selectors, and css_themes_site leaves out a 21-letter code or
    // one with a capital, a space or a quote.
    auto code_sur = [](const std::string& code) {
        return !code.empty() && code.size() <= 20 &&
               code.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos;
    };
    for (const auto& [code, libelle] : THEMES_SITE()) {
        EXPECT_EQ(code, palette->first);
        EXPECT_EQ(libelle, palette->second.libelle);
        EXPECT_TRUE(code_sur(code)) << code;
        // Seules les deux palettes statiques n'ont pas d'accent.
        EXPECT_EQ(!palette->second.accent, code == "sombre" || code == "clair") << code;
        ++palette;
    }
    EXPECT_EQ(THEMES_SITE().begin()->first, "sombre");
    EXPECT_EQ(*THEMES_SITE().chercher("or-noir"), "Or et noir");
    EXPECT_EQ(*THEMES_SITE().chercher("album"), "Album de cartes à collectionner");
    EXPECT_EQ(*THEMES_SITE().chercher("fluo-80"), "Années 80-90 \u00b7 fluo new age");

    const PaletteSite& contraste = *PALETTES_SITE().chercher("contraste");
    EXPECT_EQ(contraste.accent, "#ffe600");
    EXPECT_FALSE(contraste.motif);
    // A motif without a size is allowed; the stylesheet then writes auto for it.
    for (const char* code : {"crepuscule", "parchemin", "graphite", "or-noir", "chic"}) {
        EXPECT_TRUE(PALETTES_SITE().chercher(code)->motif) << code;
        EXPECT_FALSE(PALETTES_SITE().chercher(code)->taille) << code;
    }

    EXPECT_EQ(MOTIFS().size(), 6u);
    EXPECT_EQ(REFLETS().size(), 11u);
    EXPECT_EQ(ANGLES().size(), 2u);
    EXPECT_EQ(EFFETS_SURVOL().size(), 11u);
    EXPECT_EQ(ANIMATIONS_ZOOM().size(), 7u);
    // The code for none is spelled differently from one catalogue to the other, and lookup is
    // case-sensitive.
    EXPECT_TRUE(MOTIFS().contient("aucun"));
    EXPECT_FALSE(MOTIFS().contient("aucune"));
    EXPECT_FALSE(MOTIFS().contient("Vagues"));
    EXPECT_TRUE(REFLETS().contient("aucune"));
    EXPECT_FALSE(REFLETS().contient("aucun"));
    EXPECT_EQ(*REFLETS().chercher("aucune"), "Aucun");
    EXPECT_EQ((EFFETS_SURVOL().end() - 1)->first, "aucun");
    EXPECT_EQ((ANIMATIONS_ZOOM().end() - 1)->first, "aucune");
    EXPECT_EQ(*ANIMATIONS_ZOOM().chercher("brillance"), "Reflet qui passe");
    EXPECT_EQ(*EFFETS_SURVOL().chercher("brillance"), "Brillance (reflet qui passe)");
    EXPECT_EQ(*ANIMATIONS_ZOOM().chercher("tilt"), *EFFETS_SURVOL().chercher("tilt"));
    // These three codes exist in both catalogues with different labels, whereas tilt reads the
    // same in both.
    for (const char* code : {"flottement", "balancement", "pivot"})
        EXPECT_NE(*ANIMATIONS_ZOOM().chercher(code), *EFFETS_SURVOL().chercher(code)) << code;
}

TEST(Catalogues, PaletteEnJsonEtRetour) {
    const PaletteSite& minuit = *PALETTES_SITE().chercher("minuit");
    const json j = minuit;
    EXPECT_EQ(j.at("taille"), "83px 83px");
    EXPECT_EQ(j.get<PaletteSite>(), minuit);
    const json sombre = *PALETTES_SITE().chercher("sombre");
    // A missing accent is written as null instead of being left out, and null reads back as
    // missing.
    EXPECT_TRUE(sombre.at("accent").is_null());
    EXPECT_EQ(sombre.get<PaletteSite>(), *PALETTES_SITE().chercher("sombre"));
}
