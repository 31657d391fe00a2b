// Un vrai serveur de pairs sur 127.0.0.1 pour les essais et les mesures : sa propre identité, une
// fiche faite à la demande (qui peut lever ou attendre), son fil de service rejoint à la fin ; et
// de quoi lui parler en octets bruts et vérifier ses signatures hors du programme.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "outils/client_http.hpp"
#include "tessilombe/p2p_identite.hpp"
#include "tessilombe/p2p_serveur.hpp"

namespace tests {

// Une horloge monotone qui n'avance que quand l'essai le dit (celle des seaux du serveur).
class HorlogeDesSeaux {
  public:
    tessilombe::horloge::Monotone lire() const {
        return tessilombe::horloge::Monotone(std::chrono::nanoseconds(ecoule_.load()));
    }
    void avancer(std::chrono::nanoseconds duree) { ecoule_ += duree.count(); }
    tessilombe::p2p_serveur::LectureHorloge fonction() const {
        return [this] { return lire(); };
    }

  private:
    std::atomic<std::int64_t> ecoule_{std::chrono::nanoseconds(std::chrono::hours(1)).count()};
};

// La fiche du nœud, réglable pendant l'essai : faite avec ces valeurs, ou qui lève, ou qui
// attend qu'on la libère (pour tenir des requêtes dans leur route).
class FicheReglable {
  public:
    explicit FicheReglable(std::shared_ptr<const tessilombe::p2p_identite::Identite> identite);
    tessilombe::p2p_identite::Fiche faire();
    tessilombe::p2p_identite::ValeursFiche valeurs;
    std::atomic<bool> en_panne{false};
    // En panne par un Refus, comme le service quand sa phrase est pour l'utilisateur d'ici.
    std::atomic<bool> panne_refus{false};

    // Les appels suivants attendent `liberer` ; `attendre_appels(n)` rend quand n attendent.
    void retenir();
    void attendre_appels(int nombre);
    void liberer();

  private:
    std::shared_ptr<const tessilombe::p2p_identite::Identite> identite_;
    std::mutex verrou_;
    std::condition_variable signal_;
    bool retenue_ = false;
    int en_attente_ = 0;
};

class ServeurPairsEssai {
  public:
    explicit ServeurPairsEssai(tessilombe::p2p_serveur::Options options = {});
    ~ServeurPairsEssai();
    ServeurPairsEssai(const ServeurPairsEssai&) = delete;
    ServeurPairsEssai& operator=(const ServeurPairsEssai&) = delete;

    std::uint16_t port() const { return serveur_->port(); }
    const tessilombe::p2p_identite::Identite& identite() const { return *identite_; }
    FicheReglable& fiche() { return *fiche_; }
    HorlogeDesSeaux& horloge() { return horloge_; }

  private:
    std::shared_ptr<const tessilombe::p2p_identite::Identite> identite_;
    std::unique_ptr<FicheReglable> fiche_;
    HorlogeDesSeaux horloge_;
    std::unique_ptr<tessilombe::p2p_serveur::Serveur> serveur_;
    std::thread fil_;
};

inline constexpr std::string_view NONCE = "0123456789abcdef0123456789abcdef";

// Une requête brute : ligne de requête, X-QX-Nonce quand `nonce` n'est pas vide, puis les
// en-têtes donnés et le corps (Content-Length ajouté seulement s'il est donné parmi eux).
std::string requete_pair(std::string_view methode, std::string_view cible,
                         std::string_view nonce = NONCE,
                         const std::vector<std::pair<std::string, std::string>>& entetes = {},
                         std::string_view corps = "");

// Envoie la requête et lit la réponse jusqu'à la fermeture.
ReponseHttp demander(std::uint16_t port, std::string_view methode, std::string_view cible,
                     std::string_view nonce = NONCE,
                     const std::vector<std::pair<std::string, std::string>>& entetes = {},
                     std::string_view corps = "");

// Le corps JSON d'un refus du serveur de pairs : {"erreur": "<phrase>"}.
inline std::string erreur_json(std::string_view phrase) {
    return R"({"erreur": ")" + std::string(phrase) + R"("})";
}

// Les noms des en-têtes de la réponse, dans l'ordre reçu.
std::vector<std::string> noms_des_entetes(const ReponseHttp& reponse);

struct SignatureAVerifier {
    std::string id;
    std::string nonce;
    std::string cible;  // octets tels qu'envoyés
    std::string corps;
    std::string signature;
};
// Vérifiées par la bibliothèque cryptography de Debian (python3-cryptography), une à une.
std::vector<bool> verifier_hors_programme(const std::vector<SignatureAVerifier>& signatures);

}  // namespace tests
