// Un faux Tor pour les essais, sans réseau : le port de contrôle (ce qu'en emploie le programme :
// PROTOCOLINFO, authentification sans rien ou par cookie sûr, GETINFO, ADD_ONION, DEL_ONION) et
// le proxy SOCKS5 qui mène chaque adresse oignon publiée au port local de son service. L'adresse
// d'un service se tire de la clé reçue comme Tor le fait (clé publique Ed25519 de la clé secrète
// étendue, somme de contrôle SHA3-256, version 3, Base32) : le programme la compare à la sienne.
// Un service disparaît quand la connexion de contrôle qui l'a publié se ferme, comme un service
// éphémère de Tor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "outils/faux_tcp.hpp"

namespace tests {

// Les 56 caractères de l'adresse oignon (sans « .onion ») de la clé publique Ed25519 `publique`
// (32 octets).
std::string onion_de_publique(std::string_view publique);
// La clé publique Ed25519 d'une clé secrète étendue (64 octets : le scalaire puis le préfixe) :
// le scalaire multiplie le point de base. Rien quand la clé n'a pas 64 octets.
std::optional<std::string> publique_de_cle_etendue(std::string_view cle);

// Les services publiés, partagés entre les connexions de contrôle et le proxy.
class ServicesOignon {
  public:
    // Faux quand l'adresse est déjà publiée.
    bool ajouter(const std::string& onion, std::uint16_t port_virtuel, std::uint16_t port_local);
    void retirer(const std::string& onion);
    // Le port local de `onion` (sans « .onion ») pour ce port virtuel.
    std::optional<std::uint16_t> port_local(const std::string& onion, std::uint16_t port_virtuel);

  private:
    std::mutex verrou_;
    std::map<std::string, std::pair<std::uint16_t, std::uint16_t>> services_;
};

// Une connexion au port de contrôle : lit les commandes, répond, et retire à la fin les services
// qu'elle a publiés. `cookie` : le cookie sûr à exiger (et son fichier), sinon aucune
// authentification. `noter` reçoit une ligne par service publié ou retiré.
struct OptionsControle {
    std::optional<std::string> cookie;
    std::filesystem::path fichier_cookie;
    std::function<void(const std::string& ligne)> noter;
};
void servir_controle(ClientTcp& client, ServicesOignon& services, const OptionsControle& options);

// Une connexion au proxy SOCKS5 (sans authentification, CONNECT par nom) : une adresse oignon
// publiée est reliée à son port local, tout le reste est refusé avec le code SOCKS qui convient.
// Les octets sont relayés jusqu'à la fin des deux sens, ou `silence` sans rien recevoir.
void servir_socks(ClientTcp& client, ServicesOignon& services,
                  std::chrono::milliseconds silence = std::chrono::milliseconds(120000));

}  // namespace tests
