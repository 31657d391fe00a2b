// Le relais d'une route JSON (serveur::route_json) : le corps lu comme un objet JSON, l'appel de la
// ligne, sa réponse envoyée telle quelle. Le relais ne valide aucun champ : chaque appel valide
// les siens.
#pragma once

#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::serveur {

// Corps d'au plus `route.corps` octets, lu seulement quand sa longueur est positive (sinon un
// objet vide), refusé s'il n'est pas un objet JSON ; puis `route.appel` et sa réponse.
void relayer(Echange& echange, const Route& route);

}  // namespace tessilombe::serveur
