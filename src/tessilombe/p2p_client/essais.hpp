// Prises des essais sur le client des collectionneurs ; incluses par les essais seuls.
#pragma once

#include <cstddef>

#include "tessilombe/p2p_client/interne.hpp"

namespace tessilombe::p2p_client::essais {

// Le nombre d'entrées du cache des réponses et les octets de chacun des trois caches d'images,
// puis le poids des réponses gardées.
struct Tailles {
    std::size_t reponses = 0;
    std::size_t octets_images = 0;
    std::size_t octets_photos = 0;
    std::size_t octets_calques = 0;
    std::size_t octets_reponses = 0;
};
Tailles tailles();
// Vide les quatre caches.
void vider_tout();
// Les appels réseau aux pairs en cours, chacun avec sa place.
std::size_t appels_en_cours();

}  // namespace tessilombe::p2p_client::essais
