// Les documents à imprimer d'une carte : deux pages (recto, verso), la carte à sa taille réelle et
// au même endroit sur les deux pages, pour qu'après une impression recto verso le dos tombe
// derrière la face. PDF et DOCX sont écrits à la main ; les deux JPEG reçus y entrent tels quels,
// jamais décodés ni recompressés. Sans état : les réglages d'impression sont relus à chaque appel.
//
// Les refus sont des `Refus` (400) portant une phrase française.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace tessilombe::documents {

inline constexpr double MM_PAR_POUCE = 25.4;
inline constexpr std::string_view SIGNATURE_JPEG = "\xFF\xD8\xFF";

struct EnteteJpeg {
    int largeur = 0;
    int hauteur = 0;
    int composantes = 0;
};
// Largeur, hauteur et composantes du premier en-tête de trame.
EnteteJpeg lire_jpeg(std::string_view donnees);

struct ImagePreparee {
    std::string_view donnees;  // le JPEG tel que reçu
    int largeur_px = 0;
    int hauteur_px = 0;
    int composantes = 0;  // 1 ou 3
};
// (largeur, hauteur) sur papier en millimètres à la résolution d'impression ; refuse une carte
// plus grande que la feuille moins 4 mm.
std::pair<double, double> taille_mm(int largeur_px, int hauteur_px);
// Le recto puis le verso, contrôlés.
std::array<ImagePreparee, 2> preparer(std::string_view recto, std::string_view verso);

std::string creer_pdf(std::string_view recto, std::string_view verso);
std::string creer_docx(std::string_view recto, std::string_view verso);

}  // namespace tessilombe::documents
