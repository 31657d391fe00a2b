// Prises des essais sur le module d'identité ; incluses par les essais seuls.
#pragma once

namespace tessilombe::p2p_identite::essais {

// Joue une machine où la signature Ed25519 manque (vrai) ou revient à la vraie disponibilité.
void simuler_ed25519_absent(bool absent);

}  // namespace tessilombe::p2p_identite::essais
