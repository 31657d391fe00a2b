#include "outils/collection_temporaire.hpp"

#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"

namespace tests {

CollectionTemporaire::CollectionTemporaire(Schema schema) {
    tessilombe::config::initialiser(dossier_.chemin());
    if (schema == Schema::Oui) tessilombe::base::connexion();
}

CollectionTemporaire::~CollectionTemporaire() {
    tessilombe::config::initialiser();
}

}  // namespace tests
