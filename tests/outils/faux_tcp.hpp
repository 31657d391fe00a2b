// Faux serveurs TCP sur 127.0.0.1 pour les essais du transport entre pairs : un script par
// connexion acceptée (faux pair signé, faux proxy SOCKS5, faux port de contrôle de Tor). Les
// connexions sont servies l'une après l'autre par un fil du serveur, ou chacune par son fil
// (`Parallele` : le faux Tor, que deux programmes tiennent ouvert en même temps) ; à la
// destruction, l'écoute et les connexions ouvertes sont coupées et les fils rejoints.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tests {

// Une connexion acceptée, vue du script.
class ClientTcp {
  public:
    explicit ClientTcp(int prise) : prise_(prise) {}
    // Exactement `n` octets ; moins quand le client ferme avant.
    std::string lire(std::size_t n);
    // Jusqu'à `fin` comprise (ou la fermeture du client, ou plus de `maximum` octets reçus sans
    // `fin` : ce qui est reçu, sans `fin`).
    std::string lire_jusqua(std::string_view fin, std::size_t maximum = std::string::npos);
    // Tout jusqu'à la fermeture du client (ou la coupure du serveur).
    std::string lire_tout();
    void ecrire(std::string_view octets);
    // Ferme l'envoi : le client lit la fin.
    void finir_envoi();
    // Vrai quand le client ferme (ou envoie encore) avant `delai` : le rythme d'un pair qui
    // répond goutte à goutte, arrêté dès que le client s'en va.
    bool attendre_le_client(std::chrono::milliseconds delai);
    // La prise elle-même et les octets déjà reçus mais pas encore lus (rendus une fois) : pour
    // relayer la connexion ailleurs.
    int prise() const { return prise_; }
    std::string prendre_reste() { return std::exchange(reste_, {}); }

  private:
    int prise_;
    std::string reste_;
};

// Chaque connexion sur son fil, `maximum` à la fois (les suivantes sont fermées aussitôt) ; une
// lecture ou une écriture qui attend plus de `delai` échoue (le script voit la fin du client).
struct Parallele {
    int maximum = 32;
    std::chrono::milliseconds delai{120000};
};

class FauxTcp {
  public:
    using Script = std::function<void(ClientTcp&)>;
    explicit FauxTcp(Script script, std::string adresse = "127.0.0.1",
                     std::optional<Parallele> parallele = std::nullopt);
    ~FauxTcp();
    FauxTcp(const FauxTcp&) = delete;
    FauxTcp& operator=(const FauxTcp&) = delete;

    std::uint16_t port() const { return port_; }
    std::string adresse() const;  // "127.0.0.1:<port>"
    int connexions() const { return connexions_.load(); }

  private:
    struct EnCours {
        int prise;
        std::atomic<bool> fini{false};
        std::thread fil;
    };
    void servir();
    void servir_en_parallele(int client);
    Script script_;
    std::optional<Parallele> parallele_;
    std::list<EnCours> paralleles_;  // sous verrou_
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
