// Une tâche qui ne se fait qu'une à la fois et ne s'attend jamais (une ouverture de paquet, une
// sauvegarde) : sa marque se prend sans attendre et se rend quand son jeton est détruit. Ce n'est
// pas un verrou : rien n'est tenu pendant la tâche, qui peut parler au réseau et écrire au journal.
#pragma once

#include <atomic>
#include <optional>
#include <utility>

namespace tessilombe::commun {

class Occupation {
  public:
    class Jeton {
      public:
        explicit Jeton(std::atomic<bool>& marque) : marque_(&marque) {}
        Jeton(Jeton&& autre) noexcept : marque_(std::exchange(autre.marque_, nullptr)) {}
        Jeton(const Jeton&) = delete;
        Jeton& operator=(const Jeton&) = delete;
        Jeton& operator=(Jeton&&) = delete;
        ~Jeton() {
            if (marque_) marque_->store(false, std::memory_order_release);
        }

      private:
        std::atomic<bool>* marque_;
    };

    // Le jeton de la tâche, ou rien quand une autre est déjà en cours.
    std::optional<Jeton> prendre() {
        if (marque_.exchange(true, std::memory_order_acq_rel)) return std::nullopt;
        return std::optional<Jeton>(std::in_place, marque_);
    }

  private:
    std::atomic<bool> marque_{false};
};

}  // namespace tessilombe::commun
