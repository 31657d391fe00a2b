/*
 * Follows a QR code through its stages, then checks the whole. Text becomes data codewords for the
 * smallest fitting version, gains its correction codewords, is laid in a matrix, masked by the
 * lowest penalty and drawn as SVG. Expected values come from constant tables or from small readers
 * that turn a matrix or a path back into data. A matrix takes its fixed patterns first, then the
 * data, then a mask and its format bits. Later tests have ZBar read the drawings and check which
 * stored drawings are accepted. Matrices are indexed [y][x], while pairs are written (x, y).
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "outils/dossier_temporaire.hpp"
#include "tessilombe/qr.hpp"
#include "tessilombe/qr/interne.hpp"

using namespace tessilombe::qr;
using namespace tessilombe::qr::interne;

namespace {

// Capacités du mode octet au niveau L (table de la norme), versions 1 à 20.
constexpr int CAPACITES[20] = {17,  32,  53,  78,  106, 134, 154, 192, 230, 271,
                               321, 367, 425, 458, 520, 586, 644, 718, 792, 858};
// Nombre total de mots de code et bits de reste par version.
constexpr int TOTAUX[20] = {26,  44,  70,  100, 134, 172, 196, 242, 292, 346,
                            404, 466, 532, 581, 655, 733, 815, 901, 991, 1085};
// Modules left over once the codewords are placed. Version 2 has 359 free modules for 44
// codewords: 359 - 8 × 44 = 7. Versions 14 to 20 fall through to 3.
int bits_de_reste(int version) {
    return version == 1 ? 0 : version <= 6 ? 7 : version <= 13 ? 0 : 3;
}

Octets hex(std::initializer_list<int> valeurs) {
    return Octets(valeurs.begin(), valeurs.end());
}

// Les 15 bits de format relus dans les deux copies, aux places de la norme.
std::pair<int, int> lire_format(const Modules& m) {
    const int n = static_cast<int>(m.size());
    // Takes x first, as the places below are written, and swaps them for the row-first matrix.
    auto sombre = [&](int x, int y) { return m[y][x] ? 1 : 0; };
    int premiere = 0;
    int seconde = 0;
    for (int i = 0; i < 15; ++i) {
        // The first copy turns around the top left finder and jumps over row 6 and column 6, which
        // hold the timing patterns. Bit 5 is at (8, 5), bit 6 at (8, 7), bit 8 at (7, 8) and bit 9
        // at (5, 8).
        const std::pair<int, int> un = i <= 5   ? std::pair{8, i}
                                       : i == 6 ? std::pair{8, 7}
                                       : i == 7 ? std::pair{8, 8}
                                       : i == 8 ? std::pair{7, 8}
                                                : std::pair{14 - i, 8};
        // The second copy is split between the two other finders. With n = 21, bits 0 to 7 run
        // from (20, 8) to (13, 8) and bits 8 to 14 from (8, 14) to (8, 20). Place (8, 13) is
        // skipped because it holds the dark module.
        const std::pair<int, int> deux =
            i <= 7 ? std::pair{n - 1 - i, 8} : std::pair{8, n - 15 + i};
        premiere |= sombre(un.first, un.second) << i;
        seconde |= sombre(deux.first, deux.second) << i;
    }
    return {premiere, seconde};
}

// Mots de format du niveau L pour les masques 0 à 7 (table de la norme).
constexpr int FORMATS_L[8] = {0x77C4, 0x72F3, 0x7DAA, 0x789D, 0x662F, 0x6318, 0x6C41, 0x6976};

}  // namespace

TEST(QrDonnees, ChoisitLaPlusPetiteVersionEtCompteEnOctets) {
    // Pairs on both sides of a limit. 230 and 231 matter most: version 10 is also where the length
    // counter grows from 8 to 16 bits.
    const std::pair<std::size_t, int> cas[] = {{0, 1},    {17, 1},   {18, 2},   {230, 9},
                                               {231, 10}, {271, 10}, {272, 11}, {858, 20}};
    for (auto [n, version] : cas) {
        EXPECT_EQ(choisir_version(std::string(n, 'a')), version) << n;
    }
    for (int v = 1; v <= 20; ++v) {
        EXPECT_EQ(choisir_version(std::string(CAPACITES[v - 1], 'x')), v);
        // Version 20 has no successor: one byte more is refused, which the next test covers.
        if (v < 20) {
            EXPECT_EQ(choisir_version(std::string(CAPACITES[v - 1] + 1, 'x')), v + 1);
        }
    }
    EXPECT_EQ(VERSION_MAX, 20);
    // Two codewords more than the 17 bytes of text: 4 mode bits, 8 counter bits, 136 text bits and
    // 4 terminator bits make 152 bits, or 19 codewords.
    EXPECT_EQ(mots_de_donnees(1), 19);
    EXPECT_EQ(mots_de_donnees(20), 861);
    EXPECT_EQ(bits_compteur(9), 8);
    EXPECT_EQ(bits_compteur(10), 16);
}

TEST(QrDonnees, RefuseAuDelaDe858OctetsAvecLeNombreDOctets) {
    const std::pair<std::string, const char*> cas[] = {
        {std::string(859, 'a'), "859 octets : trop long pour un QR code"},
        {[] {
             std::string e;
             // Each letter takes two bytes in UTF-8, so 430 of them make 860: the message counts
             // bytes, not characters.
             for (int i = 0; i < 430; ++i) e += "é";
             return e;
         }(),
         "860 octets : trop long pour un QR code"},
    };
    for (const auto& [texte, message] : cas) {
        try {
            creer(texte);
            // Reached only when creer accepts the text; without this line a missing refusal would
            // go unnoticed.
            ADD_FAILURE() << "pas de refus pour " << texte.size() << " octets";
        } catch (const TexteTropLong& refus) {
            EXPECT_STREQ(refus.what(), message);
        }
        // svg lets the refusal through to its caller, unlike svg_article, which answers an
        // over-long address with an empty string.
        EXPECT_THROW(svg(texte), tessilombe::Refus);
    }
}

TEST(QrDonnees, MotsDeDonneesDuModeOctet) {
    // An empty text still costs two codewords: mode 0100, counter 00000000 and terminator 0000
    // make 0x40 0x00. The 17 left alternate 236 and 17, starting with 236.
    Octets vide = hex({0x40, 0x00});
    for (int i = 0; i < 17; ++i) vide.push_back(i % 2 == 0 ? 236 : 17);
    EXPECT_EQ(encoder("", 1), vide);

    // The 4 mode bits shift everything by half a byte: 4, then 03 for the length, then 61 62 63,
    // then the terminator 0, read in pairs as 40 36 16 26 30.
    Octets abc = hex({0x40, 0x36, 0x16, 0x26, 0x30});
    for (int i = 0; i < 14; ++i) abc.push_back(i % 2 == 0 ? 236 : 17);
    EXPECT_EQ(encoder("abc", 1), abc);

    // 17 octets remplissent la version 1 : terminateur compris, aucun mot de bourrage.
    const Octets plein = encoder(std::string(17, '\xff'), 1);
    ASSERT_EQ(plein.size(), 19u);
    // Mode 4 and length 0x11 give 0x41, then the last length digit joins the first half of 0xFF as
    // 0x1F. The last codeword holds the other half of the final byte and the terminator.
    EXPECT_EQ(plein[0], 0x41);
    EXPECT_EQ(plein[1], 0x1F);
    EXPECT_EQ(plein[18], 0xF0);

    // Compteur sur 8 bits jusqu'à la version 9, sur 16 à partir de la version 10.
    const Octets v9 = encoder(std::string(230, 'a'), 9);
    // 230 is 0xE6, so mode, counter and the first half of 'a' (0x61) read 4, E6, 6.
    EXPECT_EQ((Octets{v9[0], v9[1]}), hex({0x4E, 0x66}));
    const Octets v10 = encoder(std::string(231, 'a'), 10);
    // 231 on 16 bits is 0x00E7: the digits 4, 00E7, 6 now spread over three codewords.
    EXPECT_EQ((Octets{v10[0], v10[1], v10[2]}), hex({0x40, 0x0E, 0x76}));
    for (int v = 1; v <= 20; ++v) {
        // A half-filled text must still be padded to the exact number of data codewords of its
        // version.
        EXPECT_EQ(encoder(std::string(CAPACITES[v - 1] / 2, 'z'), v).size(),
                  static_cast<std::size_t>(mots_de_donnees(v)));
    }
}

TEST(QrCorrection, ProduitDansLeCorps) {
    for (int x = 0; x < 256; ++x) {
        // Zero has no logarithm in this field, so a product made from log tables must treat it
        // apart. It is tried on both sides against every byte.
        EXPECT_EQ(multiplier(static_cast<std::uint8_t>(x), 0), 0);
        EXPECT_EQ(multiplier(0, static_cast<std::uint8_t>(x)), 0);
        EXPECT_EQ(multiplier(static_cast<std::uint8_t>(x), 1), x);
    }
    // Doubling 128 leaves the byte range: 0x100 is brought back by XOR with 0x11D, which gives
    // 0x1D, or 29.
    EXPECT_EQ(multiplier(2, 128), 29);
    EXPECT_EQ(multiplier(128, 2), 29);
    EXPECT_EQ(multiplier(255, 255), 226);
}

TEST(QrCorrection, PolynomesGenerateursEtRestes) {
    // The leading coefficient, 1, is left out, so a divisor of degree n has n entries. Degree 2 is
    // (x + 1)(x + 2) = x² + 3x + 2, stored as 3, 2.
    EXPECT_EQ(diviseur(1), hex({1}));
    EXPECT_EQ(diviseur(2), hex({3, 2}));
    EXPECT_EQ(diviseur(7), hex({127, 122, 154, 164, 11, 68, 117}));

    const Octets g10 = diviseur(10);
    EXPECT_EQ(reste(Octets(16, 0), g10), Octets(10, 0));
    // The remainder has as many bytes as the divisor, even for empty data, so the caller can count
    // on a fixed length.
    EXPECT_EQ(reste(Octets{}, g10), Octets(10, 0));
    // Exemple travaillé de la norme (version 1-M) avec le polynôme de degré 10.
    const Octets exemple = hex({0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11, 0xEC, 0x11, 0xEC,
                                0x11, 0xEC, 0x11, 0xEC, 0x11});
    EXPECT_EQ(reste(exemple, g10),
              hex({0xA5, 0x24, 0xD4, 0xC1, 0xED, 0x36, 0xC7, 0x87, 0x2C, 0x55}));
}

TEST(QrCorrection, SequenceFinaleDUnSeulBloc) {
    const Octets donnees = hex({0x41, 0x04, 0x26, 0xF6, 0xE6, 0xA6, 0xF7, 0x57, 0x22, 0x06, 0xC6,
                                0x52, 0x06, 0xD6, 0xF6, 0xE6, 0x46, 0x50, 0xEC});
    // With a single block there is nothing to interleave: the 19 data codewords come out
    // unchanged, followed by 7 correction codewords, 26 in all.
    Octets attendu = donnees;
    for (int c : {0x03, 0x22, 0xF4, 0x76, 0x04, 0x0D, 0x55})
        attendu.push_back(static_cast<std::uint8_t>(c));
    EXPECT_EQ(mots_de_code(donnees, 1), attendu);
}

TEST(QrCorrection, EntrelaceLesBlocsDeLaVersion10) {
    Octets mots(274);
    // Each codeword holds its own index, modulo 256, so the output shows directly where it came
    // from.
    for (std::size_t i = 0; i < mots.size(); ++i) mots[i] = static_cast<std::uint8_t>(i);
    const Octets sequence = mots_de_code(mots, 10);
    // 274 data codewords plus 4 blocks of 18 correction codewords.
    ASSERT_EQ(sequence.size(), 346u);
    // The blocks hold 68, 68, 69 and 69 codewords and so start at 0, 68, 136 and 205. The output
    // takes the first of each, then the second of each.
    EXPECT_EQ(Octets(sequence.begin(), sequence.begin() + 8),
              hex({0, 68, 136, 205, 1, 69, 137, 206}));
    // The short blocks run out after their 68th codeword. Column 67 still gives four values, but
    // column 68 gives only 204 and 273, from the two long blocks.
    EXPECT_EQ(Octets(sequence.begin() + 268, sequence.begin() + 274),
              hex({67, 135, 203, 272 & 0xFF, 204, 273 & 0xFF}));
    // Les correctives suivent, colonne par colonne, blocs dans le même ordre.
    const Octets g = diviseur(18);
    const Octets premier = reste(Octets(mots.begin(), mots.begin() + 68), g);
    const Octets dernier = reste(Octets(mots.begin() + 205, mots.end()), g);
    // Correction codewords start right after the data. Every block has 18, so codeword c of block
    // b is at 274 + 4c + b: the last one, with c = 17 and b = 3, is at 345.
    EXPECT_EQ(sequence[274], premier[0]);
    EXPECT_EQ(sequence[277], dernier[0]);
    EXPECT_EQ(sequence[278], premier[1]);
    EXPECT_EQ(sequence[345], dernier[17]);
    for (int v = 1; v <= 20; ++v) {
        EXPECT_EQ(mots_de_code(Octets(mots_de_donnees(v), 7), v).size(),
                  static_cast<std::size_t>(TOTAUX[v - 1]));
    }
    // A version above the maximum is refused by an exception; the content of the block plays no
    // part.
    EXPECT_THROW(mots_de_code(Octets(19, 0), 21), std::out_of_range);
}

TEST(QrMatrice, PositionsDAlignementDeLaNorme) {
    const std::vector<std::vector<int>> table = {{},
                                                 {6, 18},
                                                 {6, 22},
                                                 {6, 26},
                                                 {6, 30},
                                                 {6, 34},
                                                 {6, 22, 38},
                                                 {6, 24, 42},
                                                 {6, 26, 46},
                                                 {6, 28, 50},
                                                 {6, 30, 54},
                                                 {6, 32, 58},
                                                 {6, 34, 62},
                                                 {6, 26, 46, 66},
                                                 {6, 26, 48, 70},
                                                 {6, 26, 50, 74},
                                                 {6, 30, 54, 78},
                                                 {6, 30, 56, 82},
                                                 {6, 30, 58, 86},
                                                 {6, 34, 62, 90}};
    // Version 1 has no alignment pattern, hence the empty first entry. The table starts at version
    // 1, so the index is shifted by one.
    for (int v = 1; v <= 20; ++v) EXPECT_EQ(positions_alignement(v), table[v - 1]) << v;
    // 5 is 101 in binary: bit 0 is the lowest, the order the format and version readers also rely
    // on.
    EXPECT_TRUE(bit(5, 0));
    EXPECT_FALSE(bit(5, 1));
    EXPECT_TRUE(bit(5, 2));
}

TEST(QrMatrice, ModulesLibresEtBitsDeResteParVersion) {
    for (int v = 1; v <= 20; ++v) {
        Matrice m(v);
        // The fixed patterns must come before the data, because they mark in `fonction` the
        // modules that the data has to go around.
        m.motifs_fixes();
        int libres = 0;
        for (const auto& ligne : m.fonction) {
            for (bool f : ligne) libres += f ? 0 : 1;
        }
        // The free modules must hold the codewords and the remainder bits exactly. One module too
        // many or too few in a fixed pattern shifts this count.
        EXPECT_EQ(libres, 8 * TOTAUX[v - 1] + bits_de_reste(v)) << v;
        // With every data bit dark, the only free modules still light are the remainder ones. A
        // skipped data place would raise the count and an overrun would lower it.
        m.placer_donnees(Octets(TOTAUX[v - 1], 0xFF));
        int restes_clairs = 0;
        for (int y = 0; y < m.taille; ++y) {
            for (int x = 0; x < m.taille; ++x) {
                if (!m.fonction[y][x] && !m.modules[y][x]) ++restes_clairs;
            }
        }
        EXPECT_EQ(restes_clairs, bits_de_reste(v)) << v;
    }
}

TEST(QrMatrice, MotifsFixesDesVersions1_2Et7) {
    Matrice v1(1);
    v1.motifs_fixes();
    EXPECT_TRUE(v1.modules[13][8]);  // module sombre (8, 13)
    // The timing patterns, along row 6 and column 6, are dark on even coordinates. The light
    // modules checked next, at 7, belong to both that alternation and the finder's border.
    EXPECT_TRUE(v1.modules[8][6]);
    EXPECT_TRUE(v1.modules[6][8]);
    EXPECT_FALSE(v1.modules[7][6]);
    EXPECT_FALSE(v1.modules[6][7]);
    EXPECT_TRUE(v1.fonction[7][8]);  // bit 6 du format en (8, 7)
    EXPECT_TRUE(v1.fonction[8][7]);  // bit 8 du format en (7, 8)

    Matrice v2(2);
    v2.motifs_fixes();
    // The alignment pattern centred on (18, 18) is a dark centre, a light ring and a dark outer
    // ring that ends at (20, 20). The module diagonally beyond it stays free for data.
    EXPECT_TRUE(v2.modules[18][18]);
    EXPECT_FALSE(v2.modules[18][17]);
    EXPECT_TRUE(v2.modules[16][20]);
    EXPECT_TRUE(v2.fonction[20][20]);
    EXPECT_FALSE(v2.fonction[21][21]);

    Matrice v7(7);
    v7.motifs_fixes();
    // Positions 6, 22 and 38 make nine pairs. The three that would fall on a finder, (6, 6), (38,
    // 6) and (6, 38), get no pattern.
    const std::pair<int, int> centres[] = {{22, 6},  {6, 22},  {22, 22},
                                           {38, 22}, {22, 38}, {38, 38}};
    for (auto [x, y] : centres) {
        EXPECT_TRUE(v7.modules[y][x]) << x << "," << y;
        // One step from the centre is the light ring, two steps the dark one.
        EXPECT_FALSE(v7.modules[y + 1][x + 1]) << x << "," << y;
        EXPECT_TRUE(v7.modules[y + 2][x - 2]) << x << "," << y;
    }
    // The side is 45, so the version information fills columns 34 to 36 at the top and the
    // mirrored rows at the left. Its value for version 7, 0x07C94, ends in 100: bits 0 and 1 are
    // light and bit 2 is dark.
    EXPECT_TRUE(v7.modules[0][36]);
    EXPECT_TRUE(v7.modules[36][0]);
    for (auto [x, y] : {std::pair{34, 0}, {35, 0}, {0, 34}, {0, 35}})
        EXPECT_FALSE(v7.modules[y][x]);
}

TEST(QrMatrice, InformationDeVersionDeLaNorme) {
    // The top six of the 18 bits are the version itself: 0x07C94 >> 12 is 7 and 0x149A6 >> 12 is
    // 20.
    const int mots[] = {0x07C94, 0x085BC, 0x09A99, 0x0A4D3, 0x0BBF6, 0x0C762, 0x0D847,
                        0x0E60D, 0x0F928, 0x10B78, 0x1145D, 0x12A17, 0x13532, 0x149A6};
    for (int v = 7; v <= 20; ++v) {
        Matrice m(v);
        m.version_bits();
        const int n = m.taille;
        int premier = 0;
        int second = 0;
        for (int i = 0; i < 18; ++i) {
            // Bit i is in row i / 3 and column n - 11 + i % 3. The second copy swaps row and
            // column.
            premier |= (m.modules[i / 3][n - 11 + i % 3] ? 1 : 0) << i;
            second |= (m.modules[n - 11 + i % 3][i / 3] ? 1 : 0) << i;
        }
        EXPECT_EQ(premier, mots[v - 7]) << v;
        EXPECT_EQ(second, mots[v - 7]) << v;
    }
    // Below version 7 the call must do nothing at all, not even reserve modules, or data would
    // lose places.
    Matrice v6(6);
    v6.version_bits();
    for (const auto& ligne : v6.fonction) {
        for (bool f : ligne) EXPECT_FALSE(f);
    }
}

TEST(QrMatrice, FormatDuNiveauLPourChaqueMasque) {
    for (int masque = 0; masque < 8; ++masque) {
        Matrice m(3);
        m.motifs_fixes();
        // Another mask's format goes in first. If the second call set dark bits without clearing
        // light ones, the two words would merge.
        m.format((masque + 3) % 8);
        m.format(masque);  // seul le dernier écrit compte
        const auto [premiere, seconde] = lire_format(m.modules);
        EXPECT_EQ(premiere, FORMATS_L[masque]) << masque;
        EXPECT_EQ(seconde, FORMATS_L[masque]) << masque;
        // The dark module sits next to the second copy and must survive both writes.
        EXPECT_TRUE(m.modules[m.taille - 8][8]);
    }
    Matrice m(1);
    // The word for mask 0, 0x77C4, has bits 0 and 1 clear and bit 14 set. Checking both ends of
    // both copies catches a word written in reverse order, which would exchange them.
    m.format(0);
    EXPECT_FALSE(m.modules[0][8]);
    EXPECT_FALSE(m.modules[1][8]);
    EXPECT_FALSE(m.modules[8][20]);
    EXPECT_FALSE(m.modules[8][19]);
    EXPECT_TRUE(m.modules[8][0]);
    EXPECT_TRUE(m.modules[20][8]);
}

TEST(QrMatrice, ZigzagDesDonneesEnVersion1) {
    Matrice m(1);
    m.motifs_fixes();
    Octets mots(26, 0);
    // The path climbs the two rightmost columns in pairs, right before left: (20, 20), (19, 20),
    // (20, 19), (19, 19), (20, 18). Bits 0, 2 and 4 therefore fall in column 20.
    mots[0] = 0xA8;   // bits 0, 2 et 4 du flux
    // Version 1 has no remainder bits, so this last bit must land on the last free module of the
    // path, (0, 12).
    mots[25] = 0x01;  // dernier bit
    m.placer_donnees(mots);
    std::set<std::pair<int, int>> sombres;
    for (int y = 0; y < 21; ++y) {
        for (int x = 0; x < 21; ++x) {
            if (!m.fonction[y][x] && m.modules[y][x]) sombres.insert({x, y});
        }
    }
    EXPECT_EQ(sombres, (std::set<std::pair<int, int>>{{20, 20}, {20, 19}, {20, 18}, {0, 12}}));
}

namespace {

// Damier (sombre où x + y est pair) : aucune pénalité de série, de bloc ni de repère.
Matrice damier(int version) {
    // The patterns are not drawn, as the penalty tests need a drawing whose score is known in
    // advance.
    Matrice m(version);
    for (int y = 0; y < m.taille; ++y) {
        for (int x = 0; x < m.taille; ++x) m.modules[y][x] = (x + y) % 2 == 0;
    }
    return m;
}

// Assombrit `nombre` modules clairs du damier, assez espacés pour ne créer ni série de cinq, ni
// bloc, ni repère : seule la proportion de sombres change la pénalité.
Matrice damier_assombri(int version, int nombre) {
    Matrice m = damier(version);
    for (int y = 0; y < m.taille && nombre > 0; y += 2) {
        // Light modules on even rows have odd x. Steps of four, shifted by two from one chosen row
        // to the next, leave at most three dark modules side by side.
        for (int x = (y % 4 == 0) ? 1 : 3; x < m.taille && nombre > 0; x += 4, --nombre) {
            m.modules[y][x] = true;
        }
    }
    // Fails if the matrix ran out of places before darkening the requested number, which would
    // make the expected proportion wrong.
    EXPECT_EQ(nombre, 0);
    return m;
}

void poser_ligne(Matrice& m, int y, const std::string& bits) {
    // The text must have at least one character per column, so 21 for version 1.
    for (int x = 0; x < m.taille; ++x) m.modules[y][x] = bits[x] == '1';
}

}  // namespace

TEST(QrMasques, ConditionsDesHuitMasques) {
    for (int masque = 0; masque < 8; ++masque) {
        EXPECT_TRUE(masque_inverse(masque, 0, 0)) << masque;
        // At (1, 0), masks that test the row alone, like 1, differ from those that test the
        // column, like 2. A swap of x and y would show here, but not at (0, 0), where every mask
        // inverts.
        const bool attendu = masque == 1 || masque == 4 || masque == 5 || masque == 6;
        EXPECT_EQ(masque_inverse(masque, 1, 0), attendu) << masque;
    }
}

TEST(QrMasques, PenaliteDesSeriesBlocsEtRepereSurUneLigne) {
    Matrice uni(1);
    // All light: each of the 42 rows and columns is a run of 21, worth 3 + 16 = 19; the 400
    // squares of 2 × 2 cost 3 each; having no dark module at all adds 90.
    EXPECT_EQ(uni.penalite(), 42 * 19 + 400 * 3 + 90);
    EXPECT_EQ(damier(1).penalite(), 0);

    // A finder shape scores 40 for each side with four light modules. At the edge of the symbol
    // only the right side counts: what lies outside is not taken as light.
    const std::pair<const char*, int> lignes[] = {
        {"111110101010101010101", 3},   // cinq sombres : 3
        {"111100101010101010101", 0},   // quatre : rien
        {"111111111111111111111", 19},  // toute la ligne
        {"101010101010101011111", 3},   // série qui finit au bout de la ligne
        {"000010111010000101010", 80},  // repère avec quatre clairs de chaque côté
        {"101110100001010101010", 40},  // repère collé au bord du symbole
    };
    for (auto [bits, penalite] : lignes) {
        // Starts from a fresh checkerboard, worth 0, so the score comes from the replaced row
        // alone.
        Matrice m = damier(1);
        poser_ligne(m, 0, bits);
        EXPECT_EQ(m.penalite(), penalite) << bits;
    }
}

TEST(QrMasques, PenaliteDeProportionArrondieVersLeHaut) {
    Matrice moins_un = damier(1);
    moins_un.modules[0][0] = false;  // 220 sombres
    EXPECT_EQ(moins_un.penalite(), 0);
    // The board has 441 modules, 221 of them dark. 242 is below 55 % and free, 243 is above and
    // costs 10; 264 is below 60 % and still costs 10, and 265 costs 20.
    const std::pair<int, int> cas[] = {{21, 0}, {22, 10}, {43, 10}, {44, 20}};  // 242 ... 265
    for (auto [ajout, penalite] : cas) {
        EXPECT_EQ(damier_assombri(1, ajout).penalite(), penalite) << 221 + ajout;
    }
    // 375 of 625 is exactly 60 %: the next step is charged only beyond the limit, not on it.
    EXPECT_EQ(damier_assombri(2, 375 - 313).penalite(), 10);  // 60 % exactement
}

TEST(QrMasques, MasquerDeuxFoisRestaureEtNeTouchePasAuxFonctions) {
    Matrice m(7);
    m.motifs_fixes();
    m.placer_donnees(mots_de_code(encoder("https://fr.wikipedia.org/wiki/Masque", 7), 7));
    // Taken before any mask, this copy is the reference for every round of the loop.
    const Modules avant = m.modules;
    for (int masque = 0; masque < 8; ++masque) {
        m.appliquer_masque(masque);
        for (int y = 0; y < m.taille; ++y) {
            for (int x = 0; x < m.taille; ++x) {
                // The expected inversion is worked out again, module by module, and never touches
                // a reserved one, which a reader must find unmasked.
                const bool inverse = !m.fonction[y][x] && masque_inverse(masque, x, y);
                ASSERT_EQ(m.modules[y][x], avant[y][x] != inverse)
                    << masque << " " << x << "," << y;
            }
        }
        // Masking inverts, so a second pass undoes the first and the next mask starts from the
        // same matrix.
        m.appliquer_masque(masque);
        ASSERT_EQ(m.modules, avant) << masque;
    }
}

TEST(QrMasques, LeSymboleGardeLeMasqueDeMoindrePenaliteLePlusPetitAEgalite) {
    // Les deux premiers textes font jeu égal entre deux masques (2 et 4, puis 3 et 7).
    const std::pair<const char*, int> cas[] = {{"https://fr.wikipedia.org/wiki/17", 2},
                                               {"https://fr.wikipedia.org/wiki/152", 3},
                                               {"https://fr.wikipedia.org/wiki/Tessilombe", 4},
                                               {"", 0}};
    for (auto [texte, attendu] : cas) {
        const int version = choisir_version(texte);
        Matrice m(version);
        m.motifs_fixes();
        m.placer_donnees(mots_de_code(encoder(texte, version), version));
        std::vector<int> scores;
        for (int masque = 0; masque < 8; ++masque) {
            m.appliquer_masque(masque);
            // The format modules count in the penalty, so they must be written before the score is
            // read. The mask is then removed, and the next round overwrites the format.
            m.format(masque);
            scores.push_back(m.penalite());
            m.appliquer_masque(masque);
        }
        const int meilleur = *std::min_element(scores.begin(), scores.end());
        EXPECT_EQ(scores[attendu], meilleur) << texte;
        // The search stops at the first lowest score, so on a tie the smaller mask number is
        // required.
        EXPECT_EQ(std::find(scores.begin(), scores.end(), meilleur) - scores.begin(), attendu);
        m.appliquer_masque(attendu);
        m.format(attendu);
        // creer must give the same matrix as the stages run by hand with the expected mask.
        const Modules symbole = creer(texte);
        EXPECT_EQ(lire_format(symbole), std::make_pair(FORMATS_L[attendu], FORMATS_L[attendu]));
        EXPECT_EQ(symbole, m.modules) << texte;
    }
}

namespace {

// Relit le chemin SVG en matrice : chaque sous-chemin « Ma bhLv1h-Lz » peint une rangée.
Modules relire_chemin(const std::string& element, int bordure) {
    const auto debut = element.find(" d=\"") + 4;
    const std::string chemin = element.substr(debut, element.find('"', debut) - debut);
    int dimension = 0;
    // Skips the 13 characters up to the width. Taking the border off both sides leaves the number
    // of modules.
    std::sscanf(element.c_str() + element.find("viewBox=\"0 0 ") + 13, "%d", &dimension);
    const int n = dimension - 2 * bordure;
    Modules m(n, std::vector<bool>(n, false));
    std::size_t p = 0;
    while (p < chemin.size()) {
        int a, y, l, l2, lu = 0;
        // The final %n stores how many characters were read and is not counted in the result,
        // hence 4. It gives the start of the next sub-path.
        EXPECT_EQ(std::sscanf(chemin.c_str() + p, "M%d %dh%dv1h-%dz%n", &a, &y, &l, &l2, &lu), 4);
        // The way back must be as long as the way out, otherwise the shape is not a bar one module
        // high.
        EXPECT_EQ(l, l2);
        // Path coordinates include the border, which is taken off to find the module.
        for (int x = a; x < a + l; ++x) m[y - bordure][x - bordure] = true;
        p += static_cast<std::size_t>(lu);
        if (p < chemin.size()) {
            EXPECT_EQ(chemin[p], ' ');
            ++p;
        }
    }
    return m;
}

std::string etiquette(const std::string& element) {
    // Skips the 12 characters of the attribute's opening. Quotes in the label are escaped by
    // svg_article, so the next one closes the attribute.
    const auto debut = element.find("aria-label=\"") + 12;
    return element.substr(debut, element.find('"', debut) - debut);
}

std::string repeter(std::string_view motif, int fois) {
    std::string texte;
    for (int i = 0; i < fois; ++i) texte += motif;
    return texte;
}

}  // namespace

TEST(QrSvg, ElementCompletEtCheminFideleAuxModules) {
    const std::string element = svg("abc");
    // A version 1 symbol has 21 modules, and the default border of 2 on each side makes 25. The
    // first bar is the top edge of the left finder, seven modules wide.
    EXPECT_TRUE(element.starts_with(
        "<svg class=\"carte__qr-image\" viewBox=\"0 0 25 25\" shape-rendering=\"crispEdges\" "
        "role=\"img\" aria-label=\"QR code\"><rect width=\"25\" height=\"25\" fill=\"#fff\"/>"
        "<path fill=\"#111\" d=\"M2 2h7v1h-7z M"))
        << element;
    EXPECT_TRUE(element.ends_with("z\"/></svg>"));
    EXPECT_EQ(relire_chemin(element, 2), creer("abc"));

    const std::string long_texte(600, 'q');
    // A larger version with another border shows that neither is fixed in the drawing: both the
    // size and the offsets must follow the last argument.
    EXPECT_EQ(relire_chemin(svg(long_texte, "c", "d", 5), 5), creer(long_texte));
    // Classe et description passent telles quelles : c'est à l'appelant de les rendre sûres.
    const std::string brut = svg("x", "a<b", "c&\"d");
    EXPECT_NE(brut.find("class=\"a<b\""), std::string::npos);
    EXPECT_NE(brut.find("aria-label=\"c&\"d\""), std::string::npos);
}

TEST(QrSvg, DimensionsDesLiensDArticle) {
    const std::string v1 = svg_article("https://a.fr/", "A");
    // Article links get a border of 4: 21 + 8 = 29, and the drawing starts at (4, 4).
    EXPECT_NE(v1.find("viewBox=\"0 0 29 29\""), std::string::npos);
    EXPECT_NE(v1.find("d=\"M4 4h7v1h-7z "), std::string::npos);
    // 10 + 848 = 858 bytes, the most that fits, so version 20: 97 + 8 = 105.
    const std::string v20 = svg_article("https://x/" + std::string(848, 'a'), "A");
    EXPECT_NE(v20.find("viewBox=\"0 0 105 105\""), std::string::npos);
}

TEST(QrSvg, AdresseReecriteEtEncodeeAvantLeCode) {
    struct Cas {
        std::string url;
        std::string encodee;
    };
    // Input address and the text the code must hold. A percent sign is kept, so an address already
    // encoded is not encoded twice, and the scheme is rewritten only when it is in lower case.
    const Cas cas[] = {
        {"http://fr.wikipedia.org/wiki/Paris", "https://fr.wikipedia.org/wiki/Paris"},
        {"https://fr.wikipedia.org/wiki/Paris", "https://fr.wikipedia.org/wiki/Paris"},
        // Seul le schéma de tête est réécrit, jamais un « http:// » dans l'adresse.
        {"https://web.archive.org/web/2020/http://exemple.org/",
         "https://web.archive.org/web/2020/http://exemple.org/"},
        {"http://a.fr/?retour=http://b.fr", "https://a.fr/?retour=http://b.fr"},
        {"HTTP://A.FR/", "HTTP://A.FR/"},
        {"https://fr.wikipedia.org/wiki/Gérard Philipe",
         "https://fr.wikipedia.org/wiki/G%C3%A9rard%20Philipe"},
        {"https://x/a%20b", "https://x/a%20b"},
        {"https://x/\"<>[]{}|\\^`", "https://x/%22%3C%3E%5B%5D%7B%7D%7C%5C%5E%60"},
        {"https://x/:/%?&=#()~!*'+,;@$-._", "https://x/:/%?&=#()~!*'+,;@$-._"},
    };
    const std::string label = "QR code vers l&#x27;article T";
    for (const Cas& c : cas) {
        // Compares the whole element, which checks the class, the label and the border along with
        // the encoded text.
        EXPECT_EQ(svg_article(c.url, "T"), svg(c.encodee, "carte__qr-image", label, 4)) << c.url;
    }
}

TEST(QrSvg, LimiteApresEncodageEtAdresseAbsente) {
    EXPECT_EQ(svg_article("", "Titre"), "");
    // Chaque « é » encodé compte six octets.
    EXPECT_NE(svg_article("https://x/" + repeter("é", 141) + "ab", "T"), "");  // 858 octets
    // The limit applies to the encoded address: 10 + 141 × 6 + 3 = 859 bytes, one too many,
    // although the raw text is far shorter. The answer is an empty string, not an exception.
    EXPECT_EQ(svg_article("https://x/" + repeter("é", 141) + "abc", "T"), "");
    EXPECT_EQ(svg_article("https://x/" + repeter("é", 142), "T"), "");
}

TEST(QrSvg, EtiquetteEchappeeAvecSonPrefixe) {
    const std::pair<const char*, const char*> cas[] = {
        {"Paris", "QR code vers l&#x27;article Paris"},
        {"Tom & Jerry <\"1\">'",
         "QR code vers l&#x27;article Tom &amp; Jerry &lt;&quot;1&quot;&gt;&#x27;"},
        {"&amp;", "QR code vers l&#x27;article &amp;amp;"},
    };
    // The title is taken as plain text: an entity already in it is escaped again and shows as
    // typed.
    for (auto [titre, attendu] : cas) {
        EXPECT_EQ(etiquette(svg_article("https://fr.wikipedia.org/wiki/X", titre)), attendu);
    }
}

namespace {

struct Lecture {
    std::string texte;
    // Stays at -1 when a command could not be started, so it cannot pass for a success.
    int code = -1;
};

std::string executer(const std::string& commande, int& code) {
    std::string sortie;
    FILE* flux = ::popen(commande.c_str(), "r");
    if (!flux) return sortie;
    char tampon[4096];
    std::size_t lus;
    while ((lus = std::fread(tampon, 1, sizeof tampon, flux)) > 0) sortie.append(tampon, lus);
    // Gives the wait status, which is 0 only when the command ended normally with code 0. The
    // output is read to its end first, so the command is not cut off while writing.
    code = ::pclose(flux);
    return sortie;
}

// Rastérise l'élément SVG et le fait lire par un vrai décodeur (ZBar).
Lecture decoder(const std::filesystem::path& dossier, const std::string& nom,
                const std::string& element) {
    const auto fichier_svg = dossier / (nom + ".svg");
    const auto fichier_png = dossier / (nom + ".png");
    // The temporary stream is closed at the end of this statement, so the converter finds the file
    // complete.
    std::ofstream(fichier_svg) << element;
    Lecture lecture;
    executer("rsvg-convert -z 4 -b white -o '" + fichier_png.string() + "' '" +
                 fichier_svg.string() + "'",
             lecture.code);
    // Without an image there is nothing to decode: the converter's status goes back with an empty
    // text.
    if (lecture.code != 0) return lecture;
    lecture.texte = executer("zbarimg --raw -q '" + fichier_png.string() + "'", lecture.code);
    // Removes the one line end that the decoder adds after the text.
    if (!lecture.texte.empty() && lecture.texte.back() == '\n') lecture.texte.pop_back();
    return lecture;
}

// Une adresse de `longueur` octets faite de caractères gardés tels quels par l'encodage.
std::string adresse_de(std::size_t longueur, unsigned graine) {
    static constexpr std::string_view ALPHABET =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.()~!*'+,;@$:/?&=";
    std::string adresse = "https://w.fr/";
    while (adresse.size() < longueur) {
        // A fixed sequence: the same seed always gives the same address, so a failure can be
        // replayed. Unsigned arithmetic wraps without error.
        graine = graine * 1103515245U + 12345U;
        // Uses the high bits, since the low bits of such a generator repeat after very few steps.
        adresse += ALPHABET[(graine >> 16) % ALPHABET.size()];
    }
    return adresse.substr(0, longueur);
}

}  // namespace

// Needs rsvg-convert and zbarimg on the machine. If one is absent the shell returns a non-zero
// status and the test fails.
TEST(QrDecodeur, ChaqueVersionSeRelitParZBar) {
    tests::DossierTemporaire dossier;
    struct Cas {
        std::string url;
        std::string lu;
        int version;
    };
    std::vector<Cas> cas;
    for (int v = 1; v <= 20; ++v) {
        // Fills each version to its last byte, where there is no padding and an error in capacity
        // or interleaving would show.
        const std::string pleine = adresse_de(CAPACITES[v - 1], static_cast<unsigned>(v));
        cas.push_back({pleine, pleine, v});
    }
    cas.push_back({"http://fr.wikipedia.org/wiki/Sp%C3%A9cial?r=http://x.fr",
                   "https://fr.wikipedia.org/wiki/Sp%C3%A9cial?r=http://x.fr", 4});
    cas.push_back({"https://fr.wikipedia.org/wiki/Île-de-France",
                   "https://fr.wikipedia.org/wiki/%C3%8Ele-de-France", 3});
    for (const Cas& c : cas) {
        const std::string element = svg_article(c.url, "Titre");
        // 4v + 17 modules plus a border of 4 on each side; version 1 gives 29. This also proves
        // that the expected version was chosen.
        const int dimension = 4 * c.version + 17 + 8;
        ASSERT_NE(element.find("viewBox=\"0 0 " + std::to_string(dimension) + " "),
                  std::string::npos)
            << c.url;
        const Lecture lecture = decoder(dossier.chemin(), "v" + std::to_string(c.version), element);
        EXPECT_EQ(lecture.code, 0) << "version " << c.version;
        EXPECT_EQ(lecture.texte, c.lu) << "version " << c.version;
    }
    const std::string texte = "Ça marche : œuf, 東京";
    // Goes through svg, not svg_article, so the accented and Japanese letters enter the code as
    // raw UTF-8 bytes and must come back unchanged.
    const Lecture lecture = decoder(dossier.chemin(), "utf8", svg(texte, "q", "q", 4));
    EXPECT_EQ(lecture.texte, texte);
}

// Seule la forme exacte de l'encodeur passe : un dessin rangé de toute autre forme, même voisine,
// n'entre jamais dans une page.
TEST(QrDessin, SeulLeDessinDeLEncodeurEstConforme) {
    // The title has characters that need escaping, to show that an escaped label is still
    // accepted.
    const std::string bon = svg_article("https://fr.wikipedia.org/wiki/Lyon", "Lyon & <Rhône>");
    EXPECT_TRUE(dessin_conforme(bon));
    EXPECT_TRUE(dessin_conforme(svg("x", "carte__qr-image", "QR code", 2)));
    auto remplace = [&](std::string_view ancien, std::string_view nouveau) {
        std::string texte = bon;
        // Changes the first occurrence only. If the text sought is gone from the drawing, find
        // gives npos and replace throws, so an outdated case fails instead of testing an unchanged
        // drawing.
        texte.replace(texte.find(ancien), ancien.size(), nouveau);
        return texte;
    };
    // Each changed copy departs from the accepted drawing at a single spot. This address gives
    // version 3, 37 units wide, so putting a 1 in front turns "0 0 37 37" into "0 0 137 37", which
    // is no longer square.
    for (const std::string& mauvais : {
             std::string("<svg><image href=\"x\" onerror=\"alert(1)\"/></svg>"),
             remplace("\"/></svg>", "\"/><image href=\"x\" onerror=\"alert(1)\"/></svg>"),
             remplace("role=\"img\"", "role=\"img\" onload=\"alert(1)\""),
             remplace("fill=\"#111\" d=\"M", "fill=\"#111\" d=\"<M"),
             remplace("aria-label=\"QR", "aria-label=\"\"><script>alert(1)</script><x a=\""),
             remplace("<svg class=\"carte__qr-image\"", "<svg class=\"a\" onload=\"b\""),
             remplace("fill=\"#fff\"", "fill=\"url(javascript:x)\""),
             // Un dessin qui n'est pas carré, ou dont la boîte ne couvre pas le fond.
             remplace("viewBox=\"0 0 ", "viewBox=\"0 0 1"),
             remplace("viewBox=\"0 0 ", "viewBox=\"0 0 1 "),
             remplace("\" shape-rendering", "0\" shape-rendering"),
             remplace("height=\"", "height=\"1"),
             bon + " ",
             std::string(),
         })
        EXPECT_FALSE(dessin_conforme(mauvais)) << mauvais;
}

// Le chemin se lit par blocs : un octet interdit est vu à toute place, en début, au milieu ou à
// la fin d'un bloc comme dans le reste, et les voisins des chiffres (« / », « : ») n'en sont pas.
TEST(QrDessin, UnOctetInterditDuCheminEstVuAToutePlace) {
    const std::string bon = svg_article("https://fr.wikipedia.org/wiki/Lyon", "Lyon");
    const std::size_t debut = bon.find("d=\"") + 3;
    const std::size_t fin = bon.find('"', debut);
    // The first 40 places tried below must all lie inside the path, before its closing quote.
    ASSERT_GT(fin - debut, 40u);
    std::vector<std::size_t> places;
    for (std::size_t i = debut; i < debut + 40; ++i) places.push_back(i);
    // The last 20 places are tried too, so the end of the path is covered whatever its length
    // leaves after whole blocks.
    for (std::size_t i = fin - 20; i < fin; ++i) places.push_back(i);
    // '/' and ':' come just before '0' and just after '9', so a range check off by one lets them
    // in. The two bytes above 127 are negative where char is signed, and 'm' differs from the
    // allowed 'M' only by case.
    for (char interdit : {'x', '/', ':', '\x80', '\xff', '<', 'm'})
        for (std::size_t place : places) {
            // Starts again from the accepted drawing, so a single byte is wrong each time and a
            // refusal can come only from that place.
            std::string mauvais = bon;
            mauvais[place] = interdit;
            EXPECT_FALSE(dessin_conforme(mauvais)) << place - debut << " " << int(interdit);
        }
}
