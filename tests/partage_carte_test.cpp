// La forme publique d'une carte : ses 21 clés dans leur ordre et rien d'autre, les adresses
// d'images réduites au magasin local ou à Wikipédia, surnom et style des seules cartes faites à
// la main, les bandeaux automatiques écartés, la date à la seconde ; puis l'entier borné et le
// contrôle des pastilles.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "outils/collection_temporaire.hpp"
#include "outils/images_essai.hpp"
#include "tessilombe/carte.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/partage.hpp"
#include "tessilombe/partage/interne.hpp"
#include "tessilombe/theme.hpp"

using namespace tessilombe;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// "/image/" is 7 characters long, so LOCALE.substr(7) further down leaves the bare name: 32
// lower-case hexadecimal digits and ".png". The refused addresses tested below stray from this
// pattern by upper-case letters, a .jpeg ending or a path that climbs.
const std::string LOCALE = "/image/0123456789abcdef0123456789abcdef.png";

// Une carte dont chaque champ porte quelque chose, y compris ce qui ne doit jamais sortir.
Carte carte_pleine() {
    Carte c;
    c.id = 42;
    c.titre = "Lyon";
    c.description = "Ville de France";
    c.intro = "Lyon est une ville.";
    // The two ranks differ so that a mix-up shows: the public card must say "SR", and "R" would
    // mean that rarete_tiree had been read instead.
    c.rarete = "SR";
    c.rarete_nom = "Super rare";
    c.rarete_tiree = "R";
    // The fraction of a second must disappear while the offset stays: 10:00:00.123456+01:00
    // becomes 10:00:00+01:00, with no conversion to UTC.
    c.tire_le = "2026-12-01T10:00:00.123456+01:00";
    c.stats_maj_le = "2026-12-02T10:00:00";
    c.vues_moyenne = 512;
    c.vues_total = 15360;
    c.url = "https://fr.wikipedia.org/wiki/Lyon";
    c.image = "https://upload.wikimedia.org/lyon.jpg";
    c.miniature = LOCALE;
    c.qr_svg = "<svg/>";
    c.langue = "fr";
    c.favori = true;
    // The fourth value decides what leaves: the two entries set to true are dropped, the two set
    // to false are kept in order. The 45-letter name comes out cut to 40, and "Été" checks that
    // accented text passes intact.
    c.categories = {{0, "Doublon", "#ff0000", true, "2 cartes"},
                    {-3, "Sans illustration", "#00ff00", true, "rien"},
                    {7, std::string(45, 'v'), "#123456", false, ""},
                    {8, "Été", "#abcdef", false, ""}};
    c.nb_langues = 120;
    c.taille_octets = 98000;
    c.nb_revisions = 5000;
    c.revisions_plafonnees = true;
    c.nb_liens_entrants = 40000;
    c.gif_anime = 0;
    // Nickname and style are filled in although personnalisee is not set here. The article card
    // must therefore give "" and null in spite of them, and the test of the handmade card sets the
    // flag to see both come out.
    c.surnom = "la ville lumière";
    c.style = theme::STYLE_PERSO_DEFAUT();
    c.supprime_le = std::nullopt;
    c.cadrage = cadrage::Cadrage{2.0, 40.0, 30.0, 1.5};
    return c;
}

}  // namespace

TEST(PartageCarte, LaCarteDArticleNeGardeQueSesVingtEtUneClesDansLeurOrdre) {
    tests::CollectionTemporaire collection;
    ordered_json attendu = ordered_json::parse(R"({
        "id": 42, "titre": "Lyon", "description": "Ville de France",
        "intro": "Lyon est une ville.", "rarete": "SR", "rarete_nom": "Super rare",
        "url": "https://fr.wikipedia.org/wiki/Lyon",
        "image": {"type": "wikimedia", "url": "https://upload.wikimedia.org/lyon.jpg"},
        "miniature": {"type": "locale", "nom": "0123456789abcdef0123456789abcdef.png"},
        "langue": "fr", "vues_moyenne": 512.0, "vues_total": 15360,
        "tire_le": "2026-12-01T10:00:00+01:00",
        "stats": {"langues": 120, "taille": 98000, "modifications": 5000, "plafonne": true,
                  "liens": 40000},
        "categories": [{"nom": "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv", "couleur": "#123456"},
                       {"nom": "Été", "couleur": "#abcdef"}],
        "perso": false, "surnom": "", "style": null, "fullart": null, "gif_anime": 0,
        "cadrage": {"zoom": 2.0, "x": 40.0, "y": 30.0, "ratio": 1.5}})");
    ordered_json publique = partage::carte_publique(carte_pleine());
    // Comparing the dumped text checks key order, absence of extra keys and number form at once.
    // JSON equality would accept 512 for 512.0, whereas the text tells them apart.
    EXPECT_EQ(publique.dump(), attendu.dump());
    EXPECT_TRUE(publique["vues_moyenne"].is_number_float());
}

TEST(PartageCarte, LaCarteFaiteALaMainGardeSurnomEtStyleSansAdresse) {
    tests::CollectionTemporaire collection;
    Carte c = carte_pleine();
    c.personnalisee = true;
    c.rarete = "PERSO";
    // A value that is not a web address gives null instead of being passed on, so the internal
    // "perso:" form stays inside.
    c.url = "perso:1234";
    c.image = LOCALE;
    ordered_json publique = partage::carte_publique(c);
    EXPECT_EQ(publique["url"], nullptr);
    EXPECT_EQ(publique["perso"], true);
    EXPECT_EQ(publique["surnom"], "la ville lumière");
    EXPECT_EQ(publique["style"], ordered_json(theme::STYLE_PERSO_DEFAUT()));
    EXPECT_EQ(publique["image"], (ordered_json{{"type", "locale"}, {"nom", LOCALE.substr(7)}}));

    // Une carte perso qui cite une page web ne la donne pas davantage qu'une carte sans adresse ;
    // une adresse vide n'est pas une adresse.
    c.url = "";
    EXPECT_EQ(partage::carte_publique(c)["url"], nullptr);
}

TEST(PartageCarte, CeQuiManqueOuNeSePartagePasDevientNul) {
    tests::CollectionTemporaire collection;
    Carte c = carte_pleine();
    // The SANS_ constants are placeholder texts held in the card. They must be recognised and
    // turned into null, otherwise a peer would receive the placeholder as if it were real content.
    c.description = std::string(SANS_DESCRIPTION);
    c.intro = std::string(SANS_INTRO);
    c.image = std::string(SANS_IMAGE);
    c.miniature = std::string(SANS_IMAGE);
    c.nb_langues.reset();
    c.taille_octets.reset();
    c.nb_revisions.reset();
    c.nb_liens_entrants.reset();
    // This flag is a plain boolean, so "plafonne" stays false while the four counters around it
    // become null.
    c.revisions_plafonnees = false;
    c.gif_anime.reset();
    // A framing equal to the default is sent as null; only a framing that departs from it, like
    // the one in carte_pleine, is written out.
    c.cadrage = cadrage::DEFAUT;
    c.categories.clear();
    ordered_json publique = partage::carte_publique(c);
    for (const char* cle : {"description", "intro", "image", "miniature", "gif_anime", "cadrage"})
        EXPECT_EQ(publique[cle], nullptr) << cle;
    EXPECT_EQ(
        publique["stats"].dump(),
        R"({"langues":null,"taille":null,"modifications":null,"plafonne":false,"liens":null})");
    // A missing list stays an empty array, unlike the single values above, so a reader can loop
    // over it without testing for null.
    EXPECT_EQ(publique["categories"], ordered_json::array());

    // Adresses d'images qui ne sortent jamais : autre schéma, autre hôte, nom hors du motif du
    // magasin, chemin qui remonte.
    for (const std::string adresse :
         {"http://upload.wikimedia.org/a.jpg", "https://exemple.org/a.jpg",
          "/image/0123456789ABCDEF0123456789abcdef.png", "/image/../../collection.db",
          "/image/0123456789abcdef0123456789abcdef.jpeg", "file:///etc/passwd", ""}) {
        c.image = adresse;
        EXPECT_EQ(partage::carte_publique(c)["image"], nullptr) << adresse;
    }
    // 0 and 1 are the values that pass through; 2 is out of range and gives null, just like an
    // absent value.
    c.gif_anime = 2;
    EXPECT_EQ(partage::carte_publique(c)["gif_anime"], nullptr);
    c.gif_anime = 1;
    EXPECT_EQ(partage::carte_publique(c)["gif_anime"], 1);
    // A space separator and a final Z are accepted on input but rewritten, so the output keeps one
    // form: "T" between date and time, and a numeric offset.
    c.tire_le = "2026-12-01 10:00:00Z";
    EXPECT_EQ(partage::carte_publique(c)["tire_le"], "2026-12-01T10:00:00+00:00");
}

TEST(PartageCarte, LeFullArtNeNommeQueLesCalquesDuNoeudEtLesEffetsConnus) {
    tests::CollectionTemporaire collection;
    // The only layer file created is zuul/dragon.png. A name on the card is published when its
    // file is present, which is why "absent" below comes out as "".
    std::filesystem::create_directories(collection.racine() / "zuul");
    std::ofstream(collection.racine() / "zuul" / "dragon.png", std::ios::binary)
        << tests::entete_png(100, 100);
    Carte c = carte_pleine();
    c.fullart = CalquesFullart{"dragon", "absent", {"holo", "inconnu", "or", "prisme", "neon"}, {}};
    EXPECT_EQ(partage::carte_publique(c)["fullart"].dump(),
              R"({"zuul":"dragon","gozer":"","effets":["holo","or","prisme"]})");
    // With no layer found and no known effect left, the whole object becomes null. One valid layer
    // is enough to keep it, even with an empty effect list, as the cards of the list below show.
    c.fullart = CalquesFullart{"absent", "", {"inconnu"}, {}};
    EXPECT_EQ(partage::carte_publique(c)["fullart"], nullptr);

    // Une liste lit chaque dossier une fois et donne la même forme à chaque carte.
    std::vector<Carte> cartes(3, carte_pleine());
    for (Carte& carte : cartes) carte.fullart = CalquesFullart{"dragon", "", {}, {}};
    ordered_json liste = partage::interne::cartes_publiques(cartes);
    ASSERT_EQ(liste.size(), 3u);
    for (const auto& publique : liste)
        EXPECT_EQ(publique["fullart"].dump(), R"({"zuul":"dragon","gozer":"","effets":[]})");
}

TEST(PartageCarte, EntierBorneDuVisiteur) {
    struct Cas {
        // A JSON value, not a string, because the type matters: the text "2.5" falls back to 24,
        // while the real 12.9 is truncated to 12, and -7.9 becomes -7 and then rises to the
        // minimum 5.
        json valeur;
        std::int64_t attendu;
    };
    // Défaut 24 entre 5 et 60 ; puis un défaut hors des bornes, rendu tel quel.
    const Cas cas[] = {
        {"30", 30},
        {" 7 ", 7},
        {"+8", 8},
        {"2", 5},
        {"500", 60},
        {"-3", 5},
        {"2.5", 24},
        {"abc", 24},
        {"", 24},
        {"  ", 24},
        {"1e3", 24},
        {"0x10", 24},
        {"+", 24},
        {nullptr, 24},
        {json(true), 24},
        {12, 12},
        {12.9, 12},
        {-7.9, 5},
        {json::array(), 24},
        {"99999999999999999999999", 60},
        {"-99999999999999999999999", 5},
    };
    // Numbers too long for 64 bits are clamped by their sign, to 60 or 5, and do not count as
    // unreadable. The dump in the message keeps the quotes, so the text "12" and the number 12 can
    // be told apart on failure.
    for (const Cas& c : cas)
        EXPECT_EQ(partage::interne::entier(c.valeur, 24, 5, 60), c.attendu) << c.valeur.dump();
    // The default is not clamped: 0 comes back although the range starts at 1.
    EXPECT_EQ(partage::interne::entier("x", 0, 1, 100000), 0);
    EXPECT_EQ(partage::interne::entier("250000", 1, 1, 100000), 100000);
}

TEST(PartageCarte, LesPastillesRefusentParLeurMot) {
    tests::CollectionTemporaire collection;
    // Returns the word carried by the refusal, or "" when exiger lets the call through.
    auto refus = [](std::string_view quoi) -> std::string {
        try {
            partage::interne::exiger(quoi);
        } catch (const partage::Refuse& e) {
            EXPECT_EQ(std::string(e.what()), e.quoi());
            return e.quoi();
        }
        return "";
    };
    // Nothing has been configured yet, so these two lines also fix the default: both switches
    // start closed.
    EXPECT_EQ(refus("profil"), "profil");
    EXPECT_EQ(refus("collection"), "collection");
    // A word tied to neither switch is not refused, so a misspelt word in a caller would let the
    // request through.
    EXPECT_EQ(refus("autre"), "");
    // Each switch is opened alone to prove that they are independent: opening the profile leaves
    // the collection refused.
    config::appliquer("P2P_PROFIL_PUBLIC", true);
    EXPECT_EQ(refus("profil"), "");
    EXPECT_EQ(refus("collection"), "collection");
    config::appliquer("P2P_COLLECTION_PUBLIQUE", true);
    EXPECT_EQ(refus("collection"), "");
}
