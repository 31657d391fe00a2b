// Haut de l'encodeur : les huit masques de données, la pénalité d'un symbole et `creer`, qui
// essaie chaque masque sur la même matrice (appliquer un masque deux fois le retire) et garde
// celui de moindre pénalité, le plus petit numéro à égalité.
#include <array>
#include <cstdlib>
#include <string>

#include "tessilombe/qr/interne.hpp"

namespace tessilombe::qr::interne {

namespace {

using Condition = bool (*)(int x, int y);

// The position in this table is the mask number that `format` writes into the symbol, so
// reordering the entries would make readers undo the wrong mask. x is the column and y the row.
constexpr std::array<Condition, 8> MASQUES = {
    [](int x, int y) { return (x + y) % 2 == 0; },
    [](int, int y) { return y % 2 == 0; },
    [](int x, int) { return x % 3 == 0; },
    [](int x, int y) { return (x + y) % 3 == 0; },
    [](int x, int y) { return (x / 3 + y / 2) % 2 == 0; },
    [](int x, int y) { return (x * y) % 2 + (x * y) % 3 == 0; },
    [](int x, int y) { return ((x * y) % 2 + (x * y) % 3) % 2 == 0; },
    [](int x, int y) { return ((x + y) % 2 + (x * y) % 3) % 2 == 0; },
};

// Neither searched motif can overlap a copy of itself, so resuming after a whole match misses
// nothing.
int compter(const std::string& ligne, std::string_view motif) {
    int nombre = 0;
    for (auto p = ligne.find(motif); p != std::string::npos;
         p = ligne.find(motif, p + motif.size())) {
        ++nombre;
    }
    return nombre;
}

// Séries de cinq modules ou plus et séquences semblables à un motif de repérage, sur une ligne.
int penalite_ligne(const std::string& ligne) {
    int total = 0;
    int serie = 1;
    // The index goes one past the end so that a series touching the edge is closed and counted
    // too.
    for (std::size_t i = 1; i <= ligne.size(); ++i) {
        if (i < ligne.size() && ligne[i] == ligne[i - 1]) {
            ++serie;
            continue;
        }
        // Five equal modules cost 3 points, and each further one costs 1 more: seven cost 5.
        if (serie >= 5) total += serie - 2;
        serie = 1;
    }
    // The two motifs are counted separately and may share modules: 000010111010000 holds both and
    // costs 80.
    return total + 40 * (compter(ligne, "10111010000") + compter(ligne, "00001011101"));
}

}  // namespace

bool masque_inverse(int masque, int x, int y) {
    return MASQUES[masque](x, y);
}

void Matrice::appliquer_masque(int masque) {
    for (int y = 0; y < taille; ++y) {
        for (int x = 0; x < taille; ++x) {
            if (!fonction[y][x] && MASQUES[masque](x, y)) modules[y][x] = !modules[y][x];
        }
    }
}

// The score covers the whole symbol, fixed patterns and format bits included, so `format` must
// have run for the mask being judged.
int Matrice::penalite() const {
    const int n = taille;
    int total = 0;
    for (int y = 0; y < n; ++y) {
        std::string ligne(n, '0');
        for (int x = 0; x < n; ++x) ligne[x] = modules[y][x] ? '1' : '0';
        total += penalite_ligne(ligne);
    }
    for (int x = 0; x < n; ++x) {
        std::string colonne(n, '0');
        for (int y = 0; y < n; ++y) colonne[y] = modules[y][x] ? '1' : '0';
        total += penalite_ligne(colonne);
    }
    long long sombres = 0;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            sombres += modules[y][x] ? 1 : 0;
            // Squares of two by two may overlap: a uniform three by three area holds four of them
            // and costs 12.
            if (y + 1 < n && x + 1 < n && modules[y][x] == modules[y][x + 1] &&
                modules[y][x] == modules[y + 1][x] && modules[y][x] == modules[y + 1][x + 1]) {
                total += 3;
            }
        }
    }
    const long long t = static_cast<long long>(n) * n;
    // Ten points for each full step of 5% away from half dark, an exact multiple counting as the
    // step below. With n = 21 and 250 dark modules, 590 + 440 over 441 gives 2, so k = 1. The side
    // is odd, so dark modules are never exactly half and k never falls to -1.
    const long long k = (std::llabs(20 * sombres - 10 * t) + t - 1) / t - 1;
    return total + static_cast<int>(10 * k);
}

}  // namespace tessilombe::qr::interne

namespace tessilombe::qr {

Modules creer(std::string_view texte) {
    using namespace interne;
    const int version = choisir_version(texte);
    Matrice matrice(version);
    // Must precede the data: placement relies on the reserved zones marked here.
    matrice.motifs_fixes();
    matrice.placer_donnees(mots_de_code(encoder(texte, version), version));
    int meilleur = 0;
    // Scores are never negative, so -1 means that no mask has been tried yet.
    int meilleure_penalite = -1;
    for (int masque = 0; masque < 8; ++masque) {
        matrice.appliquer_masque(masque);
        matrice.format(masque);
        const int score = matrice.penalite();
        if (meilleure_penalite < 0 || score < meilleure_penalite) {
            meilleur = masque;
            meilleure_penalite = score;
        }
        matrice.appliquer_masque(masque);
    }
    matrice.appliquer_masque(meilleur);
    // The loop leaves the format bits of mask 7 in place, so they are rewritten for the mask kept.
    matrice.format(meilleur);
    // A member is not moved implicitly on return; without std::move the matrix would be copied.
    return std::move(matrice.modules);
}

}  // namespace tessilombe::qr
