/*
 * Checks the fullart layers of a card: the seeded generator, the folders of images, validation of
 * a choice, HTML rendering, exchange with a peer and storage of received images. The folder tests
 * share a fixture whose temporary collection holds the zuul and gozer folders; each one writes
 * small PNG files there, then calls the fullart functions, which read that same collection.
 * Rendering depends on the generator, so exact particle values are compared with fixed text.
 * Refusals arrive as ValeurInvalide exceptions, whose wording is compared too.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <thread>

#include "outils/carte_essai.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/images_essai.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/fullart.hpp"
#include "tessilombe/parametres.hpp"

using namespace tessilombe;
using nlohmann::json;
namespace fs = std::filesystem;
using tests::ecrire_fichier;
using tests::occurrences;

namespace {

// L'en-tête d'un PNG (signature, IHDR et ses dimensions), complété jusqu'à `taille` octets.
std::string png(std::uint32_t largeur, std::uint32_t hauteur, std::size_t taille = 40,
                char remplissage = '\0') {
    std::string octets = tests::entete_png(largeur, hauteur);
    // The max keeps the header whole when taille is smaller than it. The filler gives images of
    // equal size and dimensions different contents, which the storage tests rely on.
    octets.resize(std::max(taille, octets.size()), remplissage);
    return octets;
}

// Returns the text of the refusal, or an empty string when nothing was thrown. Only ValeurInvalide
// is caught: any other exception leaves the helper and fails the test.
std::string message(const std::function<void()>& appel) {
    try {
        appel();
    } catch (const parametres::ValeurInvalide& erreur) {
        return erreur.what();
    }
    return "";
}

// The temporary collection is rebuilt for each test, so files written by one test are not seen by
// the next. No schema is requested, as these tests only touch folders.
class Fullart : public ::testing::Test {
  protected:
    tests::CollectionTemporaire collection_{tests::CollectionTemporaire::Schema::Non};
    fs::path zuul() const { return collection_.racine() / "zuul"; }
    fs::path gozer() const { return collection_.racine() / "gozer"; }
};

// --- Générateur ---

TEST(Mt19937, SortieDuTestDeReferenceDe2002) {
    fullart::Mt19937 hasard({0x123, 0x234, 0x345, 0x456});
    for (std::uint32_t attendu : {1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u})
        EXPECT_EQ(hasard.suivant(), attendu);
    // Five numbers were drawn above and 995 are skipped here, so the next one is the 1001st, where
    // the reference output switches to reals.
    for (int i = 5; i < 1000; ++i) hasard.suivant();
    // Dividing by 2^32 maps a 32-bit output into [0, 1). The tolerance is half a unit of the
    // eighth decimal, the precision of the expected values.
    for (double attendu : {0.76275443, 0.99000644, 0.98670464, 0.10143112, 0.27933125})
        EXPECT_NEAR(hasard.suivant() / 4294967296.0, attendu, 5e-9);
}

TEST(Mt19937, GraineTireeDuTexteEtSesTirages) {
    auto hasard = fullart::Mt19937::depuis_texte("42|Dragon||paillettes");
    // The three draws share one state, so their order counts: if one kind of draw consumed a
    // different number of outputs, the values after it would change.
    EXPECT_DOUBLE_EQ(hasard.reel(), 0.9110755171621457);
    EXPECT_EQ(hasard.entier(0, 90), 39);
    EXPECT_EQ(hasard.suivant(), 2995307997u);
}

// --- Dossiers et vérifications ---

TEST_F(Fullart, ListeTrieeBorneeEtChemin) {
    // A.png and a.png must be two separate files, so this test needs a file system that
    // distinguishes case.
    ecrire_fichier(zuul() / "b.png", png(16, 16));
    ecrire_fichier(zuul() / "A.png", png(16, 16));
    ecrire_fichier(zuul() / "a.png", png(16, 16));
    ecrire_fichier(zuul() / "B.PNG", png(16, 16));
    ecrire_fichier(zuul() / "Dragon.PNG", png(16, 16));
    // An extension with no name before it is not a layer and must be missing from the list.
    ecrire_fichier(zuul() / ".png", png(16, 16));
    ecrire_fichier(zuul() / "texte.txt", "x");
    // The two long names sit on either side of the limit: 100 characters are listed, 101 are not.
    // The next two files do the same for the size, where exactly TAILLE_MAX bytes is still
    // accepted.
    ecrire_fichier(zuul() / (std::string(100, 'l') + ".png"), png(16, 16));
    ecrire_fichier(zuul() / (std::string(101, 'm') + ".png"), png(16, 16));
    ecrire_fichier(zuul() / "limite.png", png(16, 16, fullart::TAILLE_MAX));
    ecrire_fichier(zuul() / "lourd.png", png(16, 16, fullart::TAILLE_MAX + 1));
    // A folder whose name ends in .png must not be taken for an image.
    fs::create_directories(zuul() / "dossier.png");

    // Sorting ignores case first, then puts the capital before the small letter on a tie: A, a, B,
    // b. The B comes from B.PNG, so the extension is accepted in either case.
    EXPECT_EQ(fullart::lister("zuul"), (std::vector<std::string>{"A", "a", "B", "b", "Dragon",
                                                                 "limite", std::string(100, 'l')}));
    EXPECT_EQ(fullart::chemin("zuul", "Dragon"), zuul() / "Dragon.PNG");
    // A name is matched exactly, so a different case, a relative or absolute path, a file over the
    // limit and a file of another type all give no path.
    for (const std::string& nom : std::vector<std::string>{"dragon", "../zuul/Dragon", "lourd",
                                                           "texte", (zuul() / "a").string()})
        EXPECT_EQ(fullart::chemin("zuul", nom), std::nullopt) << nom;
    EXPECT_TRUE(fullart::lister("vide").empty());
    EXPECT_TRUE(fullart::lister("gozer").empty());
}

TEST_F(Fullart, ValiderUnChoix) {
    ecrire_fichier(zuul() / "Dragon.png", png(16, 16));
    ecrire_fichier(gozer() / "Lune.png", png(16, 16));
    // Null and the empty string both mean no layer, and null effects mean an empty list.
    EXPECT_EQ(fullart::valider(nullptr, "", nullptr), (fullart::Choix{"", "", {}}));
    EXPECT_EQ(fullart::valider("Dragon", "Lune", json{"holo", "holo", "neon"}),
              (fullart::Choix{"Dragon", "Lune", {"holo", "neon"}}));
    // Duplicates are removed before counting: four entries leave two, below the maximum of three.
    // The last case below has four distinct effects and is refused.
    EXPECT_EQ(fullart::valider(false, nullptr, json{"holo", "holo", "holo", "neon"}).effets,
              (std::vector<std::string>{"holo", "neon"}));

    struct Cas {
        json zuul, gozer, effets;
        std::string message;
    };
    // The first case is wrong twice, and the Zuul message wins, so layers are checked before
    // effects. In the fourth, Dragon exists in zuul only, which shows that each name is looked up
    // in its own folder.
    for (const Cas& cas : std::vector<Cas>{
             {"x", "", json{"inconnu"}, "ce Zuul n'est pas dans le dossier « zuul »"},
             {"dragon", "", nullptr, "ce Zuul n'est pas dans le dossier « zuul »"},
             {12, "", nullptr, "ce Zuul n'est pas dans le dossier « zuul »"},
             {"", "Dragon", nullptr, "ce Gozer n'est pas dans le dossier « gozer »"},
             {"", "", "holo", "effet inconnu"},
             {"", "", json{"holo", 3}, "effet inconnu"},
             {"", "", json{"holo", "or", "neon", "prisme"}, "3 effets au plus"},
         })
        EXPECT_EQ(message([&] { fullart::valider(cas.zuul, cas.gozer, cas.effets); }), cas.message)
            << cas.zuul.dump() << cas.effets.dump();
}

TEST(NomDeCalque, ValeursVenuesDAilleurs) {
    // The argument is raw JSON, so a number or null must give false rather than throw. The strings
    // cover path separators, outer spaces, control characters, dot names, reserved punctuation and
    // excessive length.
    for (json nom : {json("a/b"),   json(" a"),     json("a "),
                     json("a\x7f"), json("a\tb"),   json("."),
                     json(".."),    json(""),       json(std::string(101, 'x')),
                     json(12),      json(nullptr),  json("a\\b"),
                     json("a:b"),   json("a*b"),    json("a?b"),
                     json("a\"b"),  json("a<b"),    json("a>b"),
                     json("a|b"),   json("a\u00a0")})
        EXPECT_FALSE(fullart::nom_valide(nom)) << nom.dump();
    // Parentheses have to pass, because enregistrer_calque itself builds names such as "Dragon
    // (importé)".
    for (json nom :
         {json("a b"), json("Été"), json("(x)"), json("a.b"), json(std::string(100, 'x'))})
        EXPECT_TRUE(fullart::nom_valide(nom)) << nom.dump();
}

TEST(PngDeCalque, EnTeteSeulement) {
    // A PNG needs 33 bytes to hold its 8-byte signature and its 25-byte IHDR chunk, so 32 bytes
    // fail and 33 pass.
    EXPECT_FALSE(fullart::png_valide(png(16, 16).substr(0, 32)));
    EXPECT_TRUE(fullart::png_valide(png(16, 16, 33)));
    // The accepted dimensions run from 16 up to 4000 wide and 6000 high, limits included. The next
    // three lines each step one pixel outside.
    EXPECT_TRUE(fullart::png_valide(png(4000, 6000)));
    EXPECT_FALSE(fullart::png_valide(png(15, 16)));
    EXPECT_FALSE(fullart::png_valide(png(4001, 16)));
    EXPECT_FALSE(fullart::png_valide(png(16, 6001)));
    EXPECT_TRUE(fullart::png_valide(png(16, 16, fullart::TAILLE_RELAIS_MAX)));
    EXPECT_FALSE(fullart::png_valide(png(16, 16, fullart::TAILLE_RELAIS_MAX + 1)));
    std::string autre_bloc = png(16, 16);
    // Bytes 12 to 15 hold the type of the first chunk, after the 8-byte signature and the 4-byte
    // length. Correct dimensions are not enough if that chunk is not IHDR.
    autre_bloc.replace(12, 4, "IDAT");
    EXPECT_FALSE(fullart::png_valide(autre_bloc));
}

// --- Calques sur une carte ---

TEST_F(Fullart, FragmentEtAttributsDUneCartePropre) {
    ecrire_fichier(gozer() / "Lune & co #1.png", png(16, 16));
    // Dragon has no file and "inconnu" is not a known effect, so both must vanish from the HTML.
    // The final nullopt marks layers that do not come from a peer.
    CalquesFullart calques{"Dragon", "Lune & co #1", {"holo", "inconnu", "braises"}, std::nullopt};
    std::string html = fullart::html_calques(calques, "42");
    EXPECT_TRUE(html.starts_with(
        "<div class=\"carte__fullart\" aria-hidden=\"true\"><img class=\"fa__calque fa__gozer\" "
        "src=\"/fullart/gozer/Lune%20%26%20co%20%231.png\" alt=\"\" draggable=\"false\" "
        "decoding=\"async\"><span class=\"fa__effet fa__effet--holo\"></span><span "
        "class=\"fa__effet fa__effet--braises\"><i style=\"left:"))
        << html;
    // The holo span is empty, so all 34 particles belong to braises.
    EXPECT_EQ(occurrences(html, "<i "), 34u);
    EXPECT_EQ(html.find("fa__zuul"), std::string::npos) << "zuul absent du dossier";
    // Unlike the HTML, the attributes keep the choice as recorded, including the absent Zuul and
    // the unknown effect. The ampersand is escaped for HTML here, whereas the image address above
    // encodes it as %26.
    EXPECT_EQ(fullart::attributs(calques, "42"),
              " data-fullart=\"1\" data-fa-zuul=\"Dragon\" data-fa-gozer=\"Lune &amp; co #1\" "
              "data-fa-effets=\"holo inconnu braises\"");

    EXPECT_EQ(fullart::html_calques(CalquesFullart{"", "", {"holo"}, std::nullopt}),
              "<div class=\"carte__fullart\" aria-hidden=\"true\"><span class=\"fa__effet "
              "fa__effet--holo\"></span></div>");
    // Once the missing file and unknown effect are dropped, nothing can be drawn. The attributes
    // are then empty as well, even though a Zuul name is recorded.
    CalquesFullart rien{"Dragon", "", {"inconnu"}, std::nullopt};
    EXPECT_EQ(fullart::html_calques(rien), "");
    EXPECT_EQ(fullart::attributs(rien), "");
    EXPECT_EQ(fullart::html_calques(std::nullopt), "");
}

TEST_F(Fullart, ParticulesIdentiquesAChaqueRenduEtPropresAChaqueEffet) {
    CalquesFullart calques{"", "", {"paillettes", "galaxie", "paillettes", "or"}, std::nullopt};
    std::string premier = fullart::html_calques(calques, "42");
    // Rendering from another thread must give the same text, so the particles cannot depend on a
    // generator kept per thread or advanced by earlier renders.
    std::thread autre([&] { EXPECT_EQ(fullart::html_calques(calques, "42"), premier); });
    autre.join();
    EXPECT_EQ(fullart::html_calques(calques, "42"), premier);
    EXPECT_NE(fullart::html_calques(calques, "43"), premier);
    EXPECT_EQ(occurrences(premier, "<span class=\"fa__effet"), 4u);
    EXPECT_EQ(occurrences(premier, "<b style="), 3u);
    // Each of the two paillettes layers has 52 particles, 104 together, and the rest of the list
    // adds 78, for 182.
    EXPECT_EQ(occurrences(premier, "<i style="), 52u * 2 + 78u);

    // 23 is the length of the searched text, so debut points just after the opening tag, at the
    // first particle.
    auto debut = premier.find("fa__effet--paillettes\">") + 23;
    auto deuxieme = premier.find("fa__effet--paillettes\">", debut) + 23;
    auto longueur = premier.find("</span>", debut) - debut;
    // Both paillettes layers hold identical particles although galaxie is drawn between them: each
    // effect starts again from its own seed instead of continuing the previous sequence.
    EXPECT_EQ(premier.substr(debut, longueur), premier.substr(deuxieme, longueur));
}

TEST(Particules, MemesValeursQueLeTirageDeReference) {
    auto hasard = fullart::Mt19937::depuis_texte(
        fullart::texte_graine(CalquesFullart{"Dragon", "", {}, std::nullopt}, "42") +
        "|paillettes");
    std::string texte = fullart::particules("paillettes", hasard);
    // These decimals fix the order of the draws as well as their rounding. Adding or moving one
    // draw would shift the later values and change the look of existing cards.
    EXPECT_TRUE(
        texte.starts_with("<i style=\"left:89.5%;top:31.4%;--s:1.27;--t:2.29s;"
                          "--d:-1.46s;--dx:-1.6;--dy:-6.1;--r:82deg\"></i><i "))
        << texte.substr(0, 120);
    EXPECT_EQ(occurrences(texte, "<i "), 52u);
    auto sans_graine = fullart::Mt19937::depuis_texte(
        fullart::texte_graine(CalquesFullart{}, std::nullopt) + "|galaxie");
    EXPECT_TRUE(fullart::particules("galaxie", sans_graine)
                    .starts_with("<b style=\"left:-3%;top:14%;--w:62%;--h:329;"));
    EXPECT_EQ(fullart::particules("holo", hasard), "");
}

TEST(CalquesDUnPair, AdresseDeRelaisSansRegarderLeDisque) {
    // The peer identifier in the last field selects the relay address, and the Zuul is rendered
    // with no file written. The name "a/b" fails the name rules, so no Gozer image appears.
    CalquesFullart calques{"Dra gon", "a/b", {}, std::string("pair&x")};
    EXPECT_EQ(fullart::html_calques(calques),
              "<div class=\"carte__fullart\" aria-hidden=\"true\"><img class=\"fa__calque "
              "fa__zuul\" src=\"/hall/fullart?pair=pair%26x&amp;genre=zuul&amp;nom=Dra%20gon\" "
              "alt=\"\" draggable=\"false\" decoding=\"async\"></div>");
}

// --- Échange ---

TEST_F(Fullart, FormePubliqueEtCalquesRecus) {
    ecrire_fichier(zuul() / "Dragon.png", png(16, 16));
    EXPECT_EQ(fullart::publique(CalquesFullart{"Absent", "", {"inconnu"}, std::nullopt}),
              std::nullopt);
    // Unknown effects are removed before the list is cut to three. Cutting first would keep holo,
    // inconnu and or, leaving only two effects instead of holo, or and neon.
    auto forme = fullart::publique(CalquesFullart{
        "Dragon", "Absent", {"holo", "inconnu", "or", "neon", "prisme"}, std::nullopt});
    ASSERT_TRUE(forme);
    EXPECT_EQ(forme->dump(), R"({"zuul":"Dragon","gozer":"","effets":["holo","or","neon"]})");

    // Received layers are not looked up on disk: Z is kept without a file. A null name becomes
    // empty, and the effects lose duplicates and unknown entries before being limited to three.
    auto recu =
        fullart::depuis_pair(json{{"zuul", "Z"},
                                  {"gozer", nullptr},
                                  {"effets", {"holo", "holo", "neon", "inconnu", "or", "prisme"}}},
                             "pair1");
    ASSERT_TRUE(recu);
    EXPECT_EQ(*recu, (CalquesFullart{"Z", "", {"holo", "neon", "or"}, std::string("pair1")}));
    // An invalid name or a malformed effect list rejects the whole object, while an unknown effect
    // is merely dropped. An object left with nothing to show is also rejected.
    for (json abime :
         {json{{"zuul", "a/b"}}, json{{"effets", "holo"}}, json{{"effets", {"holo", 3}}},
          json{{"zuul", 5}}, json("texte"), json{{"effets", {"inconnu"}}}, json::object()})
        EXPECT_EQ(fullart::depuis_pair(abime, "p"), std::nullopt) << abime.dump();
}

TEST(Adresses, EncodageDesNoms) {
    // Encoding works on UTF-8 bytes, so É becomes %C3%89. The slash is encoded too, which keeps
    // the name within one path segment.
    EXPECT_EQ(fullart::adresse("zuul", "É t/é~-._"), "/fullart/zuul/%C3%89%20t%2F%C3%A9~-._.png");
    // The separators are plain ampersands here; html_calques escapes them when it writes the
    // address into an attribute.
    EXPECT_EQ(fullart::adresse_relais("abc", "gozer", "a&b#c"),
              "/hall/fullart?pair=abc&genre=gozer&nom=a%26b%23c");
}

TEST_F(Fullart, RangerUnCalqueRecu) {
    const std::string a = png(16, 16, 40, 'a'), b = png(16, 16, 40, 'b'), c = png(16, 16, 40, 'c');
    EXPECT_EQ(fullart::enregistrer_calque("zuul", "Dragon", a), "Dragon");
    EXPECT_EQ(tests::lire_fichier(zuul() / "Dragon.png"), a);
    // Storing identical bytes again returns the existing name without creating a copy. Only
    // different contents under the same name receive a suffix, numbered from the second one on.
    EXPECT_EQ(fullart::enregistrer_calque("zuul", "Dragon", a), "Dragon");
    EXPECT_EQ(fullart::enregistrer_calque("zuul", "Dragon", b), "Dragon (importé)");
    EXPECT_EQ(fullart::enregistrer_calque("zuul", "Dragon", c), "Dragon (importé 2)");
    ecrire_fichier(zuul() / "Lune.PNG", a);
    // Lune.PNG already occupies the name Lune despite its capital extension, so the new image
    // takes a suffix and the old file stays untouched.
    EXPECT_EQ(fullart::enregistrer_calque("zuul", "Lune", b), "Lune (importé)");
    EXPECT_EQ(tests::lire_fichier(zuul() / "Lune.PNG"), a);
    // No temporary file may remain in the folder once storage has finished.
    for (const fs::directory_entry& entree : fs::directory_iterator(zuul()))
        EXPECT_EQ(entree.path().string().find(".partiel"), std::string::npos);

    EXPECT_EQ(message([&] { fullart::enregistrer_calque("autre", "x", a); }), "calque refusé");
    EXPECT_EQ(message([&] { fullart::enregistrer_calque("zuul", "a/b", a); }), "calque refusé");
    EXPECT_EQ(message([&] { fullart::enregistrer_calque("zuul", "x", png(15, 16)); }),
              "calque refusé");
}

TEST_F(Fullart, NomsLongsEtDossierPlein) {
    const std::string nom(100, 'n');
    ecrire_fichier(gozer() / (nom + ".png"), png(16, 16, 40, 'x'));
    // The name already has 100 characters, so any suffix would exceed the limit and no free name
    // can be found.
    EXPECT_EQ(message([&] { fullart::enregistrer_calque("gozer", nom, png(16, 16, 40, 'y')); }),
              "trop de calques de même nom");

    // Counting from 1 adds FICHIERS_MAX - 1 files to the long-named one above, which fills the
    // folder exactly.
    for (std::size_t i = 1; i < fullart::FICHIERS_MAX; ++i)
        ecrire_fichier(gozer() / ("c" + std::to_string(i) + ".png"), png(16, 16));
    EXPECT_EQ(message([&] { fullart::enregistrer_calque("gozer", "neuf", png(16, 16)); }),
              "trop de calques dans le dossier");
    // A full folder still accepts an image it already holds, because nothing has to be written.
    EXPECT_EQ(fullart::enregistrer_calque("gozer", "c7", png(16, 16)), "c7");
}

TEST_F(Fullart, DeuxRangementsSimultanesNeSEcrasentPas) {
    std::string premier, second;
    std::thread t1(
        [&] { premier = fullart::enregistrer_calque("zuul", "Ciel", png(16, 16, 40, '1')); });
    std::thread t2(
        [&] { second = fullart::enregistrer_calque("zuul", "Ciel", png(16, 16, 40, '2')); });
    // Both joins must come before premier and second are read. Either thread may win the plain
    // name, so the test checks only that the names differ and that both files exist.
    t1.join();
    t2.join();
    EXPECT_NE(premier, second);
    EXPECT_EQ(fullart::lister("zuul"), (std::vector<std::string>{"Ciel", "Ciel (importé)"}));
}

}  // namespace
