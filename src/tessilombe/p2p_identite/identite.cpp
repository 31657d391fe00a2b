// La paire de clés du nœud et les signatures des réponses du serveur de pairs. La disponibilité
// d'Ed25519 est décidée une fois ; sans elle, rien ne se signe ni ne se vérifie, mais le module se
// charge et ses fonctions pures servent.
#include <atomic>

#include "tessilombe/p2p_identite.hpp"
#include "tessilombe/p2p_identite/essais.hpp"

namespace tessilombe::p2p_identite {

namespace {

// Forcé par les essais pour jouer une machine sans Ed25519.
std::atomic<bool> indisponible_simule{false};

}  // namespace

bool disponible() {
    return !indisponible_simule.load() && commun::ed25519_disponible();
}

void exiger() {
    if (!disponible())
        throw P2PIndisponible(
            "le partage demande la bibliothèque de signature Ed25519 d'OpenSSL 3 (libcrypto), "
            "absente ou restreinte sur cet ordinateur : réinstalle le programme avec sa "
            "bibliothèque OpenSSL, ou sous Debian lance « sudo apt-get install libssl3 »");
}

Identite::Identite(std::string graine)
    : graine_((exiger(), std::move(graine))),
      cle_(graine_),
      id_(id_depuis_pub(cle_.publique())),
      onion_(adresse_onion(cle_.publique())) {}

std::string Identite::signer(std::string_view octets) const {
    return cle_.signer(octets);
}

std::string Identite::cle_etendue_tor() const {
    return p2p_identite::cle_etendue_tor(graine_);
}

std::string signer_reponse(const Identite& identite, std::string_view nonce_hex,
                           std::string_view chemin, std::string_view corps) {
    return b64(identite.signer(message_reponse(nonce_hex, chemin, corps)));
}

bool verifier_reponse(std::string_view identifiant, std::string_view nonce_hex,
                      std::string_view chemin, std::string_view corps, std::string_view signature) {
    exiger();
    try {
        return commun::verifier_ed25519(pub_depuis_id(identifiant),
                                        message_reponse(nonce_hex, chemin, corps),
                                        de_b64(signature));
    } catch (const ValeurInvalide&) {
        return false;
    }
}

namespace essais {

void simuler_ed25519_absent(bool absent) {
    indisponible_simule = absent;
}

}  // namespace essais

}  // namespace tessilombe::p2p_identite
