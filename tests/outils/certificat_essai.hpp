// Certificats fabriqués au moment du test : une autorité d'essai et, signé par elle, un
// certificat de serveur pour les noms donnés. Rien n'est écrit sur le disque ici.
#pragma once

#include <string>
#include <vector>

namespace tests {

struct CertificatEssai {
    std::string autorite_pem;  // le certificat de l'autorité, à donner au client comme confiance
    std::string serveur_pem;   // certificat du serveur suivi de celui de l'autorité (la chaîne)
    std::string cle_pem;       // clé privée du serveur
};

CertificatEssai fabriquer_certificat(const std::vector<std::string>& noms);

}  // namespace tests
