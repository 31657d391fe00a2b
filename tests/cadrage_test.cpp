/*
 * Checks how an image framing (zoom, x, y and an optional ratio) is validated, cleaned and written
 * as HTML attributes, and how an image address is reduced to a key and a file name. Raw JSON
 * values go into valider, which rounds them or throws Refus; propre takes a whole JSON value and
 * answers nullopt where valider would throw. attributs then renders a framing as text. The tests
 * share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "tessilombe/cadrage.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/refus.hpp"

using namespace tessilombe;
using nlohmann::json;

namespace {

// Turns the refusal into text so that a table row can compare it. An accepted framing gives an
// empty string, so a refusal that fails to happen shows up as a mismatch with the expected
// message.
std::string message_de_cadrage(const json& zoom, const json& x, const json& y, const json& ratio) {
    try {
        cadrage::valider(zoom, x, y, ratio);
    } catch (const Refus& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(Cadrage, ValiderArrondiEtBorneLesValeurs) {
    EXPECT_EQ(cadrage::valider(json(1), json(50), json(25), json()), cadrage::DEFAUT);
    EXPECT_EQ(cadrage::valider(json(0.5), json(50), json(25), json(1.5)),
              (cadrage::Cadrage{0.5, 50.0, 25.0, 1.5}));
    // Arrondi sur la valeur binaire exacte, moitiés vers le pair.
    struct Cas {
        // Zoom keeps three decimals. 1.0625 and 1.1875 are exact in binary, hence true ties: they
        // go to the even digits 1.062 and 1.188. 4.0000000005 and 0.09999999995 lie just outside
        // the limits, yet are accepted and land on 4.0 and 0.1.
        double entree, zoom;
    } zooms[] = {{1.0005, 1.0}, {1.0625, 1.062},     {1.1875, 1.188},
                 {0.9995, 1.0}, {4.0000000005, 4.0}, {0.09999999995, 0.1}};
    for (auto [entree, attendu] : zooms)
        EXPECT_EQ(cadrage::valider(json(entree), json(50), json(25), json(2.0)).zoom, attendu)
            << entree;
    // Neither value is exact in binary: 50.0005 is stored just above the midpoint and goes up,
    // 12.3455 just below and goes down. Multiplying by 1000 before rounding could create a false
    // tie and change both results.
    EXPECT_EQ(cadrage::valider(json(2), json(50.0005), json(12.3455), json()).x, 50.001);
    EXPECT_EQ(cadrage::valider(json(2), json(50.0005), json(12.3455), json()).y, 12.345);
    EXPECT_EQ(cadrage::valider(json(2), json(-0.0000000005), json(0), json()).x, 0.0);
    // The ratio keeps four decimals, where zoom, x and y keep three.
    EXPECT_EQ(cadrage::valider(json(2), json(1), json(1), json(1.53065)).ratio, 1.5307);
    EXPECT_EQ(commun::arrondi_pair_exact(0.03125, 4), 0.0312);
    EXPECT_EQ(commun::arrondi_pair_exact(2.675, 2), 2.67);
    EXPECT_EQ(commun::arrondi_pair_exact(0.125, 2), 0.12);
    EXPECT_EQ(cadrage::valider(json(2), json(1), json(1), json(0.04999999995)).ratio, 0.05);
}

TEST(Cadrage, ValiderNommeLaPremiereValeurFautive) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Types are checked before limits, in the order zoom, x, y, ratio, so a row with two bad
    // values names the first. A boolean is not a number here, and null is accepted for the ratio
    // alone. 0.99949 rounds to 0.999, still below 1, so it needs a ratio. 4.000000002 is refused
    // although 4.0000000005 passes, which places the tolerance between the two excesses.
    struct Cas {
        json zoom, x, y, ratio;
        std::string message;
    } cas[] = {
        {true, 50, 25, 1.5, "zoom invalide"},
        {1, "50", 25, json(), "x invalide"},
        {1, json(), 25, json(), "x invalide"},
        {"2", "50", 25, json(), "zoom invalide"},
        {"2", 50, 25, "x", "zoom invalide"},
        {1, 50, false, json(), "y invalide"},
        {2, 50, 25, "1.5", "ratio invalide"},
        {0.5, 50, 25, json(), "une image plus petite que le cadre demande son ratio"},
        {0.99949, 50, 25, json(), "une image plus petite que le cadre demande son ratio"},
        {4.000000002, 50, 25, json(), "zoom hors limites (0.1 à 4.0)"},
        {5, 50, 25, json(), "zoom hors limites (0.1 à 4.0)"},
        {1, -0.001, 25, json(), "x hors limites (0.0 à 100.0)"},
        {1, 50, 100.5, json(), "y hors limites (0.0 à 100.0)"},
        {1, 50, 25, 20.5, "ratio hors limites (0.05 à 20.0)"},
        {1, 50, 25, 0.01, "ratio hors limites (0.05 à 20.0)"},
    };
    for (const auto& c : cas)
        EXPECT_EQ(message_de_cadrage(c.zoom, c.x, c.y, c.ratio), c.message) << c.message;
    // NaN compares false with both limits, so a plain "below minimum or above maximum" test would
    // let it through. Each position is tried in turn to cover this.
    for (double mauvais : {nan, inf, -inf}) {
        EXPECT_THROW(cadrage::valider(mauvais, 50, 25), Refus);
        EXPECT_THROW(cadrage::valider(1, mauvais, 25), Refus);
        EXPECT_THROW(cadrage::valider(1, 50, mauvais), Refus);
        EXPECT_THROW(cadrage::valider(1, 50, 25, mauvais), Refus);
    }
}

// Zoom must stay closer to its default than x and y: a gap of 0.0049 passes and 0.005 does not,
// while positions pass at 0.04 and fail at 0.05.
TEST(Cadrage, EstDefautAuxBornesDeTolerance) {
    EXPECT_TRUE(cadrage::est_defaut(1.0049, 50, 25));
    EXPECT_TRUE(cadrage::est_defaut(1, 50.04, 25));
    EXPECT_TRUE(cadrage::est_defaut(1, 49.96, 25));
    EXPECT_FALSE(cadrage::est_defaut(0.995, 50, 25));
    EXPECT_FALSE(cadrage::est_defaut(1, 50, 25.05));
    EXPECT_FALSE(cadrage::est_defaut(1, 50, 24.95));
}

TEST(Cadrage, ProprePuisAttributs) {
    // A ratio does not make a default framing worth keeping: zoom, x and y decide alone.
    EXPECT_EQ(cadrage::propre(json{{"zoom", 1}, {"x", 50}, {"y", 25}, {"ratio", 1.5}}),
              std::nullopt);
    auto sans_ratio = cadrage::propre(json{{"zoom", 2}, {"x", 10}, {"y", 90}, {"autre", 3}});
    ASSERT_TRUE(sans_ratio);
    EXPECT_EQ(*sans_ratio, (cadrage::Cadrage{2.0, 10.0, 90.0, std::nullopt}));
    // json sorts its keys while ordered_json keeps insertion order, hence the two expected
    // layouts. An absent ratio writes no key, and integers received come out as doubles.
    EXPECT_EQ(json(*sans_ratio).dump(), R"({"x":10.0,"y":90.0,"zoom":2.0})");
    nlohmann::ordered_json ordonne =
        *cadrage::propre(json{{"zoom", 2}, {"x", 10}, {"y", 90}, {"ratio", 0.5}});
    EXPECT_EQ(ordonne.dump(), R"({"zoom":2.0,"x":10.0,"y":90.0,"ratio":0.5})");
    EXPECT_EQ(cadrage::propre(json{{"zoom", 2}, {"x", 10}, {"y", 90}, {"ratio", nullptr}}),
              sans_ratio);
    EXPECT_EQ(cadrage::propre(json{{"zoom", 0.5}, {"x", 10}, {"y", 90}}), std::nullopt);
    EXPECT_EQ(cadrage::propre(json::array({2, 10, 90})), std::nullopt);
    EXPECT_EQ(cadrage::propre(json("zoom")), std::nullopt);

    EXPECT_EQ(cadrage::attributs(std::nullopt), "");
    EXPECT_EQ(cadrage::attributs(cadrage::DEFAUT), "");
    // The ratio selects the form: with one, data-cadre and the --c variables without units;
    // without one, the --zi, --xi and --yi variables, with percentages for the positions. Whole
    // numbers lose their decimals.
    EXPECT_EQ(cadrage::attributs(cadrage::Cadrage{1.5, 30, 40, 0.75}),
              R"( data-cadre="1" style="--cz:1.5;--cx:30;--cy:40;--cr:0.75")");
    EXPECT_EQ(cadrage::attributs(cadrage::Cadrage{2, 12.5, 0, std::nullopt}),
              R"( style="--zi:2;--xi:12.5%;--yi:0%")");
    EXPECT_EQ(cadrage::attributs(cadrage::Cadrage{3.25, 99.999, 0, 1.5306}),
              R"( data-cadre="1" style="--cz:3.25;--cx:99.999;--cy:0;--cr:1.5306")");
    EXPECT_EQ(cadrage::attributs(cadrage::Cadrage{9, 30, 40, 0.75}), "");  // abîmé
}

TEST(Cadrage, CleEtNomDuFichierDUneAdresse) {
    // The key is lower case with underscores; the name keeps its case and takes spaces. A
    // thumbnail shares its original's key once the size prefix, and the .png added to an SVG, are
    // gone. With a page prefix the key keeps the whole last segment, but the name still comes from
    // the original. Escapes are decoded before the last segment is taken, so %2F cuts the name; a
    // lone % stays, and invalid UTF-8 becomes the replacement character.
    struct Cas {
        const char* chemin;
        const char* cle;
        std::optional<std::string> nom;
    } cas[] = {
        {"/wikipedia/commons/a/a9/Pont_de_pierre.jpg", "pont_de_pierre.jpg", "Pont de pierre.jpg"},
        {"/wikipedia/commons/thumb/a/a9/Pont_de_pierre.jpg/330px-Pont_de_pierre.jpg",
         "pont_de_pierre.jpg", "Pont de pierre.jpg"},
        {"/wikipedia/fr/b/b2/Pont%20de%20pierre.jpg", "pont_de_pierre.jpg", "Pont de pierre.jpg"},
        {"/wikipedia/commons/1/1c/Carte_du_relief.svg", "carte_du_relief.svg",
         "Carte du relief.svg"},
        {"/wikipedia/commons/thumb/1/1c/Carte_du_relief.svg/960px-Carte_du_relief.svg.png",
         "carte_du_relief.svg", "Carte du relief.svg"},
        {"/wikipedia/commons/thumb/5/5e/%C3%89glise_Saint-Pierre.jpg/"
         "250px-%C3%89glise_Saint-Pierre.jpg",
         "église_saint-pierre.jpg", "Église Saint-Pierre.jpg"},
        {"/wikipedia/commons/thumb/7/70/Rapport_annuel.pdf/page3-330px-Rapport_annuel.pdf.jpg",
         "page3-330px-rapport_annuel.pdf.jpg", "Rapport annuel.pdf"},
        {"/wikipedia/commons/thumb/4/4d/Vue_du_port.tif/lossy-page1-330px-Vue_du_port.tif.jpg",
         "lossy-page1-330px-vue_du_port.tif.jpg", "Vue du port.tif"},
        {"/wikipedia/commons/a/a9/Pont_de_pierre.jpg?uselang=fr#haut", "pont_de_pierre.jpg",
         "Pont de pierre.jpg"},
        {"/", "", std::nullopt},
        {"/thumb/a/Sans_taille.png", "sans_taille.png", "Sans taille.png"},
        {"/a/Un+deux.png", "un+deux.png", "Un+deux.png"},
        {"/a/Avant%2FApres.png", "apres.png", "Apres.png"},
        {"/a/%C3%28.png", "\xEF\xBF\xBD(.png", "\xEF\xBF\xBD(.png"},
        {"/a/100%.png", "100%.png", "100%.png"},
        {"/thumb/a/x.jpg/\xD9\xA3\xD9\xA0px-x.jpg", "x.jpg", "x.jpg"},  // chiffres arabo-indiens
    };
    for (const auto& c : cas) {
        std::string adresse = std::string("https://upload.wikimedia.org") + c.chemin;
        EXPECT_EQ(cadrage::cle_image(adresse), c.cle) << adresse;
        EXPECT_EQ(cadrage::nom_fichier(adresse), c.nom) << adresse;
    }
    EXPECT_EQ(cadrage::cle_image("/image/3f2a9c.png"), "3f2a9c.png");
    EXPECT_EQ(cadrage::nom_fichier("/image/3f2a9c.png"), "3f2a9c.png");
    EXPECT_EQ(cadrage::cle_image(""), "");
    EXPECT_EQ(cadrage::nom_fichier(""), std::nullopt);
    // A host without a path must not be mistaken for a file name.
    EXPECT_EQ(cadrage::cle_image("//upload.wikimedia.org"), "");
    // Lowercasing depends on position: a capital sigma that ends a word becomes ς, not σ.
    EXPECT_EQ(cadrage::cle_image("https://h/a/ΟΔΟΣ"), "οδος");  // sigma final
}
