// Un instant de l'horloge monotone que plusieurs fils lisent et déplacent sans verrou : un compte
// atomique de nanosecondes depuis l'origine de l'horloge, ou « aucun ».
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include "tessilombe/commun/horloge.hpp"

namespace tessilombe::horloge {

class InstantAtomique {
  public:
    InstantAtomique() = default;
    explicit InstantAtomique(Monotone depart) : compte_(compte(depart)) {}

    std::optional<Monotone> lire() const { return instant(compte_.load()); }
    void ecrire(Monotone instant) { compte_.store(compte(instant)); }
    void effacer() { compte_.store(AUCUN); }

    // Porte l'instant à `instant` quand celui-ci est plus tard, ou quand il n'y en avait aucun :
    // il ne recule jamais ici, même si deux fils le repoussent ensemble.
    void repousser(Monotone instant) {
        const std::int64_t voulu = compte(instant);
        std::int64_t actuel = compte_.load();
        while (voulu > actuel && !compte_.compare_exchange_weak(actuel, voulu)) {
        }
    }

    // Allonge l'instant de `duree` et rend le nouveau ; deux allongements simultanés s'ajoutent
    // tous deux. Sans instant, rien ne s'allonge.
    std::optional<Monotone> prolonger(std::chrono::nanoseconds duree) {
        std::int64_t actuel = compte_.load();
        while (actuel != AUCUN && !compte_.compare_exchange_weak(actuel, actuel + duree.count())) {
        }
        if (actuel == AUCUN) return std::nullopt;
        return instant(actuel + duree.count());
    }

  private:
    // Plus tôt que tout instant que l'horloge donne : « aucun » précède tout instant repoussé.
    static constexpr std::int64_t AUCUN = std::numeric_limits<std::int64_t>::min();

    static std::int64_t compte(Monotone instant) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch())
            .count();
    }
    static std::optional<Monotone> instant(std::int64_t valeur) {
        if (valeur == AUCUN) return std::nullopt;
        return Monotone(std::chrono::nanoseconds(valeur));
    }

    std::atomic<std::int64_t> compte_{AUCUN};
};

}  // namespace tessilombe::horloge
