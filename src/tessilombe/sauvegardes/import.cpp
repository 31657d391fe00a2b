// L'import d'une archive envoyée par la page : le corps passe sur le disque par blocs de 1 Mio
// (jusqu'à 4 Gio, jamais entier en mémoire), sous un nom partiel, est inspecté, et ne reçoit son
// nom final qu'accepté. Un envoi refusé ne laisse rien ; un envoi accepté est toujours un fichier
// de plus, même s'il a les octets d'une sauvegarde déjà là (la date et 24 bits tirés au hasard
// séparent les noms).
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "plateforme/plateforme.hpp"
#include "tessilombe/commun/aleatoire.hpp"
#include "tessilombe/sauvegardes/interne.hpp"

namespace fs = std::filesystem;

namespace tessilombe::sauvegardes {

namespace {

std::string gigaoctets(std::uint64_t octets) {
    char texte[32];
    std::snprintf(texte, sizeof texte, "%.1f", static_cast<double>(octets) / 1073741824.0);
    return texte;
}

void copier_envoi(const Lecteur& flux, std::uint64_t longueur, const fs::path& partiel) {
    std::ofstream sortie(partiel, std::ios::binary | std::ios::trunc);
    if (!sortie)
        throw fs::filesystem_error("écriture impossible", partiel,
                                   std::make_error_code(std::errc::io_error));
    std::vector<char> bloc(HOTES_ECRITURE);
    for (std::uint64_t restant = longueur; restant > 0;) {
        std::size_t lus = flux(bloc.data(), std::min<std::uint64_t>(bloc.size(), restant));
        if (lus == 0) throw SauvegardeInvalide("envoi interrompu");
        sortie.write(bloc.data(), static_cast<std::streamsize>(lus));
        if (!sortie)
            throw fs::filesystem_error("écriture impossible", partiel,
                                       std::make_error_code(std::errc::no_space_on_device));
        restant -= lus;
    }
    sortie.close();
    if (!sortie)
        throw fs::filesystem_error("écriture impossible", partiel,
                                   std::make_error_code(std::errc::io_error));
}

}  // namespace

nlohmann::ordered_json recevoir(const Lecteur& flux, std::int64_t longueur) {
    if (longueur <= 0) throw SauvegardeInvalide("fichier vide");
    auto taille = static_cast<std::uint64_t>(longueur);
    if (taille > TAILLE_MAX_IMPORT)
        throw SauvegardeInvalide("fichier trop gros (" + gigaoctets(taille) + " Go ; " +
                                 gigaoctets(TAILLE_MAX_IMPORT) + " Go au maximum)");

    std::string nom = "importee-" + interne::date_nom_fichier() + "-" +
                      commun::hexadecimal(commun::octets_aleatoires(3)) + ".zip";
    fs::path final = dossier() / plateforme::chemin_utf8(nom);
    fs::path partiel = plateforme::chemin_partiel(final);
    try {
        copier_envoi(flux, taille, partiel);
        inspecter(partiel);
        plateforme::remplacer_fichier(partiel, final);
    } catch (...) {
        std::error_code ignoree;
        fs::remove(partiel, ignoree);
        throw;
    }
    interne::reserver(final, fs::perms::owner_read | fs::perms::owner_write);
    return entree(final);
}

}  // namespace tessilombe::sauvegardes
