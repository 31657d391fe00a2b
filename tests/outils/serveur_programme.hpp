// Le vrai serveur local sur 127.0.0.1, avec toute la table des routes du programme assemblée sur
// les propriétaires donnés, servi par un fil de l'essai et arrêté à la destruction ; ses requêtes
// POST portent le jeton de page.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "outils/client_http.hpp"

namespace tessilombe::projet {
class FilsDuProgramme;
}

namespace tessilombe::serveur {
class ServeurLocal;
}

namespace tests {

class ServeurDuProgramme {
  public:
    static constexpr const char* JETON = "JetonDeLaPageDEssai012";
    explicit ServeurDuProgramme(tessilombe::projet::FilsDuProgramme& fils,
                                std::chrono::seconds delai = std::chrono::seconds(20));
    ~ServeurDuProgramme();
    ServeurDuProgramme(const ServeurDuProgramme&) = delete;
    ServeurDuProgramme& operator=(const ServeurDuProgramme&) = delete;

    std::uint16_t port() const;
    enum class Jeton { Avec, Sans };
    // Un corps JSON, lu jusqu'à la fermeture (au plus `delai` par lecture).
    ReponseHttp poster(const std::string& chemin, const std::string& corps = "",
                       Jeton jeton = Jeton::Avec,
                       std::chrono::milliseconds delai = std::chrono::seconds(20));
    ReponseHttp obtenir(const std::string& cible);

  private:
    std::unique_ptr<tessilombe::serveur::ServeurLocal> local_;
    std::thread fil_;
};

}  // namespace tests
