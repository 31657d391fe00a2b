// Contrôle d'une carte reçue d'un pair : la carte locale refaite champ par champ, les images
// réduites à Wikimedia ou à notre relais, les dates ISO 8601 des deux formes, et chaque refus
// avec sa phrase ; puis l'apparence du propriétaire posée sur ses cartes et sa feuille de style.
#include <gtest/gtest.h>

#include <functional>

#include "outils/dossier_temporaire.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/p2p_client.hpp"
#include "tessilombe/p2p_client/essais.hpp"

namespace pc = tessilombe::p2p_client;
namespace config = tessilombe::config;
using pc::Json;

namespace {

// Passed as the sender to each validation below. It comes back in two places in the results: the
// "pair" parameter of relayed image addresses and the "pair" field of a fullart.
const std::string PAIR = "abcdefghijklmnopqrstuvwxyz234567abcdefghijklmnopqrst";

// Parses a fresh object on every call, so a test can break its own copy freely. Several values are
// there for the first test to see changed or dropped: the colour is in capitals, "miniature" is
// null, and "surnom" and "style" are filled although "perso" is false.
Json carte_valide() {
    return Json::parse(R"({
        "id": 7, "titre": "Chat", "description": "Félin", "intro": "Le chat est…",
        "rarete": "SR", "rarete_nom": "Super rare", "url": "https://fr.wikipedia.org/wiki/Chat",
        "image": {"type": "wikimedia", "url": "https://upload.wikimedia.org/a/Chat.jpg"},
        "miniature": null, "langue": "fr", "vues_moyenne": 600, "vues_total": 18000,
        "tire_le": "2024-05-01T10:00:00+02:00",
        "stats": {"langues": 120, "taille": 5000, "modifications": 300, "plafonne": true, "liens": 4},
        "categories": [{"nom": "Animaux", "couleur": "#AA0000"}], "perso": false,
        "surnom": "Minou", "style": {"motif": "points"}, "fullart": null, "gif_anime": 0,
        "cadrage": null})");
}

// Reduces a validation to one comparable string: the refusal's reason, or "ok" when nothing is
// thrown. Only DonneeInvalide is caught, so another exception type escapes and fails the test
// instead of passing for a refusal.
std::string issue_de_carte(const Json& d) {
    try {
        pc::valider_carte(d, PAIR);
    } catch (const pc::DonneeInvalide& refus) {
        return refus.raison();
    }
    return "ok";
}

// Applies one change to a fresh valid card and returns the outcome, so whatever refusal comes back
// is due to that change alone.
std::string avec(const std::function<void(Json&)>& changer) {
    Json d = carte_valide();
    changer(d);
    return issue_de_carte(d);
}

// Counterpart of avec for changes that must be accepted: it returns the rebuilt card, and a
// refusal escapes as an exception that fails the calling test.
tessilombe::Carte carte_validee(const std::function<void(Json&)>& changer) {
    Json d = carte_valide();
    changer(d);
    return pc::valider_carte(d, PAIR).carte;
}

}  // namespace

TEST(CarteRecue, UneCarteValideDevientUneCarteLocale) {
    tessilombe::Carte c = pc::valider_carte(carte_valide(), PAIR).carte;
    EXPECT_EQ(c.id, 7);
    EXPECT_EQ(c.rarete, "SR");
    EXPECT_EQ(c.rarete_tiree, "SR");
    EXPECT_EQ(c.tire_le, "2024-05-01T10:00:00+02:00");
    EXPECT_EQ(c.vues_moyenne, 600.0);
    EXPECT_EQ(c.image, "https://upload.wikimedia.org/a/Chat.jpg");
    // The card was sent with a null "miniature", so it takes the address of the main image.
    EXPECT_EQ(c.miniature, c.image);
    EXPECT_EQ(c.qr_svg, "");
    EXPECT_FALSE(c.favori);
    ASSERT_EQ(c.categories.size(), 1u);
    // The id is not sent by the peer: it is the position in the list, counted from 1. The colour
    // is lowered on the way, "#AA0000" becoming "#aa0000".
    EXPECT_EQ(c.categories[0], (tessilombe::Bandeau{1, "Animaux", "#aa0000", false, ""}));
    EXPECT_EQ(c.nb_langues, 120);
    EXPECT_TRUE(c.revisions_plafonnees);
    // Une carte d'article n'a ni surnom ni style, quoi que le pair envoie.
    EXPECT_EQ(c.surnom, "");
    EXPECT_EQ(c.style, std::nullopt);
    EXPECT_EQ(c.gif_anime, 0);
    EXPECT_FALSE(c.personnalisee);
}

// Each case starts again from a valid card. Most carry a single fault and pin its message; the few
// with two faults pin the order of the checks, since only the first one met is reported. A new
// check inserted at another place in the validation can therefore change these answers.
TEST(CarteRecue, ChaqueChampFautifRefuseLaCarteAvecSaPhraseDansLOrdre) {
    struct Cas {
        std::function<void(Json&)> changer;
        std::string attendu;
    };
    const std::vector<Cas> cas = {
        {[](Json& d) { d = Json::array(); }, "carte mal formée"},
        {[](Json& d) {
             // Only a real boolean true makes a "perso" card. The number 1 here and the text
             // "true" in the next case leave an article card, which cannot do without its address.
             d["perso"] = 1;
             d.erase("url");
         },
         "une carte d'article doit avoir son adresse"},
        {[](Json& d) {
             d["perso"] = "true";
             d["url"] = nullptr;
         },
         "une carte d'article doit avoir son adresse"},
        {[](Json& d) { d["url"] = "https://exemple.com/wiki/Chat"; }, "adresse d'article invalide"},
        {[](Json& d) { d["url"] = "http://fr.wikipedia.org/wiki/Chat"; },
         "adresse d'article invalide"},
        {[](Json& d) { d["url"] = 3; }, "adresse d'article invalide"},
        {[](Json& d) {
             // A "perso" card may point outside Wikipedia, but not with any scheme: ftp is
             // refused.
             d["perso"] = true;
             d["url"] = "ftp://exemple.com/x";
         },
         "adresse d'article invalide"},
        {[](Json& d) {
             // Plain http is accepted for a "perso" card, but not port 8080; the same host with an
             // explicit port 80 passes in the images test further down.
             d["perso"] = true;
             d["url"] = "http://exemple.com:8080/x";
         },
         "adresse d'article invalide"},
        // L'adresse passe avant les statistiques, qui passent avant la date.
        {[](Json& d) {
             // Two faults at once: the address message wins, which shows that "stats" is looked at
             // later.
             d["url"] = 3;
             d.erase("stats");
         },
         "adresse d'article invalide"},
        {[](Json& d) { d.erase("stats"); }, "statistiques mal formées"},
        {[](Json& d) {
             // The empty array is not an object, and the date is wrong too; the statistics are
             // reported first.
             d["stats"] = Json::array();
             d["tire_le"] = "x";
         },
         "statistiques mal formées"},
        {[](Json& d) { d["tire_le"] = "hier"; }, "date invalide"},
        {[](Json& d) { d["tire_le"] = nullptr; }, "date invalide"},
        {[](Json& d) { d["tire_le"] = "2024-02-30"; }, "date invalide"},
        {[](Json& d) { d["tire_le"] = "2024-05-01T25:00"; }, "date invalide"},
        {[](Json& d) { d["tire_le"] = "2024-05-01T10:00:00+0200x"; }, "date invalide"},
        {[](Json& d) { d["langue"] = "f"; }, "langue invalide"},
        {[](Json& d) { d["langue"] = "fr_FR"; }, "langue invalide"},
        {[](Json& d) { d["langue"] = "abcdefghijklm"; }, "langue invalide"},
        {[](Json& d) { d["categories"] = Json::array({1}); }, "catégorie mal formée"},
        {[](Json& d) { d["categories"] = 3; }, "catégorie mal formée"},
        {[](Json& d) { d["categories"] = true; }, "catégorie mal formée"},
        {[](Json& d) {
             // nlohmann::json reads this nested list as the object {"nom": "x"}, not as an array
             // holding a pair. The case is thus a non-empty object where a list is expected.
             d["categories"] = {{"nom", "x"}};
         },
         "catégorie mal formée"},
        {[](Json& d) { d["categories"] = "abc"; }, "catégorie mal formée"},
        {[](Json& d) { d["categories"][0]["nom"] = ""; }, "catégorie : obligatoire"},
        {[](Json& d) { d["categories"][0]["couleur"] = "#abc"; }, "catégorie : couleur invalide"},
        {[](Json& d) { d["id"] = true; }, "identifiant : entier invalide"},
        {[](Json& d) { d["id"] = 0; }, "identifiant : entier invalide"},
        {[](Json& d) { d["id"] = 1.0; }, "identifiant : entier invalide"},
        {[](Json& d) { d["id"] = -1; }, "identifiant : entier invalide"},
        {[](Json& d) { d["id"] = 9007199254740992LL; }, "identifiant : entier invalide"},
        {[](Json& d) { d["id"] = 9007199254740993LL; }, "identifiant : entier invalide"},
        {[](Json& d) { d.erase("titre"); }, "titre : du texte est attendu"},
        {[](Json& d) { d["titre"] = " \n "; }, "titre : obligatoire"},
        {[](Json& d) { d["titre"] = std::string(301, 'a'); }, "titre : trop long"},
        {[](Json& d) { d["intro"] = 4; }, "introduction : du texte est attendu"},
        {[](Json& d) { d["rarete"] = "SR!"; }, "rang : code de rang invalide"},
        {[](Json& d) { d["vues_moyenne"] = 1000000000.5; }, "vues : nombre invalide"},
        {[](Json& d) { d["vues_moyenne"] = true; }, "vues : nombre invalide"},
        {[](Json& d) { d["vues_total"] = 10000000000001LL; }, "vues : entier invalide"},
        {[](Json& d) { d["image"] = ""; }, "image invalide"},
        {[](Json& d) { d["image"] = Json::object(); }, "image invalide"},
        {[](Json& d) {
             // Declaring the type "wikimedia" is not enough: the host of the address is checked as
             // well.
             d["image"] = {{"type", "wikimedia"}, {"url", "https://exemple.com/a.jpg"}};
         },
         "image invalide"},
        {[](Json& d) {
             // The name differs from the accepted one of the images test only by its capital
             // letters A to F, so hexadecimal names must be in lower case.
             d["image"] = {{"type", "locale"}, {"nom", "0123456789ABCDEF0123456789abcdef.png"}};
         },
         "image invalide"},
        {[](Json& d) {
             d["miniature"] = {{"type", "autre"}};
         },
         "image invalide"},
        {[](Json& d) { d["stats"]["langues"] = 10001; }, "langues : entier invalide"},
        {[](Json& d) { d["stats"]["liens"] = "4"; }, "liens : entier invalide"},
        {[](Json& d) {
             // "perso" has to be set for the "surnom" to count, since an article card comes out
             // with an empty one. The text is 61 characters long.
             d["perso"] = true;
             d["surnom"] = std::string(61, 'a');
         },
         "surnom : trop long"},
    };
    for (std::size_t i = 0; i < cas.size(); ++i)
        EXPECT_EQ(avec(cas[i].changer), cas[i].attendu) << "cas " << i;
    // The upper bound itself passes: 9007199254740991 is 2^53 - 1, while 2^53 and 2^53 + 1 are
    // refused in the table above.
    EXPECT_EQ(avec([](Json& d) { d["id"] = 9007199254740991LL; }), "ok");
}

TEST(CarteRecue, LesValeursManquantesPrennentLeurBoucheTrou) {
    // Missing, null and blank values are mixed on purpose: an "intro" of two spaces counts as
    // empty, and an empty "stats" object is accepted although a card without "stats" is refused.
    tessilombe::Carte c = carte_validee([](Json& d) {
        d.erase("description");
        d["intro"] = "  ";
        d["image"] = nullptr;
        d.erase("rarete_nom");
        d["stats"] = Json::object();
        d["categories"] = 0;
        d["vues_moyenne"] = 5;
    });
    EXPECT_EQ(c.description, "no-description");
    EXPECT_EQ(c.intro, "no-intro");
    EXPECT_EQ(c.image, "no-image");
    // Both images are null here, so the miniature follows the main image down to its placeholder.
    EXPECT_EQ(c.miniature, "no-image");
    EXPECT_EQ(c.rarete_nom, "");
    EXPECT_EQ(c.nb_langues, std::nullopt);
    EXPECT_EQ(c.nb_liens_entrants, std::nullopt);
    EXPECT_FALSE(c.revisions_plafonnees);
    EXPECT_TRUE(c.categories.empty());
    EXPECT_EQ(c.vues_moyenne, 5.0);
    // Every empty JSON value stands for "no category", whatever its type. Non-empty values of the
    // wrong type, such as 3, true or "abc", are refused in the table of faults.
    for (const Json& vide :
         {Json(nullptr), Json(false), Json(0), Json(0.0), Json(""), Json::array(), Json::object()})
        EXPECT_TRUE(carte_validee([&](Json& d) { d["categories"] = vide; }).categories.empty())
            << vide.dump();

    // 25 catégories : les 20 premières, numérotées, les cinq dernières jamais lues.
    tessilombe::Carte vingt = carte_validee([](Json& d) {
        // The card already has one category, so 19 copies bring the list to 20, the number kept.
        for (int i = 0; i < 19; ++i) d["categories"].push_back(d["categories"][0]);
        // A number in this list would normally refuse the card as "catégorie mal formée".
        // Acceptance proves that reading stops after the twentieth entry.
        for (int i = 0; i < 5; ++i) d["categories"].push_back(42);
    });
    ASSERT_EQ(vingt.categories.size(), 20u);
    EXPECT_EQ(vingt.categories[19].id, 20);
}

TEST(CarteRecue, LesDatesSeLisentSousLeursDeuxFormes) {
    // Whatever the form received, the result is written with dashes, colons, seconds and an
    // offset. Without a time it is midnight, without an offset +00:00, and fractions are cut:
    // 10:00:05.123456-05:30 gives 10:00:05-05:30. The integer 20240501 is read like the text of
    // the same digits.
    const std::vector<std::pair<Json, std::string>> dates = {
        {"2024-05-01", "2024-05-01T00:00:00+00:00"},
        {"2024-05-01T10:00:00+02:00", "2024-05-01T10:00:00+02:00"},
        {"2024-05-01T10:00Z", "2024-05-01T10:00:00+00:00"},
        {"2024-05-01T10:00:05.123456-05:30", "2024-05-01T10:00:05-05:30"},
        {"20240501", "2024-05-01T00:00:00+00:00"},
        {"20240501T1000", "2024-05-01T10:00:00+00:00"},
        {"20240501T100005,5+0100", "2024-05-01T10:00:05+01:00"},
        {20240501, "2024-05-01T00:00:00+00:00"},
        {"2024-02-29T23:59:59", "2024-02-29T23:59:59+00:00"},
    };
    for (const auto& [recue, attendue] : dates)
        EXPECT_EQ(carte_validee([&](Json& d) { d["tire_le"] = recue; }).tire_le, attendue)
            << recue.dump();
    // Refused here: a day absent from the calendar, an hour without minutes, a mix of the dashed
    // and compact forms, a boolean, a fractional number, an offset of 24 hours, a leading space.
    // The last three are well-formed dates, but in the years 1 and 9999, at the ends of the range.
    for (const Json& fausse :
         {Json("2023-02-29"), Json("2024-05-01T10"), Json("2024-0501"), Json(true), Json(2024.5),
          Json("2024-05-01T10:00:00+24:00"), Json(" 2024-05-01"), Json("9999-12-31T23:59:59+00:00"),
          Json("0001-01-01T00:00:00+00:00"), Json(99991231)})
        EXPECT_EQ(avec([&](Json& d) { d["tire_le"] = fausse; }), "date invalide") << fausse.dump();
}

TEST(CarteRecue, ImagesCartesPersoEtAnimationSelonLeurForme) {
    const std::string nom = "0123456789abcdef0123456789abcdef.png";
    tessilombe::Carte locale = carte_validee([&](Json& d) {
        // A "locale" image is a bare file name in the peer's own store, so the card receives an
        // address on our relay carrying both the peer and the name.
        d["image"] = {{"type", "locale"}, {"nom", nom}};
    });
    EXPECT_EQ(locale.image, "/hall/image?pair=" + PAIR + "&nom=" + nom);
    // The slash is kept as is, while the space, the "&" and the UTF-8 bytes of "é" are
    // percent-encoded. Without this, the "&" in "x&y" would start a new parameter.
    EXPECT_EQ(pc::url_proxy("a b/é", "x&y"), "/hall/image?pair=a%20b/%C3%A9&nom=x%26y");

    tessilombe::Carte perso = carte_validee([](Json& d) {
        d["perso"] = true;
        // Without an address, a "perso" card receives the fixed value "perso:visiteur" instead of
        // being refused like an article card.
        d.erase("url");
        // The style is repaired field by field: the valid "motif" is kept, while "couleurs", a
        // number here, falls back to the default colours.
        d["style"] = {{"motif", "rayures"}, {"couleurs", 3}};
    });
    EXPECT_EQ(perso.url, "perso:visiteur");
    EXPECT_EQ(perso.surnom, "Minou");
    ASSERT_TRUE(perso.style);
    EXPECT_EQ(perso.style->motif, "rayures");
    EXPECT_EQ(perso.style->couleurs, tessilombe::theme::STYLE_PERSO_DEFAUT().couleurs);
    EXPECT_EQ(carte_validee([](Json& d) {
                  d["perso"] = true;
                  d["url"] = "http://exemple.com:80/x";
              }).url,
              "http://exemple.com:80/x");

    // A bad value never refuses the card, it only leaves the field empty. 1.0 counts as 1, but the
    // boolean true and the text "1" do not.
    const std::vector<std::pair<Json, std::optional<int>>> gifs = {
        {1, 1}, {1.0, 1}, {0, 0}, {true, std::nullopt}, {2, std::nullopt}, {"1", std::nullopt}};
    for (const auto& [recu, attendu] : gifs)
        EXPECT_EQ(carte_validee([&](Json& d) { d["gif_anime"] = recu; }).gif_anime, attendu)
            << recu.dump();

    tessilombe::Carte fa = carte_validee([](Json& d) {
        // The unknown effect is dropped from the list without rejecting the fullart, and "holo"
        // stays.
        d["fullart"] = {{"zuul", "Fond"}, {"gozer", ""}, {"effets", {"holo", "inconnu"}}};
    });
    ASSERT_TRUE(fa.fullart);
    EXPECT_EQ(fa.fullart->zuul, "Fond");
    EXPECT_EQ(fa.fullart->effets, std::vector<std::string>{"holo"});
    EXPECT_EQ(fa.fullart->pair, PAIR);
}

// --- Apparence du propriétaire -------------------------------------------------------------------

namespace {

// Builds an owner's appearance in which the ranks differ only by code, name, symbol and first
// colour. That first colour is thus enough to tell which rank ended up on a card or in the style
// sheet. The "perso" theme is fixed and starts with #111111.
pc::Apparence apparence(
    std::vector<std::tuple<std::string, std::string, std::string, std::string>> rangs,
    const std::string& angles = "arrondis") {
    pc::Apparence a;
    for (auto& [code, nom, symbole, couleur] : rangs)
        a.rangs.push_back(
            {code, nom, symbole, {"points", {couleur, "#000000", "#ffffff"}, "neon"}});
    a.angles = angles;
    a.perso = {"P", "Perso", {"vagues", {"#111111", "#222222", "#333333"}, "aucune"}};
    return a;
}

// Gives each test a configuration of its own in a temporary folder, because the tests change a
// site setting. TearDown runs before the members are destroyed, so the configuration is
// initialised again before "dossier" goes away.
class Apparences : public ::testing::Test {
  protected:
    void SetUp() override { config::initialiser(dossier.chemin()); }
    void TearDown() override { config::initialiser(); }
    tests::DossierTemporaire dossier;
};

}  // namespace

TEST_F(Apparences, LaCartePrendLePremierRangDuProprietaireDeSonCode) {
    // Codes are compared with their case, so "ur" does not match although it comes first. Of the
    // two exact "UR" entries, the first one wins.
    auto a = apparence({{"ur", "Minuscule", "m", "#010101"},
                        {"UR", "Premier", "U1", "#aaaaaa"},
                        {"UR", "Second", "U2", "#bbbbbb"}});
    pc::CarteDuPair art = pc::valider_carte(carte_valide(), PAIR);
    // The rank is changed after validation, so the card still carries the name "Super rare" from
    // the peer until the appearance is applied.
    art.carte.rarete = "UR";
    pc::appliquer_apparence(art, a);
    // Applied a second time on purpose: the result must be the same as after one pass.
    pc::appliquer_apparence(art, a);
    EXPECT_EQ(art.symbole, "U1");
    EXPECT_EQ(art.carte.rarete_nom, "Premier");
    EXPECT_EQ(art.theme->couleurs[0], "#aaaaaa");

    pc::CarteDuPair inconnue = pc::valider_carte(carte_valide(), PAIR);
    pc::appliquer_apparence(inconnue, a);  // SR : absent de la liste
    EXPECT_EQ(inconnue.symbole, std::nullopt);
    EXPECT_EQ(inconnue.carte.rarete_nom, "Super rare");

    Json perso = carte_valide();
    // The code "UR" exists in the owner's list, yet a "perso" card gets no symbol, no theme and no
    // new rank name from it.
    perso["perso"] = true;
    perso["rarete"] = "UR";
    pc::CarteDuPair faite_main = pc::valider_carte(perso, PAIR);
    pc::appliquer_apparence(faite_main, a);
    EXPECT_EQ(faite_main.symbole, std::nullopt);
    EXPECT_EQ(faite_main.theme, std::nullopt);
    EXPECT_EQ(faite_main.carte.rarete_nom, "Super rare");
}

TEST_F(Apparences, LaFeuilleSuitLesRangsDuProprietaireEtLesAnglesDuVisiteur) {
    // The site setting and the owner's angles are both "carres" here, which gives 0, 0px and 0px;
    // both on "arrondis" further down give 18, 12px and 999px.
    config::appliquer(config::Reglage::ANGLES_SITE, "carres");
    auto a = apparence({{"UR", "Premier", "U1", "#aaaaaa"},
                        {"L", "L", "L", "#cccccc"},
                        {"UR", "Second", "U2", "#bbbbbb"}},
                       "carres");
    std::string css = pc::css_apparence(a);
    EXPECT_TRUE(css.starts_with(
        "/* Thème généré d'après la configuration (page Configuration) */\n:root {\n"
        "  --angle-carte: 0;\n  --angle-site: 0px;\n  --angle-pastille: 0px;\n"))
        << css;
    // With a code listed twice, the sheet keeps the place of the first entry and the values of the
    // last: UR comes before L but with #bbbbbb. This is the reverse of the cards, which take the
    // first entry.
    auto ur = css.find("[data-rarete=\"UR\"] {\n  --c1: #bbbbbb;");
    auto l = css.find("[data-rarete=\"L\"]");
    ASSERT_NE(ur, std::string::npos) << css;
    // The PERSO block comes ahead of the ranks. If it were absent, find would return npos, the
    // largest value, and the comparison would fail.
    EXPECT_LT(css.find("[data-rarete=\"PERSO\"] {\n  --c1: #111111;"), ur);
    EXPECT_LT(ur, l);
    EXPECT_EQ(css.find("#aaaaaa"), std::string::npos);
    EXPECT_TRUE(css.ends_with("}\n"));

    config::appliquer(config::Reglage::ANGLES_SITE, "arrondis");
    std::string vide = pc::css_apparence(apparence({}, "arrondis"));
    EXPECT_NE(
        vide.find("  --angle-carte: 18;\n  --angle-site: 12px;\n  --angle-pastille: 999px;\n"),
        std::string::npos);
    // With no ranks, the first PERSO block is also the last block of the sheet, so it stands
    // alone.
    EXPECT_EQ(vide.find("[data-rarete=\"PERSO\"]"), vide.rfind("[data-rarete="));
}
