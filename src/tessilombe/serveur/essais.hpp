// Couture d'essai du serveur local. Incluse par les seuls essais.
#pragma once

#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::serveur {

// Le gestionnaire seul, sans porte, et la réponse qu'il rend envoyée ; une exception qui en sort
// passe à l'appelant.
void servir(Echange& echange, const Gestion& gestion);

}  // namespace tessilombe::serveur
