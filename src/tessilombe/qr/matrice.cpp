// La matrice d'un symbole : motifs de repérage, de synchronisation et d'alignement, format du
// niveau L avec son masque, module sombre, information de version (dès la version 7), puis les
// mots de code posés en zigzag. Les modules posés par `poser` sont des modules de fonction : le
// masquage ne les touche jamais, et le placement des données les saute.
#include <cstdlib>

#include "tessilombe/qr/interne.hpp"

namespace tessilombe::qr::interne {

// Coordinates of the alignment centres, used for both columns and rows. Version 7 has side 45,
// three positions and a step of 16, which gives 6, 22, 38.
std::vector<int> positions_alignement(int version) {
    if (version == 1) return {};
    const int nombre = version / 7 + 2;
    const int pas = ((4 * version + 2 * nombre + 1) / (2 * nombre - 2)) * 2;
    const int taille = 4 * version + 17;
    std::vector<int> positions = {6};
    // Counted back from the far edge, so any irregular gap falls between the first two positions.
    for (int i = nombre - 2; i >= 0; --i) positions.push_back(taille - 7 - i * pas);
    return positions;
}

bool bit(std::uint32_t valeur, int i) {
    return ((valeur >> i) & 1U) != 0;
}

// `taille` is declared before both grids, so it is already set when they are sized: version 1
// gives 21.
Matrice::Matrice(int version_)
    : version(version_),
      taille(4 * version_ + 17),
      modules(taille, std::vector<bool>(taille, false)),
      fonction(taille, std::vector<bool>(taille, false)) {}

// The last call wins on a module, which `motifs_fixes` and `format` rely on when they redraw.
void Matrice::poser(int x, int y, bool sombre) {
    modules[y][x] = sombre;
    fonction[y][x] = true;
}

void Matrice::motifs_fixes() {
    const int n = taille;
    // The timing lines run the full length, then the finder patterns cover their ends. In the
    // reverse order they would punch light modules into the finders.
    for (int i = 0; i < n; ++i) {
        poser(6, i, i % 2 == 0);
        poser(i, 6, i % 2 == 0);
    }
    const int centres[3][2] = {{3, 3}, {n - 4, 3}, {3, n - 4}};
    for (const auto& centre : centres) {
        for (int dy = -4; dy <= 4; ++dy) {
            for (int dx = -4; dx <= 4; ++dx) {
                const int x = centre[0] + dx;
                const int y = centre[1] + dy;
                // The loop reaches distance 4 to draw the light separator, part of which falls
                // outside the symbol.
                if (x < 0 || x >= n || y < 0 || y >= n) continue;
                const int distance = std::max(std::abs(dx), std::abs(dy));
                poser(x, y, distance != 2 && distance != 4);
            }
        }
    }
    const std::vector<int> positions = positions_alignement(version);
    // Version 1 has no positions; the test avoids wrapping below zero.
    const std::size_t dernier = positions.empty() ? 0 : positions.size() - 1;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        for (std::size_t j = 0; j < positions.size(); ++j) {
            // These three corners already hold finder patterns; only the fourth receives an
            // alignment pattern.
            if ((i == 0 && j == 0) || (i == 0 && j == dernier) || (i == dernier && j == 0))
                continue;
            for (int dy = -2; dy <= 2; ++dy) {
                for (int dx = -2; dx <= 2; ++dx) {
                    poser(positions[i] + dx, positions[j] + dy,
                          std::max(std::abs(dx), std::abs(dy)) != 1);
                }
            }
        }
    }
    // Reserves the format zone before any data is placed; the values are provisional, since
    // `creer` rewrites them for each mask.
    format(0);
    version_bits();
}

void Matrice::format(int masque) {
    const int n = taille;
    const std::uint32_t donnees = 8U | static_cast<std::uint32_t>(masque);
    std::uint32_t reste = donnees;
    // Polynomial division, one bit per round: when bit 9 is set, the XOR also cancels the bit
    // shifted out, so the remainder stays within 10 bits. Mask 0 gives data 8, remainder 982 and
    // final bits 30660.
    for (int i = 0; i < 10; ++i) reste = (reste << 1) ^ ((reste >> 9) * 1335U);
    const std::uint32_t bits = ((donnees << 10) | reste) ^ 21522U;
    for (int i = 0; i <= 5; ++i) poser(8, i, bit(bits, i));
    // Jumps from row 5 to row 7, because row 6 belongs to the timing line; column 6 is skipped
    // likewise below.
    poser(8, 7, bit(bits, 6));
    poser(8, 8, bit(bits, 7));
    poser(7, 8, bit(bits, 8));
    for (int i = 9; i < 15; ++i) poser(14 - i, 8, bit(bits, i));
    // Second copy of the same 15 bits, split between the right end of row 8 and the bottom of
    // column 8.
    for (int i = 0; i < 8; ++i) poser(n - 1 - i, 8, bit(bits, i));
    for (int i = 8; i < 15; ++i) poser(8, n - 15 + i, bit(bits, i));
    poser(8, n - 8, true);
}

void Matrice::version_bits() {
    if (version < 7) return;
    std::uint32_t reste = static_cast<std::uint32_t>(version);
    for (int i = 0; i < 12; ++i) reste = (reste << 1) ^ ((reste >> 11) * 7973U);
    const std::uint32_t bits = (static_cast<std::uint32_t>(version) << 12) | reste;
    // Two transposed copies of 18 bits, in blocks of three by six beside the top right and bottom
    // left finders.
    for (int i = 0; i < 18; ++i) {
        const int a = taille - 11 + i % 3;
        const int b = i / 3;
        poser(a, b, bit(bits, i));
        poser(b, a, bit(bits, i));
    }
}

void Matrice::placer_donnees(const Octets& mots) {
    const int n = taille;
    const std::size_t nombre_bits = 8 * mots.size();
    std::size_t i = 0;
    for (int droite = n - 1; droite >= 1; droite -= 2) {
        // Column 6 is entirely timing line, so the pairs shift by one: 8-7 is followed by 5-4.
        if (droite == 6) droite = 5;
        // The first pair goes up and the direction then alternates, even across the shift at
        // column 6.
        const bool monte = ((droite + 1) & 2) == 0;
        for (int vertical = 0; vertical < n; ++vertical) {
            for (int j = 0; j < 2; ++j) {
                const int x = droite - j;
                const int y = monte ? n - 1 - vertical : vertical;
                // Once the bits run out, the remaining free modules stay light, but masking still
                // flips them.
                if (fonction[y][x] || i >= nombre_bits) continue;
                // Each codeword is written from its highest bit.
                modules[y][x] = bit(mots[i / 8], 7 - static_cast<int>(i % 8));
                ++i;
            }
        }
    }
}

}  // namespace tessilombe::qr::interne
