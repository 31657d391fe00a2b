// Un dossier de programme prêt à lancer le vrai programme : base créée, réglages posés dans la
// base (valeurs JSON) comme la page de configuration les aurait enregistrés, aucun navigateur, un
// port local libre, le journal allumé, et le faux Wikipédia pour que rien ne sorte vers Internet.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "outils/collection_temporaire.hpp"
#include "outils/faux_wikipedia.hpp"
#include "tessilombe/base/sqlite.hpp"

namespace tests {

class DossierAvecReglages {
  public:
    using Reglages = std::vector<std::pair<std::string, std::string>>;
    // `preparer` reçoit une connexion à la base du dossier, avant le lancement.
    explicit DossierAvecReglages(Reglages reglages,
                                 const std::function<void(tessilombe::base::Connexion&)>& preparer = {});
    DossierAvecReglages(const DossierAvecReglages&) = delete;
    DossierAvecReglages& operator=(const DossierAvecReglages&) = delete;

    const std::filesystem::path& racine() const { return collection_.racine(); }
    std::filesystem::path fichier_base() const { return collection_.fichier_base(); }
    std::string bin() const { return (collection_.racine() / "bin").string(); }
    std::string journal() const;

  private:
    FauxWikipedia wikipedia_;
    CollectionTemporaire collection_{CollectionTemporaire::Schema::Non};
};

}  // namespace tests
