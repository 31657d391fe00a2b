// Images d'essai : en-têtes écrits octet par octet (pour la mesure, qui ne décode rien) et vraies
// images encodées par la bibliothèque d'images (pour la réduction).
#pragma once

#include <cstdint>
#include <string>

namespace tests {

// Signature PNG et bloc IHDR d'une image largeur × hauteur, puis `bourrage` octets nuls : la
// mesure lit l'en-tête, le reste peut être n'importe quoi.
std::string entete_png(std::uint32_t largeur, std::uint32_t hauteur, std::size_t bourrage = 0);
// FF D8, une application APP0, puis un début de trame `marqueur` (C0 de base, C2 progressif).
std::string entete_jpeg(std::uint16_t largeur, std::uint16_t hauteur,
                        unsigned char marqueur = 0xC0);

// Une vraie image unie ; `alpha` ajoute une transparence à moitié, `orientation` la balise EXIF.
std::string png_reel(int largeur, int hauteur, bool alpha = false);
std::string jpeg_reel(int largeur, int hauteur, int orientation = 1);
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
