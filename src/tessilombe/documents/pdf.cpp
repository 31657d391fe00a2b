// Le PDF d'une carte : huit objets toujours numérotés de même (catalogue, arbre des pages, puis
// pour chaque face sa page, son flux de dessin et son image), la table des renvois aux positions
// exactes des objets. Chaque face est centrée sur sa propre page, à sa taille réelle : leurs
// centres coïncident, si bien que le dos tombe derrière la face quel que soit le bord retourné.
// Les longueurs en points s'écrivent avec trois décimales et un point, quelle que soit la langue
// du système.
#include <array>
#include <cstdio>
#include <map>

#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/documents.hpp"
#include "tessilombe/documents/interne.hpp"

namespace tessilombe::documents {

namespace {

std::string points(double valeur) {
    return commun::decimales_fixes(valeur, 3);
}

std::string flux(const std::string& contenu) {
    return "<< /Length " + std::to_string(contenu.size()) + " >>\nstream\n" + contenu +
           "\nendstream";
}

std::string image(const ImagePreparee& face) {
    std::string corps = "<< /Type /XObject /Subtype /Image /Width " +
                        std::to_string(face.largeur_px) + " /Height " +
                        std::to_string(face.hauteur_px) + " /ColorSpace " +
                        (face.composantes == 3 ? "/DeviceRGB" : "/DeviceGray") +
                        " /BitsPerComponent 8 /Filter /DCTDecode /Length " +
                        std::to_string(face.donnees.size()) + " >>\nstream\n";
    corps.append(face.donnees);
    corps += "\nendstream";
    return corps;
}

std::string dix_chiffres(std::size_t valeur) {
    char tampon[24];
    std::snprintf(tampon, sizeof tampon, "%010zu", valeur);
    return tampon;
}

}  // namespace

std::string creer_pdf(std::string_view recto, std::string_view verso) {
    std::array<ImagePreparee, 2> faces = preparer(recto, verso);
    const double pt = 72 / MM_PAR_POUCE;
    interne::Feuille feuille = interne::feuille();
    const double page_l = feuille.largeur * pt;
    const double page_h = feuille.hauteur * pt;

    std::map<int, std::string> objets;
    objets[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    objets[2] = "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>";
    for (int i = 0; i < 2; ++i) {
        const ImagePreparee& face = faces[static_cast<std::size_t>(i)];
        int n = 3 + 3 * i;
        int k = i + 1;
        auto [largeur_mm, hauteur_mm] = taille_mm(face.largeur_px, face.hauteur_px);
        double w = largeur_mm * pt;
        double h = hauteur_mm * pt;
        double x = (page_l - w) / 2;
        double y = (page_h - h) / 2;
        objets[n] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + points(page_l) + " " +
                    points(page_h) + "] /Resources << /XObject << /Im" + std::to_string(k) + " " +
                    std::to_string(n + 2) + " 0 R >> >> /Contents " + std::to_string(n + 1) +
                    " 0 R >>";
        objets[n + 1] = flux("q " + points(w) + " 0 0 " + points(h) + " " + points(x) + " " +
                             points(y) + " cm /Im" + std::to_string(k) + " Do Q");
        objets[n + 2] = image(face);
    }

    std::string sortie = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::map<int, std::size_t> positions;
    for (const auto& [numero, corps] : objets) {
        positions[numero] = sortie.size();
        sortie += std::to_string(numero) + " 0 obj\n" + corps + "\nendobj\n";
    }
    std::size_t debut_xref = sortie.size();
    std::string taille = std::to_string(objets.size() + 1);
    sortie += "xref\n0 " + taille + "\n0000000000 65535 f \n";
    for (const auto& [numero, position] : positions)
        sortie += dix_chiffres(position) + " 00000 n \n";
    sortie += "trailer\n<< /Size " + taille + " /Root 1 0 R >>\nstartxref\n" +
              std::to_string(debut_xref) + "\n%%EOF\n";
    return sortie;
}

}  // namespace tessilombe::documents
