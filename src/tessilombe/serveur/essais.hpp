// Couture d'essai du serveur local. Incluse par les seuls essais.
#pragma once

#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::serveur {

// Le gestionnaire seul, sans porte, et la réponse qu'il rend envoyée ; une exception qui en sort
// passe à l'appelant.
void servir(Echange& echange, const Gestion& gestion);

class ServeurLocal;

namespace essais {

// Le jeton de page que ce serveur donne en ce moment à une page (il change à chaque
// restauration).
std::string jeton_de_page(const ServeurLocal& serveur);

}  // namespace essais

}  // namespace tessilombe::serveur
