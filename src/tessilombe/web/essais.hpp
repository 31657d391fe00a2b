// Coutures d'essai du lecteur de pages : le réseau vu des essais et le détecteur de jeu de
// caractères. Incluses par les seuls essais (et par les fichiers qui les définissent).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessilombe::web::essais {

// Le réseau vu des essais : des noms menés à des adresses publiques, et les connexions vers ces
// adresses menées à un serveur de 127.0.0.1, le nom restant celui de Host, de SNI et du
// certificat.
struct Reseau {
    // Les adresses IP d'un nom (forme ASCII), à la place du résolveur du système ; rien : inconnu.
    std::function<std::optional<std::vector<std::string>>(const std::string& hote)> resoudre;
    // Le port de 127.0.0.1 où aboutit une connexion vers (adresse vérifiée, port 80 ou 443).
    std::function<std::uint16_t(const std::string& ip, long port)> raccorder;
    // La seule autorité de confiance pendant l'essai (PEM).
    std::string autorite_pem;
    // Le délai de tout un téléchargement, plus court pour l'essai ; rien : celui du programme.
    std::optional<std::chrono::milliseconds> delai_total;
};
void installer_reseau(std::optional<Reseau> reseau);

// Fait comme si le détecteur de jeu de caractères manquait.
void couper_detecteur(bool coupe);

}  // namespace tessilombe::web::essais
