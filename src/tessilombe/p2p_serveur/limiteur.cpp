// Seau de jetons du serveur de pairs. Le verrou n'est tenu que pour le calcul du remplissage et la
// prise du jeton : aucun autre verrou pendant ce temps, aucune réponse écrite sous lui.
#include <algorithm>

#include "tessilombe/p2p_serveur.hpp"

namespace tessilombe::p2p_serveur {

Limiteur::Limiteur(double rafale, double debit, LectureHorloge horloge)
    : rafale_(rafale),
      debit_(debit),
      horloge_(std::move(horloge)),
      seau_(Seau{rafale, horloge_()}) {}

bool Limiteur::autoriser() {
    return seau_.avec([&](Seau& seau) {
        const auto maintenant = horloge_();
        const std::chrono::duration<double> ecoule = maintenant - seau.dernier;
        seau.jetons = std::min(rafale_, seau.jetons + ecoule.count() * debit_);
        seau.dernier = maintenant;
        if (seau.jetons < 1) return false;
        seau.jetons -= 1;
        return true;
    });
}

}  // namespace tessilombe::p2p_serveur
