// Base de toutes les exceptions de refus : leur `what()` est la phrase française montrée telle
// quelle à l'utilisateur. Chaque module en dérive les siennes (LimiteDebit, PaquetEnCours, ...),
// avec le statut HTTP que le serveur répond quand un gestionnaire la laisse passer.
#pragma once

#include <stdexcept>
#include <string>

namespace tessilombe {

class Refus : public std::runtime_error {
  public:
    explicit Refus(const std::string& phrase, int statut = 400)
        : std::runtime_error(phrase), statut_(statut) {}
    int statut() const noexcept { return statut_; }

  private:
    int statut_;
};

}  // namespace tessilombe
