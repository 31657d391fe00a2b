// Coutures d'essai de la bibliothèque d'images et de la réduction, incluses par les seuls essais.
#pragma once

#include <chrono>
#include <cstdint>

#include "tessilombe/images.hpp"

namespace tessilombe::images::essais {

// Fait comme si la bibliothèque d'images manquait (vrai) ou la rend (faux).
void simuler_sans_bibliotheque(bool sans);

// Le nombre d'images ouvertes par la bibliothèque depuis le lancement : un refus sur les seuls
// marqueurs ne l'augmente pas.
std::uint64_t lectures_par_la_bibliotheque();

// Les côtés qu'une réduction dans `maxi` × `maxi` donne à une image de côtés `recue` (redressés),
// tels que l'en-tête les prévoit avant tout décodage.
Dimensions taille_rangee(Dimensions recue, int maxi = COTE_MAX_PAQUET);

// La durée permise à une réduction avant qu'elle soit arrêtée ; zéro : celle du programme.
void limiter_duree_reduction(std::chrono::milliseconds duree);

// Le temps d'une réduction suit la charge de la machine : un essai qui ne porte pas sur sa borne
// la desserre le temps de sa portée, pour qu'une image ordinaire ne soit jamais refusée parce que
// la machine est occupée. La borne du programme revient à la sortie.
class DureeReductionDesserree {
  public:
    explicit DureeReductionDesserree(std::chrono::milliseconds duree = std::chrono::minutes(2)) {
        limiter_duree_reduction(duree);
    }
    ~DureeReductionDesserree() { limiter_duree_reduction(std::chrono::milliseconds(0)); }
    DureeReductionDesserree(const DureeReductionDesserree&) = delete;
    DureeReductionDesserree& operator=(const DureeReductionDesserree&) = delete;
};

}  // namespace tessilombe::images::essais
