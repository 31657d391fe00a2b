/*
 * Checks how a Carte travels between its three forms: the object in memory, the database row built
 * by base::vers_ligne, and JSON. On the way to a row, dates are verified, placeholder texts become
 * NULL and missing values take their fallbacks. On the way in from JSON, optional fields are read
 * leniently while the required ones throw Refus. The tests start from the same small card and
 * change a few fields, under a configuration tied to a temporary folder.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "outils/dossier_temporaire.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/carte.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/qr.hpp"
#include "tessilombe/theme.hpp"

using namespace tessilombe;
using nlohmann::json;
using nlohmann::ordered_json;

// gtest builds a new fixture for each test, so each one gets its own dossier. TearDown runs before
// the members are destroyed, so the configuration is initialised again before dossier goes away.
class CarteEnMemoire : public ::testing::Test {
  protected:
    void SetUp() override { config::initialiser(dossier.chemin()); }
    void TearDown() override { config::initialiser(); }
    tests::DossierTemporaire dossier;
};

namespace {

// Leaves description, intro, image, langue and rarete_tiree unset on purpose: the tests rely on
// these gaps to see the fallbacks.
Carte carte_lyon() {
    Carte c;
    c.titre = "Lyon";
    c.rarete = "SR";
    c.tire_le = "2026-12-14T17:05:09+01:00";
    c.vues_moyenne = 812.5;
    c.vues_total = 24375;
    c.url = "https://fr.wikipedia.org/wiki/Lyon";
    return c;
}

// Finds a value by column name, by walking the ", " separated list in COLONNES and counting
// separators: in "a, b, c", the name "c" gives index 2. The row must therefore follow the order of
// COLONNES, and nom must be in the list, since a match is what ends the loop. The last name has no
// separator after it, and substr then takes the rest.
std::string colonne(const std::vector<base::Valeur>& ligne, std::string_view nom) {
    std::string_view colonnes = base::COLONNES;
    std::size_t index = 0, debut = 0;
    while (true) {
        auto fin = colonnes.find(", ", debut);
        if (colonnes.substr(debut, fin - debut) == nom) break;
        debut = fin + 2;
        ++index;
    }
    const base::Valeur& v = ligne.at(index);
    // The text "NULL" keeps a null apart from an empty string, a difference the tests on
    // url_article depend on.
    if (std::holds_alternative<std::nullptr_t>(v)) return "NULL";
    if (auto* t = std::get_if<std::string>(&v)) return *t;
    if (auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
    return std::to_string(std::get<double>(v));
}

}  // namespace

TEST_F(CarteEnMemoire, LesDatesSontVerifieesEtReecritesALaSeconde) {
    // Fractions of a second are cut, not rounded: 22.987 gives 22. A space becomes T and Z becomes
    // +00:00. Other offsets are kept without converting the time, and a date without an offset
    // does not gain one.
    struct Cas {
        const char* entree;
        const char* sortie;
    } cas[] = {
        {"2026-12-14T14:03:22.987+01:00", "2026-12-14T14:03:22+01:00"},
        {"2026-12-14 14:03:22Z", "2026-12-14T14:03:22+00:00"},
        {"2026-12-14T14:03:22", "2026-12-14T14:03:22"},
        {"2026-06-01T08:00:00-04:30", "2026-06-01T08:00:00-04:30"},
    };
    for (auto [entree, sortie] : cas) EXPECT_EQ(date_carte(entree), sortie) << entree;
    // The calendar is checked as well as the shape, hence 30 February. A day without a time is
    // refused too.
    for (const char* mauvaise :
         {"", "hier", "2026-02-30T10:00:00", "14/12/2026 17:05", "2026-12-14"})
        EXPECT_THROW(date_carte(mauvaise), Refus) << mauvaise;

    // vers_ligne applies the same check, so a card with an unreadable date never becomes a row.
    Carte c = carte_lyon();
    c.tire_le = "le 14 décembre";
    EXPECT_THROW(base::vers_ligne(c), Refus);
}

TEST_F(CarteEnMemoire, UneLigneNeGardeQueLesVraiesValeurs) {
    Carte c = carte_lyon();
    // The two placeholder words and the empty string all mean "no value" and must reach the row as
    // NULL.
    c.description = "no-description";
    c.intro = "";
    c.image = "no-image";
    auto ligne = base::vers_ligne(c);
    // Adding or removing a column changes this count, along with COLONNES and the order of values
    // in vers_ligne.
    ASSERT_EQ(ligne.size(), 22u);
    for (const char* nom : {"description", "intro", "url_image", "url_miniature", "surnom",
                            "style_json", "gif_anime", "nb_langues"})
        EXPECT_EQ(colonne(ligne, nom), "NULL") << nom;
    // With no rarete_tiree on the card, the column takes the value of rarete.
    EXPECT_EQ(colonne(ligne, "rarete_tiree"), "SR");
    EXPECT_EQ(colonne(ligne, "langue"), "fr");
    EXPECT_EQ(colonne(ligne, "tire_le"), "2026-12-14T17:05:09+01:00");

    c.image = "https://upload.wikimedia.org/a/Lyon.jpg";
    c.langue = "de";
    c.rarete_tiree = "R";
    // The card's own language wins over the configuration, so "de" stays. Once it is cleared
    // below, the row takes "it" from LANGUE, even though the address points to the French
    // Wikipedia.
    config::appliquer("LANGUE", "it");
    ligne = base::vers_ligne(c);
    EXPECT_EQ(colonne(ligne, "url_image"), *c.image);
    // Without a miniature of its own, the card reuses its full image.
    EXPECT_EQ(colonne(ligne, "url_miniature"), *c.image);
    EXPECT_EQ(colonne(ligne, "langue"), "de");
    EXPECT_EQ(colonne(ligne, "rarete_tiree"), "R");
    c.langue.clear();
    EXPECT_EQ(colonne(base::vers_ligne(c), "langue"), "it");
}

// Le code QR est posé avant le rangement (qr::completer) ; la ligne garde celui de la carte.
TEST_F(CarteEnMemoire, LeQrSuitLAdresse) {
    Carte c = carte_lyon();
    // vers_ligne does not make the code itself: without a call to qr::completer first, the column
    // stays NULL.
    EXPECT_EQ(colonne(base::vers_ligne(c), "qr_svg"), "NULL");
    qr::completer(c);
    EXPECT_EQ(c.qr_svg, qr::svg_article(c.url, c.titre));
    EXPECT_TRUE(colonne(base::vers_ligne(c), "qr_svg").starts_with("<svg"));
    c = carte_lyon();
    // An address of this form gets no code, but a code already on the card is kept, as the next
    // step shows.
    c.url = "perso:3f2a";
    qr::completer(c);
    EXPECT_EQ(colonne(base::vers_ligne(c), "qr_svg"), "NULL");
    c.qr_svg = "<svg>déjà</svg>";
    qr::completer(c);
    EXPECT_EQ(colonne(base::vers_ligne(c), "qr_svg"), "<svg>déjà</svg>");
    c = carte_lyon();
    c.url.clear();
    qr::completer(c);
    // An empty address is stored as an empty string, not as NULL, unlike the empty texts of other
    // columns.
    EXPECT_EQ(colonne(base::vers_ligne(c), "url_article"), "");
    EXPECT_EQ(colonne(base::vers_ligne(c), "qr_svg"), "NULL");
}

TEST_F(CarteEnMemoire, SurnomEtStyleSeulementPourUneCartePerso) {
    Carte c = carte_lyon();
    // Both fields are filled while personnalisee is still false, so the row has to drop them;
    // setting the flag is enough to bring them back.
    c.surnom = "Minou";
    c.style = theme::STYLE_PERSO_DEFAUT();
    auto ligne = base::vers_ligne(c);
    EXPECT_EQ(colonne(ligne, "surnom"), "NULL");
    EXPECT_EQ(colonne(ligne, "style_json"), "NULL");
    EXPECT_EQ(colonne(ligne, "personnalisee"), "0");

    c.personnalisee = true;
    ligne = base::vers_ligne(c);
    EXPECT_EQ(colonne(ligne, "surnom"), "Minou");
    EXPECT_EQ(colonne(ligne, "personnalisee"), "1");
    // Comparing parsed JSON rather than text keeps the test independent of key order and spacing.
    EXPECT_EQ(json::parse(colonne(ligne, "style_json")), json(theme::STYLE_PERSO_DEFAUT()));
    // A personal card without a style still gets one in its row: the default.
    c.style.reset();
    EXPECT_EQ(json::parse(colonne(base::vers_ligne(c), "style_json")),
              json(theme::STYLE_PERSO_DEFAUT()));
    c.surnom.clear();
    EXPECT_EQ(colonne(base::vers_ligne(c), "surnom"), "NULL");
}

TEST_F(CarteEnMemoire, UneCarteRecueEnJsonSuitLesReglesSouples) {
    // Each value bends one rule: numbers in text, decimals for integers, spaces around digits, a
    // negative count, a boolean. true becomes 1 for gif_anime but is dropped for
    // nb_liens_entrants, so the two fields are not read alike.
    json recu = {{"titre", "Lyon"},
                 {"rarete", "SR"},
                 {"tire_le", "2026-12-14T17:05:09+01:00"},
                 {"vues_moyenne", "12.5"},
                 {"vues_total", 99.9},
                 {"gif_anime", true},
                 {"nb_langues", 12.9},
                 {"taille_octets", " 7 "},
                 {"nb_revisions", -1},
                 {"nb_liens_entrants", true},
                 {"favori", 1},
                 {"id", 4}};
    Carte c = recu.get<Carte>();
    EXPECT_EQ(c.vues_moyenne, 12.5);
    EXPECT_EQ(c.vues_total, 99);
    EXPECT_EQ(c.gif_anime, 1);
    EXPECT_EQ(c.nb_langues, 12);
    EXPECT_EQ(c.taille_octets, 7);
    EXPECT_EQ(c.nb_revisions, std::nullopt);
    EXPECT_EQ(c.nb_liens_entrants, std::nullopt);
    EXPECT_EQ(c.description, std::nullopt);

    // Decimals are cut toward zero before the sign is judged: -0.5 becomes 0 and passes, while -1
    // and "-3" give nothing. Booleans, other text, null and arrays give nothing either, without
    // throwing.
    struct Cas {
        json valeur;
        std::optional<std::int64_t> attendu;
    } entiers[] = {{12, 12},
                   {12.9, 12},
                   {-0.5, 0},
                   {"7", 7},
                   {"-3", std::nullopt},
                   {-1, std::nullopt},
                   {true, std::nullopt},
                   {"douze", std::nullopt},
                   {nullptr, std::nullopt},
                   {json::array({1}), std::nullopt}};
    for (const auto& [valeur, attendu] : entiers)
        EXPECT_EQ(entier_ou_rien(valeur), attendu) << valeur.dump();

    for (const char* obligatoire : {"titre", "rarete", "tire_le", "vues_moyenne", "vues_total"}) {
        json incomplet = recu;
        incomplet.erase(obligatoire);
        EXPECT_THROW(incomplet.get<Carte>(), Refus) << obligatoire;
    }
    json mauvais = recu;
    mauvais["vues_moyenne"] = "beaucoup";
    EXPECT_THROW(mauvais.get<Carte>(), Refus);
    mauvais = recu;
    // Text with decimals is accepted for vues_moyenne but not for vues_total, which being required
    // throws instead of staying empty.
    mauvais["vues_total"] = "12.5";
    EXPECT_THROW(mauvais.get<Carte>(), Refus);
    mauvais = recu;
    // An optional field that cannot be read is left empty and the card is still accepted.
    mauvais["gif_anime"] = "1";
    EXPECT_EQ(mauvais.get<Carte>().gif_anime, std::nullopt);
}

TEST_F(CarteEnMemoire, LeJsonDUneCarteGardeSesClesDansLOrdre) {
    Carte c = carte_lyon();
    c.id = 7;
    c.description = "Ville de France";
    c.gif_anime = 0;
    // One automatic category and one ordinary one: the keys automatique and info are written for
    // the first and left out for the second.
    c.categories.push_back({0, "Doublon ×2", "#f5a524", true, "2 cartes"});
    c.categories.push_back({3, "Villes", "#112233", false, ""});
    c.cadrage = cadrage::Cadrage{2, 10, 90, std::nullopt};
    // ordered_json is needed here, as plain json would sort the keys and hide their order.
    ordered_json j = c;
    std::vector<std::string> cles;
    for (const auto& [cle, valeur] : j.items()) cles.push_back(cle);
    EXPECT_EQ(cles, (std::vector<std::string>{"id",
                                              "titre",
                                              "description",
                                              "intro",
                                              "rarete",
                                              "rarete_nom",
                                              "rarete_tiree",
                                              "tire_le",
                                              "stats_maj_le",
                                              "vues_moyenne",
                                              "vues_total",
                                              "url",
                                              "image",
                                              "miniature",
                                              "qr_svg",
                                              "langue",
                                              "favori",
                                              "categories",
                                              "nb_langues",
                                              "taille_octets",
                                              "nb_revisions",
                                              "revisions_plafonnees",
                                              "nb_liens_entrants",
                                              "personnalisee",
                                              "gif_anime",
                                              "surnom",
                                              "style",
                                              "supprime_le",
                                              "fullart",
                                              "cadrage"}));
    // Zero is a real value and must not turn into null, which is what an unset field such as intro
    // gives.
    EXPECT_EQ(j["gif_anime"], 0);
    EXPECT_TRUE(j["gif_anime"].is_number_integer());
    EXPECT_TRUE(j["intro"].is_null());
    EXPECT_EQ(
        j["categories"].dump(),
        R"([{"id":0,"nom":"Doublon ×2","couleur":"#f5a524","automatique":true,"info":"2 cartes"},{"id":3,"nom":"Villes","couleur":"#112233"}])");
    EXPECT_EQ(j["cadrage"].dump(), R"({"zoom":2.0,"x":10.0,"y":90.0})");

    c.id.reset();
    // Unlike the other unset fields, an absent id leaves no key at all.
    EXPECT_FALSE(ordered_json(c).contains("id"));
    // Reading back what was written must restore the keys left out for the ordinary category, or
    // the comparison of categories would fail.
    Carte relue = ordered_json(c).get<Carte>();
    EXPECT_EQ(relue.description, "Ville de France");
    EXPECT_EQ(relue.categories, c.categories);
    EXPECT_EQ(relue.cadrage, c.cadrage);
}
