// Faux serveurs TCP sur 127.0.0.1 pour les essais du transport entre pairs : un script par
// connexion acceptée (faux pair signé, faux proxy SOCKS5, faux port de contrôle de Tor). Les
// connexions sont servies l'une après l'autre par un fil du serveur ; à la destruction, l'écoute
// et les connexions ouvertes sont coupées et le fil rejoint.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tests {

// Une connexion acceptée, vue du script.
class ClientTcp {
  public:
    explicit ClientTcp(int prise) : prise_(prise) {}
    // Exactement `n` octets ; moins quand le client ferme avant.
    std::string lire(std::size_t n);
    // Jusqu'à `fin` comprise (ou la fermeture du client).
    std::string lire_jusqua(std::string_view fin);
    // Tout jusqu'à la fermeture du client (ou la coupure du serveur).
    std::string lire_tout();
    void ecrire(std::string_view octets);
    // Ferme l'envoi : le client lit la fin.
    void finir_envoi();
    // Vrai quand le client ferme (ou envoie encore) avant `delai` : le rythme d'un pair qui
    // répond goutte à goutte, arrêté dès que le client s'en va.
    bool attendre_le_client(std::chrono::milliseconds delai);

  private:
    int prise_;
    std::string reste_;
};

class FauxTcp {
  public:
    using Script = std::function<void(ClientTcp&)>;
    explicit FauxTcp(Script script, std::string adresse = "127.0.0.1");
    ~FauxTcp();
    FauxTcp(const FauxTcp&) = delete;
    FauxTcp& operator=(const FauxTcp&) = delete;

    std::uint16_t port() const { return port_; }
    std::string adresse() const;  // "127.0.0.1:<port>"
    int connexions() const { return connexions_.load(); }

  private:
    void servir();
    Script script_;
    int ecoute_ = -1;
    std::uint16_t port_ = 0;
    std::string hote_;
    std::atomic<int> connexions_{0};
    std::atomic<bool> arret_{false};
    std::mutex verrou_;  // protège en_cours_
    int en_cours_ = -1;
    std::thread fil_;
};

}  // namespace tests
