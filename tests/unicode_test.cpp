/*
 * Exercises the UTF-8 text helpers: decoding and encoding, replacement of malformed bytes, normal
 * forms, character properties, case folding and white space. The cases share no state, so their
 * order does not matter. Malformed input goes through the decoder, the validity test and the
 * repair from a single table, so all three must agree on the same bytes. Character categories are
 * checked the same way, together with the group letter derived from them.
 */
#include <gtest/gtest.h>

#include "tessilombe/unicode.hpp"

using namespace tessilombe::unicode;

TEST(Utf8, DecodeEtReencodeChaqueLongueur) {
    // One character of each encoded length, 1, 2, 3 and 4 bytes: 10 bytes for 4 code points.
    const std::string texte = "a\u00e9\u20ac\U0001F600";
    EXPECT_EQ(decoder(texte), (std::u32string{U'a', U'\u00e9', U'\u20ac', U'\U0001F600'}));
    EXPECT_EQ(encoder(decoder(texte)), texte);
    EXPECT_EQ(nombre_de_points(texte), 4u);
    EXPECT_TRUE(utf8_valide(texte));
    // A genuine U+FFFD decodes to the same point as a malformed byte, so validity cannot be
    // deduced from the decoded text.
    EXPECT_TRUE(utf8_valide("\xEF\xBF\xBD"));  // U+FFFD écrit en clair
    EXPECT_EQ(encoder(U'\U0010FFFF'), "\xF4\x8F\xBF\xBF");
}

TEST(Utf8, SequencesInvalidesLuesCommeRemplacement) {
    struct Cas {
        const char* octets;
        std::u32string attendu;
    };
    // One U+FFFD stands for the longest start of a possible sequence: E2 82 gives one, but E0
    // cannot be followed by 80, so E0 80 80 gives three. The literals are split because a hex
    // escape would swallow the following "a" or "b" as another digit.
    const Cas cas[] = {
        {"\x80", U"\uFFFD"},                                // suite sans tête
        {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // tête interdite, forme trop longue
        {"\xE0\x80\x80", U"\uFFFD\uFFFD\uFFFD"},            // forme trop longue
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // surrogat
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // au-delà de U+10FFFF
        {"\xE2\x82"
         "a",
         U"\uFFFDa"},                 // séquence tronquée : une seule sous-partie
        {"\xF0\x9F\x98", U"\uFFFD"},  // tronquée en fin de texte
        {"\xFF"
         "b",
         U"\uFFFDb"},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(decoder(c.octets), c.attendu) << c.octets;
        EXPECT_FALSE(utf8_valide(c.octets)) << c.octets;
        EXPECT_EQ(reparer(c.octets), encoder(c.attendu)) << c.octets;
    }
    // Surrogates and values above U+10FFFF have no UTF-8 form; each is encoded as U+FFFD.
    EXPECT_EQ(encoder(std::u32string{0xD800, 0x110000}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, LesPremiersPointsNeCoupentJamaisUneSequence) {
    EXPECT_EQ(premiers_points("é😀a", 0), "");
    EXPECT_EQ(premiers_points("é😀a", 1), "é");
    EXPECT_EQ(premiers_points("é😀a", 2), "é😀");
    // Asking for more points than the text holds returns it whole.
    EXPECT_EQ(premiers_points("é😀a", 9), "é😀a");
    // The truncated sequence counts as one point, and its two bytes come back as they were, not
    // replaced.
    EXPECT_EQ(premiers_points("\xE2\x82" "a", 1), "\xE2\x82");
    EXPECT_EQ(reparer("déjà propre"), "déjà propre");
}

TEST(FormesNormales, ComposeDecomposeEtCompatibilite) {
    EXPECT_EQ(nfc("e\u0301"), "\u00e9");
    EXPECT_TRUE(est_nfc("\u00e9t\u00e9"));
    EXPECT_FALSE(est_nfc("e\u0301"));
    // Malformed bytes are never NFC, since nfc() would change them to U+FFFD.
    EXPECT_FALSE(est_nfc("\xFF"));
    EXPECT_EQ(nfkd("\u00e9"), "e\u0301");
    EXPECT_EQ(nfkc("\uFB01 \uFF21"), "fi A");  // ligature et pleine chasse
    EXPECT_EQ(nfkd("\u2102"), "C");
    EXPECT_EQ(nfc("a\xFF"), "a\uFFFD");  // un octet invalide ne casse rien
}

TEST(Proprietes, CategoriesEtGroupes) {
    struct Cas {
        char32_t point;
        const char* categorie;
    };
    // The surrogate is written as a number because a character literal cannot name one.
    const Cas cas[] = {
        {U'A', "Lu"},          {U'\u00e9', "Ll"},     {U'\u01C5', "Lt"}, {U'\u02B0', "Lm"},
        {U'\u1100', "Lo"},     {U'\u0301', "Mn"},     {U'\u0903', "Mc"}, {U'\u20E3', "Me"},
        {U'\u0663', "Nd"},     {U'\u2160', "Nl"},     {U'\u00bd', "No"}, {U'_', "Pc"},
        {U'-', "Pd"},          {U'(', "Ps"},          {U')', "Pe"},      {U'\u00ab', "Pi"},
        {U'\u00bb', "Pf"},     {U'!', "Po"},          {U'=', "Sm"},      {U'\u20ac', "Sc"},
        {U'^', "Sk"},          {U'\U0001F3FB', "Sk"}, {U'\uFFFD', "So"}, {U'\U0001F1E6', "So"},
        {U' ', "Zs"},          {U'\u2028', "Zl"},     {U'\u2029', "Zp"}, {U'\u0007', "Cc"},
        {U'\u200D', "Cf"},     {U'\U000E0041', "Cf"}, {U'\uE000', "Co"}, {0xD800, "Cs"},
        {U'\U0010FFFF', "Cn"}, {U'\U0001FAF7', "So"},  // U+1FAF7 : nouveau en Unicode 15.0
    };
    for (const auto& c : cas) {
        // The cast makes the message print the code point as a hexadecimal number.
        EXPECT_EQ(nom(categorie(c.point)), c.categorie)
            << std::hex << static_cast<unsigned>(c.point);
        EXPECT_EQ(groupe(c.point), c.categorie[0]);
    }
}

TEST(Proprietes, TypeNumeriqueEtClasseDeCombinaison) {
    EXPECT_EQ(type_numerique(U'7'), TypeNumerique::Decimal);
    EXPECT_EQ(type_numerique(U'\u0663'), TypeNumerique::Decimal);
    EXPECT_EQ(type_numerique(U'\u00b2'), TypeNumerique::Chiffre);
    EXPECT_EQ(type_numerique(U'\u00bd'), TypeNumerique::Numerique);
    EXPECT_EQ(type_numerique(U'\u2160'), TypeNumerique::Numerique);
    EXPECT_EQ(type_numerique(U'A'), TypeNumerique::Aucun);
    // Canonical ordering sorts marks by this class, so the cedilla (202) goes before the acute
    // accent (230); 0 marks a base letter.
    EXPECT_EQ(classe_combinaison(U'\u0301'), 230);
    EXPECT_EQ(classe_combinaison(U'\u0327'), 202);
    EXPECT_EQ(classe_combinaison(U'e'), 0);
}

TEST(Proprietes, PliageDeCasseComplet) {
    // Full folding may lengthen the text: one ß becomes two letters.
    EXPECT_EQ(plier_casse("Stra\u00dfe"), "strasse");
    EXPECT_EQ(plier_casse("\u0130"), "i\u0307");
    // Capital and final sigma fold to the same letter, so a comparison ignores the position in the
    // word.
    EXPECT_EQ(plier_casse("\u03a3\u03c2"), "\u03c3\u03c3");
    EXPECT_EQ(plier_casse("AUX"), "aux");
}

TEST(EspaceBlanc, ListeExacteEtRognage) {
    // Ranges are probed at their ends: 0x09 and 0x0D are in, while 0x08 and 0x0E, tested below,
    // are out.
    for (std::uint32_t point : {0x09, 0x0D, 0x1C, 0x1F, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A,
                                0x2028, 0x2029, 0x202F, 0x205F, 0x3000})
        EXPECT_TRUE(espace_blanc(point)) << std::hex << point;
    for (std::uint32_t point : {0x08, 0x0E, 0x1B, 0x21, 0x180E, 0x200B, 0x200D, 0xFEFF})
        EXPECT_FALSE(espace_blanc(point)) << std::hex << point;
    // Only the ends are trimmed; the ideographic space between the letters stays.
    EXPECT_EQ(rogner("\u00a0 a\u3000b \t\n"), "a\u3000b");
    EXPECT_EQ(rogner(" \u2028 "), "");
    // A mixed run such as space, U+00A0, U+00A0 shrinks to one plain space, and the ends are
    // trimmed.
    EXPECT_EQ(resserrer("\t un \u00a0\u00a0deux\r\ntrois\u205f"), "un deux trois");
    EXPECT_EQ(resserrer("   "), "");
}
