// Ce que les fichiers du module rendu partagent : lectures de réglages, remplacement d'un
// texte, écriture des nombres à une décimale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tessilombe/commun/json_canonique.hpp"
#include "tessilombe/config.hpp"

namespace tessilombe::rendu {

// Le réglage pris en nombre entier, la partie décimale coupée (18.7 -> 18) ; lève
// std::invalid_argument pour une valeur qui n'est pas un nombre.
std::int64_t entier_tronque(config::Reglage reglage);
// Le réglage pris en nombre décimal.
double decimal(config::Reglage reglage);


// Seule la première occurrence change ; rien sans occurrence.
inline void remplacer_premier(std::string& html, std::string_view cherche, std::string_view par) {
    auto i = html.find(cherche);
    if (i != std::string::npos) html.replace(i, cherche.size(), par);
}

}  // namespace tessilombe::rendu
