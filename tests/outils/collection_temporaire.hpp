// Dossier de programme temporaire avec sa collection, les modèles des pages et les fichiers
// statiques du dépôt : les réglages pointent dessus le temps du test, et la base y est créée au
// schéma courant. Pour tout test qui touche la base.
#pragma once

#include <filesystem>

#include "outils/dossier_temporaire.hpp"

namespace tests {

class CollectionTemporaire {
  public:
    // `Schema::Oui` crée la base (ouverture complète du démarrage) ; `Non` laisse le dossier vide.
    enum class Schema { Oui, Non };
    explicit CollectionTemporaire(Schema schema = Schema::Oui);
    ~CollectionTemporaire();
    CollectionTemporaire(const CollectionTemporaire&) = delete;
    CollectionTemporaire& operator=(const CollectionTemporaire&) = delete;

    const std::filesystem::path& racine() const { return dossier_.chemin(); }
    std::filesystem::path donnees() const { return racine() / "data"; }
    std::filesystem::path fichier_base() const { return donnees() / "collection.db"; }
    std::filesystem::path sauvegardes() const { return donnees() / "sauvegardes"; }

  private:
    DossierTemporaire dossier_;
};

}  // namespace tests
