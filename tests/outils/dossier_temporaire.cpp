/*
 * Creates a uniquely named folder that lives as long as its object, with helpers to fill it and
 * read files back.
 */
#include "outils/dossier_temporaire.hpp"
#include "outils/chemins.hpp"

#include <unistd.h>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tests {

DossierTemporaire::DossierTemporaire() {
    std::string modele =
        (std::filesystem::temp_directory_path() / "tessilombe-test-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs a writable buffer, and modele holds the
    // real name afterwards.
    if (!::mkdtemp(modele.data())) throw std::runtime_error("mkdtemp a échoué");
    // Symbolic links are resolved here, so a path compared with this one must be resolved too.
    chemin_ = std::filesystem::canonical(modele);
}

DossierTemporaire::~DossierTemporaire() {
    std::error_code ignore;
    // A test may have taken rights away from the folder; the owner gets them back so that its
    // content can be removed. The error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(chemin_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignore);
    std::filesystem::remove_all(chemin_, ignore);
}

void copier_actifs_du_depot(const std::filesystem::path& dossier) {
    for (const char* actifs : {"templates", "static"})
        if (!std::filesystem::exists(dossier / actifs))
            std::filesystem::copy(tests::dossier_sources() / actifs,
                                  dossier / actifs, std::filesystem::copy_options::recursive);
}

std::string lire_fichier(const std::filesystem::path& chemin) {
    std::ifstream flux(chemin, std::ios::binary);
    std::ostringstream contenu;
    contenu << flux.rdbuf();
    return contenu.str();
}

void ecrire_fichier(const std::filesystem::path& chemin, std::string_view contenu) {
    std::filesystem::create_directories(chemin.parent_path());
    std::ofstream(chemin, std::ios::binary) << contenu;
}

}  // namespace tests
