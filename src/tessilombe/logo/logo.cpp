// Le dossier du logo : noms admis, liste pour la page de configuration, détection automatique
// du fichier nommé logo et résolution d'un choix dans le dossier (un lien qui en sort est refusé).
#include "tessilombe/logo.hpp"
#include "tessilombe/commun/ascii.hpp"

#include <algorithm>
#include <system_error>

#include "plateforme/plateforme.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::logo {

namespace fs = std::filesystem;

namespace {

// The index returned is also the priority rank, since TYPES is ordered by preference: « .JPEG »
// gives 2. The suffix keeps its dot, and an empty one matches nothing.
std::optional<std::size_t> rang_du_suffixe(std::string_view suffixe) {
    std::string cherche = commun::minuscules_ascii(suffixe);
    for (std::size_t i = 0; i < TYPES.size(); ++i)
        if (TYPES[i].suffixe == cherche) return i;
    return std::nullopt;
}

// 1 à 80 caractères, chacun lettre ou chiffre (toute écriture), « _ », espace, « . », « ( »,
// « ) » ou « - ».
bool forme_admise(std::string_view nom) {
    // Checked before decoding, so the limit of 80 counts code points and not bytes.
    if (!unicode::utf8_valide(nom)) return false;
    std::u32string points = unicode::decoder(nom);
    if (points.empty() || points.size() > 80) return false;
    for (char32_t c : points) {
        char groupe = unicode::groupe(c);
        bool admis = groupe == 'L' || groupe == 'N' || c == '_' || c == ' ' || c == '.' ||
                     c == '(' || c == ')' || c == '-';
        if (!admis) return false;
    }
    return true;
}

bool lettre_d_archive(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           (c >= 0xC0 && c <= 0xFF);
}

// Le nom d'un logo dans une archive : 1 à 81 caractères, le premier une lettre d'archive.
bool nom_d_archive(std::string_view nom) {
    if (!unicode::utf8_valide(nom)) return false;
    std::u32string points = unicode::decoder(nom);
    // The emptiness test must precede the reading of points[0]; 81 is the first letter plus the 80
    // characters that may follow.
    if (points.empty() || points.size() > 81 || !lettre_d_archive(points[0])) return false;
    return std::all_of(points.begin() + 1, points.end(), [](char32_t c) {
        return lettre_d_archive(c) || c == ' ' || c == '.' || c == '_' || c == '-';
    });
}

}  // namespace

fs::path dossier() {
    return config::dossiers()->DOSSIER_LOGO;
}

bool nom_valide(std::string_view nom) {
    if (!forme_admise(nom) || nom.front() == '.') return false;
    if (nom.front() == ' ' || nom.back() == ' ') return false;
    // Only the last dot counts: « carte.v2.PNG » is judged on « .PNG ». A name without a dot stops
    // at the npos test, before substr could throw.
    auto point = nom.rfind('.');
    return point != std::string_view::npos && rang_du_suffixe(nom.substr(point)).has_value();
}

bool fichier_archivable(const fs::path& fichier) {
    std::error_code erreur;
    // symlink_status does not follow links, so a link is seen as a link and refused, even when it
    // points to a regular file. A missing file also gives false.
    if (!fs::is_regular_file(fs::symlink_status(fichier, erreur))) return false;
    if (!nom_d_archive(plateforme::texte_utf8(fichier.filename())) ||
        !rang_du_suffixe(plateforme::texte_utf8(fichier.extension())))
        return false;
    return fs::file_size(fichier) <= TAILLE_MAX;
}

// The two keywords have no dot, so nom_valide refuses them and no listed file can be mistaken for
// one.
bool choix_valide(std::string_view valeur) {
    return valeur == AUTO || valeur == AUCUN || nom_valide(valeur);
}

std::vector<std::string> lister() {
    fs::path racine = dossier();
    std::error_code erreur;
    if (!fs::is_directory(racine, erreur)) return {};
    std::vector<std::string> noms;
    for (const fs::directory_entry& entree : fs::directory_iterator(racine)) {
        std::string nom = plateforme::texte_utf8(entree.path().filename());
        // is_regular_file follows links here, so a link may be listed that trouver then refuses
        // because its target lies elsewhere.
        if (entree.is_regular_file() && nom_valide(nom)) noms.push_back(std::move(nom));
    }
    // Names that differ only by case compare equal and keep the order in which the directory gave
    // them.
    std::stable_sort(noms.begin(), noms.end(), [](const std::string& a, const std::string& b) {
        return unicode::plier_casse(a) < unicode::plier_casse(b);
    });
    return noms;
}

namespace {

std::optional<fs::path> automatique() {
    fs::path racine = dossier();
    std::error_code erreur;
    if (!fs::is_directory(racine, erreur)) return std::nullopt;
    std::vector<fs::path> entrees;
    for (const fs::directory_entry& entree : fs::directory_iterator(racine))
        entrees.push_back(entree.path());
    // Directory order is unspecified; sorting makes the winner stable when several files share a
    // rank, as the first one seen keeps the slot.
    std::sort(entrees.begin(), entrees.end());
    std::array<std::optional<fs::path>, TYPES.size()> candidats;
    for (const fs::path& chemin : entrees) {
        // stem() removes only the last suffix: « Logo.PNG » qualifies, « logo.old.png » does not.
        if (!fs::is_regular_file(chemin) ||
            commun::minuscules_ascii(plateforme::texte_utf8(chemin.stem())) != "logo")
            continue;
        auto rang = rang_du_suffixe(plateforme::texte_utf8(chemin.extension()));
        if (rang && !candidats[*rang]) candidats[*rang] = chemin;
    }
    // Slots are read by rank: with logo.svg (6) and logo.jpg (1), the jpg wins.
    for (const auto& candidat : candidats)
        if (candidat) return candidat;
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> trouver(std::optional<std::string_view> choix) {
    std::string_view voulu = choix.value_or(AUTO);
    // An invalid choice ends like an absent file, and is stopped before it is joined to the
    // folder.
    if (voulu == AUCUN || !choix_valide(voulu)) return std::nullopt;
    if (voulu == AUTO) return automatique();
    fs::path racine = dossier();
    fs::path chemin = racine / plateforme::chemin_utf8(voulu);
    std::error_code erreur;
    if (!fs::is_regular_file(chemin, erreur)) return std::nullopt;
    fs::path resolu = fs::canonical(chemin, erreur);
    if (erreur) return std::nullopt;
    // The folder is resolved too, as it may itself be reached through a link. The target must sit
    // directly in it: a subfolder is refused.
    fs::path dossier_resolu = fs::canonical(racine, erreur);
    if (erreur || resolu.parent_path() != dossier_resolu) return std::nullopt;
    // The unresolved path is returned, so the suffix callers read is that of the chosen name, not
    // of a link's target.
    return chemin;
}

std::optional<std::string> source() {
    if (trouver()) return std::string("/logo");
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> options() {
    // The first values must stay equal to AUTO and AUCUN, which choix_valide expects back.
    std::vector<std::pair<std::string, std::string>> liste = {
        {"auto", "Détection automatique (fichier nommé logo.*)"}, {"aucun", "Aucun logo"}};
    for (std::string& nom : lister()) liste.emplace_back(nom, nom);
    return liste;
}

}  // namespace tessilombe::logo
