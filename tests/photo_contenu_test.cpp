// Le jugement d'une photo sur ses octets : genres, dimensions lues dans les en-têtes écrits ici
// octet par octet, et les refus avec leurs phrases.
#include <gtest/gtest.h>

#include "outils/images_essai.hpp"
#include "tessilombe/photo.hpp"

namespace photo = tessilombe::photo;

namespace {

// Writes the `taille` low bytes of the value, lowest first, and drops the rest: 320 (0x0140) on 2
// bytes gives 40 01. `taille` must not exceed 4, the width of the value.
std::string petit_boutiste(std::uint32_t valeur, int taille) {
    std::string octets;
    for (int i = 0; i < taille; ++i) octets += static_cast<char>((valeur >> (8 * i)) & 0xFF);
    return octets;
}

// Width at offset 6, height at offset 8, 14 bytes in all. Cut to 9 bytes, the file loses the
// second half of its height.
std::string gif(std::uint16_t l, std::uint16_t h) {
    return "GIF89a" + petit_boutiste(l, 2) + petit_boutiste(h, 2) + std::string(4, '\0');
}

// En-tête d'information de `taille_entete` octets (12 : le noyau, 16 bits par côté).
std::string bmp(std::uint32_t taille_entete, std::int32_t l, std::int32_t h) {
    // The header size falls at offset 14 and the width at offset 18. With 32-bit sides the height
    // ends at byte 26, which is why a file cut to 25 bytes is one short.
    std::string octets = "BM" + std::string(12, '\0') + petit_boutiste(taille_entete, 4);
    // Any size other than 12 gets 32-bit sides, including the size 20 that must not be recognised.
    // The cast keeps the two's complement bits, so a height of -300 is written as a BMP stored top
    // to bottom has it.
    if (taille_entete == 12)
        octets += petit_boutiste(static_cast<std::uint32_t>(l), 2) +
                  petit_boutiste(static_cast<std::uint32_t>(h), 2) + std::string(8, '\0');
    else
        octets += petit_boutiste(static_cast<std::uint32_t>(l), 4) +
                  petit_boutiste(static_cast<std::uint32_t>(h), 4) + std::string(8, '\0');
    return octets;
}

std::string ico(unsigned char l, unsigned char h, std::uint16_t nombre = 1) {
    // The explicit length is needed: built from the bare literal, the string would stop at its
    // first zero. After the type (1 for an icon) and the count comes one 16-byte entry that opens
    // with one byte per side.
    return std::string("\0\0\1\0", 4) + petit_boutiste(nombre, 2) + static_cast<char>(l) +
           static_cast<char>(h) + std::string(14, '\0');
}

std::string webp(std::string_view bloc, std::string corps) {
    // Both size fields stay at zero, and the dimensions are expected all the same. The body of the
    // block starts at offset 20, and the 16 final bytes keep short bodies from ending the file too
    // early.
    return "RIFF" + std::string(4, '\0') + "WEBP" + std::string(bloc) + std::string(4, '\0') +
           corps + std::string(16, '\0');
}

std::string vp8x(std::uint32_t l, std::uint32_t h) {
    // This block stores each side minus one on 24 bits: 4000 is written 3999. A side of 0 would
    // wrap around, so callers pass at least 1.
    return webp("VP8X", std::string(4, '\0') + petit_boutiste(l - 1, 3) + petit_boutiste(h - 1, 3));
}

std::string vp8l(std::uint32_t l, std::uint32_t h, char signature = '\x2F') {
    // After the signature byte, each side minus one takes 14 bits: 300 × 200 gives 299 | (199 <<
    // 14), that is 3260715 on 4 bytes.
    return webp("VP8L", std::string(1, signature) + petit_boutiste((l - 1) | ((h - 1) << 14), 4));
}

std::string vp8(std::uint16_t l, std::uint16_t h, std::string_view debut = "\x9D\x01\x2A") {
    // Three bytes of frame tag, the start code, then 16 bits per side. Only the low 14 bits are
    // the size, the top two being a scale: 0xC000 | 640 must read as 640.
    return webp("VP8 ", std::string(3, '\0') + std::string(debut) + petit_boutiste(l, 2) +
                            petit_boutiste(h, 2));
}

std::string avif() {
    // The box announces 0x1C, or 28 bytes, exactly what is written here: 4 + 8 + 16. No dimensions
    // follow, so the type is known without them.
    return std::string("\0\0\0\x1C", 4) + "ftypavif" + std::string(16, '\0');
}

// Octets de remplissage FF FF, tables de Huffman (C4) puis une trame progressive.
std::string jpeg_progressif(std::uint16_t l, std::uint16_t h) {
    // C4 sits among the C0 to CF markers, where the frame headers are, but is not one. A reader
    // that took it for a frame would find its dimensions in the table.
    std::string octets = "\xFF\xD8\xFF\xC4";
    // Length 4 counts its own two bytes, so two bytes of content follow.
    octets += std::string("\x00\x04\x00\x00", 4);
    octets += "\xFF\xFF";
    // substr(2) removes the FF D8 opening, already written above; C2 marks the progressive frame.
    octets += tests::entete_jpeg(l, h, 0xC2).substr(2);
    return octets;
}

// Empty string when the photo is accepted, which is also how the tables below note acceptance.
std::string refus_des_octets(const std::string& octets) {
    try {
        photo::verifier(octets);
    } catch (const photo::PhotoRefusee& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(PhotoContenu, ChaqueGenreEtSesDimensions) {
    struct Cas {
        std::string nom;
        std::string octets;
        std::optional<std::string> genre;
        // Empty beside a known genre means that the type is recognised but its dimensions cannot
        // be read.
        std::optional<photo::Dimensions> dimensions;
    };
    // A byte order mark, line breaks and spaces may all come before the tag.
    const std::string SVG_BOM = "\xEF\xBB\xBF\n\n  <svg viewBox=\"0 0 100 50\"></svg>";
    // A truncated GIF keeps its type and loses its dimensions, while a truncated BMP is not
    // recognised at all. For SVG, a view of zero width gives way to the attributes, where "50%"
    // and "20px" count as 50 and 20; a malformed view such as 1.2.3 gives nothing, even beside a
    // valid width and height. The tag is looked for in the head of the file only, so 5000 spaces
    // are enough to hide it.
    const Cas cas[] = {
        {"png", tests::entete_png(1000, 800), "png", photo::Dimensions{1000, 800}},
        {"jpg de base", tests::entete_jpeg(640, 480), "jpg", photo::Dimensions{640, 480}},
        {"jpg progressif", jpeg_progressif(33, 44), "jpg", photo::Dimensions{33, 44}},
        {"FF D8 FF seuls", "\xFF\xD8\xFF", "jpg", std::nullopt},
        {"FF D8 sans FF", "\xFF\xD8\x00\x00", std::nullopt, std::nullopt},
        {"gif", gif(320, 200), "gif", photo::Dimensions{320, 200}},
        {"gif de 9 octets", gif(320, 200).substr(0, 9), "gif", std::nullopt},
        {"webp VP8X", vp8x(4000, 3000), "webp", photo::Dimensions{4000, 3000}},
        {"webp VP8L", vp8l(300, 200), "webp", photo::Dimensions{300, 200}},
        {"webp VP8L sans signature", vp8l(300, 200, '\x00'), "webp", std::nullopt},
        {"webp VP8 (échelle ôtée)", vp8(0xC000 | 640, 480), "webp", photo::Dimensions{640, 480}},
        {"webp VP8 sans code de départ", vp8(640, 480, "\x00\x00\x00"), "webp", std::nullopt},
        {"RIFF WEBP de 12 octets", "RIFF\x01\x02\x03\x04WEBP", "webp", std::nullopt},
        {"RIFF d'une autre forme", "RIFF\x01\x02\x03\x04WAVEfmt ", std::nullopt, std::nullopt},
        {"bmp noyau", bmp(12, 100, 50), "bmp", photo::Dimensions{100, 50}},
        {"bmp info, hauteur négative", bmp(40, 400, -300), "bmp", photo::Dimensions{400, 300}},
        {"bmp d'en-tête 20", bmp(20, 100, 50), std::nullopt, std::nullopt},
        {"bmp de 25 octets", bmp(40, 100, 50).substr(0, 25), std::nullopt, std::nullopt},
        {"ico", ico(32, 32), "ico", photo::Dimensions{32, 32}},
        {"ico 0 vaut 256", ico(0, 16), "ico", photo::Dimensions{256, 16}},
        {"ico sans image", ico(32, 32, 0), std::nullopt, std::nullopt},
        {"curseur", std::string("\0\0\2\0\1\0", 6) + std::string(20, '\0'), std::nullopt,
         std::nullopt},
        {"avif", avif(), "avif", std::nullopt},
        {"svg avec BOM et lignes", SVG_BOM, "svg", photo::Dimensions{100, 50}},
        {"svg vue entre apostrophes", "<svg viewBox='0,0,100,50'/>", "svg",
         photo::Dimensions{100, 50}},
        {"svg vue de largeur nulle", "<svg viewBox=\"0 0 0 50\" width=\"50%\" height='20px'/>",
         "svg", photo::Dimensions{50, 20}},
        {"svg vue qui n'est pas un nombre",
         "<svg viewBox=\"0 0 1.2.3 40\" width=\"10\" height=\"10\"/>", "svg", std::nullopt},
        {"svg sous un doctype", "<!DOCTYPE svg><svg width=\".5\" height=\"12.\"/>", "svg",
         photo::Dimensions{0.5, 12}},
        {"svg après un commentaire", "<!-- x --><svg/>", std::nullopt, std::nullopt},
        {"SVG en capitales", "<SVG viewBox=\"0 0 1 1\"/>", std::nullopt, std::nullopt},
        {"xml sans svg dans sa tête", "<?xml version=\"1.0\"?>" + std::string(5000, ' ') + "<svg/>",
         std::nullopt, std::nullopt},
    };
    for (const Cas& c : cas) {
        EXPECT_EQ(photo::type_image(c.octets), c.genre) << c.nom;
        EXPECT_EQ(photo::dimensions(c.octets), c.dimensions) << c.nom;
    }
    // Un genre donné est cru : les octets sont lus par sa disposition.
    EXPECT_EQ(photo::dimensions(gif(7, 9), "gif"), (photo::Dimensions{7, 9}));
    // Bytes 6 and 7 of this GIF are 07 00, the two halves of the width. Read as an icon they
    // become the two sides: 7, then 0, which stands for 256.
    EXPECT_EQ(photo::dimensions(gif(7, 9), "ico"), (photo::Dimensions{7, 256}));
}

TEST(PhotoContenu, RefusEtLeurPhrase) {
    // The helper writes 24 bytes before its padding, so the total is exactly TAILLE_MAX + 1.
    // Cutting off the last byte gives the heaviest photo accepted.
    std::string lourde = tests::entete_png(10, 10, photo::TAILLE_MAX + 1 - 24);
    std::string juste = lourde.substr(0, photo::TAILLE_MAX);
    // The two tags add 11 bytes to the limit. The cut version below loses its closing tag and is
    // accepted anyway: the drawing does not have to be complete.
    std::string svg_lourd = "<svg>" + std::string(photo::TAILLE_SVG_MAX, ' ') + "</svg>";
    std::string svg_juste = svg_lourd.substr(0, photo::TAILLE_SVG_MAX);
    // The attribute sits beyond the distance at which a tag is no longer found for the type, so
    // the search for active code must cover the whole text. It must also ignore case and accept a
    // space before the equals sign.
    std::string evenement_loin = "<svg>" + std::string(6000, ' ') + "<rect ONLOAD =\"x()\"/></svg>";
    struct Cas {
        std::string nom;
        std::string octets;
        std::string phrase;  // vide : acceptée
    };
    // 10000 × 6000 makes exactly 60,000,000 pixels and passes; one more row makes 60,010,000. The
    // product of the two immense sides exceeds a signed 64-bit integer, so the count must not
    // overflow into an acceptable value. One byte over the weight limit still shows as 15.0 Mo
    // because of rounding. Unknown dimensions are no ground for refusal, as the AVIF shows, but a
    // zero side is.
    const Cas cas[] = {
        {"vide", "", "le fichier est vide"},
        {"trop lourde", lourde, "l'image est trop lourde (15.0 Mo ; 15 Mo au maximum)"},
        {"lourde juste", juste, ""},
        {"inconnue", "bonjour",
         "ce n'est pas une image que le navigateur sait afficher (png, jpg, gif, webp, bmp, avif, "
         "svg ou ico)"},
        {"svg trop lourd", svg_lourd, "le dessin SVG est trop lourd (2 Mo au maximum)"},
        {"svg juste", svg_juste, ""},
        {"svg script", "<svg><script>alert(1)</script></svg>",
         "ce dessin SVG contient du code actif (script) : refusé par sécurité"},
        {"svg évènement loin", evenement_loin,
         "ce dessin SVG contient du code actif (script) : refusé par sécurité"},
        {"svg javascript:", "<svg><a href=\"JavaScript :x\"/></svg>",
         "ce dessin SVG contient du code actif (script) : refusé par sécurité"},
        {"60 millions de pixels", tests::entete_png(10000, 6000), ""},
        {"un rang de trop", tests::entete_png(10000, 6001),
         "l'image est trop grande (10000 × 6001 pixels)"},
        {"côtés immenses", tests::entete_png(4294967295u, 4294967295u),
         "l'image est trop grande (4294967295 × 4294967295 pixels)"},
        {"largeur nulle", tests::entete_png(0, 10), "image invalide (dimensions nulles)"},
        {"avif sans dimensions", avif(), ""},
    };
    for (const Cas& c : cas) EXPECT_EQ(refus_des_octets(c.octets), c.phrase) << c.nom;
    // On acceptance, the result carries the suffix drawn from the bytes and the dimensions, so the
    // caller does not have to read them again.
    auto acceptee = photo::verifier(tests::entete_jpeg(640, 480));
    EXPECT_EQ(acceptee.ext, "jpg");
    EXPECT_EQ(acceptee.dimensions, (photo::Dimensions{640, 480}));
}

TEST(PhotoContenu, TypeMimeParLeSuffixe) {
    // The type follows from the name alone, whatever the case and the folder, and the file does
    // not need to exist.
    EXPECT_EQ(photo::type_mime("profil/profile.JPG"), "image/jpeg");
    EXPECT_EQ(photo::type_mime("_apercu.jfif"), "image/jpeg");
    EXPECT_EQ(photo::type_mime("profile.svg"), "image/svg+xml");
    EXPECT_EQ(photo::type_mime("profile.ico"), "image/x-icon");
    // Unknown suffix, no suffix, a name made of nothing but a suffix, a final dot: all fall back
    // to the generic type.
    for (const char* nom : {"profile.tiff", "profile", ".png", "profile."})
        EXPECT_EQ(photo::type_mime(nom), "application/octet-stream") << nom;
}
