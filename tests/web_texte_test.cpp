/*
 * Checks how text is measured, shortened and cleaned when one visible sign is made of several code
 * points. The same composed emoji constants feed the three functions, so a sequence that
 * longueur_affichee counts as one must also survive tronquer_affichage in one piece and pass
 * normaliser_caracteres unchanged. Each table row is independent of the others. Several rows fix
 * the behaviour on invalid bytes and on joiners with nothing to join.
 */
#include <gtest/gtest.h>

#include <string>

#include "tessilombe/unicode/texte.hpp"

using namespace tessilombe::unicode;

namespace {

// Échantillons d'emoji composés.
const std::string FAMILLE = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // trois personnes
// A black flag followed by invisible tag characters that spell "gbsct" and by a closing tag: seven
// code points for one sign. Cutting anywhere inside would leave a plain black flag.
const std::string DRAPEAU_ECOSSE =
    "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F";
const std::string POUCE_TEINTE = "\U0001F44D\U0001F3FD";
const std::string COEUR = "\u2764\uFE0F";
const std::string TOUCHE_UN = "1\uFE0F\u20E3";
const std::string FRANCE = "\U0001F1EB\U0001F1F7";
const std::string JAPON = "\U0001F1EF\U0001F1F5";
const std::string JAMOS = "\u1100\u1161\u11A8";  // « 각 » écrit en trois jamos

}  // namespace

// Marks, skin tones, variation selectors and tags add nothing, even with no base before them, so a
// lone accent measures 0. The last row adds up as five for "Café ", one for the family, one for
// the space and one for the flag, hence 8.
TEST(LongueurAffichee, EmojiComposesEtCasLimites) {
    struct Cas {
        std::string texte;
        std::size_t longueur;
    };
    const Cas cas[] = {
        {"", 0},
        {"abc", 3},
        {FAMILLE, 1},
        {DRAPEAU_ECOSSE, 1},
        {POUCE_TEINTE, 1},
        {COEUR, 1},
        {TOUCHE_UN, 1},
        {FRANCE, 1},
        {FRANCE + "\U0001F1EF", 2},  // les indicateurs s'apparient depuis la gauche
        {"\U0001F1EF", 1},
        {"e\u0301", 1},
        {"\u0301", 0},
        {"\U0001F3FB", 0},
        {"\uFE0F\U000E0041", 0},
        {"a\u200Db", 1},  // la jointure avale la lettre qui suit
        {"\u200Dab", 1},  // en tête aussi
        {"ab\u200D", 2},  // à la fin elle n'ajoute rien
        {JAMOS, 3},       // pas de grappes : seules les règles fusionnent
        {"\uFFFD", 1},
        {"\xFF"
         "a",
         2},  // un octet invalide se lit comme U+FFFD
        {"Caf\u00e9 " + FAMILLE + " " + FRANCE, 8},
    };
    for (const auto& c : cas) EXPECT_EQ(longueur_affichee(c.texte), c.longueur) << c.texte;
}

// The maximum is a displayed length, so signs of zero width still fit when it is 0: the leading
// accent stays and "abc" goes. A negative maximum gives an empty string, accent included.
TEST(TronquerAffichage, NeCoupeJamaisUnEmojiCompose) {
    struct Cas {
        std::string texte;
        std::int64_t maxi;
        std::string attendu;
    };
    const Cas cas[] = {
        {POUCE_TEINTE + "a", 1, POUCE_TEINTE},
        {FRANCE + JAPON, 1, FRANCE},
        {FAMILLE + "a", 1, FAMILLE},
        {DRAPEAU_ECOSSE + "x", 1, DRAPEAU_ECOSSE},
        {TOUCHE_UN + "2", 1, TOUCHE_UN},
        {"abc", 0, ""},
        {"\u0301abc", 0, "\u0301"},
        {"abc", 5, "abc"},
        {"abcdef", 3, "abc"},
        {"", 3, ""},
        {"\u0301abc", -1, ""},
    };
    for (const auto& c : cas)
        EXPECT_EQ(tronquer_affichage(c.texte, c.maxi), c.attendu) << c.texte << " / " << c.maxi;
}

// Each exotic space or line break becomes one plain space and runs aren't merged, so "\r\n" gives
// two. A joiner survives between two emoji, even after a skin tone or a variation selector, and is
// dropped next to a letter, at either end or when doubled. Tags stay behind the flag that carries
// them and go behind a letter.
TEST(NormaliserCaracteres, EspacesInvisiblesEtControles) {
    struct Cas {
        std::string texte;
        std::string attendu;
    };
    const Cas cas[] = {
        {"", ""},
        {"simple ASCII", "simple ASCII"},
        {"d\u00e9j\u00e0 vu", "d\u00e9j\u00e0 vu"},
        {"co\u00ADop", "coop"},
        {"a\u00a0b", "a b"},
        {"a\tb\nc  d", "a b c  d"},
        {"\r\n", "  "},
        {"e\u0301", "\u00e9"},
        {"a\u0007b\u0085c\u001Cd\uE000e", "abcde"},
        {"\u200B\u200C\u200E\u200F\u202A\u202E\u2060\u2064\u2066\u2069\uFEFF\uFFFDx", "x"},
        {"\u2000\u200A\u2028\u2029\u3000\u202F\u205F\u1680", "        "},
        {"a\u200Db", "ab"},
        {"\u200D\U0001F600", "\U0001F600"},
        {"\U0001F600\u200D", "\U0001F600"},
        {FAMILLE, FAMILLE},
        {"\U0001F44B\U0001F3FD\u200D\U0001F525", "\U0001F44B\U0001F3FD\u200D\U0001F525"},
        {"\u2764\uFE0F\u200D\U0001F525", "\u2764\uFE0F\u200D\U0001F525"},
        {"\U0001F600\u200D\u200D\U0001F600", "\U0001F600\U0001F600"},  // deux jointures : retirées
        {DRAPEAU_ECOSSE, DRAPEAU_ECOSSE},
        {"a\U000E0067\U000E007F", "a"},
        {"\xFF"
         "abc\xC3",
         "abc"},
    };
    for (const auto& c : cas) EXPECT_EQ(normaliser_caracteres(c.texte), c.attendu) << c.texte;
}

// Cleaning must be stable: a second pass over cleaned text changes nothing, so callers may apply
// it again without harm.
TEST(NormaliserCaracteres, UnTexteDejaPropreRevientTelQuel) {
    const std::string texte = "Fête de l\u2019été " + FAMILLE + " " + FRANCE;
    EXPECT_EQ(normaliser_caracteres(texte), texte);
    EXPECT_EQ(normaliser_caracteres(normaliser_caracteres("a\u00a0b\u200Dc")), "a bc");
}
