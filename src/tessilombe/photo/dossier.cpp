// Le dossier profil et ses trois familles de fichiers : la photo (profile.*), l'image mise de
// côté pendant le choix (_apercu.*) et le carré partagé (profile_partage.*). Le dossier ne compte
// qu'une poignée de fichiers : chaque recherche le relit, rien n'est gardé.
//
// Un fichier neuf est toujours mis en place avant que les anciens de sa famille soient effacés :
// une écriture ou un renommage qui échoue laisse l'ancien fichier là où il était.
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "plateforme/plateforme.hpp"
#include "tessilombe/commun/ascii.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/photo.hpp"
#include "tessilombe/photo/interne.hpp"

namespace fs = std::filesystem;

namespace tessilombe::photo {

namespace interne {

namespace {

// Nom sans son dernier suffixe, en minuscules, égal au préfixe, et suffixe connu de TYPES.
bool de_la_famille(const fs::path& fichier, std::string_view prefixe) {
    std::string nom = plateforme::texte_utf8(fichier.filename());
    std::size_t point = nom.rfind('.');
    if (point == std::string::npos) return false;
    std::string suffixe = commun::minuscules_ascii(nom.substr(point));
    bool connu = false;
    for (const TypePhoto& type : TYPES) connu = connu || type.suffixe == suffixe;
    // The whole stem is compared, so "profile_partage.png" and "profile.old.png" are not of the
    // family "profile", while "Profile.PNG" is. The prefix must be given in lower case.
    return connu && commun::minuscules_ascii(nom.substr(0, point)) == prefixe;
}

}  // namespace

// One mutex for the whole program, created at the first call. It is not recursive: the family
// functions below do not take it, so that a caller already holding it can use them.
std::mutex& verrou() {
    static std::mutex verrou;
    return verrou;
}

std::optional<fs::path> trouver_famille(std::string_view prefixe) {
    std::vector<fs::path> gardes;
    try {
        for (const fs::directory_entry& entree : fs::directory_iterator(dossier())) {
            std::error_code absent;
            if (!entree.is_regular_file(absent)) continue;  // disparu entre-temps : écarté
            // is_regular_file follows links, so a link to an image gets past the previous line and
            // has to be excluded here.
            if (entree.is_symlink() || !de_la_famille(entree.path(), prefixe)) continue;
            auto taille = entree.file_size();
            if (taille > 0 && taille <= TAILLE_MAX) gardes.push_back(entree.path());
        }
    } catch (const fs::filesystem_error&) {
        // A missing or unreadable folder counts as having no such file.
        return std::nullopt;
    }
    std::optional<fs::path> choisi;
    std::int64_t plus_recente = 0;
    for (const fs::path& fichier : gardes) {
        std::int64_t instant = version(fichier);
        // The comparison is strict, so between files with the same write time the first one listed
        // stays, and the listing order is not specified.
        if (!choisi || instant > plus_recente) {
            choisi = fichier;
            plus_recente = instant;
        }
    }
    return choisi;
}

// Without garde the whole family goes. The first file error ends the loop silently and leaves the
// remaining files, so callers that need certainty must search the folder again.
void effacer_famille(std::string_view prefixe, const std::optional<fs::path>& garde) {
    try {
        for (const fs::directory_entry& entree : fs::directory_iterator(dossier())) {
            if (!entree.is_regular_file() || !de_la_famille(entree.path(), prefixe)) continue;
            // Comparé par identité de fichier : sous Windows, « Profile.PNG » est la cible même.
            if (garde && !entree.is_symlink() && fs::equivalent(entree.path(), *garde)) continue;
            // On a link this removes the link, not its target. That is why links skip the identity
            // test above: equivalent would follow one pointing at the kept file and spare it.
            fs::remove(entree.path());
        }
    } catch (const fs::filesystem_error&) {
    }
}

// The caller holds the lock. poser must leave the complete new file at the path it receives; if it
// throws, the erasure is not reached. The path returned is the one file of the family meant to
// remain.
fs::path remplacer_famille(std::string_view prefixe, std::string_view ext,
                           const std::function<void(const fs::path& cible)>& poser) {
    // The folder may not exist before the first photo.
    fs::create_directories(dossier());
    fs::path cible =
        dossier() / plateforme::chemin_utf8(std::string(prefixe) + "." + std::string(ext));
    poser(cible);
    effacer_famille(prefixe, cible);
    return cible;
}

void ecrire_octets(const fs::path& cible, std::string_view octets) {
    // Searches do not take the lock, so a reader may come at any moment; the atomic write keeps it
    // from finding a half-written image.
    plateforme::ecrire_fichier_atomique(cible, octets);
}

std::int64_t version(const fs::path& fichier) {
    // The file clock has its own epoch; converted to the system clock, the value can be compared
    // with the current time in purger_apercu_ancien. last_write_time throws if the file is gone.
    auto instant = std::chrono::file_clock::to_sys(fs::last_write_time(fichier));
    return std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count();
}

std::optional<std::string> lire_tete(const fs::path& fichier, std::size_t maximum) {
    std::ifstream flux(fichier, std::ios::binary);
    if (!flux) return std::nullopt;
    std::string octets(maximum, '\0');
    flux.read(octets.data(), static_cast<std::streamsize>(maximum));
    if (flux.bad()) return std::nullopt;
    // A file shorter than maximum ends the read early, which sets the fail bit but not the bad
    // bit; the buffer is then cut to what was read. A file of 5000 bytes gives 5000 bytes, not
    // 262144.
    octets.resize(static_cast<std::size_t>(flux.gcount()));
    return octets;
}

// Unlike lire_tete, a failure is thrown, so installer_depuis stops before touching the current
// photo.
std::string lire_tout(const fs::path& fichier) {
    std::ifstream flux(fichier, std::ios::binary);
    if (!flux)
        throw fs::filesystem_error("lecture impossible", fichier,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string octets((std::istreambuf_iterator<char>(flux)), std::istreambuf_iterator<char>());
    if (flux.bad())
        throw fs::filesystem_error("lecture impossible", fichier,
                                   std::make_error_code(std::errc::io_error));
    return octets;
}

}  // namespace interne

fs::path dossier() {
    return config::dossiers()->DOSSIER_PROFIL;
}

std::optional<fs::path> trouver() {
    return interne::trouver_famille(NOM);
}

std::optional<fs::path> trouver_apercu() {
    return interne::trouver_famille(APERCU);
}

std::optional<fs::path> trouver_partage() {
    return interne::trouver_famille(PARTAGE);
}

void to_json(nlohmann::ordered_json& j, const InfosApercu& infos) {
    auto ou_nul = [](const auto& valeur) {
        return valeur ? nlohmann::ordered_json(*valeur) : nlohmann::ordered_json(nullptr);
    };
    j = {{"ext", infos.ext},
         {"largeur", ou_nul(infos.largeur)},
         {"hauteur", ou_nul(infos.hauteur)},
         {"ratio", ou_nul(infos.ratio)},
         {"taille", infos.taille},
         {"version", infos.version}};
}

namespace {

// Call it once the file is in place, since size and version are read from the disk. An SVG may
// have fractional sides: they are rounded for display, but the ratio uses the exact values, so 10
// by 3 gives 3.33333.
InfosApercu infos(const fs::path& fichier, const Verification& image) {
    InfosApercu resultat{image.ext, std::nullopt, std::nullopt, std::nullopt, 0, 0};
    if (const auto& d = image.dimensions) {
        resultat.largeur = commun::entier_arrondi_pair(d->largeur);
        resultat.hauteur = commun::entier_arrondi_pair(d->hauteur);
        if (d->hauteur != 0)
            resultat.ratio = commun::arrondi_pair_exact(d->largeur / d->hauteur, 5);
    }
    resultat.taille = static_cast<std::int64_t>(fs::file_size(fichier));
    resultat.version = interne::version(fichier);
    return resultat;
}

}  // namespace

InfosApercu mettre_de_cote(std::string_view octets) {
    // The check runs before the lock is taken, as it may search a whole SVG; a refused image
    // leaves the previous set-aside one in place.
    Verification image = verifier(octets);
    std::unique_lock garde(interne::verrou());
    fs::path cible = interne::remplacer_famille(APERCU, image.ext, [&](const fs::path& fichier) {
        interne::ecrire_octets(fichier, octets);
    });
    // Released by hand because infos only reads.
    garde.unlock();
    return infos(cible, image);
}

void abandonner() {
    std::lock_guard garde(interne::verrou());
    interne::effacer_famille(APERCU);
}

void purger_apercu_ancien(horloge::Secondes age_max) {
    auto fichier = trouver_apercu();
    if (!fichier) return;
    try {
        const horloge::Instant ecrit{std::chrono::nanoseconds(interne::version(*fichier))};
        // With the default of 24 hours, an image set aside 25 hours ago goes and one of 23 hours
        // stays. version and remove throw if the file vanished meanwhile, hence the try around
        // both.
        if (horloge::maintenant() - ecrit > age_max) fs::remove(*fichier);
    } catch (const fs::filesystem_error&) {
    }
}

fs::path installer_depuis(const fs::path& fichier) {
    // The backup is read in full and judged before the lock, then written as a new file, so the
    // source stays where it is. The suffix comes from the content: a JPEG named photo.png is
    // installed as profile.jpg.
    std::string octets = interne::lire_tout(fichier);
    Verification image = verifier(octets);
    std::lock_guard garde(interne::verrou());
    return interne::remplacer_famille(
        NOM, image.ext, [&](const fs::path& cible) { interne::ecrire_octets(cible, octets); });
}

}  // namespace tessilombe::photo
