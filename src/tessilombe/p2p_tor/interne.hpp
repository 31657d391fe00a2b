// Partagé entre les fichiers du module Tor.
#pragma once

#include <memory>
#include <string>

namespace tessilombe::p2p_tor {

// Le message du dernier lancement manqué ; rien quand il n'y en a pas (ou depuis un succès).
std::shared_ptr<const std::string> erreur_du_dernier_lancement();

}  // namespace tessilombe::p2p_tor
