// D'une page de l'API Action à une carte tirée, les vues manquantes et la durée prévue du
// pipeline : tout ce qui se calcule sans requête.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "outils/dossier_temporaire.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/wikipedia/articles.hpp"

using namespace tessilombe;
using Json = nlohmann::ordered_json;

namespace {

const std::string IMAGE_JPEG = "https://upload.wikimedia.org/wikipedia/commons/a/ab/Chat.jpg";
const std::string VIGNETTE =
    "https://upload.wikimedia.org/wikipedia/commons/thumb/a/ab/Chat.jpg/720px-Chat.jpg";

// Several tests change settings with config::appliquer, so each test starts from its own folder.
// TearDown runs before the fixture is destroyed, so the settings are initialised again while
// dossier_ still exists.
class CarteDUnePage : public ::testing::Test {
  protected:
    void SetUp() override { config::initialiser(dossier_.chemin()); }
    void TearDown() override { config::initialiser(); }

  private:
    tests::DossierTemporaire dossier_;
};

Json avec_images(std::optional<std::string> original, std::optional<std::string> vignette) {
    Json page = {{"title", "Chat"}};
    if (original) page["original"] = {{"source", *original}, {"width", 2000}};
    if (vignette) page["thumbnail"] = {{"source", *vignette}, {"width", 720}};
    return page;
}

}  // namespace

TEST_F(CarteDUnePage, UnePageCompleteDonneLesDixHuitValeursDUneCarteTiree) {
    Json page = {
        {"pageid", 2140},
        {"ns", 0},
        {"title", "Chat"},
        {"length", 98765},
        {"fullurl", "https://fr.wikipedia.org/wiki/Chat"},
        {"original", {{"source", IMAGE_JPEG}}},
        {"thumbnail", {{"source", VIGNETTE}}},
        {"description", "espèce de mammifère"},
        {"extract", "  Le chat est un mammifère.\n"},
        // Un compte écrit en réel entier compte comme l'entier.
        {"pageviews", {{"2025-03-01", 900}, {"2025-03-02", nullptr}, {"2025-03-03", 700.0}}}};
    // The drawn rank and the time of the draw come back as given. The rank in rarete is worked out
    // from the views, so SR and UR can stand side by side on one card.
    Carte carte = wikipedia::article(page, "UR", "2026-03-04T10:00:00+01:00");
    EXPECT_EQ(carte.rarete, "SR");
    EXPECT_EQ(carte.rarete_nom, "Super rare");
    EXPECT_EQ(carte.rarete_tiree, "UR");
    EXPECT_EQ(carte.tire_le, "2026-03-04T10:00:00+01:00");
    EXPECT_EQ(carte.vues_total, 1600);
    // The null day enters neither the sum nor the divisor: 900 + 700 = 1600 over two days gives
    // 800, not 1600 / 3.
    EXPECT_DOUBLE_EQ(carte.vues_moyenne, 800.0);
    EXPECT_EQ(carte.titre, "Chat");
    EXPECT_EQ(carte.description, "espèce de mammifère");
    EXPECT_EQ(carte.intro, "Le chat est un mammifère.");
    EXPECT_EQ(carte.image, IMAGE_JPEG);
    EXPECT_EQ(carte.miniature, VIGNETTE);
    EXPECT_EQ(carte.taille_octets, 98765);
    EXPECT_FALSE(carte.nb_langues || carte.nb_revisions || carte.nb_liens_entrants);
    EXPECT_FALSE(carte.revisions_plafonnees);
    EXPECT_EQ(carte.url, "https://fr.wikipedia.org/wiki/Chat");
    EXPECT_EQ(carte.langue, "fr");
    EXPECT_FALSE(carte.id || carte.gif_anime || carte.stats_maj_le);
}

TEST_F(CarteDUnePage, LesImagesPassentLaGardeDesHotesWikimedia) {
    struct Cas {
        std::optional<std::string> original, vignette;
        std::string image, miniature;
    };
    // Scheme and host are right, so length alone can refuse this one: 29 characters of prefix plus
    // 1980 make 2009.
    const std::string longue = "https://upload.wikimedia.org/" + std::string(1980, 'a');
    // The fallback works one way: without a thumbnail the original serves for both fields, but
    // without an original the image stays no-image even when a thumbnail exists. A refused address
    // counts as a missing one.
    const Cas cas[] = {
        {IMAGE_JPEG, VIGNETTE, IMAGE_JPEG, VIGNETTE},
        {std::nullopt, VIGNETTE, "no-image", VIGNETTE},
        {IMAGE_JPEG, std::nullopt, IMAGE_JPEG, IMAGE_JPEG},
        {std::nullopt, std::nullopt, "no-image", "no-image"},
        {"http://upload.wikimedia.org/a.jpg", "https://exemple.org/b.jpg", "no-image", "no-image"},
        {longue, longue, "no-image", "no-image"},
    };
    for (const auto& c : cas) {
        Carte carte = wikipedia::article(avec_images(c.original, c.vignette), "", "");
        EXPECT_EQ(carte.image, c.image) << c.original.value_or("-");
        EXPECT_EQ(carte.miniature, c.miniature) << c.vignette.value_or("-");
    }
}

TEST_F(CarteDUnePage, SansVuesLeRangEstLeDernierPalierMaisLeRangTireResteCeluiDuTirage) {
    // Two ways of having no views: the null value stands for a page without the pageviews key,
    // since the test below skips it, and the second has days but no figures.
    for (Json vues : {Json(), Json{{"a", nullptr}, {"b", nullptr}}}) {
        Json page = {{"title", "Rien"}};
        if (!vues.is_null()) page["pageviews"] = vues;
        Carte tiree = wikipedia::article(page, "L", "");
        EXPECT_EQ(tiree.vues_total, 0);
        EXPECT_EQ(tiree.vues_moyenne, 0.0);
        EXPECT_EQ(tiree.rarete, "C");
        EXPECT_EQ(tiree.rarete_tiree, "L");
        // With an empty drawn rank, rarete_tiree takes the computed rank, here C.
        // article_depuis_page, which is given no rank, ends the same way.
        EXPECT_EQ(wikipedia::article(page, "", "").rarete_tiree, "C");
        EXPECT_EQ(wikipedia::article_depuis_page(page, "").rarete_tiree, "C");
    }
    // Dix jours chiffrés sur soixante : la moyenne des dix.
    Json page = {{"title", "Peu lu"}, {"pageviews", Json::object()}};
    // Days j0 to j9 carry 60 and the other fifty are null: 600 / 10 = 60, which gives rank R.
    // Dividing by sixty would give 10.
    for (int i = 0; i < 60; ++i)
        page["pageviews"]["j" + std::to_string(i)] = i < 10 ? Json(60) : Json();
    EXPECT_DOUBLE_EQ(wikipedia::article(page, "", "").vues_moyenne, 60.0);
    EXPECT_EQ(wikipedia::article(page, "", "").rarete, "R");
}

TEST_F(CarteDUnePage, TextesManquantsEtTailleDouteuse) {
    // The extract is trimmed before it is judged, so blanks alone count as no text. An empty
    // description is kept as it is; its placeholder appears when the key is absent.
    Carte vide = wikipedia::article(
        Json{{"title", "X"}, {"extract", " \n\t \n"}, {"description", ""}}, "", "");
    EXPECT_EQ(vide.intro, "no-intro");
    EXPECT_EQ(vide.description, "");
    Carte sans = wikipedia::article(Json{{"title", "X"}}, "", "");
    EXPECT_EQ(sans.intro, "no-intro");
    EXPECT_EQ(sans.description, "no-description");

    // Zero is a real size and must stay distinct from an unknown one. Nothing is converted:
    // booleans, reals and digits in a string give no size, which is stricter than for views, where
    // 700.0 is accepted.
    const std::pair<Json, std::optional<std::int64_t>> tailles[] = {{0, 0},
                                                                    {4096, 4096},
                                                                    {-1, std::nullopt},
                                                                    {true, std::nullopt},
                                                                    {12.5, std::nullopt},
                                                                    {"12", std::nullopt},
                                                                    {Json(), std::nullopt}};
    for (const auto& [longueur, attendue] : tailles)
        EXPECT_EQ(
            wikipedia::article(Json{{"title", "X"}, {"length", longueur}}, "", "").taille_octets,
            attendue)
            << longueur.dump();
}

TEST_F(CarteDUnePage, AdresseConstruiteQuandLaPageNenDonnePasDeSure) {
    struct Cas {
        Json page;
        std::string titre, url;
    };
    // A title becomes an address with underscores for spaces and percent-encoded UTF-8 bytes (É
    // gives %C3%89), while the slash stays. A fullurl in https on a Wikipedia host is kept
    // verbatim, query and capitals included; otherwise the address is rebuilt from the title.
    const Cas cas[] = {
        {{{"title", "L'Été 42"}}, "L'Été 42", "https://fr.wikipedia.org/wiki/L%27%C3%89t%C3%A9_42"},
        {{{"title", "AC/DC"}}, "AC/DC", "https://fr.wikipedia.org/wiki/AC/DC"},
        {Json::object(), "sans titre", "https://fr.wikipedia.org/wiki/sans_titre"},
        {{{"title", "Chat"}, {"fullurl", "http://fr.wikipedia.org/wiki/Chat"}},
         "Chat",
         "https://fr.wikipedia.org/wiki/Chat"},
        {{{"title", "Chat"}, {"fullurl", "https://evil.example/wiki/Chat"}},
         "Chat",
         "https://fr.wikipedia.org/wiki/Chat"},
        {{{"title", "Chat"}, {"fullurl", "https://FR.Wikipedia.org/wiki/Chat?x=1"}},
         "Chat",
         "https://FR.Wikipedia.org/wiki/Chat?x=1"},
    };
    for (const auto& c : cas) {
        Carte carte = wikipedia::article(c.page, "", "");
        EXPECT_EQ(carte.titre, c.titre);
        EXPECT_EQ(carte.url, c.url);
    }
    // The language is read at the time of the call and drives both the host and the langue field.
    config::appliquer("LANGUE", "de");
    Carte allemande = wikipedia::article(Json{{"title", "Straße"}}, "", "");
    EXPECT_EQ(allemande.url, "https://de.wikipedia.org/wiki/Stra%C3%9Fe");
    EXPECT_EQ(allemande.langue, "de");
}

TEST_F(CarteDUnePage, AdresseGifMontreeEtCleDOrdreDesRecherches) {
    auto carte = [](std::optional<std::string> image, std::optional<std::string> miniature) {
        Carte c;
        c.image = std::move(image);
        c.miniature = std::move(miniature);
        return c;
    };
    const std::string gif = "https://upload.wikimedia.org/x/Chat.GIF?page=2";
    EXPECT_EQ(wikipedia::adresse_gif(carte("https://upload.wikimedia.org/x/Chien.png", gif)), gif);
    EXPECT_EQ(wikipedia::adresse_gif(carte("https://u.wikimedia.org/Chat.gif", "no-image")),
              "https://u.wikimedia.org/Chat.gif");
    EXPECT_EQ(wikipedia::adresse_gif(carte("https://u.wikimedia.org/Chat.gif", std::nullopt)),
              "https://u.wikimedia.org/Chat.gif");
    // A real thumbnail takes precedence, so a PNG one hides a GIF image. The image is consulted
    // when the thumbnail is absent or no-image.
    EXPECT_FALSE(
        wikipedia::adresse_gif(carte("https://u.wikimedia.org/Chat.gif", "https://u/a.png")));
    EXPECT_FALSE(wikipedia::adresse_gif(carte(std::nullopt, std::nullopt)));

    EXPECT_EQ(wikipedia::index_recherche(Json{{"title", "A"}}), 0);
    EXPECT_EQ(wikipedia::index_recherche(Json{{"title", "A"}, {"index", 1}}), 1);
}

TEST_F(CarteDUnePage, ParametresDeDetailsDansLOrdreAvecLesReglagesDuMoment) {
    // The settings are numbers but the parameters are text: 30, 400 and 5 must come out as
    // strings, with the values in force at the call.
    config::appliquer("JOURS_VUES", 30);
    config::appliquer("TAILLE_MINIATURE", 400);
    config::appliquer("NB_PHRASES", 5);
    wikipedia::Parametres attendus = {{"action", "query"},
                                      {"format", "json"},
                                      {"prop", "pageimages|description|info|extracts|pageviews"},
                                      {"pvipdays", "30"},
                                      {"piprop", "original|thumbnail"},
                                      {"pithumbsize", "400"},
                                      {"inprop", "url"},
                                      {"exintro", "1"},
                                      {"explaintext", "1"},
                                      {"exsentences", "5"},
                                      {"exlimit", "max"}};
    EXPECT_EQ(wikipedia::params_details(), attendus);

    // Zero passes despite the function's name. The JSON type must be integer, so false and 1.0 are
    // refused although they could convert.
    const std::pair<Json, std::optional<std::int64_t>> entiers[] = {
        {0, 0}, {7, 7}, {-3, std::nullopt}, {false, std::nullopt}, {1.0, std::nullopt}};
    for (const auto& [valeur, attendu] : entiers)
        EXPECT_EQ(wikipedia::entier_positif(valeur), attendu);
}

TEST(VuesManquantes, AucuneVueNEstPasZeroVue) {
    // One day holding a number is enough, and 0 or 1.5 is a number while null, true and "12" are
    // not. A pageviews value that is not an object counts as missing even if it holds numbers.
    const std::pair<Json, bool> cas[] = {
        {{{"pageviews", {{"a", 0}, {"b", nullptr}}}}, false},
        {{{"pageviews", {{"a", 1.5}}}}, false},
        {{{"pageviews", {{"a", nullptr}, {"b", nullptr}}}}, true},
        {{{"pageviews", Json::object()}}, true},
        {{{"title", "X"}}, true},
        {{{"pageviews", Json::array({1, 2})}}, true},
        {{{"pageviews", {{"a", true}}}}, true},
        {{{"pageviews", {{"a", "12"}}}}, true},
        {Json("pas une page"), true},
    };
    for (const auto& [page, manquantes] : cas)
        EXPECT_EQ(wikipedia::vues_manquantes(page), manquantes) << page.dump();
}

TEST(VuesManquantes, SeulUnArticleExistantHorsHomonymieMeriteUneRelecture) {
    const Json sans_vues = {{"title", "Chat"}, {"ns", 0}};
    // Missing views are necessary but not enough: the title must be non-empty, the namespace 0 or
    // not given, and the page free of the missing, invalid and disambiguation marks. A mark counts
    // by its presence, since its value is an empty string.
    const std::pair<Json, bool> cas[] = {
        {sans_vues, true},
        {{{"title", "Chat"}}, true},
        {{{"title", "Chat"}, {"pageprops", Json::object()}}, true},
        {{{"title", "Chat"}, {"pageviews", {{"a", 3}}}}, false},
        {{{"title", "Chat"}, {"missing", ""}}, false},
        {{{"title", "Chat"}, {"invalid", ""}}, false},
        {{{"title", ""}}, false},
        {{{"ns", 0}}, false},
        {{{"title", "Catégorie:Chat"}, {"ns", 14}}, false},
        {{{"title", "Mercure"}, {"pageprops", {{"disambiguation", ""}}}}, false},
        {Json::array(), false},
    };
    for (const auto& [page, relire] : cas)
        EXPECT_EQ(wikipedia::vues_a_relire(page), relire) << page.dump();
}

TEST(SimulateurDePipeline, ExempleDetailleEtSesVariantes) {
    using wikipedia::Langues;
    struct Cas {
        // Fractional counts are cut down: 3.9 simultaneous requests behave as 3 and 2.7 rereads as
        // 2. Zero or a negative number of simultaneous requests behaves as one.
        double duree, simultanes, ecart;
        Langues langues;
        double relectures, stats;
        std::pair<double, double> attendu;
    };
    // The first row fits this timeline, with starts at least 0.3 apart and three requests in
    // flight: details 0 to 1.0, languages 0.3 to 1.3, rereads at 1.0 and 1.3 because they wait for
    // the details, hence 2.3. The statistics queue behind them at 1.6, 2.0, 2.3 and 2.6, hence
    // 3.6. One at a time, durations add up: 4, then 8.
    const Cas cas[] = {
        {1.0, 3, 0.3, Langues::Avec, 2, 4, {2.3, 3.6}},
        {1.0, 1, 0.3, Langues::Avec, 2, 4, {4.0, 8.0}},
        {1.0, 0, 0.3, Langues::Avec, 2, 4, {4.0, 8.0}},
        {1.0, -2, 0.3, Langues::Avec, 2, 4, {4.0, 8.0}},
        {1.5, 4, 0.3, Langues::Sans, 0, 0, {1.5, 1.5}},
        {1.0, 3, 0.3, Langues::Avec, 2, 0, {2.3, 2.3}},
        {0.5, 2, 0.3, Langues::Sans, 0, 3, {0.5, 1.4}},
        {1.0, 10, 0.0, Langues::Avec, 0, 5, {1.0, 1.0}},
        {0.1, 5, 1.0, Langues::Avec, 0, 2, {1.1, 3.1}},
        {1.0, 3, 0.3, Langues::Avec, 2.7, 4, {2.3, 3.6}},
        {1.0, 3.9, 0.3, Langues::Avec, 2, 4, {2.3, 3.6}},
    };
    for (const auto& c : cas) {
        auto [sans, avec] = wikipedia::simuler_pipeline(c.duree, c.simultanes, c.ecart, c.langues,
                                                        c.relectures, c.stats);
        EXPECT_NEAR(sans, c.attendu.first, 1e-9) << c.simultanes << " " << c.stats;
        EXPECT_NEAR(avec, c.attendu.second, 1e-9) << c.simultanes << " " << c.stats;
    }
    // NaN fails every ordering comparison and an infinite count has no integer value, so both
    // raise an exception instead of entering the simulation.
    EXPECT_THROW(wikipedia::simuler_pipeline(1.0, std::nan(""), 0.3), std::invalid_argument);
    EXPECT_THROW(wikipedia::simuler_pipeline(std::nan(""), 3, 0.3), std::invalid_argument);
    EXPECT_THROW(wikipedia::simuler_pipeline(1.0, 3, 0.3, Langues::Avec, INFINITY),
                 std::invalid_argument);
}
