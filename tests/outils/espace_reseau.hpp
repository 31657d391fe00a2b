// Un espace de noms réseau à soi pour un essai qui lance le vrai Tor : seule la boucle locale y
// existe (rien ne sort de la machine) et les ports par défaut de Tor y sont libres. Le fil qui
// appelle y entre, et avec lui tous les fils et processus qu'il crée ensuite.
#pragma once

#include <string>

namespace tests {

// Vrai une fois dans le nouvel espace, boucle locale allumée ; faux (avec la raison) quand le
// système ne le permet pas (pas le privilège).
bool entrer_espace_reseau(std::string& raison);

}  // namespace tests
