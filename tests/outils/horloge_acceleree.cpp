/*
 * Swaps the program's clock for one computed from the real steady clock: the time elapsed since
 * construction, divided by the factor, is added to two origins taken at that moment. Sleeps go the
 * other way and are multiplied by the factor, so both sides agree. The guard object sets the
 * global clock and the global wait scale, then puts both back in reverse order.
 */
#include "outils/horloge_acceleree.hpp"

#include <thread>

#include "tessilombe/commun/essais.hpp"
#include "tessilombe/commun/travailleur.hpp"

namespace tests {

namespace {

class Acceleree final : public tessilombe::horloge::Source {
  public:
    explicit Acceleree(double facteur)
        : facteur_(facteur),
          mur_(std::chrono::system_clock::now()),
          mono_(std::chrono::steady_clock::now()) {}

    tessilombe::horloge::Instant maintenant() const override {
        return mur_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(ecoule());
    }
    tessilombe::horloge::Monotone monotone() const override {
        return mono_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(ecoule());
    }
    void dormir(std::chrono::nanoseconds duree) const override {
        if (duree > std::chrono::nanoseconds::zero())
            std::this_thread::sleep_for(std::chrono::duration<double, std::nano>(
                static_cast<double>(duree.count()) * facteur_));
    }

  private:
    // Le temps du programme écoulé depuis la pose de l'horloge.
    std::chrono::duration<double> ecoule() const {
        // With a factor of 0.001, 0.9 s of real time reads as 900 s; the factor must be above
        // zero.
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - mono_) / facteur_;
    }
    double facteur_;
    tessilombe::horloge::Instant mur_;
    tessilombe::horloge::Monotone mono_;
};

}  // namespace

HorlogeAcceleree::HorlogeAcceleree(double facteur) : source_(std::make_shared<Acceleree>(facteur)) {
    tessilombe::horloge::remplacer(source_);
    tessilombe::commun::essais::echelle_des_attentes(facteur);
}

HorlogeAcceleree::~HorlogeAcceleree() {
    tessilombe::commun::essais::echelle_des_attentes(1.0);
    tessilombe::horloge::remplacer(nullptr);
}

}  // namespace tests
