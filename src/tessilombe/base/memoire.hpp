// Ce qu'un module garde en mémoire de la collection d'une requête à l'autre (des identifiants de
// cartes, des cartes, ce qu'on en a tiré) ne vaut que pour la collection où il l'a lu : une
// restauration la remplace, et la carte 9 d'avant n'est plus la carte 9 d'après.
//
// Chaque souvenir note donc l'époque des écritures prise avant sa lecture (`epoque_de_lecture`),
// et n'est rendu ou suivi que tant qu'aucune restauration n'est demandée ni passée depuis
// (`souvenir_valable`) ; sinon il compte comme vide. Rien à effacer au moment de la restauration :
// un souvenir noté par une requête encore en cours pendant qu'elle se fait porte déjà une époque
// dépassée.
#pragma once

#include <cstdint>
#include <optional>

#include "tessilombe/base/ecritures.hpp"

namespace tessilombe::base {

// L'époque de ce qu'on s'apprête à lire ; rien pendant une restauration, où l'on peut lire la
// collection d'avant comme celle d'après. L'époque se lit avant la suspension : une restauration
// qui passe entre les deux laisse une époque déjà dépassée, jamais une trop récente.
inline std::optional<std::uint64_t> epoque_de_lecture() {
    const std::uint64_t epoque = epoque_des_ecritures();
    if (ecritures_suspendues()) return std::nullopt;
    return epoque;
}

// Vrai quand ce qu'on a lu à `epoque` est encore la collection en place : aucune restauration
// demandée, aucune commencée depuis. La suspension se lit avant l'époque, pour la même raison.
inline bool souvenir_valable(std::optional<std::uint64_t> epoque) {
    if (!epoque || ecritures_suspendues()) return false;
    return epoque_des_ecritures() == *epoque;
}

}  // namespace tessilombe::base
