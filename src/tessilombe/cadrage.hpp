// Cadrage de l'illustration d'une carte dans la page : les attributs de l'élément image. La
// valeur, ses règles et la clé du fichier d'une adresse d'image sont au socle
// (tessilombe/valeurs/regles_cadrage.hpp), que le magasin des cartes range et vérifie.
#pragma once

#include <optional>
#include <string>

#include "tessilombe/valeurs/regles_cadrage.hpp"

namespace tessilombe::cadrage {

// Le texte d'attributs de l'élément image de la carte (commence par une espace), vide pour un
// cadrage absent, abîmé ou par défaut.
std::string attributs(const std::optional<Cadrage>& cadrage);
inline std::string style(const std::optional<Cadrage>& cadrage) {
    return attributs(cadrage);
}

}  // namespace tessilombe::cadrage
