// Le dossier des sons : liste, résolution d'un nom simple, type servi, famille audio lue dans
// les premiers octets, nettoyage et rangement d'un son envoyé, suppression. Le dossier sur le
// disque est le seul état ; il est relu à chaque appel.
//
// Un envoi est écrit sous « .partiel » puis renommé : un son n'existe sous son nom qu'entier.
// Deux envois du même processus choisissent leur nom libre chacun à son tour (verrou du module),
// si bien qu'aucun n'écrase l'autre ; le plafond NB_MAX vaut aussi pour les copies numérotées.
#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "plateforme/plateforme.hpp"
#include "tessilombe/commun/ascii.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/sons.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::sons {

namespace fs = std::filesystem;

namespace {

// Couvre le choix d'un nom libre et l'écriture du son sous ce nom.
std::mutex verrou_envoi;

// Le suffixe part du dernier point quand ce point n'est ni le premier ni le dernier caractère.
std::string_view suffixe(std::string_view nom) {
    // For "a.b.MP3" this gives ".MP3"; for ".mp3" or "son." it gives an empty view. The result
    // points into `nom`, so it must not outlive that string, and its case is untouched: callers
    // lower it before comparing.
    auto point = nom.rfind('.');
    if (point == std::string_view::npos || point == 0 || point + 1 == nom.size()) return {};
    return nom.substr(point);
}

const TypeSon* type_du_suffixe(std::string_view nom) {
    std::string cherche = commun::minuscules_ascii(suffixe(nom));
    // The pointer refers to an entry of the constant table, so callers may keep it. nullptr means
    // the suffix is not one of a sound, and that is how the rest of the module tests for it.
    for (const TypeSon& type : TYPES)
        if (type.suffixe == cherche) return &type;
    return nullptr;
}

// La famille lue dans les premiers octets est l'une de celles du suffixe ; aucune famille n'est
// jamais admise.
bool contenu_du_suffixe(std::string_view nom, std::string_view debut) {
    auto genre = famille(debut);
    // The family is read first and only dereferenced when there is one. A "pluie.wav" whose bytes
    // start with "OggS" is recognised as "ogg", which ".wav" does not admit, so the result is
    // false.
    return genre && famille_admise(commun::minuscules_ascii(suffixe(nom)), *genre);
}

bool caractere_propre(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           (c >= 0xC0 && c <= 0xFF) || c == ' ' || c == '.' || c == '_' || c == '(' || c == ')' ||
           c == '\'' || c == '-';
}

std::string lire_fichier(const fs::path& chemin) {
    std::ifstream fichier(chemin, std::ios::binary);
    // An error code of 0 would mean success in a system_error, hence the fallback to EIO when the
    // failed opening left errno at zero.
    if (!fichier)
        throw std::system_error(errno ? errno : EIO, std::generic_category(),
                                plateforme::texte_utf8_a_montrer(chemin));
    std::ostringstream contenu;
    // Streaming an empty file sets the failbit of `contenu` but throws nothing, and the result is
    // then an empty string.
    contenu << fichier.rdbuf();
    return std::move(contenu).str();
}

}  // namespace

fs::path dossier() {
    // Returned by value, so the path stays usable whatever becomes of the configuration object it
    // was read from.
    return config::dossiers()->DOSSIER_SONS;
}

std::vector<std::string> lister() {
    fs::path racine = dossier();
    std::error_code erreur;
    // A missing folder is an ordinary case and gives an empty list. Once iteration starts, the
    // calls take no error code, so a failure there leaves as an exception.
    if (!fs::is_directory(racine, erreur)) return {};
    std::vector<std::pair<std::string, std::string>> noms;  // (pliage, nom)
    for (const fs::directory_entry& entree : fs::directory_iterator(racine)) {
        std::string nom = plateforme::texte_utf8(entree.path().filename());
        // is_regular_file follows links, so a link to a regular file would pass it; the separate
        // is_symlink test is what keeps links out.
        if (entree.is_symlink() || !entree.is_regular_file()) continue;
        if (!nom_valide(nom) || !type_du_suffixe(nom)) continue;
        // std::move is only a cast here: the folded key is computed before the pair is built, so
        // it still reads the intact name.
        noms.emplace_back(unicode::plier_casse(nom), std::move(nom));
    }
    // Sorting comes before the cut at NB_MAX, so a fuller folder keeps its first names in folded
    // order rather than whichever ones the disk returned first.
    std::stable_sort(noms.begin(), noms.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> liste;
    for (auto& [pliage, nom] : noms) {
        if (liste.size() == NB_MAX) break;
        liste.push_back(std::move(nom));
    }
    return liste;
}

std::optional<fs::path> chemin(std::string_view nom) {
    if (!nom_valide(nom)) return std::nullopt;
    fs::path racine = dossier();
    fs::path candidat = racine / plateforme::chemin_utf8(nom);
    std::error_code erreur;
    // symlink_status looks at the entry itself, while the is_regular_file call below follows
    // links. A missing file passes this line and is stopped by the next.
    if (fs::is_symlink(fs::symlink_status(candidat, erreur))) return std::nullopt;
    if (!fs::is_regular_file(candidat, erreur) || !type_du_suffixe(nom)) return std::nullopt;
    fs::path resolu = fs::canonical(candidat, erreur);
    if (erreur) return std::nullopt;
    // Both sides are resolved before comparison because the sound folder may itself be reached
    // through a link; comparing with the raw `racine` would then refuse every sound.
    fs::path dossier_resolu = fs::canonical(racine, erreur);
    if (erreur || resolu.parent_path() != dossier_resolu) return std::nullopt;
    return candidat;
}

std::string_view type_mime(std::string_view nom) {
    const TypeSon* type = type_du_suffixe(nom);
    return type ? type->type_mime : "application/octet-stream";
}

bool famille_admise(std::string_view suffixe_minuscule, std::string_view famille) {
    // Comparisons are exact, so a caller passing ".MP3" gets false. The suffix must arrive
    // lowercased, as contenu_du_suffixe does.
    if (suffixe_minuscule == ".mp3") return famille == "mp3";
    if (suffixe_minuscule == ".ogg" || suffixe_minuscule == ".oga" || suffixe_minuscule == ".opus")
        return famille == "ogg";
    if (suffixe_minuscule == ".wav") return famille == "wav";
    if (suffixe_minuscule == ".m4a") return famille == "mp4";
    // AAC audio comes either as a bare stream or inside an MP4 container, so this suffix admits
    // two families.
    if (suffixe_minuscule == ".aac") return famille == "aac" || famille == "mp4";
    if (suffixe_minuscule == ".flac") return famille == "flac";
    if (suffixe_minuscule == ".webm") return famille == "webm";
    return false;
}

std::optional<std::string_view> famille(std::string_view octets) {
    std::string_view debut = octets.substr(0, 16);
    auto a = [&](std::size_t position, std::string_view attendu) {
        // The size test comes first because substr throws when the position lies past the end; a
        // short input simply matches nothing.
        return debut.size() >= position + attendu.size() &&
               debut.substr(position, attendu.size()) == attendu;
    };
    if (a(0, "ID3")) return "mp3";
    if (a(0, "OggS")) return "ogg";
    if (a(0, "RIFF") && a(8, "WAVE")) return "wav";
    if (a(0, "fLaC")) return "flac";
    if (a(4, "ftyp")) return "mp4";
    if (a(0, "\x1A\x45\xDF\xA3")) return "webm";
    if (debut.size() >= 2) {
        auto b0 = static_cast<unsigned char>(debut[0]);
        auto b1 = static_cast<unsigned char>(debut[1]);
        // Without a signature, an MPEG audio frame is known by its eleven leading 1 bits. The two
        // layer bits then decide: FF F1 has layer 0 and gives "aac", FF FB has layer 1 and gives
        // "mp3".
        if (b0 == 0xFF && (b1 & 0xE0) == 0xE0) return ((b1 >> 1) & 3) == 0 ? "aac" : "mp3";
    }
    return std::nullopt;
}

std::string nom_propre(std::string_view envoye) {
    std::string nom(envoye);
    // Turning backslashes into slashes first lets one search drop the folders of either path
    // style. For example "C:\Sons\Été !!.MP3" becomes "Été !!.MP3" here, and "Été.mp3" at the end.
    std::replace(nom.begin(), nom.end(), '\\', '/');
    if (auto barre = nom.rfind('/'); barre != std::string::npos) nom.erase(0, barre + 1);
    nom = unicode::rogner(nom);

    std::string suffixe_min = commun::minuscules_ascii(suffixe(nom));
    std::string tige = nom.substr(0, nom.size() - suffixe_min.size());

    std::u32string propre;
    bool dans_un_remplacement = false;
    for (char32_t c : unicode::decoder(tige)) {
        if (caractere_propre(c)) {
            propre += c;
            dans_un_remplacement = false;
        } else if (!dans_un_remplacement) {
            // A run of refused characters yields a single dash: "a##b" becomes "a-b".
            propre += U'-';
            dans_un_remplacement = true;
        }
    }
    auto a_rogner = [](char32_t c) { return c == ' ' || c == '.' || c == '-' || c == '_'; };
    while (!propre.empty() && a_rogner(propre.front())) propre.erase(propre.begin());
    while (!propre.empty() && a_rogner(propre.back())) propre.pop_back();
    // The limit counts code points, before encoding to UTF-8, so the cut cannot split an accented
    // letter. The suffix is added afterwards and does not count.
    if (propre.size() > 80) propre.resize(80);

    std::string resultat;
    for (char32_t c : propre) unicode::ajouter(resultat, c);
    if (resultat.empty()) resultat = "son";
    std::string sans_double;
    for (std::size_t i = 0; i < resultat.size(); ++i) {
        sans_double += resultat[i];
        if (resultat[i] == '.' && i + 1 < resultat.size() && resultat[i + 1] == '.') ++i;
    }
    return sans_double + suffixe_min;
}

std::optional<std::string> refus(const commun::FichierExamine& fichier) {
    const std::string& nom = fichier.nom;
    if (!type_du_suffixe(nom))
        return "format non accepté : mp3, ogg, opus, wav, m4a, aac, flac ou webm";
    if (!fichier.ordinaire || fichier.taille < 64) return "fichier vide ou trop court";
    if (fichier.taille > static_cast<std::uintmax_t>(TAILLE_MAX)) {
        double mio = static_cast<double>(fichier.taille) / 1024 / 1024;
        // The size shown is in units of 1024 × 1024 bytes: 78643200 bytes reads as 75, against a
        // maximum of 60.
        return "fichier trop lourd (" + std::to_string(commun::entier_arrondi_pair(mio)) +
               " Mo ; " + std::to_string(TAILLE_MAX / 1024 / 1024) + " Mo au maximum)";
    }
    if (!contenu_du_suffixe(nom, fichier.debut))
        return "ce fichier n'est pas un son valide (son contenu ne correspond pas à son extension)";
    if (!nom_valide(nom)) return "nom de fichier invalide";
    return std::nullopt;
}

bool fichier_restaurable(const fs::path& fichier) {
    commun::FichierExamine examine = commun::examiner(fichier);
    // With no minimum size, a 20-byte "a.mp3" starting with "ID3" passes here, whereas `refus`
    // turns it down as too short.
    return nom_valide(examine.nom) && examine.taille <= static_cast<std::uintmax_t>(TAILLE_MAX) &&
           contenu_du_suffixe(examine.nom, examine.debut);
}

std::string enregistrer(std::string_view envoye, std::string_view octets) {
    std::string nom = nom_propre(envoye);
    std::string suffixe_min = commun::minuscules_ascii(suffixe(nom));
    // The checks run on the cleaned name and the bytes in memory, before the lock and before any
    // folder is created, so a refused upload leaves nothing on disk.
    if (auto raison = refus(commun::examiner(nom, octets))) throw SonRefuse(*raison);

    std::lock_guard garde(verrou_envoi);
    fs::path racine = dossier();
    fs::create_directories(racine);
    std::string tige = nom.substr(0, nom.size() - suffixe_min.size());
    std::string cible = nom;
    for (int compteur = 1;; ++compteur) {
        // The first pass tries the name itself, then copies count from 2: if "pluie.mp3" is taken
        // by another sound, "pluie-2.mp3" is tried next.
        if (compteur > 1) cible = tige + "-" + std::to_string(compteur) + suffixe_min;
        fs::path chemin_cible = racine / plateforme::chemin_utf8(cible);
        std::error_code erreur;
        // symlink_status makes even a dangling link count as a taken name, so the loop moves on to
        // the next number instead of settling on it.
        if (!fs::exists(fs::symlink_status(chemin_cible, erreur))) break;
        // Sending the same sound again returns the existing name without writing. This return
        // precedes the ceiling check, so it works even in a full folder.
        if (fs::is_regular_file(fs::symlink_status(chemin_cible)) &&
            lire_fichier(chemin_cible) == octets)
            return cible;
    }
    // Un nom neuf comme une copie numérotée ajoute un son : le plafond vaut pour les deux.
    if (lister().size() >= NB_MAX)
        throw SonRefuse("trop de fichiers dans le dossier sons (" + std::to_string(NB_MAX) +
                        " au maximum)");
    // Still under the lock: releasing it between the choice of `cible` and this write would let
    // another upload pick the same free name.
    plateforme::ecrire_fichier_atomique(racine / plateforme::chemin_utf8(cible), octets);
    return cible;
}

bool supprimer(std::string_view nom) {
    // Going through `chemin` limits deletion to what it resolves: a link, a subfolder or a file
    // without a sound suffix gives false and stays in place.
    auto fichier = chemin(nom);
    if (!fichier) return false;
    // Called without an error code, so a refusal by the system leaves as an exception; false is
    // kept for a sound that was not found.
    fs::remove(*fichier);
    return true;
}

}  // namespace tessilombe::sons
