// Les dossiers zuul et gozer et les vérifications de tout ce qui devient un calque : un nom de
// la liste trouve toujours son fichier, et rien d'autre ne trouve quoi que ce soit (ni chemin,
// ni nom voisin par la casse, ni fichier trop lourd). Le dossier est relu à chaque appel.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

#include "plateforme/plateforme.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/fullart.hpp"
#include "tessilombe/fullart/interne.hpp"
#include "tessilombe/parametres.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::fullart {

namespace fs = std::filesystem;

// Compares the code byte for byte with the entries of EFFETS, so a code that differs only in case
// is unknown.
bool effet_connu(std::string_view code) {
    return std::any_of(EFFETS.begin(), EFFETS.end(),
                       [&](const Effet& effet) { return effet.code == code; });
}

// Both folders are siblings of the static folder: if that one is /app/static, zuul becomes
// /app/zuul. Resolving first matters when the static folder is a symbolic link, because the parent
// taken is then that of the real folder. If resolution fails, the parent of the configured path is
// used instead.
std::vector<std::pair<std::string, fs::path>> DOSSIERS() {
    std::error_code erreur;
    fs::path statique = config::dossiers()->DOSSIER_STATIC;
    fs::path resolu = fs::weakly_canonical(statique, erreur);
    fs::path racine = (erreur ? statique : resolu).parent_path();
    return {{"zuul", racine / "zuul"}, {"gozer", racine / "gozer"}};
}

std::optional<fs::path> dossier_du_genre(std::string_view genre) {
    // The vector returned by DOSSIERS() lives until the loop ends, so the references stay valid,
    // and the matching path is copied out.
    for (auto& [cle, dossier] : DOSSIERS())
        if (cle == genre) return dossier;
    return std::nullopt;
}

std::optional<std::string> nom_de_calque(const fs::path& fichier) {
    // "Dragon.PNG" gives "Dragon" and "a.b.png" gives "a.b". A file called just ".png" gives
    // nothing, since the standard library sees a leading dot as part of the stem and not as an
    // extension.
    std::string extension = plateforme::texte_utf8(fichier.extension());
    if (extension.size() != 4) return std::nullopt;
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (extension != ".png") return std::nullopt;
    return plateforme::texte_utf8(fichier.stem());
}

// The list is all or nothing: an error on the folder or on one of its entries returns an empty
// list, never a partial one.
std::vector<std::string> lister(std::string_view genre) {
    auto dossier = dossier_du_genre(genre);
    if (!dossier) return {};
    std::error_code erreur;
    if (!fs::is_directory(*dossier, erreur)) return {};
    std::vector<std::string> noms;
    fs::directory_iterator entrees(*dossier, erreur);
    if (erreur) return {};
    for (auto it = fs::begin(entrees); it != fs::end(entrees); it.increment(erreur)) {
        if (erreur) return {};
        bool ordinaire = it->is_regular_file(erreur);
        if (erreur) return {};
        if (!ordinaire) continue;
        auto nom = nom_de_calque(it->path());
        if (!nom) continue;
        // The length is counted in code points, so a hundred accented letters are accepted
        // although they take more than a hundred bytes. nom_valide() has the same limit.
        std::size_t longueur = unicode::nombre_de_points(*nom);
        if (longueur < 1 || longueur > 100) continue;
        auto taille = it->file_size(erreur);
        if (erreur) return {};
        if (taille > TAILLE_MAX) continue;
        noms.push_back(std::move(*nom));
    }
    // When increment() fails, the iterator becomes the end iterator and the loop stops without
    // running its body again. This test is what catches that case.
    if (erreur) return {};
    // Folded names decide the order, and the raw bytes separate names that differ only in case.
    // The result doesn't depend on the disk order, and equal names end up side by side, as
    // std::unique needs.
    std::sort(noms.begin(), noms.end(), [](const std::string& a, const std::string& b) {
        auto pa = unicode::plier_casse(a), pb = unicode::plier_casse(b);
        return pa != pb ? pa < pb : a < b;
    });
    // A file system that respects case can hold both "Dragon.png" and "Dragon.PNG", which give the
    // same layer name.
    noms.erase(std::unique(noms.begin(), noms.end()), noms.end());
    return noms;
}

// The requested name is only compared with names read from the disk and never joined to a path, so
// "../x" matches nothing. The returned path comes from the directory entry, which keeps the real
// case of the extension.
std::optional<fs::path> chemin(std::string_view genre, std::string_view nom) {
    auto noms = lister(genre);
    if (std::find(noms.begin(), noms.end(), nom) == noms.end()) return std::nullopt;
    std::error_code erreur;
    // Dereferencing is valid here: a name was found in the list, so lister() has already
    // recognised the genre.
    for (const fs::directory_entry& entree :
         fs::directory_iterator(*dossier_du_genre(genre), erreur)) {
        if (nom_de_calque(entree.path()) == nom && entree.is_regular_file(erreur))
            return entree.path();
    }
    return std::nullopt;
}

// The text "0" and the list [null] aren't empty in this sense, while 0.0 and {} are.
bool vide_au_sens_large(const nlohmann::json& valeur) {
    return valeur.is_null() || (valeur.is_boolean() && !valeur.get<bool>()) ||
           (valeur.is_number() && valeur.get<double>() == 0) ||
           (valeur.is_string() && valeur.get_ref<const std::string&>().empty()) ||
           (valeur.is_structured() && valeur.empty());
}

namespace {

std::string nom_choisi(const nlohmann::json& valeur, std::string_view genre,
                       std::string_view message) {
    // No choice is a valid choice and becomes an empty name. The type test below must come before
    // get_ref, which throws its own error on a value that isn't text.
    if (vide_au_sens_large(valeur)) return "";
    if (!valeur.is_string() || !chemin(genre, valeur.get_ref<const std::string&>()))
        throw parametres::ValeurInvalide(std::string(message));
    return valeur.get<std::string>();
}

}  // namespace

std::vector<std::string> sans_doublons(const std::vector<std::string>& codes) {
    std::vector<std::string> uniques;
    for (const std::string& code : codes)
        if (std::find(uniques.begin(), uniques.end(), code) == uniques.end())
            uniques.push_back(code);
    return uniques;
}

// Strict check of a local choice: one unknown name or effect refuses the whole, whereas
// depuis_pair() drops the effects it doesn't know.
Choix valider(const nlohmann::json& zuul, const nlohmann::json& gozer,
              const nlohmann::json& effets) {
    Choix choix;
    choix.zuul = nom_choisi(zuul, "zuul", "ce Zuul n'est pas dans le dossier « zuul »");
    choix.gozer = nom_choisi(gozer, "gozer", "ce Gozer n'est pas dans le dossier « gozer »");
    // Only null stands for an absent list of effects. False or an empty text, accepted for the two
    // names, is refused here because it isn't an array.
    if (!effets.is_null()) {
        if (!effets.is_array()) throw parametres::ValeurInvalide("effet inconnu");
        for (const nlohmann::json& code : effets) {
            if (!code.is_string() || !effet_connu(code.get_ref<const std::string&>()))
                throw parametres::ValeurInvalide("effet inconnu");
            choix.effets.push_back(code.get<std::string>());
        }
    }
    // Repeats are removed before counting, so a code sent twice uses one place of EFFETS_MAX.
    choix.effets = sans_doublons(choix.effets);
    if (choix.effets.size() > EFFETS_MAX)
        throw parametres::ValeurInvalide(std::to_string(EFFETS_MAX) + " effets au plus");
    return choix;
}

bool nom_valide(const nlohmann::json& nom) {
    // The explicit string_view selects the overload below; a plain std::string could convert to
    // json as well, and the call would be ambiguous.
    return nom.is_string() && nom_valide(std::string_view(nom.get_ref<const std::string&>()));
}

// Validity of the UTF-8 is settled before decoding, and emptiness before front() and back() are
// read. Both slashes are refused, so an accepted name remains a single path component.
bool nom_valide(std::string_view nom) {
    if (!unicode::utf8_valide(nom)) return false;
    std::u32string points = unicode::decoder(nom);
    if (points.empty() || points.size() > 100) return false;
    for (char32_t c : points) {
        if (std::u32string_view(U"/\\:*?\"<>|").find(c) != std::u32string_view::npos) return false;
    }
    if (unicode::espace_blanc(points.front()) || unicode::espace_blanc(points.back())) return false;
    for (char32_t c : points)
        if (c < 0x20 || c == 0x7F) return false;
    if (nom == "." || nom == "..") return false;
    return !plateforme::nom_reserve(nom);
}

bool png_valide(std::string_view o, std::uint32_t largeur_max, std::uint32_t hauteur_max) {
    static constexpr std::string_view SIGNATURE = "\x89PNG\r\n\x1a\n";
    // 33 bytes is the signature and a full IHDR chunk: 8 + 4 of length + 4 of type + 13 of data +
    // 4 of checksum. Reads up to offset 23 are therefore in range.
    if (o.size() < 33 || o.size() > TAILLE_RELAIS_MAX) return false;
    if (o.substr(0, 8) != SIGNATURE || o.substr(12, 4) != "IHDR") return false;
    // Reads a big-endian 32-bit number: the bytes 00 00 02 58 give 600. Without the cast to
    // unsigned char, a byte above 0x7F could be negative and spoil the upper bits.
    auto mot = [&](std::size_t i) {
        return (std::uint32_t(static_cast<unsigned char>(o[i])) << 24) |
               (std::uint32_t(static_cast<unsigned char>(o[i + 1])) << 16) |
               (std::uint32_t(static_cast<unsigned char>(o[i + 2])) << 8) |
               std::uint32_t(static_cast<unsigned char>(o[i + 3]));
    };
    // Width starts at 16, after the signature, chunk length and chunk type, and height follows.
    // Both bounds are inclusive.
    std::uint32_t largeur = mot(16), hauteur = mot(20);
    return largeur >= 16 && largeur <= largeur_max && hauteur >= 16 && hauteur <= hauteur_max;
}

}  // namespace tessilombe::fullart
