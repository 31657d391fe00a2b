// La sortie d'un groupe de membres d'une archive dans un dossier, jamais hors de lui : le nom de
// chaque membre repasse la règle de l'inspection et sa cible, liens résolus, doit rester sous le
// dossier. Les octets vraiment décompressés sont comptés contre la limite et contre la taille que
// l'archive annonce pour chaque membre, jamais au-delà.
#include <cerrno>
#include <fstream>

#include "plateforme/plateforme.hpp"
#include "tessilombe/sauvegardes/interne.hpp"

namespace fs = std::filesystem;

namespace tessilombe::sauvegardes::interne {

namespace {

bool ancetre_strict(const fs::path& dossier, const fs::path& cible) {
    auto d = dossier.begin(), fd = dossier.end();
    auto c = cible.begin(), fc = cible.end();
    // Un dossier écrit avec une barre finale a une dernière partie vide.
    if (d != fd && std::prev(fd)->empty()) --fd;
    for (; d != fd; ++d, ++c)
        if (c == fc || *d != *c) return false;
    return c != fc;
}

// Un lien déjà posé sous le dossier (même pendant, que la résolution ne suit pas) pourrait mener
// l'écriture ailleurs : une cible qui passe par un lien n'est pas écrite.
bool passe_par_un_lien(const fs::path& racine, const fs::path& relatif) {
    fs::path chemin = racine;
    std::error_code erreur;
    for (const fs::path& partie : relatif) {
        chemin /= partie;
        if (fs::is_symlink(fs::symlink_status(chemin, erreur))) return true;
    }
    return false;
}

// L'écriture refusée avec sa vraie raison (le disque plein, souvent vu à la fermeture seulement,
// quand le flux se vide) : celle que le système a laissée dans errno, sinon une erreur
// d'entrée-sortie.
[[noreturn]] void echec_ecriture(const fs::path& cible) {
    const int raison = errno;
    throw fs::filesystem_error("écriture impossible", cible,
                               raison != 0 ? std::error_code(raison, std::generic_category())
                                           : std::make_error_code(std::errc::io_error));
}

}  // namespace

std::vector<fs::path> extraire(const ArchiveLue& archive, std::string_view prefixe,
                               const fs::path& destination, std::uint64_t limite,
                               std::uint64_t taille_max_membre) {
    fs::path racine = resolu(destination);
    std::vector<fs::path> ecrits;
    std::uint64_t octets = 0;
    std::vector<char> bloc(HOTES_ECRITURE);
    for (std::uint64_t i = 0, n = archive.nombre(); i < n; ++i) {
        Membre m = archive.membre(i);
        if (m.nom.ends_with('/') || !m.nom.starts_with(prefixe) || m.nom_avec_nul ||
            !nom_membre_sur(m.nom) || m.taille > taille_max_membre)
            continue;
        std::string relatif = m.nom.substr(prefixe.size());
        if (relatif.empty()) relatif = m.nom;
        fs::path cible = resolu(racine / plateforme::chemin_utf8(relatif));
        if (!ancetre_strict(racine, cible) ||
            passe_par_un_lien(racine, plateforme::chemin_utf8(relatif)))
            continue;

        fs::create_directories(cible.parent_path());
        FluxMembre flux = archive.ouvrir(i);
        errno = 0;
        std::ofstream sortie(cible, std::ios::binary | std::ios::trunc);
        if (!sortie) echec_ecriture(cible);
        std::uint64_t octets_membre = 0;
        while (std::size_t lus = flux.lire(bloc.data(), bloc.size())) {
            octets += lus;
            octets_membre += lus;
            if (octets > limite || octets_membre > m.taille)
                throw SauvegardeInvalide("contenu décompressé trop volumineux");
            errno = 0;
            sortie.write(bloc.data(), static_cast<std::streamsize>(lus));
            if (!sortie) echec_ecriture(cible);
        }
        errno = 0;
        sortie.close();
        if (!sortie) echec_ecriture(cible);
        ecrits.push_back(cible);
    }
    return ecrits;
}

}  // namespace tessilombe::sauvegardes::interne
