// Une carte d'essai toute remplie (une ville de France au rang R), pour les tests qui rangent des
// cartes sans passer par Wikipédia ; chaque test retouche les champs qu'il regarde.
#pragma once

#include <string>

#include "tessilombe/carte.hpp"

namespace tests {

tessilombe::Carte carte_de_ville(const std::string& titre);

}  // namespace tests
