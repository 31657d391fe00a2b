/*
 * Checks the cleaning of wiki text down to short plain excerpts, with tables of input and expected
 * output run through texte_brut, phrases and couper. Each case is an independent call with no
 * shared state, and its input is printed on failure so that the faulty row can be found. Sizes are
 * counted in code points, so accented letters and the ellipsis weigh one each.
 */
#include <gtest/gtest.h>

#include <string>

#include "tessilombe/unicode.hpp"
#include "tessilombe/web.hpp"

namespace web = tessilombe::web;

// References are decoded before tags are removed, so an escaped tag vanishes like a real one.
// Decoding runs twice: "&amp;amp;amp;" becomes "&amp;amp;" and then stops at "&amp;". A tag may
// hold 301 characters between its brackets; at 302 the text is kept as it stands.
TEST(TexteBrut, ReferencesBalisesRenvoisEtPuces) {
    struct Cas {
        std::string texte;
        std::string brut;
    };
    const Cas cas[] = {
        {"", ""},
        {"&lt;b&gt;gras&lt;/b&gt;", "gras"},
        {"a &lt; b", "a < b"},
        {"Tom &amp;amp; Jerry", "Tom & Jerry"},
        {"&amp;amp;amp;", "&amp;"},
        {"&copy 2020", "&copy 2020"},
        {"&amp; &copy 2020", "& \u00A9 2020"},
        {"&notit; &#x80; &#0; &#xD800; &#1;x", "\u00ACit; \u20AC x"},
        {"Paris[1] est[modifier le code] une ville[R\u00E9f. n\u00E9cessaire].",
         "Paris est une ville."},
        {"[ 1 ] et [b] et [Edit]", "[ 1 ] et et"},
        {"<a" + std::string(300, 'x') + ">fin", "fin"},
        {"<a" + std::string(301, 'x') + ">fin", "<a" + std::string(301, 'x') + ">fin"},
        {"\u2022 \u2014 Premier point", "Premier point"},
        {"\u2022Premier", "\u2022Premier"},
        {"- - texte", "texte"},
        {"  un\n\tdeux\u00A0 trois\u200B ", "un deux trois"},
    };
    for (const Cas& c : cas) EXPECT_EQ(web::texte_brut(c.texte), c.brut) << c.texte.substr(0, 40);
    EXPECT_EQ(web::nettoyer_texte("&lt;i&gt;x"), "x");
}

// A full stop ends a sentence only if what follows can open one, so "dit. puis" stays whole while
// "p. 12" is cut. A maximum of 0 or -3 counts as 1.
TEST(Phrases, CoupeAvantUneMajusculeUnChiffreOuUneOuverture) {
    struct Cas {
        std::string texte;
        int maximum;
        std::string debut;
    };
    const Cas cas[] = {
        {"Un. Deux ! Trois ? Quatre\u2026", 2, "Un. Deux !"},
        {"Un. Deux ! Trois ? Quatre\u2026 Cinq", 9, "Un. Deux ! Trois ? Quatre\u2026 Cinq"},
        {"Il dit. puis rien", 1, "Il dit. puis rien"},
        {"Un. Deux.", 0, "Un."},
        {"Un. Deux.", -3, "Un."},
        {"Voir p. 12 ici", 1, "Voir p."},
        {"Fin. \u00C9t\u00E9. \u00AB Cit\u00E9 \u00BB. (Note). 'a'.", 4,
         "Fin. \u00C9t\u00E9. \u00AB Cit\u00E9 \u00BB. (Note)."},
        {"  Un.   Deux.  ", 5, "Un. Deux."},
    };
    for (const Cas& c : cas) EXPECT_EQ(web::phrases(c.texte, c.maximum), c.debut) << c.texte;
}

// The ellipsis takes one place of the maximum. With 10, "Un deux trois quatre" leaves nine
// characters, "Un deux t", which fall back to the last space and give "Un deux…". A single long
// word has no space to fall back to and is cut at nine.
TEST(Couper, AUneFinDeMotAvecPointsDeSuspension) {
    struct Cas {
        std::string texte;
        std::size_t maxi;
        std::string coupe;
    };
    const Cas cas[] = {
        {"  abc  ", 3, "abc"},
        {"abcdefghij", 10, "abcdefghij"},
        {"Un deux trois quatre", 10, "Un deux\u2026"},
        {"abc def ghi jkl", 8, "abc\u2026"},
        {"Bonjour, le monde", 10, "Bonjour\u2026"},
        {"Anticonstitutionnellement", 10, "Anticonst\u2026"},
        {"\u00E9t\u00E9 \u00E9t\u00E9 \u00E9t\u00E9", 8, "\u00E9t\u00E9\u2026"},
    };
    for (const Cas& c : cas) {
        std::string coupe = web::couper(c.texte, c.maxi);
        EXPECT_EQ(coupe, c.coupe) << c.texte;
        EXPECT_LE(tessilombe::unicode::nombre_de_points(coupe), c.maxi) << c.texte;
    }
}
