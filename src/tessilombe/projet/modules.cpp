// Les crochets de démarrage et d'arrêt des modules, inscrits ici à raison d'une ligne par
// crochet (projet::au_demarrage, projet::a_l_arret), dans l'ordre où ils doivent passer au sein
// de leur étape.
#include "tessilombe/projet/cycle.hpp"

namespace tessilombe::projet {

void inscrire_modules() {}

}  // namespace tessilombe::projet
