#include "outils/collection_temporaire.hpp"

#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"

namespace tests {

CollectionTemporaire::CollectionTemporaire(Schema schema) {
    tessilombe::config::initialiser(dossier_.chemin());
    // Un paquet ouvert rend ses cartes par « carte.html », une page lit sa feuille de style.
    copier_actifs_du_depot(dossier_.chemin());
    if (schema == Schema::Oui) tessilombe::base::connexion();
}

CollectionTemporaire::~CollectionTemporaire() {
    tessilombe::config::initialiser();
}

}  // namespace tests
