// Contrôles des valeurs reçues d'un pair : textes, entiers, réels, couleurs, thèmes et codes de
// rang, fiches du site, de l'apparence et du résumé, avec leurs phrases exactes et l'ordre de
// leurs contrôles ; puis des milliers de valeurs JSON tirées au hasard ou abîmées, qui ne donnent
// qu'une valeur ou DonneeInvalide.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "tessilombe/p2p_client.hpp"
#include "tessilombe/p2p_client/essais.hpp"

namespace pc = tessilombe::p2p_client;
using pc::Json;

namespace {

// La raison de DonneeInvalide, "ok" quand rien n'est levé ; toute autre erreur fait échouer.
std::string issue(const std::function<void()>& controle) {
    // The refusal expected from the checks is caught first. Any other exception marks the test as
    // failed but is not rethrown, so the remaining cases still run.
    try {
        controle();
    } catch (const pc::DonneeInvalide& refus) {
        return refus.raison();
    } catch (const std::exception& autre) {
        ADD_FAILURE() << "erreur inattendue : " << autre.what();
        return "autre";
    }
    return "ok";
}

Json theme_valide() {
    // The first colour is in uppercase on purpose: the tests can then see that validation returns
    // it in lowercase.
    return Json::parse(
        R"({"motif":"vagues","reflet":"aucune","couleurs":["#A1B2C3","#000000","#ffffff"]})");
}

Json apparence_valide() {
    Json a = Json::object();
    // A list holding a single rank, which the tests copy to reach the limit on their number or
    // alter one member at a time.
    a["rangs"] = Json::array(
        {{{"code", "UR"}, {"nom", "Ultra rare"}, {"symbole", "UR"}, {"theme", theme_valide()}}});
    a["perso"] = {{"symbole", "PERSO"}, {"nom", "Perso"}, {"theme", theme_valide()}};
    a["angles"] = "arrondis";
    return a;
}

Json resume_valide() {
    // The figures agree with each other: 3 + 5 make the total of 8, and 2 cards in a category
    // leave 6 without one. A later case breaks this agreement to show that it is not checked.
    return Json::parse(
        R"({"rangs":{"UR":3,"C":5},"categories":[{"nom":"Villes","couleur":"#AABBCC","n":2}],"total":8,"sans_categorie":6})");
}

// Repeats whole byte sequences, so a pattern made of several code points is never split. Zero or a
// negative count gives an empty string.
std::string repete(std::string_view motif, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += motif;
    return s;
}

}  // namespace

TEST(ValeursRecues, LesTextesSontNettoyesMesuresEtRefusesAvecLeurPhrase) {
    // Folds both outcomes into one string, the cleaned text or the reason for refusal, so one
    // table can hold accepted and refused values.
    auto sortie = [](const Json& v, std::size_t maxi, pc::Vide vide) {
        std::string propre;
        std::string refus = issue([&] { propre = pc::texte(v, maxi, "titre du site", vide); });
        return refus == "ok" ? propre : refus;
    };
    // Chaque « q » porte 13 marques combinantes : 80 caractères affichés, 1120 points de code.
    const std::string charge = repete(
        "q\u0300\u0302\u0303\u0304\u0305\u0306\u0307\u0308\u0309\u030A\u030B\u030C\u030D", 80);
    // Une famille de 7 points de code et 4 marques : 11 points pour un caractère affiché.
    const std::string quarante = repete("👩‍👩‍👧‍👧\u0301\u0302\u0303\u0304", 40);
    struct Cas {
        Json v;
        std::size_t maxi;
        pc::Vide vide;
        std::string attendu;
    };
    // Length is measured on displayed characters, so 80 "é" pass although they take 160 bytes. The
    // number of code points is limited too: 80 characters made of 1120 points are too long, while
    // 40 characters made of 440 are accepted. Cleaning comes before the check for emptiness, so
    // spaces around a zero-width character count as nothing. A direction override vanishes, and a
    // no-break space becomes an ordinary one.
    const std::vector<Cas> cas = {
        {nullptr, 200, pc::Vide::Permis, ""},
        {nullptr, 80, pc::Vide::Refuse, "titre du site : du texte est attendu"},
        {5, 80, pc::Vide::Permis, "titre du site : du texte est attendu"},
        {Json::array({"a"}), 80, pc::Vide::Permis, "titre du site : du texte est attendu"},
        {"  \n\u200B\t ", 80, pc::Vide::Refuse, "titre du site : obligatoire"},
        {"  \n\u200B\t ", 200, pc::Vide::Permis, ""},
        {"  un   deux\nmot  ", 80, pc::Vide::Refuse, "un deux mot"},
        {"a\u202Eb\u00A0c", 80, pc::Vide::Refuse, "ab c"},
        {repete("é", 80), 80, pc::Vide::Refuse, repete("é", 80)},
        {repete("é", 81), 80, pc::Vide::Refuse, "titre du site : trop long"},
        {charge, 80, pc::Vide::Refuse, "titre du site : trop long"},
        {quarante, 80, pc::Vide::Refuse, quarante},
    };
    for (const Cas& c : cas) EXPECT_EQ(sortie(c.v, c.maxi, c.vide), c.attendu) << c.attendu;
}

TEST(ValeursRecues, LesNombresRefusentLesBooleensLesReelsEtLesBornes) {
    struct Cas {
        Json v;
        std::string attendu;
    };
    // The check is on the JSON type before the range: true is not taken for 1, and 5.0 is refused
    // although it is a whole number. The thirty-digit number does not fit an integer type, so the
    // parser makes it a real. The largest unsigned 64-bit value must not wrap round to -1 or slip
    // into the range.
    const std::vector<Cas> entiers = {
        {10, "10"},
        {0, "0"},
        {true, "n : entier invalide"},
        {false, "n : entier invalide"},
        {5.0, "n : entier invalide"},
        {11, "n : entier invalide"},
        {-1, "n : entier invalide"},
        {nullptr, "n : entier invalide"},
        {"5", "n : entier invalide"},
        {Json::parse("123456789012345678901234567890"), "n : entier invalide"},
        {std::numeric_limits<std::uint64_t>::max(), "n : entier invalide"},
    };
    // The accepted value is itself thrown as a DonneeInvalide, so issue returns either the number
    // or the reason and both can be compared with attendu.
    for (const Cas& c : entiers)
        EXPECT_EQ(
            issue([&] { throw pc::DonneeInvalide(std::to_string(*pc::entier(c.v, 0, 10, "n"))); }),
            c.attendu)
            << c.v.dump();
    // With Nul::Permis a null is no error but an absent value, which is why the function returns
    // an optional.
    EXPECT_EQ(pc::entier(nullptr, 0, 10, "n", pc::Nul::Permis), std::nullopt);
    // The value is 2^53 + 1 and the limit 2^53. Compared as doubles the two would be equal and the
    // identifier would pass, so the comparison has to be made on integers.
    EXPECT_EQ(
        issue([] { pc::entier(Json(9007199254740993ULL), 1, 9007199254740992, "identifiant"); }),
        "identifiant : entier invalide");

    // An integer is a valid real, though the reverse is refused above.
    EXPECT_EQ(pc::reel(Json(3), 0, 5, "x"), 3.0);
    EXPECT_EQ(pc::reel(Json(4.5), 0, 5, "x"), 4.5);
    // NaN is here because it compares false with both limits: a test written as "below the minimum
    // or above the maximum" would let it through.
    for (const Json& v : {Json(std::nan("")), Json(true), Json(5.5), Json(-0.5), Json("1"),
                          Json(nullptr), Json(std::numeric_limits<double>::infinity())})
        EXPECT_EQ(issue([&] { pc::reel(v, 0, 5, "x"); }), "x : nombre invalide") << v.dump();
}

TEST(ValeursRecues, CouleursThemesEtCodesDeRang) {
    // The colour is returned in lowercase, whatever the case received.
    EXPECT_EQ(pc::couleur(Json("#A1B2C3"), "c"), "#a1b2c3");
    // Short form, missing "#", a number, a trailing space and null: no attempt is made to repair a
    // colour.
    for (const Json& v : {Json("#abc"), Json("a1b2c3"), Json(123), Json("#a1b2c3 "), Json(nullptr)})
        EXPECT_EQ(issue([&] { pc::couleur(v, "c"); }), "c : couleur invalide") << v.dump();

    theme_valide();
    auto th = pc::theme_rang(theme_valide(), "t");
    EXPECT_EQ(th.couleurs, (std::vector<std::string>{"#a1b2c3", "#000000", "#ffffff"}));
    // Starts from a valid theme each time and changes one thing, so the phrase returned can come
    // only from that change.
    auto avec = [](std::function<void(Json&)> changer) {
        Json t = theme_valide();
        changer(t);
        return issue([&] { pc::theme_rang(t, "t"); });
    };
    // A theme must have exactly its expected members: one too many is refused just like one
    // missing.
    EXPECT_EQ(avec([](Json& t) { t["x"] = 1; }), "t : thème mal formé");
    EXPECT_EQ(avec([](Json& t) { t.erase("reflet"); }), "t : thème mal formé");
    EXPECT_EQ(issue([] { pc::theme_rang(Json::array(), "t"); }), "t : thème mal formé");
    // A list where a string is expected must give the usual refusal, not a type error from the
    // JSON library.
    EXPECT_EQ(avec([](Json& t) { t["motif"] = Json::array({"vagues"}); }),
              "t : motif ou reflet inconnu");
    EXPECT_EQ(avec([](Json& t) { t["reflet"] = 3; }), "t : motif ou reflet inconnu");
    EXPECT_EQ(avec([](Json& t) { t["motif"] = "Vagues"; }), "t : motif ou reflet inconnu");
    // Removing the last entry leaves two colours, and the count is exact.
    EXPECT_EQ(avec([](Json& t) { t["couleurs"].erase(2); }), "t : trois couleurs attendues");
    EXPECT_EQ(avec([](Json& t) { t["couleurs"] = "#ffffff"; }), "t : trois couleurs attendues");
    EXPECT_EQ(avec([](Json& t) { t["couleurs"][1] = "red"; }), "t : couleur invalide");

    EXPECT_EQ(pc::code(Json("UR"), "rang"), "UR");
    EXPECT_EQ(pc::code(Json("PERSO"), "rang"), "PERSO");
    // Seven letters, a letter outside ASCII, an empty code, a space inside and a number.
    for (const Json& v : {Json("ABCDEFG"), Json("É"), Json(""), Json("U R"), Json(1)})
        EXPECT_EQ(issue([&] { pc::code(v, "rang"); }), "rang : code de rang invalide") << v.dump();
}

TEST(ValeursRecues, LeSiteGardeSesDeuxMembresEtRienDAutre) {
    // Unlike a theme, the site tolerates an unknown member and simply does not carry it over. The
    // title has its spaces tidied, and a null biography becomes an empty one.
    auto site = pc::valider_site(Json::parse(R"({"titre":" Ma  page ","bio":null,"autre":"<b>"})"));
    EXPECT_EQ(site.titre, "Ma page");
    EXPECT_EQ(site.bio, "");
    EXPECT_EQ(issue([] { pc::valider_site(Json::array()); }), "site mal formé");
    // A missing title is treated like one that is not text, so the phrase is the same.
    EXPECT_EQ(issue([] { pc::valider_site(Json::object()); }),
              "titre du site : du texte est attendu");
    EXPECT_EQ(issue([] { pc::valider_site(Json::parse(R"({"titre":"a","bio":3})")); }),
              "biographie : du texte est attendu");
}

TEST(ValeursRecues, LApparenceSeControleDansSonOrdre) {
    auto a = pc::valider_apparence(apparence_valide());
    // Stops here if the list does not have its one rank, since the next line reads the first
    // element.
    ASSERT_EQ(a.rangs.size(), 1u);
    EXPECT_EQ(a.rangs[0].theme.couleurs[0], "#a1b2c3");
    EXPECT_EQ(a.perso.symbole, "PERSO");

    // Same method as for themes: a fresh valid sheet, one change, and the reason that comes out.
    auto avec = [](std::function<void(Json&)> changer) {
        Json d = apparence_valide();
        changer(d);
        return issue([&] { pc::valider_apparence(d); });
    };
    EXPECT_EQ(avec([](Json& d) {
                  // Eleven copies added to the first rank make twelve, the largest number
                  // accepted. An extra member inside a rank is ignored.
                  for (int i = 0; i < 11; ++i) d["rangs"].push_back(d["rangs"][0]);
                  d["rangs"][0]["en_plus"] = "ignoré";
              }),
              "ok");
    EXPECT_EQ(avec([](Json& d) {
                  // Twelve more make thirteen, one over the limit.
                  for (int i = 0; i < 12; ++i) d["rangs"].push_back(d["rangs"][0]);
              }),
              "apparence mal formée");
    // An empty list of ranks is valid, but the member itself must be present, as the next case
    // shows.
    EXPECT_EQ(avec([](Json& d) { d["rangs"] = Json::array(); }), "ok");
    EXPECT_EQ(avec([](Json& d) { d.erase("rangs"); }), "apparence mal formée");
    EXPECT_EQ(avec([](Json& d) { d["rangs"][0] = "UR"; }), "rang mal formé");
    // Les lettres passent avant le code, même quand les deux sont faux.
    EXPECT_EQ(avec([](Json& d) {
                  d["rangs"][0]["symbole"] = "ABCD";
                  d["rangs"][0]["code"] = "trop long";
              }),
              "lettres de rang invalides");
    EXPECT_EQ(avec([](Json& d) { d["rangs"][0]["code"] = "U-R"; }), "rang : code de rang invalide");
    // The name is cleaned first, so a single space is the same as no name.
    EXPECT_EQ(avec([](Json& d) { d["rangs"][0]["nom"] = " "; }), "nom du rang : obligatoire");
    EXPECT_EQ(avec([](Json& d) { d["rangs"][0]["theme"]["x"] = 0; }),
              "thème du rang : thème mal formé");
    EXPECT_EQ(avec([](Json& d) { d["perso"] = nullptr; }), "palier personnalisé mal formé");
    // Empty, six letters, a space inside and an invisible character. The five letters of "PERSO"
    // in the valid sheet are accepted, so six is the first length refused.
    for (const char* lettres : {"", "ABCDEF", "P 1", "P\u200B1"})
        EXPECT_EQ(avec([&](Json& d) { d["perso"]["symbole"] = lettres; }),
                  "lettres du palier personnalisé")
            << lettres;
    EXPECT_EQ(avec([](Json& d) { d["perso"]["symbole"] = "P1"; }), "ok");
    // Letters need not be ASCII: two symbols pass, even though they take seven bytes in UTF-8.
    EXPECT_EQ(avec([](Json& d) { d["perso"]["symbole"] = "★🌟"; }), "ok");
    EXPECT_EQ(avec([](Json& d) { d["angles"] = "Arrondis"; }), "angles inconnus");
    EXPECT_EQ(avec([](Json& d) { d["perso"]["nom"] = nullptr; }),
              "nom du palier : du texte est attendu");
    EXPECT_EQ(avec([](Json& d) { d["perso"]["theme"] = 1; }),
              "thème du palier personnalisé : thème mal formé");
}

TEST(ValeursRecues, LeResumeGardeLOrdreRecuEtSesPremieresEntrees) {
    std::string rangs;
    // Codes run backwards from RT to RA, with values from 0 to 19. A container sorted by key would
    // put RA first, so the order received can be told apart from alphabetical order.
    for (int i = 0; i < 20; ++i)
        rangs +=
            (i ? "," : "") + std::string("\"R") + char('A' + 19 - i) + "\":" + std::to_string(i);
    Json d =
        Json::parse(R"({"rangs":{)" + rangs + R"(},"categories":[],"total":1,"sans_categorie":0})");
    auto r = pc::valider_resume(d);
    // Twenty ranks are sent and thirteen kept. The last one kept has index 12, and twelve letters
    // before T is H, hence RH.
    ASSERT_EQ(r.rangs.size(), 13u);
    EXPECT_EQ(r.rangs[0], (std::pair<std::string, std::int64_t>{"RT", 0}));
    EXPECT_EQ(r.rangs[12].first, "RH");

    // La 14e clé fautive n'est pas lue ; 250 catégories donnent les 200 premières.
    std::string quatorze;
    // Thirteen good codes come before the bad one. Reading stops at the limit, so the fourteenth
    // entry is not even checked and causes no refusal.
    for (int i = 0; i < 13; ++i) quatorze += "\"R" + std::to_string(i) + "\":1,";
    Json c = Json::parse(R"({"rangs":{)" + quatorze +
                         R"("mauvais code":1},"categories":[],"total":1,"sans_categorie":0})");
    EXPECT_EQ(pc::valider_resume(c).rangs.size(), 13u);
    Json large = resume_valide();
    // With the category already there this makes 250. Surplus categories are cut off, whereas
    // surplus ranks in an appearance are refused.
    for (int i = 0; i < 249; ++i) large["categories"].push_back(large["categories"][0]);
    EXPECT_EQ(pc::valider_resume(large).categories.size(), 200u);

    auto avec = [](std::function<void(Json&)> changer) {
        Json d = resume_valide();
        changer(d);
        return issue([&] { pc::valider_resume(d); });
    };
    EXPECT_EQ(avec([](Json& d) { d["rangs"] = Json::array(); }), "résumé mal formé");
    EXPECT_EQ(avec([](Json& d) { d.erase("categories"); }), "résumé mal formé");
    // One above ten million cards in a rank is refused.
    EXPECT_EQ(avec([](Json& d) { d["rangs"]["UR"] = 10000001; }),
              "nombre de cartes : entier invalide");
    EXPECT_EQ(avec([](Json& d) { d["categories"][0] = 1; }), "catégorie mal formée");
    EXPECT_EQ(avec([](Json& d) { d["categories"][0]["couleur"] = "rouge"; }),
              "catégorie : couleur invalide");
    EXPECT_EQ(avec([](Json& d) { d["total"] = -1; }), "total : entier invalide");
    // Null is not taken for zero here: the number must be given.
    EXPECT_EQ(avec([](Json& d) { d["sans_categorie"] = nullptr; }),
              "sans catégorie : entier invalide");
    // Les nombres ne sont pas comparés entre eux.
    EXPECT_EQ(avec([](Json& d) { d["total"] = 0; }), "ok");
}

// --- Valeurs hostiles --------------------------------------------------------------------------

namespace {

// Source of random JSON for the hostile-value test. valeur builds a value from nothing, while
// abimer damages an existing one using the same draws. The object holds a single generator, so
// adding, removing or reordering a draw changes every value after it.
class Tirage {
  public:
    explicit Tirage(std::uint64_t graine) : gen_(graine) {}
    // Both ends are included, and a must not be greater than b.
    int entre(int a, int b) { return std::uniform_int_distribution<int>(a, b)(gen_); }

    Json valeur(int profondeur) {
        // Cases 7 and 8 build lists and objects, and are left out of the draw beyond depth 3.
        // Containers can thus appear at depths 0 to 3, and what they hold at depth 4 is always a
        // simple value, so the recursion ends.
        switch (entre(0, profondeur > 3 ? 6 : 8)) {
            case 0:
                return nullptr;
            case 1:
                return entre(0, 1) == 1;
            case 2:
                // The shift varies the magnitude: by 0 it keeps a full 64-bit number, by 63 it
                // leaves 0 or -1. Small numbers inside the accepted ranges therefore come up as
                // well as huge ones.
                return static_cast<std::int64_t>(gen_()) >> entre(0, 63);
            case 3:
                // Kept unsigned, so about half of these values are too large for a signed 64-bit
                // integer.
                return gen_();
            case 4: {
                static const double speciaux[] = {0.0,
                                                  -0.0,
                                                  5.0,
                                                  1e300,
                                                  -1e-300,
                                                  std::nan(""),
                                                  std::numeric_limits<double>::infinity()};
                // Half the time one of the special values, including NaN and infinity, which JSON
                // text cannot express but a Json object can hold.
                return entre(0, 1) ? speciaux[entre(0, 6)]
                                   : std::uniform_real_distribution<>(-1e10, 1e10)(gen_);
            }
            // Text has two cases out of the draw, so it comes up twice as often as any other kind.
            case 5:
            case 6:
                return texte();
            case 7: {
                Json liste = Json::array();
                for (int i = entre(0, 4); i > 0; --i) liste.push_back(valeur(profondeur + 1));
                return liste;
            }
            default: {
                Json objet = Json::object();
                // A key drawn twice overwrites its first value, so the object may end up with
                // fewer members than the number drawn.
                for (int i = entre(0, 5); i > 0; --i) objet[cle()] = valeur(profondeur + 1);
                return objet;
            }
        }
    }

    std::string texte() {
        // The pieces mix useful values with invisible characters and bytes that are not valid
        // UTF-8, such as a sequence cut in the middle. Joined at random, they give texts that are
        // almost right as well as broken ones.
        static const std::vector<std::string> morceaux = {"a",
                                                          "Z",
                                                          "0",
                                                          "-",
                                                          " ",
                                                          "\n",
                                                          "#",
                                                          "é",
                                                          "e\u0301",
                                                          "\u200B",
                                                          "\u202E",
                                                          "\uFEFF",
                                                          "👩‍👩‍👧",
                                                          "\xF0\x9F",
                                                          "\xFF",
                                                          "\xC3",
                                                          "\x00",
                                                          "vagues",
                                                          "aucune",
                                                          "arrondis",
                                                          "#a1b2c3",
                                                          "2024-05-01",
                                                          "T10:00:00+02:00",
                                                          "https://fr.wikipedia.org/wiki/Chat",
                                                          "locale",
                                                          "wikimedia",
                                                          "0123456789abcdef0123456789abcdef.png",
                                                          "CON",
                                                          "..",
                                                          "/"};
        std::string s;
        for (int i = entre(0, 6); i > 0; --i) s += morceaux[entre(0, int(morceaux.size()) - 1)];
        return s;
    }

    std::string cle() {
        // These are names the validators look for. With random keys an object would be refused at
        // its first missing member, and the deeper checks would hardly be reached.
        static const std::vector<std::string> cles = {"rangs",
                                                      "perso",
                                                      "angles",
                                                      "code",
                                                      "nom",
                                                      "symbole",
                                                      "theme",
                                                      "motif",
                                                      "reflet",
                                                      "couleurs",
                                                      "titre",
                                                      "bio",
                                                      "categories",
                                                      "couleur",
                                                      "n",
                                                      "total",
                                                      "sans_categorie",
                                                      "id",
                                                      "url",
                                                      "stats",
                                                      "tire_le",
                                                      "langue",
                                                      "image",
                                                      "miniature",
                                                      "type",
                                                      "fullart",
                                                      "zuul",
                                                      "gozer",
                                                      "effets",
                                                      "cadrage",
                                                      "zoom",
                                                      "x",
                                                      "y",
                                                      "ratio",
                                                      "style",
                                                      "gif_anime",
                                                      "vues_moyenne",
                                                      "vues_total",
                                                      "description",
                                                      "intro",
                                                      "rarete",
                                                      "rarete_nom",
                                                      "surnom"};
        return cles[entre(0, int(cles.size()) - 1)];
    }

    // Une valeur valide dont un membre, pris au hasard à toute profondeur, est remplacé.
    void abimer(Json& v, int profondeur = 0) {
        // A container that is not empty is entered three times out of four; otherwise it is
        // replaced as a whole. Simple values and empty containers are always replaced, so each
        // call changes one place.
        if ((v.is_object() || v.is_array()) && !v.empty() && entre(0, 3) > 0) {
            auto it = v.begin();
            std::advance(it, entre(0, int(v.size()) - 1));
            abimer(*it, profondeur + 1);
            return;
        }
        // The current depth is passed on, so a replacement made deep inside cannot grow beyond the
        // limit valeur sets.
        v = valeur(profondeur);
    }

  private:
    std::mt19937_64 gen_;
};

// Le contrôle est passé ; seule DonneeInvalide peut en sortir.
void seule_donnee_invalide(const std::function<void()>& controle, const Json& v, int& refus) {
    // The refusal is counted, not judged, because a random value may rightly be accepted or
    // refused. An exception of another type is the failure being looked for.
    try {
        controle();
    } catch (const pc::DonneeInvalide&) {
        ++refus;
    } catch (const std::exception& autre) {
        // The text may hold invalid UTF-8, on which dump throws by default. Replacing those bytes
        // lets the message be printed instead of raising a second exception from the handler.
        ADD_FAILURE() << autre.what() << " pour "
                      << v.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

}  // namespace

TEST(ValeursRecues, AucuneValeurHostileNeFaitSortirAutreChoseQueDonneeInvalide) {
    // The seed is fixed, so a failure comes back on the next run with the same standard library.
    // The distributions are not specified to the bit, so another library may draw other values.
    Tirage tirage(20261217);
    // A card with its optional parts filled in: categories, full-art, framing and style.
    const Json carte =
        Json::parse(R"({"id":1,"titre":"t","rarete":"C","url":"https://fr.wikipedia.org/wiki/A",
        "image":{"type":"locale","nom":"0123456789abcdef0123456789abcdef.png"},"langue":"fr",
        "vues_moyenne":1,"vues_total":1,"tire_le":"2024-05-01","stats":{"langues":1},
        "categories":[{"nom":"n","couleur":"#000000"}],"fullart":{"zuul":"a","effets":["holo"]},
        "cadrage":{"zoom":2,"x":1,"y":1,"ratio":1},"style":{"motif":"points"},"perso":true})");
    const Json modeles[] = {apparence_valide(), resume_valide(), carte, theme_valide()};
    const std::string pair(52, 'a');
    int refus = 0, essais = 0;
    // 6000 values, each given to 11 checks, make 66000 attempts. Even turns use a value drawn from
    // nothing, odd turns a valid model damaged one to three times.
    for (int i = 0; i < 6000; ++i) {
        Json v;
        if (i % 2 == 0) {
            v = tirage.valeur(0);
        } else {
            v = modeles[i % 4];
            for (int k = tirage.entre(1, 3); k > 0; --k) tirage.abimer(v);
        }
        // Every check receives the same value, including those meant for quite another kind of
        // data. The lambdas refer to v, so they are rebuilt and used within the same turn.
        const std::vector<std::function<void()>> controles = {
            [&] { pc::texte(v, 40, "t"); },
            [&] { pc::entier(v, 0, 10, "n", pc::Nul::Permis); },
            [&] { pc::reel(v, 0, 1e9, "r"); },
            [&] { pc::couleur(v, "c"); },
            [&] { pc::code(v, "rang"); },
            [&] { pc::theme_rang(v, "t"); },
            [&] { pc::valider_site(v); },
            [&] { pc::valider_apparence(v); },
            [&] { pc::valider_resume(v); },
            [&] { pc::valider_photo(v); },
            [&] { pc::valider_carte(v, pair); },
        };
        for (const auto& controle : controles) {
            ++essais;
            seule_donnee_invalide(controle, v, refus);
        }
    }
    // Les deux issues se produisent : le tirage atteint des valeurs acceptées et refusées.
    EXPECT_GT(refus, essais / 4);
    // With 66000 attempts, refusals must lie above 16500 and below 66000. If none were accepted,
    // the draws would exercise just the refusal paths.
    EXPECT_LT(refus, essais);
}
