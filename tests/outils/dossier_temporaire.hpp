// Dossier de programme temporaire pour un test : créé vide, supprimé à la fin.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tests {

class DossierTemporaire {
  public:
    DossierTemporaire();
    ~DossierTemporaire();
    DossierTemporaire(const DossierTemporaire&) = delete;
    DossierTemporaire& operator=(const DossierTemporaire&) = delete;
    const std::filesystem::path& chemin() const { return chemin_; }

  private:
    std::filesystem::path chemin_;
};

// Les modèles et les fichiers statiques du dépôt (« templates », « static ») dans `dossier`, comme
// dans un dossier de programme déballé ; un dossier déjà là est gardé tel quel.
void copier_actifs_du_depot(const std::filesystem::path& dossier);

// Lit tout un fichier en octets.
std::string lire_fichier(const std::filesystem::path& chemin);
// Écrit ces octets dans le fichier, ses dossiers créés au besoin.
void ecrire_fichier(const std::filesystem::path& chemin, std::string_view contenu);

}  // namespace tests
