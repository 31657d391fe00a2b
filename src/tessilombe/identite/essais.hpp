// Couture d'essai des valeurs du lancement. Incluse par les seuls essais.
#pragma once

namespace tessilombe::identite::essais {

// Rend l'accueil du lancement comme au démarrage : un essai qui le prend ne dépend pas des pages
// que les essais d'avant ont remplies dans le même processus.
void rendre_accueil();

}  // namespace tessilombe::identite::essais
