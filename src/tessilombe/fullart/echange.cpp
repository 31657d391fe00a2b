// Les calques entre collectionneurs : la forme publique d'une carte (seuls les calques présents
// ici et les effets connus), les calques reçus rendus sûrs, les deux adresses locales d'une image
// de calque (le navigateur ne parle jamais à un pair) et le rangement d'un calque reçu.
//
// Un calque reçu n'écrase jamais un autre fichier : le choix du nom libre et l'écriture se font
// sous le verrou de son dossier, le fichier est écrit sous « .partiel » puis renommé.
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

#include "plateforme/plateforme.hpp"
#include "tessilombe/commun/html.hpp"
#include "tessilombe/fullart.hpp"
#include "tessilombe/fullart/interne.hpp"
#include "tessilombe/parametres.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::fullart {

namespace fs = std::filesystem;

namespace {

// Un verrou par genre de calque : couvre la liste du dossier, le choix du nom et l'écriture.
std::mutex verrou_zuul;
// Separate from the other lock, so storing a gozer doesn't wait for a zuul being written.
std::mutex verrou_gozer;

// RFC 3986 : seuls les caractères non réservés restent, la barre est encodée.
std::string encoder(std::string_view texte) {
    return commun::encoder_pourcent(texte, "-._~");
}

// Sous Windows, « Dragon » et « dragon » sont le même fichier : les noms se comparent pliés.
std::string cle_de_nom(const std::string& nom) {
    return plateforme::CASSE_IGNOREE ? unicode::plier_casse(nom) : nom;
}

// An empty file gives an empty text, not a failure: inserting no characters sets the fail state of
// the output stream, while the test looks at the input file.
std::optional<std::string> lire_tout(const fs::path& chemin) {
    std::ifstream fichier(chemin, std::ios::binary);
    if (!fichier) return std::nullopt;
    std::ostringstream contenu;
    contenu << fichier.rdbuf();
    if (fichier.bad()) return std::nullopt;
    return std::move(contenu).str();
}

// Gives thirty names in order of preference: "Dragon", "Dragon (importé)", then "Dragon (importé
// 2)" to "Dragon (importé 29)".
std::vector<std::string> candidats(std::string_view nom) {
    std::vector<std::string> liste = {std::string(nom), std::string(nom) + " (importé)"};
    for (int n = 2; n <= 29; ++n)
        liste.push_back(std::string(nom) + " (importé " + std::to_string(n) + ")");
    // The cut comes after the suffix is added, so that the final name stays within the hundred
    // code points that lister() accepts.
    for (std::string& candidat : liste)
        candidat = std::string(unicode::premiers_points(candidat, 100));
    return liste;
}

// Must run with the genre's lock held. Returns the name under which the bytes are stored, which
// may differ from the one requested.
std::string ranger(const fs::path& dossier, std::string_view nom, std::string_view octets,
                   const AvantCreation& avant_creation) {
    fs::create_directories(dossier);
    std::map<std::string, fs::path> existants;
    for (const fs::directory_entry& entree : fs::directory_iterator(dossier)) {
        if (!entree.is_regular_file()) continue;
        if (auto calque = nom_de_calque(entree.path()))
            existants.emplace(cle_de_nom(*calque), entree.path());
    }
    for (const std::string& candidat : candidats(nom)) {
        if (auto existant = existants.find(cle_de_nom(candidat)); existant != existants.end()) {
            // Identical bytes already stored under this name are reused, so receiving the same
            // layer twice writes one file. An unreadable file compares as different, and the
            // search moves to the next name.
            if (lire_tout(existant->second) == octets) return candidat;
            continue;
        }
        // Tested only once a free name is reached, so a full folder still recognises a layer it
        // already holds under an earlier candidate.
        if (existants.size() >= FICHIERS_MAX)
            throw parametres::ValeurInvalide("trop de calques dans le dossier");
        fs::path cible = dossier / plateforme::chemin_utf8(candidat + ".png");
        std::error_code erreur;
        // Both sides are resolved before comparison, so a folder reached through a symbolic link
        // still matches. The target must sit directly in the folder.
        fs::path dossier_resolu = fs::weakly_canonical(dossier, erreur);
        fs::path cible_resolue = fs::weakly_canonical(cible, erreur);
        if (erreur || cible_resolue.parent_path() != dossier_resolu)
            throw parametres::ValeurInvalide("nom refusé");
        // Called just before writing, and not at all when an existing file is reused. It sits
        // outside the try, so its exception doesn't become a write error here, and no file is
        // created.
        if (avant_creation) avant_creation(candidat);
        try {
            plateforme::ecrire_fichier_atomique(cible, octets);
        } catch (const std::exception& echec) {
            throw parametres::ValeurInvalide("écriture impossible : " + std::string(echec.what()));
        }
        return candidat;
    }
    // Reached when every candidate is taken by a file with different content.
    throw parametres::ValeurInvalide("trop de calques de même nom");
}

}  // namespace

// Presence is checked against the disk through chemin(), so each name that isn't empty causes a
// fresh reading of its folder.
std::optional<nlohmann::ordered_json> publique(const std::optional<CalquesFullart>& calques) {
    return publique(calques, [](std::string_view genre, std::string_view nom) {
        return chemin(genre, nom).has_value();
    });
}

// Absent layers become empty texts, while unknown or surplus effects disappear. If nothing
// remains, there is no public form at all, rather than an object with three empty fields.
std::optional<nlohmann::ordered_json> publique(const std::optional<CalquesFullart>& calques,
                                               const CalquePresent& present) {
    if (!calques) return std::nullopt;
    // Emptiness is tested first, so the callback never receives an empty name.
    std::string zuul =
        !calques->zuul.empty() && present("zuul", calques->zuul) ? calques->zuul : "";
    std::string gozer =
        !calques->gozer.empty() && present("gozer", calques->gozer) ? calques->gozer : "";
    nlohmann::ordered_json effets = nlohmann::ordered_json::array();
    for (const std::string& code : calques->effets)
        if (effet_connu(code) && effets.size() < EFFETS_MAX) effets.push_back(code);
    if (zuul.empty() && gozer.empty() && effets.empty()) return std::nullopt;
    nlohmann::ordered_json forme = nlohmann::ordered_json::object();
    forme["zuul"] = zuul;
    forme["gozer"] = gozer;
    forme["effets"] = effets;
    return forme;
}

// A wrong type or an invalid name rejects the peer's whole value, but an unknown effect is just
// skipped. Whether the layers exist locally isn't checked here.
std::optional<CalquesFullart> depuis_pair(const nlohmann::json& donnee, std::string_view pair) {
    if (!donnee.is_object()) return std::nullopt;
    // A missing key gives a null value, which the checks below treat like an empty one.
    auto champ = [&](const char* cle) {
        return donnee.contains(cle) ? donnee.at(cle) : nlohmann::json();
    };
    nlohmann::json zuul = champ("zuul"), gozer = champ("gozer"), effets = champ("effets");
    CalquesFullart calques;
    // The pairs hold pointers so that one loop body can check each value and write into the
    // matching field of calques.
    for (auto [valeur, nom] :
         {std::pair{&zuul, &calques.zuul}, std::pair{&gozer, &calques.gozer}}) {
        if (vide_au_sens_large(*valeur)) continue;
        if (!nom_valide(*valeur)) return std::nullopt;
        *nom = valeur->get<std::string>();
    }
    std::vector<std::string> codes;
    if (!vide_au_sens_large(effets)) {
        if (!effets.is_array()) return std::nullopt;
        for (const nlohmann::json& code : effets) {
            if (!code.is_string()) return std::nullopt;
            codes.push_back(code.get<std::string>());
        }
    }
    // Unknown codes are filtered before the limit is applied, so they don't take the place of
    // known ones.
    for (const std::string& code : sans_doublons(codes))
        if (effet_connu(code) && calques.effets.size() < EFFETS_MAX) calques.effets.push_back(code);
    if (calques.zuul.empty() && calques.gozer.empty() && calques.effets.empty())
        return std::nullopt;
    calques.pair = std::string(pair);
    return calques;
}

// The name "Feu & eau" in zuul gives "/fullart/zuul/Feu%20%26%20eau.png". The genre is inserted as
// it is, so it must already be a plain word.
std::string adresse(std::string_view genre, std::string_view nom) {
    return "/fullart/" + std::string(genre) + "/" + encoder(nom) + ".png";
}

// Peer and name are encoded, so an "&" inside either can't start another parameter.
std::string adresse_relais(std::string_view pair, std::string_view genre, std::string_view nom) {
    return "/hall/fullart?pair=" + encoder(pair) + "&genre=" + std::string(genre) +
           "&nom=" + encoder(nom);
}

// Genre, name and image are checked before the lock is taken or the disk touched. File system
// errors from ranger() leave as ValeurInvalide, like the refusals.
std::string enregistrer_calque(std::string_view genre, std::string_view nom,
                               std::string_view octets, const AvantCreation& avant_creation) {
    auto dossier = dossier_du_genre(genre);
    if (!dossier || !nom_valide(nom) || !png_valide(octets))
        throw parametres::ValeurInvalide("calque refusé");
    // The genre is already known to be one of the two, so anything but zuul means gozer. The lock
    // stays held during avant_creation, which must not store a layer of the same genre: this mutex
    // isn't recursive.
    std::lock_guard garde(genre == "zuul" ? verrou_zuul : verrou_gozer);
    try {
        return ranger(*dossier, nom, octets, avant_creation);
    } catch (const std::filesystem::filesystem_error& echec) {
        throw parametres::ValeurInvalide("écriture impossible : " + std::string(echec.what()));
    }
}

}  // namespace tessilombe::fullart
