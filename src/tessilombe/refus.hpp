// Base de toutes les exceptions de refus : leur `what()` est la phrase française montrée telle
// quelle à l'utilisateur. Chaque module en dérive les siennes (LimiteDebit, PaquetEnCours, ...).
#pragma once

#include <stdexcept>
#include <string>

namespace tessilombe {

class Refus : public std::runtime_error {
public:
    explicit Refus(const std::string& phrase) : std::runtime_error(phrase) {}
};

}  // namespace tessilombe
