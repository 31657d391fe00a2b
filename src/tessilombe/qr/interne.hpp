// Les couches internes de l'encodeur QR, exposées au seul module et à ses tests : mots de
// données, correction d'erreurs de Reed-Solomon, matrice des modules, masques.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tessilombe/qr.hpp"

namespace tessilombe::qr::interne {

using Octets = std::vector<std::uint8_t>;

// Un groupe de blocs de correction : `nombre` blocs de `total` mots dont `donnees` de données.
struct Groupe {
    int nombre;
    int total;
    int donnees;
};

// Les groupes du niveau L d'une version, les blocs courts d'abord ; std::out_of_range hors table.
std::vector<Groupe> blocs_l(int version);
extern const int VERSION_MAX;

int mots_de_donnees(int version);
int bits_compteur(int version);
int choisir_version(std::string_view octets);
Octets encoder(std::string_view octets, int version);

// Produit dans le corps de Galois GF(256) (polynôme 0x11D).
std::uint8_t multiplier(std::uint8_t x, std::uint8_t y);
Octets diviseur(int degre);
Octets reste(std::span<const std::uint8_t> donnees, std::span<const std::uint8_t> diviseur);
// Ajoute la correction d'erreurs à chaque bloc, puis entrelace les blocs.
Octets mots_de_code(const Octets& mots, int version);

std::vector<int> positions_alignement(int version);
bool bit(std::uint32_t valeur, int i);

// La matrice d'un symbole en construction ; (x, y) est la colonne x de la ligne y.
class Matrice {
  public:
    explicit Matrice(int version);
    void poser(int x, int y, bool sombre);
    void motifs_fixes();
    // Écrit les 15 bits de format (niveau L + numéro de masque).
    void format(int masque);
    void version_bits();
    // Écrit les mots de code en zigzag, par colonnes de deux modules.
    void placer_donnees(const Octets& mots);
    void appliquer_masque(int masque);
    int penalite() const;

    int version;
    int taille;
    Modules modules;
    Modules fonction;  // vrai pour les motifs fixes et les zones réservées
};

// Conditions des huit masques : vrai là où le module de données s'inverse.
bool masque_inverse(int masque, int x, int y);

}  // namespace tessilombe::qr::interne
