// Nettoyage du titre d'une vitrine, sur la règle des caractères des textes courts
// (tessilombe/valeurs/caracteres_permis.hpp). Fonctions pures, sans état : appelables de
// n'importe quel fil.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "tessilombe/valeurs/caracteres_permis.hpp"

namespace tessilombe::profil {

// Le plus de points de code dans un titre de vitrine.
inline constexpr std::size_t TITRE_MAX = 40;

// Le titre propre, ou rien et la phrase de refus (vide en cas de succès). Un titre propre vide
// est un succès : il efface le titre de la vitrine.
struct TitreNettoye {
    std::optional<std::string> titre;
    std::string erreur;
};

// `texte` est la valeur reçue pour le titre, de n'importe quel type. Ne lève jamais.
TitreNettoye nettoyer_titre(const nlohmann::json& texte);

}  // namespace tessilombe::profil
