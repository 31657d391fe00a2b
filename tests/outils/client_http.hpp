// Client HTTP brut pour les tests : envoie des octets tels quels (en-têtes faux, longueur qui
// ment) et lit la réponse jusqu'à la fermeture par le serveur.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tests {

// Connecte la prise `fd` à 127.0.0.1:`port` ; « connexion refusée sur le port … » sinon (la
// prise reste à fermer par l'appelant).
void connecter_en_boucle(int fd, std::uint16_t port);

struct ReponseHttp {
    int statut = 0;                              // 0 : aucune réponse avant la fermeture
    std::map<std::string, std::string> entetes;  // noms en minuscules
    std::string corps;
    std::string brut;
};

enum class FinEnvoi { DemiFermeture, GarderOuvert };

// Une connexion à 127.0.0.1:port dont la requête part en plusieurs envois ; la réponse se lit
// jusqu'à la fermeture par le serveur, au plus `delai` par lecture.
class ConnexionEssai {
  public:
    explicit ConnexionEssai(std::uint16_t port,
                            std::chrono::milliseconds delai = std::chrono::seconds(20));
    ~ConnexionEssai();
    ConnexionEssai(const ConnexionEssai&) = delete;
    ConnexionEssai& operator=(const ConnexionEssai&) = delete;

    void envoyer(std::string_view octets);
    ReponseHttp lire_reponse(FinEnvoi fin = FinEnvoi::DemiFermeture);

  private:
    int prise_;
};

// Envoie `brut` sur 127.0.0.1:port puis lit tout ce qui revient.
ReponseHttp echanger(std::uint16_t port, std::string_view brut,
                     FinEnvoi fin = FinEnvoi::DemiFermeture,
                     std::chrono::milliseconds delai = std::chrono::seconds(20));

// Comment une page quitte une réponse en cours : connexion coupée net (RST, comme un onglet
// fermé : la prochaine écriture du serveur échoue) ou fermée par une page rechargée qui a lu tout
// ce qui lui était arrivé (FIN : la prochaine écriture du serveur réussit encore).
enum class Coupure { Net, Fermeture };

// Envoie `brut`, lit la réponse jusqu'à la fin de ses en-têtes (compris), appelle `avant` puis
// quitte la connexion comme `coupure` le dit. Rend ce qui était arrivé avant de partir.
std::string lire_entete_puis_couper(std::uint16_t port, std::string_view brut,
                                    Coupure coupure = Coupure::Net,
                                    const std::function<void()>& avant = {});

// Une requête bien formée, Host et Content-Length compris (sauf s'ils sont donnés).
std::string requete_http(std::string_view methode, std::string_view cible, std::uint16_t port,
                         const std::vector<std::pair<std::string, std::string>>& entetes = {},
                         std::string_view corps = "");

// Un port libre à l'instant (le système le choisit).
std::uint16_t port_libre();

}  // namespace tests
