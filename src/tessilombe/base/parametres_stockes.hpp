// Lecture d'un bloc de la table `parametres`, pour la synchronisation des réglages au démarrage,
// qui passe sur toutes les lignes : une seule requête au lieu d'une par réglage.
#pragma once

#include <map>
#include <string>

#include "tessilombe/base.hpp"

namespace tessilombe::base {

// Toutes les lignes, par clé, textes JSON tels que stockés.
std::map<std::string, LigneParametre, std::less<>> lire_parametres_bruts(Connexion& conn);

}  // namespace tessilombe::base
