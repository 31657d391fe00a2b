// Images d'essai : en-têtes écrits octet par octet (pour la mesure, qui ne décode rien) et vraies
// images encodées par la bibliothèque d'images (pour la réduction).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tests {

// Signature PNG et bloc IHDR d'une image largeur × hauteur, puis `bourrage` octets nuls : la
// mesure lit l'en-tête, le reste peut être n'importe quoi.
std::string entete_png(std::uint32_t largeur, std::uint32_t hauteur, std::size_t bourrage = 0);
// FF D8, une application APP0, puis un début de trame `marqueur` (C0 de base, C2 progressif).
std::string entete_jpeg(std::uint16_t largeur, std::uint16_t hauteur,
                        unsigned char marqueur = 0xC0);

// Un JPEG progressif gris, décodable, aux coefficients tous nuls, chaque composante échantillonnée
// 1 × 1 : une passe des coefficients continus de toutes les composantes (4 au plus), une passe de
// la bande 1 à 63 par composante, puis celle de la première refaite jusqu'à `passes` en tout. Une
// passe tient en quelques octets quelle que soit la taille de l'image.
std::string jpeg_progressif(int largeur, int hauteur, int composantes, int passes);
// Les seuls marqueurs d'un JPEG, sans données : début d'image, trame `marqueur` (C0 de base, C2
// progressif) aux facteurs d'échantillonnage (horizontal, vertical) donnés, une passe sur ses
// `composantes_passe` premières composantes, fin d'image.
std::string marqueurs_jpeg(unsigned char marqueur, int largeur, int hauteur,
                           const std::vector<std::pair<int, int>>& echantillonnage,
                           int composantes_passe);

// Un vrai PNG noir non entrelacé, compressé à la main sans la bibliothèque d'images (qui
// prendrait des centaines de Mo pour l'encoder) : `canaux` 1 (gris), 3 (RGB) ou 4 (RGBA) de
// `profondeur` 8 ou 16 bits. Une bande de 10 000 000 × 4 pixels RGB tient en 750 Ko.
std::string png_bande(std::uint32_t largeur, std::uint32_t hauteur, int profondeur = 8,
                      int canaux = 3);

// Une vraie image unie ; `alpha` ajoute une transparence à moitié, `orientation` la balise EXIF.
std::string png_reel(int largeur, int hauteur, bool alpha = false);
std::string jpeg_reel(int largeur, int hauteur, int orientation = 1);
// En JPEG progressif, comme l'écrit la bibliothèque : 10 passes.
std::string jpeg_progressif_reel(int largeur, int hauteur);
std::string gif_reel(int largeur, int hauteur);
std::string webp_reel(int largeur, int hauteur);

struct ImageDecodee {
    int largeur = 0;
    int hauteur = 0;
    int bandes = 0;
    std::string format;  // « jpg », « png »...
};
// Décodée par la bibliothèque d'images, orientation EXIF non appliquée.
ImageDecodee decoder_image(const std::string& octets);

// Un message de GLib dans `domaine`, tel qu'une bibliothèque l'émet : par g_log, ou en message
// structuré (g_log_structured).
enum class NiveauGlib { Critique, Avertissement, Message, Information, MiseAuPoint };
enum class FormeGlib { Simple, Structuree };
void message_glib(const std::string& domaine, NiveauGlib niveau, const std::string& texte,
                  FormeGlib forme = FormeGlib::Simple);

}  // namespace tests
