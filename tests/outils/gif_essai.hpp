// Têtes de fichiers GIF écrites octet par octet, pour le test des blocs et les faux fichiers du
// serveur d'upload.
#pragma once

#include <string>

namespace tests::gif {

inline const std::string FIN = "\x3B";

// En-tête de 13 octets : signature, taille 1 × 1, octet des drapeaux, fond, rapport.
inline std::string tete(unsigned char drapeaux = 0x00, const std::string& version = "GIF89a") {
    return version + std::string("\x01\x00\x01\x00", 4) + static_cast<char>(drapeaux) +
           std::string(2, '\0');
}
// Les 10 octets d'un descripteur d'image.
inline std::string descripteur(unsigned char drapeaux = 0x00) {
    return "\x2C" + std::string(8, '\0') + static_cast<char>(drapeaux);
}
// Taille LZW, un sous-bloc de 5 octets, le terminateur.
inline std::string donnees_image() {
    return std::string("\x02\x05") + "abcde" + std::string(1, '\0');
}
// Extension de contrôle graphique (délai), puis extension d'application (boucle NETSCAPE).
inline std::string controle() {
    return std::string("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8);
}
inline std::string application() {
    return std::string("\x21\xFF\x0B") + "NETSCAPE2.0" + std::string("\x03\x01\x00\x00\x00", 5);
}
// Un GIF fixe et un GIF de deux images, complets.
inline std::string fixe() {
    return tete() + controle() + descripteur() + donnees_image() + FIN;
}
inline std::string anime() {
    return tete() + application() + descripteur() + donnees_image() + controle() + descripteur() +
           donnees_image() + FIN;
}

}  // namespace tests::gif
