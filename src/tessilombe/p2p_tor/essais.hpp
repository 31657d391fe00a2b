// Réservé aux essais : remplacer les emplacements d'installation connus de Tor (ceux qui ne
// dépendent ni du réglage, ni de PATH, ni du dossier personnel).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessilombe::p2p_tor::essais {

// Rien : les emplacements du programme.
void remplacer_emplacements(std::optional<std::vector<std::string>> emplacements);

}  // namespace tessilombe::p2p_tor::essais
