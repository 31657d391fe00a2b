// Un journal allumé dans un dossier de programme temporaire, à l'heure UTC d'une horloge
// manuelle : les lignes se comparent alors en textes exacts.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "outils/dossier_temporaire.hpp"
#include "tessilombe/commun/horloge.hpp"

namespace tests {

class JournalActif {
  public:
    // Le 28/10/2026 à 22:15:03.005 UTC.
    static tessilombe::horloge::Instant depart();

    JournalActif();
    ~JournalActif();
    JournalActif(const JournalActif&) = delete;
    JournalActif& operator=(const JournalActif&) = delete;

    const std::filesystem::path& racine() const { return dossier_.chemin(); }
    std::filesystem::path fichier() const { return dossier_.chemin() / "journal.log"; }
    tessilombe::horloge::HorlogeManuelle& horloge() { return *horloge_; }
    void allumer(bool actif);

    // Les lignes du fichier (sans leur saut de ligne), en-tête compris.
    std::vector<std::string> lignes() const;
    // La dernière ligne du fichier sans ses 38 caractères de date et de niveau.
    std::string dernier_texte() const;

  private:
    DossierTemporaire dossier_;
    std::shared_ptr<tessilombe::horloge::HorlogeManuelle> horloge_;
};

}  // namespace tests
