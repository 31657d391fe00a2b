// Un modèle du faux Wikipédia pour ouvrir de vrais paquets : des articles très lus (la liste des
// plus vus du mois donné, rangs L à SR) et des articles modestes que les lots au hasard font
// tourner (un sur vingt de rang R, un sur quatre PC, le reste C, un sur sept sans aucune vue),
// tous avec leurs statistiques.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tests {

// `mois` : « AAAA/MM » de la liste des plus vus ; ses vues sont celles de `jours_du_mois` jours.
nlohmann::ordered_json modele_paquets(int modestes, int celebres, const std::string& mois,
                                      int jours_du_mois);

}  // namespace tests
