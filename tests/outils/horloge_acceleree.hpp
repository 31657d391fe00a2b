// Une horloge qui court `1 / facteur` fois plus vite que la vraie, et les attentes des
// travailleurs raccourcies d'autant : une attente de 900 s du programme dure 0,9 s pour un
// facteur de 0,001, et l'horloge monotone la voit bien passer. Posée à la construction, retirée
// à la destruction.
#pragma once

#include <chrono>
#include <memory>

#include "tessilombe/commun/horloge.hpp"

namespace tests {

class HorlogeAcceleree {
  public:
    explicit HorlogeAcceleree(double facteur);
    ~HorlogeAcceleree();
    HorlogeAcceleree(const HorlogeAcceleree&) = delete;
    HorlogeAcceleree& operator=(const HorlogeAcceleree&) = delete;

  private:
    std::shared_ptr<const tessilombe::horloge::Source> source_;
};

}  // namespace tests
