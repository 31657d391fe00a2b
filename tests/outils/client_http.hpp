// Client HTTP brut pour les tests : envoie des octets tels quels (en-têtes faux, longueur qui
// ment) et lit la réponse jusqu'à la fermeture par le serveur.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tests {

struct ReponseHttp {
    int statut = 0;                              // 0 : aucune réponse avant la fermeture
    std::map<std::string, std::string> entetes;  // noms en minuscules
    std::string corps;
    std::string brut;
};

enum class FinEnvoi { DemiFermeture, GarderOuvert };

// Envoie `brut` sur 127.0.0.1:port puis lit tout ce qui revient.
ReponseHttp echanger(std::uint16_t port, std::string_view brut,
                     FinEnvoi fin = FinEnvoi::DemiFermeture,
                     std::chrono::milliseconds delai = std::chrono::seconds(20));

// Envoie `brut`, lit la réponse jusqu'à la fin de ses en-têtes (compris), puis coupe la connexion
// net (RST, comme un onglet fermé) sans lire la suite. Rend ce qui était arrivé.
std::string lire_entete_puis_couper(std::uint16_t port, std::string_view brut);

// Une requête bien formée, Host et Content-Length compris (sauf s'ils sont donnés).
std::string requete_http(std::string_view methode, std::string_view cible, std::uint16_t port,
                         const std::vector<std::pair<std::string, std::string>>& entetes = {},
                         std::string_view corps = "");

// Un port libre à l'instant (le système le choisit).
std::uint16_t port_libre();

}  // namespace tests
