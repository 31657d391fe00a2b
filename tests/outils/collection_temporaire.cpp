#include "outils/collection_temporaire.hpp"

#include <filesystem>

#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"

namespace tests {

CollectionTemporaire::CollectionTemporaire(Schema schema) {
    tessilombe::config::initialiser(dossier_.chemin());
    // Les modèles des pages du dépôt, comme dans un dossier de programme déballé : un paquet ouvert
    // rend ses cartes par « carte.html ».
    std::filesystem::copy(std::filesystem::path(TESSILOMBE_SOURCES) / "templates",
                          dossier_.chemin() / "templates",
                          std::filesystem::copy_options::recursive);
    if (schema == Schema::Oui) tessilombe::base::connexion();
}

CollectionTemporaire::~CollectionTemporaire() {
    tessilombe::config::initialiser();
}

}  // namespace tests
