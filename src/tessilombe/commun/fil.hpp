// Nom des fils du programme. Le programme garde le nom entier (journal, messages) ; le système
// n'en reçoit que ce qu'il accepte (15 octets sous POSIX).
#pragma once

#include <string>
#include <string_view>

namespace tessilombe::commun {

// Nomme le fil courant, pour le programme et pour le système.
void nommer_fil(std::string_view nom);

// Le nom entier donné au fil courant ; vide s'il n'en a reçu aucun.
const std::string& nom_du_fil();

}  // namespace tessilombe::commun
