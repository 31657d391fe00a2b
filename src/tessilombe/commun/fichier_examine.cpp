// La description d'un fichier que jugent les règles des dossiers de l'utilisateur : le nom, la
// nature (lue sans suivre de lien), la taille et les seize premiers octets, rien de plus.
#include "tessilombe/commun/fichier_examine.hpp"

#include <fstream>
#include <system_error>

#include "plateforme/plateforme.hpp"

namespace tessilombe::commun {

namespace fs = std::filesystem;

FichierExamine examiner(const fs::path& fichier) {
    FichierExamine examine;
    examine.nom = plateforme::texte_utf8(fichier.filename());
    examine.ordinaire = fs::is_regular_file(fs::symlink_status(fichier));
    if (!examine.ordinaire) return examine;
    examine.taille = fs::file_size(fichier);
    std::ifstream flux(fichier, std::ios::binary);
    if (!flux)
        throw std::system_error(std::make_error_code(std::errc::io_error),
                                plateforme::texte_utf8_a_montrer(fichier));
    char tampon[DEBUT_EXAMINE];
    flux.read(tampon, sizeof tampon);
    if (flux.bad())
        throw std::system_error(std::make_error_code(std::errc::io_error),
                                plateforme::texte_utf8_a_montrer(fichier));
    examine.debut.assign(tampon, static_cast<std::size_t>(flux.gcount()));
    return examine;
}

FichierExamine examiner(std::string nom, std::string_view octets) {
    return {std::move(nom), true, octets.size(), std::string(octets.substr(0, DEBUT_EXAMINE))};
}

}  // namespace tessilombe::commun
