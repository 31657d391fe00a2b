// Le magasin d'images : le genre d'une image vient de ses premiers octets, jamais d'un nom de
// fichier ; son nom, des 128 premiers bits du SHA-256 de son contenu. Un fichier rangé n'est
// jamais réécrit : ranger les mêmes octets une seconde fois ne touche à rien (sa date de
// modification reste celle du premier rangement, d'où part l'âge que compte la purge). Un fichier
// s'écrit sous « .partiel » puis se renomme, droits du seul propriétaire.

#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

#include "plateforme/plateforme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/commun/aleatoire.hpp"
#include "tessilombe/commun/ascii.hpp"
#include "tessilombe/commun/fichier_examine.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/commun/secret.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_paquets.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/images/interne.hpp"

namespace tessilombe::images {

namespace fs = std::filesystem;

namespace {

// Shared by nom_valide and enregistrer: both sides must agree on this length, since a change would
// make the names of images already stored invalid.
constexpr std::size_t CHIFFRES_NOM = 32;

// Couvre le test d'existence et l'écriture d'un nouveau fichier : deux fils qui rangent les
// mêmes octets ne partagent jamais le même fichier partiel.
std::mutex verrou_ecriture;

// The caller holds verrou_ecriture and has already seen that the target does not exist.
void ecrire_nouveau(const fs::path& cible, std::string_view octets) {
    plateforme::EcriturePartielle ecriture(cible);
    ecriture.flux().write(octets.data(), static_cast<std::streamsize>(octets.size()));
    std::error_code ignore;
    // The rights are narrowed on the temporary file, before it takes its final name, so the image
    // does not appear under that name with wider rights. A failure here is ignored and the image
    // is stored all the same.
    fs::permissions(ecriture.chemin_temporaire(), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace, ignore);
    ecriture.valider();
}

}  // namespace

std::string interne::message_trop_lourd(std::size_t taille) {
    // For 6000000 bytes, the division gives 5.72, shown as 5.7; the limit uses integer division,
    // 5242880 / 1024 / 1024 = 5, exact as long as TAILLE_MAX is a whole number of Mio.
    return "l'image est trop lourde (" +
           commun::decimales_fixes(static_cast<double>(taille) / 1024.0 / 1024.0, 1) + " Mo, " +
           std::to_string(TAILLE_MAX / 1024 / 1024) + " Mo au maximum)";
}

std::optional<std::string> type_image(std::string_view octets) {
    if (octets.starts_with("\xFF\xD8\xFF")) return "jpg";
    if (octets.starts_with("\x89PNG\r\n\x1A\n")) return "png";
    if (octets.starts_with("GIF87a") || octets.starts_with("GIF89a")) return "gif";
    // RIFF is a container used by other formats too, so the kind written at byte 8, after the four
    // size bytes, decides. The length test comes first because substr throws when its start lies
    // past the end.
    if (octets.size() >= 12 && octets.starts_with("RIFF") && octets.substr(8, 4) == "WEBP")
        return "webp";
    return std::nullopt;
}

std::string type_mime(std::string_view nom) {
    if (!nom_valide(nom)) throw std::invalid_argument("nom d'image invalide");
    // nom_valide has guaranteed the dot, so rfind finds it.
    std::string_view extension = nom.substr(nom.rfind('.') + 1);
    if (extension == "jpg") return "image/jpeg";
    return "image/" + std::string(extension);
}

bool nom_valide(std::string_view nom) {
    // The size test protects the index that follows and requires at least one character after the
    // dot: 33 characters or fewer are refused.
    if (nom.size() <= CHIFFRES_NOM + 1 || nom[CHIFFRES_NOM] != '.') return false;
    if (!commun::hexa_minuscules(nom.substr(0, CHIFFRES_NOM))) return false;
    std::string_view extension = nom.substr(CHIFFRES_NOM + 1);
    for (std::string_view permise : EXTENSIONS)
        if (extension == permise) return true;
    return false;
}

std::optional<fs::path> chemin(std::string_view nom) {
    if (!nom_valide(nom)) return std::nullopt;
    fs::path fichier = config::dossier_images() / plateforme::chemin_utf8(nom);
    std::error_code erreur;
    // symlink_status looks at the link itself instead of its target; a missing file is simply not
    // a regular file, with no exception.
    if (!fs::is_regular_file(fs::symlink_status(fichier, erreur))) return std::nullopt;
    std::uintmax_t taille = fs::file_size(fichier, erreur);
    if (erreur || taille == 0 || taille > TAILLE_MAX) return std::nullopt;
    return fichier;
}

// The size comes separately from the bytes, so a caller can judge a large file from its beginning
// alone; 12 bytes are enough for the longest signature.
std::optional<std::string> refus_contenu(std::uintmax_t taille, std::string_view debut) {
    if (taille == 0) return "l'image est vide";
    if (taille > TAILLE_MAX) return interne::message_trop_lourd(static_cast<std::size_t>(taille));
    if (!type_image(debut)) return "format d'image non accepté (JPEG, PNG, GIF ou WebP seulement)";
    return std::nullopt;
}

bool fichier_archivable(const fs::path& fichier) {
    std::error_code erreur;
    return nom_valide(plateforme::texte_utf8(fichier.filename())) &&
           fs::is_regular_file(fs::symlink_status(fichier, erreur));
}

bool fichier_restaurable(const fs::path& fichier) {
    if (!nom_valide(plateforme::texte_utf8(fichier.filename()))) return false;
    return type_image(commun::examiner(fichier).debut).has_value();
}

std::optional<std::string> lire(std::string_view nom) {
    std::optional<fs::path> fichier = chemin(nom);
    if (!fichier) return std::nullopt;
    std::ifstream flux(*fichier, std::ios::binary);
    if (!flux) return std::nullopt;
    // Un fichier qui grossit depuis sa mesure n'est pas lu au-delà de la limite.
    std::string octets;
    char morceau[65536];
    // The comparison includes the limit on purpose. A file of exactly 5242880 bytes fills 80
    // blocks, then an 81st read returns nothing and ends the loop; a file that has grown adds
    // bytes there and is refused below.
    while (flux && octets.size() <= TAILLE_MAX) {
        flux.read(morceau, sizeof morceau);
        octets.append(morceau, static_cast<std::size_t>(flux.gcount()));
    }
    // Reaching the end of the file sets eofbit and failbit but not badbit, so only a real read
    // error is refused by the first test.
    if (flux.bad() || octets.empty() || octets.size() > TAILLE_MAX) return std::nullopt;
    return octets;
}

std::optional<std::string> nom_depuis_adresse(std::string_view adresse) {
    if (!adresse.starts_with(PREFIXE_ADRESSE)) return std::nullopt;
    std::string_view nom = adresse.substr(PREFIXE_ADRESSE.size());
    if (!nom_valide(nom)) return std::nullopt;
    return std::string(nom);
}

bool adresse_locale_valide(std::string_view adresse) {
    std::optional<std::string> nom = nom_depuis_adresse(adresse);
    return nom && chemin(*nom);
}

std::string enregistrer(std::string_view octets, const AvantCreation& avant_creation) {
    if (auto refus = refus_contenu(octets.size(), octets)) throw ImageRefusee(*refus);
    // Has a value here: refus_contenu has already refused bytes of unknown kind.
    std::optional<std::string> extension = type_image(octets);

    std::string nom =
        commun::hexadecimal(commun::sha256(octets)).substr(0, CHIFFRES_NOM) + "." + *extension;
    fs::path dossier = config::dossier_images();
    fs::create_directories(dossier);
    fs::path cible = dossier / plateforme::chemin_utf8(nom);
    std::lock_guard garde(verrou_ecriture);
    if (!fs::exists(cible)) {
        // Called with the lock held, so it must not call enregistrer itself. An image already
        // present is not announced: a caller undoing its work will not delete a file it did not
        // create.
        if (avant_creation) avant_creation(nom);
        ecrire_nouveau(cible, octets);
    }
    return std::string(PREFIXE_ADRESSE) + nom;
}

std::int64_t purger_orphelines(base::Connexion& conn, std::int64_t age_secondes) {
    fs::path dossier = config::dossier_images();
    if (!fs::is_directory(dossier)) return 0;

    std::set<std::string> utilises;
    auto retenir = [&](const std::optional<std::string>& adresse) {
        if (!adresse) return;
        // An address that is not local yields no name and so protects no file.
        if (std::optional<std::string> nom = nom_depuis_adresse(*adresse)) utilises.insert(*nom);
    };
    retenir(config::BOOSTER_IMAGE());
    // The whole table is read before the first removal, so a database error raised here leaves
    // every file in place.
    base::Requete lignes = conn.preparer("SELECT url_image, url_miniature FROM cartes");
    while (lignes.avancer()) {
        retenir(lignes.texte_ou_rien(0));
        retenir(lignes.texte_ou_rien(1));
    }

    horloge::Instant maintenant = horloge::maintenant();
    std::int64_t supprimes = 0;
    for (const fs::directory_entry& entree : fs::directory_iterator(dossier)) {
        std::string nom = plateforme::texte_utf8(entree.path().filename());
        if (!entree.is_regular_file() || !nom_valide(nom) || utilises.contains(nom)) continue;
        // File dates use their own clock; to_sys brings them to the system clock before the
        // subtraction.
        auto age = maintenant - std::chrono::file_clock::to_sys(entree.last_write_time());
        // The delay spares an image just stored that no card refers to yet. With the default of
        // 86400 seconds, a file exactly one day old is kept, as is one dated in the future.
        if (age <= std::chrono::seconds(age_secondes)) continue;
        fs::remove(entree.path());
        ++supprimes;
    }
    return supprimes;
}

// A file error in mid-sweep ends it, and removals already made stand. Exceptions of other kinds
// pass through to the caller.
void purger_au_demarrage() {
    try {
        base::Connexion conn = base::connexion_rapide();
        purger_orphelines(conn);
    } catch (const fs::filesystem_error&) {
    } catch (const base::ErreurBase&) {
    }
}

}  // namespace tessilombe::images
