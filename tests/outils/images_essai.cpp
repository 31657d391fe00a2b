/*
 * Produces image bytes in two ways. Headers, progressive JPEGs and large PNGs are assembled by
 * hand from small helpers that append big-endian numbers, wrap bodies in segments or blocks and
 * pack bits, so their cost does not depend on an encoder. The real images all start from one
 * uniform picture, which libvips encodes into a blob that is copied out and released. Decoding and
 * GLib message emission complete the set.
 */
#include "outils/images_essai.hpp"

#include <vips/vips8>

#include <boost/crc.hpp>

#include <algorithm>
#include <stdexcept>

#include "tessilombe/images.hpp"

namespace tests {

namespace {

// Appends the low `taille` bytes, highest first: 17 on 2 bytes gives 00 11. Higher bits are
// dropped silently, and `taille` must not exceed 4 or the shift would pass the width of the value.
void ajouter_grand_boutiste(std::string& octets, std::uint32_t valeur, int taille) {
    for (int i = taille - 1; i >= 0; --i) octets += static_cast<char>((valeur >> (8 * i)) & 0xFF);
}

// Un bloc PNG : longueur, genre, données, CRC du genre et des données.
void ajouter_bloc_png(std::string& png, std::string_view genre, std::string_view donnees) {
    // The length counts the data alone while the CRC also covers the type, so an empty block still
    // carries a length of 0 and a real CRC.
    ajouter_grand_boutiste(png, static_cast<std::uint32_t>(donnees.size()), 4);
    std::string corps = std::string(genre) + std::string(donnees);
    boost::crc_32_type crc;
    crc.process_bytes(corps.data(), corps.size());
    png += corps;
    ajouter_grand_boutiste(png, crc.checksum(), 4);
}

// The static runs the initialisation once; after a failure each later call throws again without
// retrying. A cache size of 0 stops libvips from keeping past operations and their images.
void initialiser_vips() {
    static const bool pret = VIPS_INIT("tests") == 0;
    if (!pret) throw std::runtime_error("libvips indisponible");
    vips_cache_set_max(0);
}

// Takes over the caller's reference: the bytes are copied first, then the blob is released and
// must not be used again.
std::string du_blob(VipsBlob* blob) {
    std::size_t taille = 0;
    const void* donnees = vips_blob_get(blob, &taille);
    std::string octets(static_cast<const char*>(donnees), taille);
    vips_area_unref(VIPS_AREA(blob));
    return octets;
}

// Adding one constant per band to a black image turns it into floating point, hence the cast back
// to 8 bits. The vector must have as many values as there are bands, so alpha changes both.
vips::VImage unie(int largeur, int hauteur, bool alpha) {
    initialiser_vips();
    std::vector<double> couleur = {200, 80, 40};
    if (alpha) couleur.push_back(128);
    return (vips::VImage::black(largeur, hauteur,
                                vips::VImage::option()->set("bands", alpha ? 4 : 3)) +
            couleur)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Un segment de marqueur : FF, le marqueur, sa longueur (comprise), son corps.
std::string segment_jpeg(unsigned char marqueur, const std::string& corps) {
    // The length includes its own two bytes but not the FF and the marker; on 16 bits, the body is
    // limited to 65533 bytes.
    std::string octets = "\xFF";
    octets += static_cast<char>(marqueur);
    ajouter_grand_boutiste(octets, static_cast<std::uint32_t>(corps.size() + 2), 2);
    return octets + corps;
}

std::string trame_jpeg(unsigned char marqueur, int largeur, int hauteur,
                       const std::vector<std::pair<int, int>>& echantillonnage) {
    // Height comes before width, as JPEG requires. Components are numbered from 1 and use
    // quantisation table 0; factors (2, 1) are packed as 0x21. Three components give a 15-byte
    // body and a declared length of 17.
    std::string corps = "\x08";
    ajouter_grand_boutiste(corps, static_cast<std::uint32_t>(hauteur), 2);
    ajouter_grand_boutiste(corps, static_cast<std::uint32_t>(largeur), 2);
    corps += static_cast<char>(echantillonnage.size());
    for (std::size_t c = 0; c < echantillonnage.size(); ++c) {
        corps += static_cast<char>(c + 1);
        corps += static_cast<char>((echantillonnage[c].first << 4) | echantillonnage[c].second);
        corps += '\0';
    }
    return segment_jpeg(marqueur, corps);
}

// Un début de passe sur les composantes [premiere, premiere + nombre), bande [debut, fin], puis
// ses données.
std::string passe_jpeg(int premiere, int nombre, int debut, int fin, const std::string& donnees) {
    // The identifiers c + 1 must match those written by trame_jpeg. Each component uses Huffman
    // tables 0, and the last zero means no successive approximation. The compressed data follows
    // the segment and is not counted in its length.
    std::string corps(1, static_cast<char>(nombre));
    for (int c = premiere; c < premiere + nombre; ++c) corps += {static_cast<char>(c + 1), '\0'};
    corps += {static_cast<char>(debut), static_cast<char>(fin), '\0'};
    return segment_jpeg(0xDA, corps) + donnees;
}

// Des bits écrits du poids fort au poids faible, un 00 après chaque octet FF, le dernier octet
// complété de 1.
class BitsJpeg {
  public:
    void ecrire(std::uint32_t valeur, int nombre) {
        for (int i = nombre - 1; i >= 0; --i) {
            accumule_ = (accumule_ << 1) | ((valeur >> i) & 1);
            if (++remplis_ == 8) vider();
        }
    }
    // Completes the current byte, appends whole zero bytes at once, then writes the remaining
    // bits. With 3 bits pending, 20 zeros become 5 bits, 1 byte and 7 bits. The shortcut can skip
    // vider because a zero byte never needs stuffing.
    void zeros(std::uint64_t nombre) {
        for (; nombre > 0 && remplis_ > 0; --nombre) ecrire(0, 1);
        octets_.append(nombre / 8, '\0');
        for (std::uint64_t i = 0; i < nombre % 8; ++i) ecrire(0, 1);
    }
    // Must be the last call, since the buffer is moved out.
    std::string finir() {
        while (remplis_ > 0) ecrire(1, 1);
        return std::move(octets_);
    }

  private:
    void vider() {
        octets_ += static_cast<char>(accumule_);
        // Without the added 00, a decoder would take this FF for the start of a marker.
        if (accumule_ == 0xFF) octets_ += '\0';
        accumule_ = 0;
        remplis_ = 0;
    }
    std::string octets_;
    std::uint32_t accumule_ = 0;
    int remplis_ = 0;
};

// Une table de Huffman d'un seul symbole, au code « 0 ».
std::string table_d_un_symbole(unsigned char classe, unsigned char symbole) {
    // The sixteen counts, one per code length, declare a single 1-bit code. The high half of
    // `classe` selects continuous (0) or band (1) coefficients, the low half the table number.
    std::string corps(1, static_cast<char>(classe));
    corps += '\x01';
    corps += std::string(15, '\0');
    corps += static_cast<char>(symbole);
    return segment_jpeg(0xC4, corps);
}

}  // namespace

std::string jpeg_progressif(int largeur, int hauteur, int composantes, int passes) {
    std::string octets = "\xFF\xD8";
    octets += segment_jpeg(0xDB, std::string(1, '\0') + std::string(64, '\x01'));
    octets +=
        trame_jpeg(0xC2, largeur, hauteur, std::vector<std::pair<int, int>>(composantes, {1, 1}));
    // Coefficient continu : la seule catégorie 0 ; bande : le seul symbole E0, une suite de
    // blocs vides de 2^14 + 14 bits.
    octets += table_d_un_symbole(0x00, 0x00) + table_d_un_symbole(0x10, 0xE0);
    // Partial blocks are rounded up: 17 pixels need 3 blocks.
    const std::uint64_t blocs = static_cast<std::uint64_t>((largeur + 7) / 8) *
                                static_cast<std::uint64_t>((hauteur + 7) / 8);
    BitsJpeg continus;
    continus.zeros(blocs * static_cast<std::uint64_t>(composantes));
    octets += passe_jpeg(0, composantes, 0, 0, continus.finir());
    BitsJpeg vides;
    // A run covers 16384 to 32767 blocks, written as the 1-bit code and 14 bits of excess. For
    // 40000 blocks, the first run takes 32767 (excess 16383) and the second 16384 for the 7233
    // left: 30 bits, 4 bytes once padded.
    for (std::uint64_t reste = blocs; reste > 0;) {
        // La dernière suite peut déborder la passe : le décodeur l'arrête à son dernier bloc.
        std::uint64_t suite = std::max<std::uint64_t>(std::min<std::uint64_t>(reste, 32767), 16384);
        vides.ecrire(0, 1);
        vides.ecrire(static_cast<std::uint32_t>(suite - 16384), 14);
        reste -= std::min(reste, suite);
    }
    const std::string bande = vides.finir();
    for (int c = 0; c < composantes; ++c) octets += passe_jpeg(c, 1, 1, 63, bande);
    // With 3 components and 10 passes, 4 are already written and 6 are added here. A `passes`
    // below 1 + composantes removes nothing.
    for (int faites = 1 + composantes; faites < passes; ++faites)
        octets += passe_jpeg(0, 1, 1, 63, bande);
    return octets + "\xFF\xD9";
}

std::string marqueurs_jpeg(unsigned char marqueur, int largeur, int hauteur,
                           const std::vector<std::pair<int, int>>& echantillonnage,
                           int composantes_passe) {
    return "\xFF\xD8" + trame_jpeg(marqueur, largeur, hauteur, echantillonnage) +
           passe_jpeg(0, composantes_passe, 0, 63, "") + "\xFF\xD9";
}

std::string entete_png(std::uint32_t largeur, std::uint32_t hauteur, std::size_t bourrage) {
    std::string octets = "\x89PNG\r\n\x1A\n";
    // The block announces its 13 bytes, but only width and height are written; without padding the
    // result stops at 24 bytes.
    ajouter_grand_boutiste(octets, 13, 4);
    octets += "IHDR";
    ajouter_grand_boutiste(octets, largeur, 4);
    ajouter_grand_boutiste(octets, hauteur, 4);
    octets += std::string(bourrage, '\0');
    return octets;
}

std::string entete_jpeg(std::uint16_t largeur, std::uint16_t hauteur, unsigned char marqueur) {
    std::string octets = "\xFF\xD8";
    octets += "\xFF\xE0";  // APP0 de 16 octets
    ajouter_grand_boutiste(octets, 16, 2);
    octets += "JFIF";
    octets += std::string(10, '\0');
    octets += '\xFF';
    octets += static_cast<char>(marqueur);
    // 17 is 2 bytes of length, 1 of precision, 4 of dimensions and the 10 zeros below.
    ajouter_grand_boutiste(octets, 17, 2);
    octets += '\x08';
    ajouter_grand_boutiste(octets, hauteur, 2);
    ajouter_grand_boutiste(octets, largeur, 2);
    octets += std::string(10, '\0');
    return octets;
}

// Needs a height of at least 1, because the first byte is written before the repeats are counted.
std::string png_bande(std::uint32_t largeur, std::uint32_t hauteur, int profondeur, int canaux) {
    // Les données d'image ne sont que des zéros (l'octet de filtre de chaque ligne compris) : un
    // bloc deflate à codes fixes, un zéro puis des reprises de 258 octets à la distance 1.
    const std::uint64_t octets =
        std::uint64_t{hauteur} * (1 + std::uint64_t{largeur} * static_cast<std::uint64_t>(canaux) *
                                          static_cast<std::uint64_t>(profondeur / 8));
    std::string comprime("\x78\x01", 2);
    std::uint32_t accumule = 0;
    int remplis = 0;
    // Les codes de Huffman s'écrivent du bit fort au bit faible, les champs d'en-tête à l'inverse.
    auto ecrire = [&](std::uint32_t valeur, int bits, bool code) {
        // Bits fill each byte from the low end. The code 0x30 goes out as 0,0,1,1,0,0,0,0, which
        // yields the byte 0C when aligned.
        for (int i = 0; i < bits; ++i) {
            std::uint32_t bit = code ? (valeur >> (bits - 1 - i)) & 1 : (valeur >> i) & 1;
            accumule |= bit << remplis;
            if (++remplis == 8) {
                comprime += static_cast<char>(accumule);
                accumule = 0;
                remplis = 0;
            }
        }
    };
    ecrire(1, 1, false);    // dernier bloc
    ecrire(1, 2, false);    // codes fixes
    // This literal gives the distance 1 repeats a byte to copy.
    ecrire(0x30, 8, true);  // le littéral 0
    std::uint64_t reste = octets - 1;
    // Each repeat costs 13 bits for 258 bytes; the remainder, 257 at most, is written as literals.
    for (; reste >= 258; reste -= 258) {
        ecrire(0xC5, 8, true);  // longueur 258
        ecrire(0, 5, true);     // distance 1
    }
    for (; reste > 0; --reste) ecrire(0x30, 8, true);
    ecrire(0, 7, true);  // fin de bloc
    // The checksum must start on a byte boundary, so the last partial byte is kept with zero high
    // bits.
    if (remplis) comprime += static_cast<char>(accumule);
    // Adler-32 de zéros : `a` reste 1, `b` gagne 1 par octet.
    ajouter_grand_boutiste(comprime, static_cast<std::uint32_t>((octets % 65521) << 16 | 1), 4);
    std::string entete;
    ajouter_grand_boutiste(entete, largeur, 4);
    ajouter_grand_boutiste(entete, hauteur, 4);
    // Any count other than 1 or 3 is declared RGBA, so `canaux` must be 1, 3 or 4 to agree with
    // the data size.
    const char genre = canaux == 1 ? 0 : canaux == 3 ? 2 : 6;
    entete += {static_cast<char>(profondeur), genre, 0, 0, 0};
    std::string png = "\x89PNG\r\n\x1A\n";
    ajouter_bloc_png(png, "IHDR", entete);
    ajouter_bloc_png(png, "IDAT", comprime);
    ajouter_bloc_png(png, "IEND", "");
    return png;
}

std::string png_reel(int largeur, int hauteur, bool alpha) {
    return du_blob(unie(largeur, hauteur, alpha).pngsave_buffer());
}

std::string jpeg_reel(int largeur, int hauteur, int orientation) {
    vips::VImage image = unie(largeur, hauteur, false).copy();
    // Only the tag is set: the pixels are not turned, and the encoded size stays largeur ×
    // hauteur.
    if (orientation != 1) image.set(VIPS_META_ORIENTATION, orientation);
    return du_blob(image.jpegsave_buffer());
}

std::string jpeg_progressif_reel(int largeur, int hauteur) {
    return du_blob(unie(largeur, hauteur, false)
                       .jpegsave_buffer(vips::VImage::option()->set("interlace", true)));
}

std::string gif_reel(int largeur, int hauteur) {
    return du_blob(unie(largeur, hauteur, false).gifsave_buffer());
}

std::string webp_reel(int largeur, int hauteur) {
    return du_blob(unie(largeur, hauteur, false).webpsave_buffer());
}

ImageDecodee decoder_image(const std::string& octets) {
    initialiser_vips();
    vips::VImage image = vips::VImage::new_from_buffer(octets.data(), octets.size(), "");
    // The format comes from the program's own detection, not from libvips, and is empty when it
    // finds none.
    return ImageDecodee{image.width(), image.height(), image.bands(),
                        tessilombe::images::type_image(octets).value_or("")};
}

void message_glib(const std::string& domaine, NiveauGlib niveau, const std::string& texte,
                  FormeGlib forme) {
    // Indexed by the enum's value, so the order must follow NiveauGlib.
    constexpr GLogLevelFlags NIVEAUX[] = {G_LOG_LEVEL_CRITICAL, G_LOG_LEVEL_WARNING,
                                          G_LOG_LEVEL_MESSAGE, G_LOG_LEVEL_INFO, G_LOG_LEVEL_DEBUG};
    const GLogLevelFlags drapeau = NIVEAUX[static_cast<int>(niveau)];
    if (forme == FormeGlib::Structuree)
        g_log_structured(domaine.c_str(), drapeau, "MESSAGE", "%s", texte.c_str());
    else
        g_log(domaine.c_str(), drapeau, "%s", texte.c_str());
}

}  // namespace tests
