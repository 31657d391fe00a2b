// Les vérificateurs des réglages, genre par genre : valeurs acceptées et refusées, genres JSON
// confondus (3.0 pour un entier, true pour 1, un texte pour un nombre), caractères interdits.
#include "tessilombe/parametres/verificateurs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "tessilombe/sons.hpp"

using namespace tessilombe::parametres;
using nlohmann::json;
namespace v = tessilombe::parametres::verificateurs;

namespace {

// One row of a table: the rule to call, the value given to it and the verdict expected. The name
// serves only the failure message, so many rows may share it.
struct Cas {
    const char* nom;
    Verificateur verifier;
    json valeur;
    bool attendu;
};

// Repeats the whole pattern, so the count is in patterns, not bytes; zero or a negative count
// gives an empty text.
std::string repete(const std::string& motif, int fois) {
    std::string texte;
    for (int i = 0; i < fois; ++i) texte += motif;
    return texte;
}

// Les valeurs sont écrites en JSON, comme elles arrivent de la page ou de la base (un entier
// positif s'y lit sans signe).
json json_lu(const char* texte) {
    // Malformed JSON throws here, so a typing mistake in a table breaks the test instead of
    // passing for a refused value. The spelling decides the stored kind: "5" becomes an integer,
    // "5.0" and "1e0" become reals.
    return json::parse(texte);
}

// Uses EXPECT rather than ASSERT, so one wrong row does not hide those after it; the name and the
// dumped value tell which row failed.
void verifier_cas(const std::vector<Cas>& cas) {
    for (const Cas& c : cas)
        EXPECT_EQ(c.verifier(c.valeur), c.attendu) << c.nom << " : " << c.valeur.dump();
}

// Five code points and 18 bytes, but a single displayed character, because U+200D joins the three
// emoji. This separates rules that count what is seen from rules that look at each code point.
const std::string FAMILLE = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // trois personnes

}  // namespace

// The JSON kind matters as much as the range: true is not 1, and a quoted number is not a number.
TEST(Verificateurs, LesNombresBornesDistinguentEntiersReelsEtBooleens) {
    // Both bounds are included: 1 and 10 pass, 0 and 11 do not. A real is refused even when whole,
    // as with 5.0. The largest unsigned 64-bit value, 18446744073709551615, does not fit a signed
    // integer and must still be refused.
    auto entier = v::entier(1, 10);
    // Unlike the integer rule, this one takes integers and reals alike: 0, 1 and 0.5 all pass.
    auto nombre = v::nombre(0, 1);
    // NaN and infinity are built directly because JSON text cannot express them. NaN compares
    // false with both bounds, so a rule that only refused values below or above them would let it
    // through. Paper needs an array of exactly two numbers, each within limits: one bad side is
    // enough to refuse, as in [49, 297] and [210, 1001].
    verifier_cas({
        {"entier", entier, json_lu("1"), true},
        {"entier", entier, json_lu("10"), true},
        {"entier", entier, json_lu("0"), false},
        {"entier", entier, json_lu("11"), false},
        {"entier", entier, json_lu("5.0"), false},
        {"entier", entier, json_lu("1e0"), false},
        {"entier", entier, json_lu("true"), false},
        {"entier", entier, json_lu("\"5\""), false},
        {"entier", entier, json_lu("null"), false},
        {"entier", entier, json_lu("18446744073709551615"), false},
        {"entier négatif", v::entier(-4, 3), json_lu("-4"), true},
        {"entier négatif", v::entier(-4, 3), json_lu("-5"), false},
        {"nombre", nombre, json_lu("0"), true},
        {"nombre", nombre, json_lu("1"), true},
        {"nombre", nombre, json_lu("0.5"), true},
        {"nombre", nombre, json(std::nan("")), false},
        {"nombre", nombre, json(std::numeric_limits<double>::infinity()), false},
        {"nombre", nombre, json_lu("true"), false},
        {"nombre", nombre, json_lu("false"), false},
        {"nombre", nombre, json_lu("\"0.5\""), false},
        {"nombre", nombre, json_lu("1.0000001"), false},
        {"papier", v::papier, json_lu("[210, 297]"), true},
        {"papier", v::papier, json_lu("[215.9, 279.4]"), true},
        {"papier", v::papier, json_lu("[49, 297]"), false},
        {"papier", v::papier, json_lu("[210, 1001]"), false},
        {"papier", v::papier, json_lu("[210, 297, 1]"), false},
        {"papier", v::papier, json_lu("[true, 297]"), false},
        {"papier", v::papier, json_lu("210"), false},
        {"booléen", v::booleen, json_lu("true"), true},
        {"booléen", v::booleen, json_lu("false"), true},
        {"booléen", v::booleen, json_lu("0"), false},
        {"booléen", v::booleen, json_lu("1"), false},
        {"booléen", v::booleen, json_lu("\"true\""), false},
        {"booléen", v::booleen, json_lu("null"), false},
    });
}

TEST(Verificateurs, UnChoixEstUneCleExacteDeSaTable) {
    // The key is what gets stored and compared, and the second text is only its label: "Au milieu"
    // is refused although it is in the table. Case counts too, so "Centre" is not "centre".
    auto options = std::make_shared<TableChoix>(
        TableChoix{{std::string("centre"), "Au milieu"}, {std::string("droite"), "À droite"}});
    // A table may have integer keys. Key 5 then matches the JSON integer 5, but neither the real
    // 5.0 nor the text "5".
    auto tailles = std::make_shared<TableChoix>(TableChoix{{std::int64_t{5}, "cinq"}});
    verifier_cas({
        {"choix", v::choix(options), json_lu("\"centre\""), true},
        {"choix", v::choix(options), json_lu("\"Centre\""), false},
        {"choix", v::choix(options), json_lu("\"Au milieu\""), false},
        {"choix", v::choix(options), json_lu("null"), false},
        {"choix", v::choix(options), json_lu("\"\""), false},
        {"choix entier", v::choix(tailles), json_lu("5"), true},
        {"choix entier", v::choix(tailles), json_lu("5.0"), false},
        {"choix entier", v::choix(tailles), json_lu("\"5\""), false},
    });
}

TEST(Verificateurs, LesTextesRefusentLesCaracteresInvisiblesOuDeControle) {
    // Length is judged after trimming: 40 letters between two spaces pass although the text has 42
    // characters, and three spaces fail because nothing is left to reach the minimum of 1.
    auto texte = v::texte(1, 40);
    // Length here counts displayed characters: 60 families pass although they make 300 code points
    // and 1080 bytes, and 61 fail. U+200D must therefore be allowed inside an emoji, while U+200B
    // and U+00A0 are refused.
    auto titre = v::texte_affiche(1, 60);
    // With a minimum of 0 the empty text passes, whereas the title, whose minimum is 1, refuses
    // it.
    auto bio = v::texte_affiche(0, 160);
    // The fixed rules differ on purpose-made points. The word list accepts tabs and line ends,
    // which the other texts refuse, and stops at 20000 characters. A language is a short
    // lower-case code with at most one suffix in these rows: "zh-yue" passes, "zh-min-nan" does
    // not. Automatic category names are not trimmed first, so a leading space or a double space is
    // refused, as are the characters <, & and the double quote.
    verifier_cas({
        {"texte", texte, json("  Paquet  "), true},
        {"texte", texte, json("   "), false},
        {"texte", texte, json("a\nb"), false},
        {"texte", texte, json("a\tb"), false},
        {"texte", texte, json(" " + std::string(40, 'x') + " "), true},
        {"texte", texte, json(std::string(41, 'x')), false},
        {"texte", texte, json("\xff\xfe"), false},
        {"texte", texte, json_lu("12"), false},
        {"titre", titre, json(repete(FAMILLE, 60)), true},
        {"titre", titre, json(repete(FAMILLE, 61)), false},
        {"titre", titre, json("Ma\u00A0collection"), false},
        {"titre", titre, json("Ma\u200Bcollection"), false},
        {"titre", titre, json("Ma\tcollection"), false},
        {"titre", titre,
         json("Caf"
              "e\u0301"),
         true},  // décomposé : NFC suffit
        {"titre", titre, json("🎴✨ Mes cartes"), true},
        {"titre", titre, json(""), false},
        {"biographie", bio, json(""), true},
        {"code de rang", v::code, json("L"), true},
        {"code de rang", v::code, json("UR"), true},
        {"code de rang", v::code, json("PERSO"), true},
        {"code de rang", v::code, json(""), false},
        {"code de rang", v::code, json("abcdefg"), false},
        {"code de rang", v::code, json("é"), false},
        {"code de rang", v::code, json("A B"), false},
        {"langue", v::langue, json("fr"), true},
        {"langue", v::langue, json("als"), true},
        {"langue", v::langue, json("zh-yue"), true},
        {"langue", v::langue, json("FR"), false},
        {"langue", v::langue, json("fr-"), false},
        {"langue", v::langue, json("zh-min-nan"), false},
        {"langue", v::langue, json("simple"), false},
        {"langue", v::langue, json("fr "), false},
        {"contact", v::contact, json(""), true},
        {"contact", v::contact, json(std::string(100, '~')), true},
        {"contact", v::contact, json(std::string(101, 'a')), false},
        {"contact", v::contact, json("moi@exemple.fr é"), false},
        {"contact", v::contact, json("moi\t@exemple.fr"), false},
        {"liste de mots", v::liste_mots, json(""), true},
        {"liste de mots", v::liste_mots, json(std::string(20000, 'a')), true},
        {"liste de mots", v::liste_mots, json(std::string(20001, 'a')), false},
        {"liste de mots", v::liste_mots, json("nu\r\nsein,\tcorps"), true},
        {"liste de mots", v::liste_mots, json("nu\u200Bsein"), false},
        {"catégorie automatique", v::nom_categorie_auto, json("Doublons"), true},
        {"catégorie automatique", v::nom_categorie_auto, json("Sans image"), true},
        {"catégorie automatique", v::nom_categorie_auto, json(""), false},
        {"catégorie automatique", v::nom_categorie_auto, json(" Doublons"), false},
        {"catégorie automatique", v::nom_categorie_auto, json("Sans  image"), false},
        {"catégorie automatique", v::nom_categorie_auto, json("Sans\u00A0image"), false},
        {"catégorie automatique", v::nom_categorie_auto, json("a<b"), false},
        {"catégorie automatique", v::nom_categorie_auto, json("R&D"), false},
        {"catégorie automatique", v::nom_categorie_auto, json("dit \"x\""), false},
        {"catégorie automatique", v::nom_categorie_auto, json(std::string(31, 'a')), false},
    });
}

// Nothing is trimmed or corrected before judging: a space, a no-break space or a tab inside the
// code makes it fail. The empty code is accepted in spite of the minimum length.
TEST(Verificateurs, LeCodeDAccesSeJugeTelQueTape) {
    // Length counts code points, from 8 to 64: eight "é" take 16 bytes and eight card emoji 32,
    // and both pass. Two families make 10 code points, so their length is fine and the joiner
    // alone gets them refused. Eight digits sent as a JSON number fail because the value is not a
    // text.
    verifier_cas({
        {"code", v::code_acces, json(""), true},
        {"code", v::code_acces, json("abcdefgh"), true},
        {"code", v::code_acces, json(std::string(64, 'x')), true},
        {"code", v::code_acces, json("abcdefg"), false},
        {"code", v::code_acces, json(std::string(65, 'x')), false},
        {"code", v::code_acces, json("abcd efgh"), false},
        {"code", v::code_acces, json("abcd\u00A0efgh"), false},
        {"code", v::code_acces, json("abcd\tefgh"), false},
        {"code", v::code_acces, json("éééééééé"), true},
        {"code", v::code_acces, json("🎴🎴🎴🎴🎴🎴🎴🎴"), true},
        {"code", v::code_acces, json(FAMILLE + FAMILLE), false},  // U+200D est de catégorie Cf
        {"code", v::code_acces, json_lu("12345678"), false},
    });
}

// Sound names must stay plain file names: a slash, two dots in a row or a leading dot is refused,
// whereas the extension may be in capitals. Image addresses are stricter: the leading slash, 32
// lower-case hexadecimal digits and a lower-case .png or .jpg extension are compared exactly. An
// empty text passes for both.
TEST(Verificateurs, NomsDeFichiersEtAdressesLocales) {
    // The parentheses matter: with braces, 32 would be taken as a character code and the text
    // would hold two characters instead of 32.
    const std::string hex(32, 'a');
    // Ports are judged by value, from 1 to 65535, but with at most five digits: "00080" is 80 and
    // passes, "123456" does not. Local control accepts only loopback hosts: localhost in any case,
    // [::1], or four numbers starting with 127, each no greater than 255. The Tor path must end in
    // tor or tor.exe, whatever the case, and must not start with two slashes or backslashes, which
    // would name a network share. Its limit is 300 characters: 1 + 295 + 4 passes, one more fails.
    verifier_cas({
        {"son", v::son, json(""), true},
        {"son", v::son, json("Fanfare (2).MP3"), true},
        {"son", v::son, json("Élan.ogg"), true},
        {"son", v::son, json("../x.mp3"), false},
        {"son", v::son, json("a..b.mp3"), false},
        {"son", v::son, json("fanfare"), false},
        {"son", v::son, json("fanfare.exe"), false},
        {"son", v::son, json("sous/dossier.mp3"), false},
        {"son", v::son, json(".cache.mp3"), false},
        {"son", v::son, json_lu("3"), false},
        {"image du paquet", v::booster_image, json(""), true},
        {"image du paquet", v::booster_image, json("/image/" + hex + ".png"), true},
        {"image du paquet", v::booster_image, json("/image/" + hex + ".jpg"), true},
        {"image du paquet", v::booster_image, json("/image/" + std::string(32, 'A') + ".png"),
         false},
        {"image du paquet", v::booster_image, json("/image/" + hex + ".PNG"), false},
        {"image du paquet", v::booster_image, json("/image/" + hex + ".jpeg"), false},
        {"image du paquet", v::booster_image, json("/image/" + hex + ".gif"), false},
        {"image du paquet", v::booster_image, json("image/" + hex + ".png"), false},
        {"hôte et port", v::hote_port, json("127.0.0.1:9050"), true},
        {"hôte et port", v::hote_port, json("localhost:9051"), true},
        {"hôte et port", v::hote_port, json("[::1]:9050"), true},
        {"hôte et port", v::hote_port, json("hote:00080"), true},
        {"hôte et port", v::hote_port, json("hote:\u0669\u0660"), true},  // chiffres arabes : 90
        {"hôte et port", v::hote_port, json("hote:0"), false},
        {"hôte et port", v::hote_port, json("hote:65536"), false},
        {"hôte et port", v::hote_port, json("hote:123456"), false},
        {"hôte et port", v::hote_port, json(":9050"), false},
        {"hôte et port", v::hote_port, json("hote:"), false},
        {"hôte et port", v::hote_port, json("hote :9050"), false},
        {"hôte et port", v::hote_port, json("hote:9050\n"), false},
        {"contrôle local", v::hote_port_local, json("127.0.0.1:9051"), true},
        {"contrôle local", v::hote_port_local, json("127.3.2.1:9151"), true},
        {"contrôle local", v::hote_port_local, json("LocalHost:9051"), true},
        {"contrôle local", v::hote_port_local, json("[::1]:9051"), true},
        {"contrôle local", v::hote_port_local, json("192.168.1.2:9051"), false},
        {"contrôle local", v::hote_port_local, json("tor.example:9051"), false},
        {"contrôle local", v::hote_port_local, json("127.0.0.256:9051"), false},
        {"contrôle local", v::hote_port_local, json("127.0.0:9051"), false},
        {"contrôle local", v::hote_port_local, json("127.0.0.1.2:9051"), false},
        {"contrôle local", v::hote_port_local, json("[::2]:9051"), false},
        {"contrôle local", v::hote_port_local, json("127.0.0.1:0"), false},
        {"tor", v::tor_executable, json(""), true},
        {"tor", v::tor_executable, json("tor"), true},
        {"tor", v::tor_executable, json("C:/Tor/TOR.EXE"), true},
        {"tor", v::tor_executable, json("/usr/bin/tor"), true},
        {"tor", v::tor_executable, json("C:\\Tor\\tor.exe"), true},
        {"tor", v::tor_executable, json("C:/Tor/tor.bat"), false},
        {"tor", v::tor_executable, json("C:/Tor/"), false},
        {"tor", v::tor_executable, json("/" + std::string(295, 'a') + "/tor"), true},  // 300
        {"tor", v::tor_executable, json("/" + std::string(296, 'a') + "/tor"), false},
        {"tor", v::tor_executable, json("\\\\hote\\partage\\tor.exe"), false},
        {"tor", v::tor_executable, json("//hote/partage/tor.exe"), false},
        {"tor", v::tor_executable, json("C:/Tor/tor.exe\n"), false},
    });
}

// Both filters also accept a value that filters nothing: an empty list for ranks, null for the
// category.
TEST(Verificateurs, FiltresDeLaCollection) {
    // Ranks may repeat, but 13 entries are too many even when all are the same, and a single
    // non-text entry spoils the list. For the category, negative values from -4 to -1 are accepted
    // beside zero and positive ones; -5 is refused, and so is 2.0, being a real.
    verifier_cas({
        {"rangs", v::filtre_rangs, json_lu("[]"), true},
        {"rangs", v::filtre_rangs, json_lu(R"(["L", "UR", "UR"])"), true},
        {"rangs", v::filtre_rangs, json(std::vector<std::string>(13, "L")), false},
        {"rangs", v::filtre_rangs, json_lu(R"(["L", 5])"), false},
        {"rangs", v::filtre_rangs, json_lu(R"("L")"), false},
        {"catégorie", v::filtre_categorie, json_lu("null"), true},
        {"catégorie", v::filtre_categorie, json_lu("-4"), true},
        {"catégorie", v::filtre_categorie, json_lu("-1"), true},
        {"catégorie", v::filtre_categorie, json_lu("0"), true},
        {"catégorie", v::filtre_categorie, json_lu("37"), true},
        {"catégorie", v::filtre_categorie, json_lu("-5"), false},
        {"catégorie", v::filtre_categorie, json_lu("true"), false},
        {"catégorie", v::filtre_categorie, json_lu("\"3\""), false},
        {"catégorie", v::filtre_categorie, json_lu("2.0"), false},
    });
}

TEST(Verificateurs, LeCheminDeTorSeGardeAvecDesBarresObliques) {
    // Outer spaces go first, which exposes the double quotes to be removed, then each backslash
    // becomes a slash. The space inside "Program Files" is kept.
    EXPECT_EQ(v::normaliser_chemin(json(" \"C:\\Program Files\\Tor\\tor.exe\" ")),
              "C:/Program Files/Tor/tor.exe");
    // Double quotes are removed however many surround the text, not just one pair.
    EXPECT_EQ(v::normaliser_chemin(json("\"\"x\"\"")), "x");
    // Single quotes are left in place as part of the path, but the backslash between them is still
    // converted.
    EXPECT_EQ(v::normaliser_chemin(json("'C:\\a b'")), "'C:/a b'");
    // Quotes around nothing leave an empty text, a value the Tor path rule accepts.
    EXPECT_EQ(v::normaliser_chemin(json("\"\"")), "");
    // A value that is not a text comes back unchanged with its JSON kind, so normalising neither
    // throws nor turns null or 12 into a text.
    EXPECT_EQ(v::normaliser_chemin(json_lu("null")), json_lu("null"));
    EXPECT_EQ(v::normaliser_chemin(json_lu("12")), json_lu("12"));
}

TEST(Verificateurs, LesNomsDeSonsSontSimples) {
    EXPECT_TRUE(
        tessilombe::sons::nom_valide("\u0178vette.flac"));  // Ÿ : sa minuscule ÿ est permise
    // The limit includes the extension: 101 + 4 = 105 characters pass, 102 + 4 = 106 do not.
    EXPECT_TRUE(tessilombe::sons::nom_valide(std::string(101, 'a') + ".wav"));
    EXPECT_FALSE(tessilombe::sons::nom_valide(std::string(102, 'a') + ".wav"));
    // The extension must end the name, and a trailing space is not trimmed away.
    EXPECT_FALSE(tessilombe::sons::nom_valide("son.mp3 "));
    // A lone lead byte is malformed UTF-8, so the name is refused.
    EXPECT_FALSE(tessilombe::sons::nom_valide("\xc3"));
}
