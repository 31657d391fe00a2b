#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tessilombe/web.hpp"
#include "tessilombe/web/essais.hpp"

namespace web = tessilombe::web;

namespace {

struct SansDetecteur {
    SansDetecteur() { web::essais::couper_detecteur(true); }
    ~SansDetecteur() { web::essais::couper_detecteur(false); }
};

const std::string E_AIGU = "\u00E9";
const std::string REMPLACEMENT = "\uFFFD";

}  // namespace

TEST(CharsetEntete, NomTelQuEcrit) {
    struct Cas {
        std::optional<std::string_view> entete;
        std::optional<std::string> nom;
    };
    const Cas cas[] = {
        {"text/html; charset=UTF-8", "UTF-8"},
        {"text/html; charset=\"ISO-8859-1\"", "ISO-8859-1"},
        {"text/html; CharSet = 'latin1'", "latin1"},
        {"TEXT/HTML; CHARSET=windows-1252", "windows-1252"},
        {"text/html", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Cas& c : cas)
        EXPECT_EQ(web::charset_entete(c.entete), c.nom) << c.entete.value_or("(rien)");
}

TEST(Codec, NomsCanoniques) {
    struct Cas {
        std::optional<std::string_view> nom;
        std::optional<std::string> canonique;
    };
    const Cas cas[] = {
        {"  'Latin-1' ", "cp1252"}, {"ISO-8859-1", "cp1252"},
        {"US-ASCII", "cp1252"},     {"windows-1252", "cp1252"},
        {"UTF8", "utf-8"},          {"utf-8", "utf-8"},
        {"\"koi8-r\"", "koi8-r"},   {"pas-un-jeu", std::nullopt},
        {"", std::nullopt},         {std::nullopt, std::nullopt},
    };
    for (const Cas& c : cas) EXPECT_EQ(web::codec(c.nom), c.canonique) << c.nom.value_or("(rien)");
}

TEST(Decodage, OrdreDesEssais) {
    SansDetecteur sans;
    std::string pres_4096 = "<meta charset=\"iso-8859-1\">" + std::string(4100, ' ') + "caf\xE9";
    std::string apres_4096 = std::string(4100, ' ') + "<meta charset=\"iso-8859-1\">caf\xE9 \x81";
    struct Cas {
        std::string nom;
        std::string octets;
        std::optional<std::string_view> annonce;
        std::string texte;
    };
    const Cas cas[] = {
        {"vide", "", std::nullopt, ""},
        {"ASCII, quoi qu'on annonce", "Bonjour", "koi8-r", "Bonjour"},
        {"UTF-8 valide malgré l'annonce", "caf\xC3\xA9", "ISO-8859-1", "caf" + E_AIGU},
        {"double encodage réparé", "\xC3\x83\xC2\xA9t\xC3\x83\xC2\xA9", std::nullopt,
         E_AIGU + "t" + E_AIGU},
        {"marque UTF-8 puis octet invalide",
         "\xEF\xBB\xBF"
         "a\xFF"
         "b",
         std::nullopt, "a" + REMPLACEMENT + "b"},
        {"UTF-16 petit-boutiste",
         std::string("\xFF\xFE"
                     "c\0a\0",
                     6),
         std::nullopt, "ca"},
        {"UTF-16 gros-boutiste", std::string("\xFE\xFF\0c\0a", 6), std::nullopt, "ca"},
        {"FF FE 00 00 reste de l'UTF-16", std::string("\xFF\xFE\0\0", 4), std::nullopt,
         std::string("\0", 1)},
        {"octet impair en fin d'UTF-16",
         std::string("\xFF\xFE"
                     "a\0b",
                     5),
         std::nullopt, "a" + REMPLACEMENT},
        {"Windows-1252 annoncé par l'en-tête", "caf\xE9 \x80", "windows-1252",
         "caf" + E_AIGU + " \u20AC"},
        {"déclaration de la page", pres_4096, std::nullopt,
         pres_4096.substr(0, pres_4096.size() - 1) + E_AIGU},
        {"jeu inconnu de l'en-tête passé", "caf\xE9", "pas-un-jeu", "caf" + E_AIGU},
        {"UTF-8 annoncé sur des octets invalides", "caf\xE9", "utf-8", "caf" + E_AIGU},
        {"0x81 fait échouer Windows-1252 strict", "caf\xE9 \x81", "windows-1252",
         "caf" + E_AIGU + " " + REMPLACEMENT},
        {"déclaration au-delà de 4096 octets ignorée", apres_4096, std::nullopt,
         apres_4096.substr(0, apres_4096.size() - 6) + "caf" + E_AIGU + " " + REMPLACEMENT},
        {"KOI8-R annoncé", "\xF0\xD2\xC9\xD7\xC5\xD4", "koi8-r",
         "\u041F\u0440\u0438\u0432\u0435\u0442"},
    };
    for (const Cas& c : cas) EXPECT_EQ(web::decoder(c.octets, c.annonce), c.texte) << c.nom;
}

TEST(Decodage, LeDetecteurReconnaitUnTexteSansDeclaration) {
    // Un long texte russe en KOI8-R, sans rien qui l'annonce.
    std::string koi8;
    for (int i = 0; i < 40; ++i)
        koi8 += "\xF0\xD2\xC9\xD7\xC5\xD4 \xCD\xC9\xD2 \xC9 \xD7\xD3\xC5\xCD ";
    std::string texte = web::decoder(koi8);
    EXPECT_NE(texte.find("\u041F\u0440\u0438\u0432\u0435\u0442"), std::string::npos);
}

TEST(Mojibake, RepareEnEntierOuMorceauParMorceau) {
    struct Cas {
        std::string nom;
        std::string texte;
        std::string repare;
    };
    const Cas cas[] = {
        {"tout le texte", "\u00C3\u00A9t\u00C3\u00A9", E_AIGU + "t" + E_AIGU},
        {"mélange : seul le morceau cassé", E_AIGU + " puis \u00C3\u00A9",
         E_AIGU + " puis " + E_AIGU},
        {"apostrophe par Windows-1252", "l\u00E2\u20AC\u2122eau", "l\u2019eau"},
        {"Latin-1 quand Windows-1252 ne peut pas", "\u00C3\u0081 x " + E_AIGU,
         "\u00C1 x " + E_AIGU},
        {"trois caractères : rien", "\u00C3\u00A9\u2026 " + E_AIGU, "\u00C3\u00A9\u2026 " + E_AIGU},
        {"Ã et ƒ : aucun motif", "\u00C3\u0192 x", "\u00C3\u0192 x"},
        {"texte sain", "Caf" + E_AIGU + " cr\u00E8me", "Caf" + E_AIGU + " cr\u00E8me"},
    };
    for (const Cas& c : cas) EXPECT_EQ(web::reparer_mojibake(c.texte), c.repare) << c.nom;
}
