// Correction d'erreurs du symbole : découpe des mots de données en blocs, mots de Reed-Solomon de
// chaque bloc sur GF(256) (polynôme 0x11D), puis entrelacement. L'arithmétique est la nôtre, sans
// table précalculée : chaque produit fait ses huit décalages, rien ne survit d'un appel à l'autre.
#include <algorithm>

#include "tessilombe/qr/interne.hpp"

namespace tessilombe::qr::interne {

// Horner's scheme over the bits of y, high bit first: z doubles, 0x11D cancels any bit 8, then x
// is added by XOR. So z stays below 256: 0x80 times 2 gives 0x100 ^ 0x11D = 0x1D.
std::uint8_t multiplier(std::uint8_t x, std::uint8_t y) {
    unsigned z = 0;
    for (int i = 7; i >= 0; --i) {
        z = (z << 1) ^ ((z >> 7) * 0x11DU);
        z ^= ((static_cast<unsigned>(y) >> i) & 1U) * x;
    }
    return static_cast<std::uint8_t>(z);
}

// Multiplies out (x - 2^i) for i below degre, highest power first, leaving the leading 1 implicit.
// Degree 2 goes [0,1], [1,1], [3,2], meaning x² + 3x + 2. degre must be at least 1, since back()
// needs an element.
Octets diviseur(int degre) {
    Octets resultat(static_cast<std::size_t>(degre), 0);
    resultat.back() = 1;
    std::uint8_t racine = 1;
    for (int passe = 0; passe < degre; ++passe) {
        for (int j = 0; j < degre; ++j) {
            resultat[j] = multiplier(resultat[j], racine);
            // Ascending j matters: resultat[j + 1] must still hold its value from the previous
            // pass.
            if (j + 1 < degre) resultat[j] ^= resultat[j + 1];
        }
        racine = multiplier(racine, 2);
    }
    return resultat;
}

Octets reste(std::span<const std::uint8_t> donnees, std::span<const std::uint8_t> diviseur) {
    Octets resultat(diviseur.size(), 0);
    for (std::uint8_t octet : donnees) {
        // Polynomial long division: the outgoing front byte sets the multiple of the divisor to
        // cancel, whose implicit leading 1 needs no step.
        const std::uint8_t facteur = octet ^ resultat.front();
        resultat.erase(resultat.begin());
        resultat.push_back(0);
        for (std::size_t i = 0; i < diviseur.size(); ++i) {
            resultat[i] ^= multiplier(diviseur[i], facteur);
        }
    }
    return resultat;
}

namespace {

void entrelacer(const std::vector<Octets>& blocs, Octets& sortie) {
    std::size_t plus_long = 0;
    for (const Octets& bloc : blocs) plus_long = std::max(plus_long, bloc.size());
    for (std::size_t i = 0; i < plus_long; ++i) {
        for (const Octets& bloc : blocs) {
            // Shorter blocks drop out of the last rounds: in version 10, round 68 takes bytes only
            // from the two 69-byte blocks.
            if (i < bloc.size()) sortie.push_back(bloc[i]);
        }
    }
}

}  // namespace

// mots must hold at least mots_de_donnees(version) bytes, as the slices are not bounds-checked.
Octets mots_de_code(const Octets& mots, int version) {
    std::vector<Octets> blocs_donnees;
    std::vector<Octets> blocs_correction;
    std::size_t position = 0;
    for (const Groupe& groupe : blocs_l(version)) {
        const Octets generateur = diviseur(groupe.total - groupe.donnees);
        for (int b = 0; b < groupe.nombre; ++b) {
            Octets bloc(mots.begin() + static_cast<std::ptrdiff_t>(position),
                        mots.begin() + static_cast<std::ptrdiff_t>(position + groupe.donnees));
            position += static_cast<std::size_t>(groupe.donnees);
            // Computed before the move below, which gives up the contents of bloc.
            blocs_correction.push_back(reste(bloc, generateur));
            blocs_donnees.push_back(std::move(bloc));
        }
    }
    Octets sortie;
    entrelacer(blocs_donnees, sortie);
    entrelacer(blocs_correction, sortie);
    return sortie;
}

}  // namespace tessilombe::qr::interne
