// Le dossier des sauvegardes, les noms de leurs fichiers, la résolution d'un nom envoyé
// par la page, le premier nom libre d'une création, le verrou d'une création ou restauration à
// la fois et les petits outils de fichiers du module.
#include <algorithm>
#include <atomic>
#include <system_error>

#include "plateforme/plateforme.hpp"
#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/commun/aleatoire.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/sauvegardes/interne.hpp"
#include "tessilombe/unicode.hpp"

namespace fs = std::filesystem;

namespace tessilombe::sauvegardes {

namespace {

// Fixed ranges instead of the locale: an accented letter is refused whatever the system's
// language.
bool ascii_alnum(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

// The pointer aims into TYPES, so nobody frees it; an unknown code gives null, which callers test
// before use.
const TypeSauvegarde* type_nomme(std::string_view code) {
    for (const TypeSauvegarde& type : TYPES)
        if (type.code == code) return &type;
    return nullptr;
}

bool nom_fichier_valide(std::string_view nom) {
    // Five is one character plus ".zip", so `corps[0]` below exists.
    if (nom.size() < 5 || nom.size() > 125 || !nom.ends_with(".zip")) return false;
    std::string_view corps = nom.substr(0, nom.size() - 4);
    // A leading letter or digit rules out "..", and no separator passes the next test, so the name
    // cannot leave the folder `chemin` joins it to.
    if (!ascii_alnum(static_cast<unsigned char>(corps[0]))) return false;
    return std::ranges::all_of(corps.substr(1), [](char c) {
        return ascii_alnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
}

fs::path dossier() {
    fs::path chemin = config::dossiers()->DOSSIER_SAUVEGARDES / "archives";
    fs::create_directories(chemin);
    interne::reserver(chemin, fs::perms::owner_all);
    return chemin;
}

fs::path chemin(const nlohmann::ordered_json& nom) {
    // The type test must come first: `get_ref` is only valid on a string.
    if (!nom.is_string() || !nom_fichier_valide(nom.get_ref<const std::string&>()))
        throw SauvegardeIntrouvable("nom de sauvegarde invalide");
    fs::path fichier = dossier() / plateforme::chemin_utf8(nom.get<std::string>());
    std::error_code erreur;
    // `symlink_status` does not follow links, so a link to a regular file is refused like a
    // missing one.
    if (!fs::is_regular_file(fs::symlink_status(fichier, erreur)))
        throw SauvegardeIntrouvable("sauvegarde introuvable");
    return fichier;
}

fs::path nom_libre(std::string_view prefixe, std::string_view type) {
    std::string base_nom =
        std::string(prefixe) + "-" + std::string(type) + "-" + interne::date_nom_fichier();
    fs::path racine = dossier();
    fs::path cible = racine / plateforme::chemin_utf8(base_nom + ".zip");
    std::error_code erreur;
    // With "x.zip" taken, the next tries are "x-2.zip", then "x-3.zip". A dangling link counts as
    // taken; an unreadable status ends the search. Nothing is created here, so the name is not
    // reserved.
    for (int n = 2; fs::exists(fs::symlink_status(cible, erreur)); ++n)
        cible = racine / plateforme::chemin_utf8(base_nom + "-" + std::to_string(n) + ".zip");
    return cible;
}

namespace {
// Posée à la première étape de l'arrêt ; lue à chaque pas des créations et des restaurations.
std::atomic<bool> arret_du_programme{false};
}  // namespace

void annoncer_arret(bool arret) {
    // Pairs with the acquire load in `arret_annonce`.
    arret_du_programme.store(arret, std::memory_order_release);
}

bool restauration_en_cours() {
    return base::ecritures_suspendues();
}

namespace interne {

namespace {
commun::Occupation en_cours;  // une création ou une restauration à la fois ; jamais attendue
}  // namespace

MarqueRestauration::MarqueRestauration()
    : suspension_(base::suspendre_les_ecritures(ATTENTE_DES_ECRITURES)) {
    // Throwing here means the object never exists, so no restoration starts without the
    // suspension.
    if (!suspension_)
        throw SauvegardeEnCours(
            "des enregistrements sont en cours : la restauration n'a pas commencé, réessaie dans "
            "un instant");
}

bool arret_annonce() {
    return arret_du_programme.load(std::memory_order_acquire);
}

void verifier_arret() {
    // Stopping is cooperative: long operations call this between steps, and `restaurer` turns the
    // exception into its own message.
    if (arret_annonce()) throw Interruption();
}

std::optional<commun::Occupation::Jeton> essayer_de_prendre_la_main() {
    return en_cours.prendre();
}

commun::Occupation::Jeton prendre_la_main() {
    auto jeton = essayer_de_prendre_la_main();
    if (!jeton) throw SauvegardeEnCours("une sauvegarde ou une restauration est déjà en cours");
    return std::move(*jeton);
}

std::string date_nom_fichier() {
    // Fifteen characters, such as 20240131-142530, the shape `nom_de_dossier_date` checks. Two
    // calls in one second give the same text, hence the numbered suffixes.
    return commun::date_locale(horloge::maintenant(), "%Y%m%d-%H%M%S");
}

void reserver(const fs::path& chemin, fs::perms droits) {
    std::error_code ignoree;
    // Best effort: a failure is dropped and the caller goes on with the old permissions.
    fs::permissions(chemin, droits, fs::perm_options::replace, ignoree);
}

fs::path dossier_temporaire(const fs::path& parent, std::string_view prefixe) {
    // Only a name already taken loops again; a real error, such as a missing parent, throws.
    for (;;) {
        fs::path candidat =
            parent / plateforme::chemin_utf8(std::string(prefixe) +
                                             commun::hexadecimal(commun::octets_aleatoires(8)));
        // Un dossier qui existe déjà n'est jamais repris.
        if (fs::create_directory(candidat)) {
            reserver(candidat, fs::perms::owner_all);
            return candidat;
        }
    }
}

fs::path resolu(const fs::path& chemin) {
    // The path need not exist: links are resolved in the part that does, and the rest is only
    // normalised.
    return fs::weakly_canonical(fs::absolute(chemin));
}

}  // namespace interne

}  // namespace tessilombe::sauvegardes
