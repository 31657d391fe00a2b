// Lecture des valeurs JSON reçues de la page quand la règle dit « absente ou fausse ».
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace tessilombe::commun {

// Vrai pour null, false, 0, 0.0, le texte vide, la liste vide et l'objet vide.
bool vaut_faux(const nlohmann::json& valeur);

}  // namespace tessilombe::commun
