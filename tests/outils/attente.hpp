// Attentes bornées des essais : jamais une boucle sans fin, jamais une durée supposée suffisante.
// Un compteur que l'essai tient lui-même se signale ; un état qu'il ne peut que lire (un compteur
// d'un module, un fichier écrit par un autre programme) se relit jusqu'à une borne.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tests {

// Relit `condition` jusqu'à ce qu'elle soit vraie, au plus `borne` ; rend sa dernière lecture,
// que le test affirme. Entre deux lectures le fil rend la main, une milliseconde d'abord puis
// le double jusqu'à 32 : sur deux cœurs, le fil attendu garde le processeur au lieu de le
// disputer à une boucle, et une longue attente ne relit pas sans cesse.
inline bool attendre_que(const std::function<bool()>& condition,
                         std::chrono::milliseconds borne = std::chrono::seconds(60)) {
    const auto echeance = std::chrono::steady_clock::now() + borne;
    std::chrono::milliseconds pause(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= echeance) return condition();
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(32));
    }
    return true;
}

// Un compte d'évènements tenu par l'essai (les tours d'un fil, par exemple) qu'un autre fil
// attend sans le relire en boucle.
class Compteur {
  public:
    void ajouter() {
        {
            std::lock_guard garde(verrou_);
            ++valeur_;
        }
        signal_.notify_all();
    }
    // Attend que le compte atteigne `cible`, au plus `borne` ; rend vrai s'il l'a atteinte.
    bool attendre(int cible, std::chrono::milliseconds borne = std::chrono::seconds(60)) {
        std::unique_lock garde(verrou_);
        return signal_.wait_for(garde, borne, [&] { return valeur_ >= cible; });
    }

  private:
    std::mutex verrou_;  // couvre valeur_
    std::condition_variable signal_;
    int valeur_ = 0;
};

}  // namespace tests
