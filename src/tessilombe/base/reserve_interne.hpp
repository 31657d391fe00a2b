// Pièces partagées par les magasins de la réserve et des statistiques.
#pragma once

#include <cstdint>
#include <optional>

#include "tessilombe/base/sqlite.hpp"

namespace tessilombe::base::interne {

// Un compte n'entre en base que positif ou nul ; sinon NULL (inconnu, à refaire).
inline Valeur compte(std::optional<std::int64_t> valeur) {
    if (!valeur || *valeur < 0) return nullptr;
    return *valeur;
}

}  // namespace tessilombe::base::interne
