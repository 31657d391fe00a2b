// Le jugement d'une photo sur ses seuls octets : genre par les premiers octets, dimensions par les
// champs fixes de l'en-tête (aucun pixel décodé), refus en une phrase française. Sans état, sans
// verrou : appelable de tous les fils à la fois.
//
// Le filtre du SVG est une liste noire qu'un script écrit en entités traverse : la vraie défense
// est la politique « sandbox » que chaque route envoie avec un fichier de photo.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "plateforme/plateforme.hpp"
#include "tessilombe/commun/ascii.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/photo.hpp"
#include "tessilombe/web/motif.hpp"

namespace tessilombe::photo {

namespace {

using web::interne::Casse;
using web::interne::Mode;
using web::interne::Motif;

// Also the window of dimensions_svg: an SVG whose "<svg" starts beyond the first 4096 bytes is not
// recognised.
constexpr std::size_t TETE_GENRE = 4096;
// Much wider than the window for the type, because a JPEG can carry long metadata before the
// segment that gives its size.
constexpr std::size_t TETE_DIMENSIONS = 262144;

bool commence_par(std::string_view octets, std::string_view debut, std::size_t position = 0) {
    // The length is tested first: compare would throw if the position lay beyond the end, whereas
    // a short file must simply not match.
    return octets.size() >= position + debut.size() &&
           octets.compare(position, debut.size(), debut) == 0;
}

// Entiers petit-boutistes ; std::out_of_range au-delà de la fin (tout lecteur le rend en rien).
std::uint32_t non_signe(std::string_view octets, std::size_t position, int taille) {
    if (position + static_cast<std::size_t>(taille) > octets.size())
        throw std::out_of_range("court");
    std::uint32_t valeur = 0;
    // Runs from the last byte to the first, the last being the most significant: bytes 2C 01 give
    // 1, then 1 * 256 + 44 = 300. The result holds 32 bits, so taille must not exceed 4.
    for (int i = taille - 1; i >= 0; --i)
        valeur = (valeur << 8) | static_cast<unsigned char>(octets[position + i]);
    return valeur;
}

// Two conditions: the text opens like XML or SVG after any byte order mark and blanks, and "<svg"
// occurs somewhere in the head. An XML file of another kind passes the first and fails the second.
bool est_svg(std::string_view tete) {
    std::size_t debut = tete.find_first_not_of("\xEF\xBB\xBF \t\r\n");
    if (debut == std::string_view::npos) return false;
    std::string_view reste = tete.substr(debut);
    bool ouverture = commence_par(reste, "<?xml") || commence_par(reste, "<svg") ||
                     commun::minuscules_ascii(reste.substr(0, 9)) == "<!doctype";
    return ouverture && commun::minuscules_ascii(tete).find("<svg") != std::string::npos;
}

std::optional<Dimensions> dimensions_bmp(std::string_view octets) {
    std::uint32_t entete = non_signe(octets, 14, 4);
    // A header of 12 bytes is the oldest BMP form, with 16-bit unsigned sides; the other forms use
    // 32-bit signed ones.
    if (entete == 12)
        return Dimensions{double(non_signe(octets, 18, 2)), double(non_signe(octets, 20, 2))};
    auto signe = [&](std::size_t position) {
        // A negative height only means that rows are stored top to bottom, so -600 counts as 600.
        // Converting to double before fabs keeps even the smallest 32-bit integer from
        // overflowing.
        return std::fabs(double(static_cast<std::int32_t>(non_signe(octets, position, 4))));
    };
    return Dimensions{signe(18), signe(22)};
}

// The caller guarantees at least 30 bytes, which covers each fixed position read here. The block
// name at 12 tells which of the three WebP layouts follows.
std::optional<Dimensions> dimensions_webp(std::string_view octets) {
    std::string_view bloc = octets.substr(12, 4);
    // The extended form stores each side minus one on 24 bits: 1919 means 1920.
    if (bloc == "VP8X")
        return Dimensions{1.0 + non_signe(octets, 24, 3), 1.0 + non_signe(octets, 27, 3)};
    if (bloc == "VP8L" && static_cast<unsigned char>(octets[20]) == 0x2F) {
        // The lossless form packs two 14-bit sides, each minus one, into 32 bits. For 800 by 600
        // the low 14 bits hold 799 and the next 14 hold 599.
        std::uint32_t code = non_signe(octets, 21, 4);
        return Dimensions{1.0 + (code & 16383), 1.0 + ((code >> 14) & 16383)};
    }
    // In the lossy form the sides follow the start code; the mask keeps their 14 bits and drops
    // the two upper bits, which are a scaling hint.
    if (bloc == "VP8 " && commence_par(octets, "\x9D\x01\x2A", 23))
        return Dimensions{double(non_signe(octets, 26, 2) & 16383),
                          double(non_signe(octets, 28, 2) & 16383)};
    return std::nullopt;
}

// Une suite de chiffres et de points lue comme un nombre décimal (12, 12.5, 12., .5), sinon rien.
std::optional<double> nombre_svg(std::string_view texte) {
    // The text must not be empty, as front and back are called below; the patterns of
    // dimensions_svg capture at least one character. "1.2.3" and a lone dot are refused here.
    if (std::count(texte.begin(), texte.end(), '.') > 1 || texte == ".") return std::nullopt;
    std::string complet(texte);
    if (complet.front() == '.') complet.insert(complet.begin(), '0');
    if (complet.back() == '.') complet.pop_back();
    double valeur = 0;
    auto [fin, erreur] = std::from_chars(complet.data(), complet.data() + complet.size(), valeur);
    // The whole text must be consumed, and a number too large for a double is reported as an
    // error, so it gives nothing too.
    if (erreur != std::errc{} || fin != complet.data() + complet.size()) return std::nullopt;
    return valeur;
}

// Le texte UTF-8 des octets, séquences invalides écartées.
std::string utf8_propre(std::string_view octets) {
    std::string texte;
    std::size_t i = 0;
    while (i < octets.size()) {
        unsigned char c = static_cast<unsigned char>(octets[i]);
        // The top bits of the first byte announce the length of the sequence; 0 marks a byte that
        // cannot start one.
        std::size_t longueur = c < 0x80         ? 1
                               : (c >> 5) == 6  ? 2
                               : (c >> 4) == 14 ? 3
                               : (c >> 3) == 30 ? 4
                                                : 0;
        bool bonne = longueur > 0 && i + longueur <= octets.size();
        for (std::size_t k = 1; bonne && k < longueur; ++k)
            bonne = (static_cast<unsigned char>(octets[i + k]) & 0xC0) == 0x80;
        if (bonne) texte.append(octets.substr(i, longueur));
        // After a bad sequence only one byte is skipped, so valid text right behind it survives:
        // in C3 41, C3 is dropped and 41 is kept as "A".
        i += bonne ? longueur : 1;
    }
    return texte;
}

std::optional<Dimensions> dimensions_svg(std::string_view octets) {
    // The groups capture the third and fourth numbers: viewBox="0 0 24 12" gives 24 and 12. The
    // first two, the origin, do not matter for the size.
    static const Motif VUE(
        "viewBox\\s*=\\s*[\"']\\s*[-\\d.]+[ ,]+[-\\d.]+[ ,]+([\\d.]+)[ ,]+([\\d.]+)", Mode::Octets);
    static const Motif LARGEUR("\\bwidth\\s*=\\s*[\"']([\\d.]+)", Mode::Octets);
    static const Motif HAUTEUR("\\bheight\\s*=\\s*[\"']([\\d.]+)", Mode::Octets);
    std::string texte = utf8_propre(octets.substr(0, TETE_GENRE));
    // The double optional separates two failures. An empty outer value means "try the next
    // source", as for a viewBox of zero size; an inner empty value ends the search with nothing,
    // as for "1.2.3".
    auto paire = [](std::string_view a,
                    std::string_view b) -> std::optional<std::optional<Dimensions>> {
        auto l = nombre_svg(a);
        auto h = nombre_svg(b);
        if (!l || !h)
            return std::optional<Dimensions>();  // pas un nombre : rien, sans aller plus loin
        if (*l > 0 && *h > 0) return std::optional<Dimensions>(Dimensions{*l, *h});
        return std::nullopt;  // au suivant
    };
    // The viewBox goes first; width and height serve only when it is missing or not positive.
    // Their units are ignored, so "100mm" counts as 100.
    if (auto vue = VUE.chercher(texte))
        if (auto trouve = paire(vue->groupe(1), vue->groupe(2))) return *trouve;
    auto largeur = LARGEUR.chercher(texte);
    auto hauteur = HAUTEUR.chercher(texte);
    if (largeur && hauteur)
        if (auto trouve = paire(largeur->groupe(1), hauteur->groupe(1))) return *trouve;
    return std::nullopt;
}

// Each length test covers the fixed fields its branch reads, and too short a file falls through to
// nothing. AVIF has no branch, so its dimensions stay unknown.
std::optional<Dimensions> dimensions_du_genre(std::string_view octets, std::string_view ext) {
    if (ext == "png" || ext == "jpg") {
        auto d = images::dimensions(octets);
        if (!d) return std::nullopt;
        return Dimensions{double(d->largeur), double(d->hauteur)};
    }
    if (ext == "gif" && octets.size() >= 10)
        return Dimensions{double(non_signe(octets, 6, 2)), double(non_signe(octets, 8, 2))};
    if (ext == "bmp" && octets.size() >= 26) return dimensions_bmp(octets);
    if (ext == "ico" && octets.size() >= 8) {
        auto cote = [&](std::size_t i) {
            unsigned char c = static_cast<unsigned char>(octets[i]);
            // An ICO side is one byte, where 0 stands for 256. Only the first image of the
            // directory is read.
            return c == 0 ? 256.0 : double(c);
        };
        return Dimensions{cote(6), cote(7)};
    }
    if (ext == "webp" && octets.size() >= 30) return dimensions_webp(octets);
    if (ext == "svg") return dimensions_svg(octets);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> type_image(std::string_view octets) {
    std::string_view tete = octets.substr(0, TETE_GENRE);
    if (commence_par(tete, "\xFF\xD8\xFF")) return "jpg";
    if (commence_par(tete, "\x89PNG\r\n\x1A\n")) return "png";
    if (commence_par(tete, "GIF87a") || commence_par(tete, "GIF89a")) return "gif";
    if (commence_par(tete, "RIFF") && commence_par(tete, "WEBP", 8)) return "webp";
    // "BM" alone could open an ordinary text, so the header size must also be one of the known
    // ones. The 26 bytes required keep non_signe from throwing.
    if (commence_par(tete, "BM") && tete.size() >= 26) {
        std::uint32_t entete = non_signe(tete, 14, 4);
        for (std::uint32_t taille : {12u, 40u, 52u, 56u, 64u, 108u, 124u})
            if (entete == taille) return "bmp";
    }
    // The signature contains zero bytes, hence the explicit length of 4: built from the bare
    // literal, the view would stop at the first zero and be empty. 22 bytes are the file header
    // plus one directory entry.
    if (commence_par(tete, std::string_view("\0\0\1\0", 4)) && tete.size() >= 22 &&
        non_signe(tete, 4, 2) >= 1)
        return "ico";
    if (commence_par(tete, "ftyp", 4) &&
        (commence_par(tete, "avif", 8) || commence_par(tete, "avis", 8)))
        return "avif";
    // Tried last, as it is the only test that searches text; the binary signatures are settled
    // first.
    if (est_svg(tete)) return "svg";
    return std::nullopt;
}

std::optional<Dimensions> dimensions(std::string_view octets, std::optional<std::string_view> ext) {
    std::string_view tete = octets.substr(0, TETE_DIMENSIONS);
    std::string genre;
    if (ext && !ext->empty())
        genre = *ext;
    else if (auto trouve = type_image(tete))
        genre = *trouve;
    // non_signe throws when a field lies past the end; a truncated header becomes "dimensions
    // unknown" here.
    try {
        return dimensions_du_genre(tete, genre);
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

Verification verifier(std::string_view octets) {
    static const Motif DANGEREUX("<\\s*script|<\\s*foreignObject|\\bon[a-z]+\\s*=|javascript\\s*:",
                                 Mode::Octets, Casse::Ignoree);
    if (octets.empty()) throw PhotoRefusee("le fichier est vide");
    if (octets.size() > TAILLE_MAX)
        throw PhotoRefusee("l'image est trop lourde (" +
                           commun::decimales_fixes(double(octets.size()) / 1048576.0, 1) +
                           " Mo ; " + std::to_string(TAILLE_MAX / 1048576) + " Mo au maximum)");
    auto ext = type_image(octets);
    if (!ext)
        throw PhotoRefusee(
            "ce n'est pas une image que le navigateur sait afficher (png, jpg, gif, webp, bmp, "
            "avif, svg ou ico)");
    if (*ext == "svg") {
        // The tighter limit comes before the pattern search, which reads the whole drawing and not
        // only its head.
        if (octets.size() > TAILLE_SVG_MAX)
            throw PhotoRefusee("le dessin SVG est trop lourd (2 Mo au maximum)");
        if (DANGEREUX.chercher(octets))
            throw PhotoRefusee(
                "ce dessin SVG contient du code actif (script) : refusé par sécurité");
    }
    // Unknown dimensions are not a refusal: the two tests below apply only when the header gave a
    // size, so an AVIF passes without them.
    auto d = dimensions(octets, *ext);
    if (d && (d->largeur <= 0 || d->hauteur <= 0))
        throw PhotoRefusee("image invalide (dimensions nulles)");
    // The product is computed in doubles and the limit is inclusive: 10000 by 6000 passes, 10000
    // by 6001 does not. An SVG has no pixels of its own and is exempt.
    if (d && *ext != "svg" && d->largeur * d->hauteur > PIXELS_MAX)
        throw PhotoRefusee("l'image est trop grande (" + commun::decimales_fixes(d->largeur, 0) +
                           " × " + commun::decimales_fixes(d->hauteur, 0) + " pixels)");
    return {*ext, d};
}

std::string type_mime(const std::filesystem::path& fichier) {
    std::string nom = plateforme::texte_utf8(fichier.filename());
    std::size_t point = nom.rfind('.');
    // A name that starts with its only dot, or ends with a dot, has no suffix: ".png" is not
    // served as a PNG.
    if (point == std::string::npos || point == 0 || point + 1 == nom.size())
        return "application/octet-stream";
    std::string suffixe = commun::minuscules_ascii(std::string_view(nom).substr(point));
    for (const TypePhoto& type : TYPES)
        if (type.suffixe == suffixe) return std::string(type.type_mime);
    return "application/octet-stream";
}

}  // namespace tessilombe::photo
