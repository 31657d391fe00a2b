// La création d'une sauvegarde : les réglages et une copie cohérente de la base pris sur une
// connexion, puis l'archive écrite sous « .partiel » (membres dans l'ordre du format, manifeste
// en dernier) et renommée entière. Un échec ne laisse ni fichier partiel ni dossier de travail.
//
// Les fichiers passent dans l'archive par blocs, jamais entiers en mémoire ; la copie de la base
// va sur le disque, dans le dossier de travail, et se compresse de là.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "plateforme/plateforme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/logo.hpp"
#include "tessilombe/parametres.hpp"
#include "tessilombe/photo.hpp"
#include "tessilombe/sauvegardes/interne.hpp"
#include "tessilombe/sons.hpp"
#include "tessilombe/unicode.hpp"

namespace fs = std::filesystem;

namespace tessilombe::sauvegardes {

namespace {

using interne::ArchiveEcrite;
using interne::Methode;
using nlohmann::ordered_json;

// Caps only the list copied into the manifest: with 250 ignored entries, the first 200 are
// written, while Ecriture::ignores keeps them all.
constexpr std::size_t IGNORES_MAX = 200;

// Les entrées d'un dossier par nom croissant, casse pliée.
std::vector<fs::directory_entry> entrees_triees(const fs::path& dossier) {
    // Each folded name is computed once and kept beside its entry, so the sort compares ready keys
    // instead of folding again at each comparison.
    std::vector<std::pair<std::string, fs::directory_entry>> triees;
    for (const fs::directory_entry& e : fs::directory_iterator(dossier)) {
        std::string nom = plateforme::texte_utf8(e.path().filename());
        triees.emplace_back(unicode::plier_casse(nom), e);
    }
    std::ranges::sort(triees, [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::directory_entry> resultat;
    for (auto& [cle, e] : triees) resultat.push_back(std::move(e));
    return resultat;
}

bool dossier_present(const fs::path& dossier) {
    std::error_code erreur;
    // The error_code overload makes a missing or unreadable folder answer false instead of
    // throwing, so callers simply skip it.
    return fs::is_directory(dossier, erreur);
}

std::string texte_relatif(const fs::path& relatif) {
    return plateforme::texte_utf8_generique(relatif);
}

// Le contenu de parametres.json : les clés par point de code croissant (l'ordre des octets UTF-8).
ordered_json cles_triees(const nlohmann::json& valeurs) {
    // The source object iterates in key order and ordered_json keeps insertion order, so a plain
    // copy is enough to fix the sorted order in the output.
    ordered_json triees = ordered_json::object();
    for (const auto& [cle, valeur] : valeurs.items()) triees[cle] = ordered_json(valeur);
    return triees;
}

// State of one backup in progress: the database step fills nb_cartes and valeurs, the writing
// functions append to contenu and ignores, and manifeste reads it all last. type is a view, so the
// caller's text must outlive this object.
struct Ecriture {
    std::string_view type;
    bool avec_cle = false;
    std::int64_t nb_cartes = 0;
    nlohmann::json valeurs = nlohmann::json::object();
    ordered_json contenu = ordered_json::array();
    std::vector<std::string> ignores;
};

// Expects copie to exist already, as left by instantane_collection. The database is deflated,
// while images and the photo are stored as they are.
void ecrire_collection(ArchiveEcrite& archive, Ecriture& e, const fs::path& copie) {
    archive.ajouter_fichier("collection.db", copie, Methode::Deflate);
    e.contenu.push_back("collection");
    fs::path dossier = config::dossier_images();
    if (dossier_present(dossier)) {
        for (const fs::directory_entry& f : entrees_triees(dossier))
            if (images::fichier_archivable(f.path()))
                archive.ajouter_fichier("images/" + plateforme::texte_utf8(f.path().filename()),
                                        f.path(), Methode::Stockee);
    }
    // Added even when the folder is missing or holds nothing to archive, unlike the profile photo,
    // which is listed only when one is found.
    e.contenu.push_back("images");
    if (auto photo = photo::trouver()) {
        archive.ajouter_fichier("profil/" + plateforme::texte_utf8(photo->filename()), *photo,
                                Methode::Stockee);
        e.contenu.push_back("photo de profil");
    }
}

// For the settings-only type, which doesn't carry the images folder: takes just the image that
// BOOSTER_IMAGE refers to. A setting that is absent, not text, or leads to no file leaves the
// archive and contenu unchanged.
void ecrire_image_du_paquet(ArchiveEcrite& archive, Ecriture& e) {
    auto adresse = e.valeurs.find("BOOSTER_IMAGE");
    if (adresse == e.valeurs.end() || !adresse->is_string()) return;
    auto nom = images::nom_depuis_adresse(adresse->get<std::string>());
    if (!nom) return;
    auto fichier = images::chemin(*nom);
    if (!fichier) return;
    archive.ajouter_fichier("images/" + *nom, *fichier, Methode::Stockee);
    e.contenu.push_back("image du paquet");
}

// Les sons suivent le logo : sans dossier logo (supprimé pendant que le programme tourne),
// ni l'un ni l'autre n'entre dans l'archive.
void ecrire_logo_et_sons(ArchiveEcrite& archive, Ecriture& e) {
    fs::path dossier_logo = config::dossiers()->DOSSIER_LOGO;
    if (!dossier_present(dossier_logo)) return;
    for (const fs::directory_entry& f : entrees_triees(dossier_logo))
        if (logo::fichier_archivable(f.path()))
            archive.ajouter_fichier("logo/" + plateforme::texte_utf8(f.path().filename()), f.path(),
                                    Methode::Deflate);
    e.contenu.push_back("logo");
    for (const std::string& nom : sons::lister())
        if (auto fichier = sons::chemin(nom))
            archive.ajouter_fichier("sons/" + nom, *fichier, Methode::Stockee);
    e.contenu.push_back("sons");
}

void ecrire_programme(ArchiveEcrite& archive, Ecriture& e) {
    interne::FichiersProgramme liste = interne::fichiers_programme(e.avec_cle);
    // Must come before the loop: noter appends to this same list, and a later assignment would
    // erase the failures it recorded.
    e.ignores = std::move(liste.ignores);
    fs::path racine = config::dossiers()->RACINE;
    for (const fs::path& relatif : liste.fichiers) {
        std::string texte = texte_relatif(relatif);
        // Builds entries such as "dossier/fichier (raison)". The path is captured by copy and the
        // state by reference, so every note lands in the shared list.
        auto noter = [&e, texte](std::string raison) {
            e.ignores.push_back(texte + " (" + raison + ")");
        };
        // Un fichier qui ne s'ouvre pas (verrouillé, socket, droits) ne fait que s'inscrire dans
        // les ignorés ; celui qui échoue pendant l'écriture garde les octets lus jusque-là.
        if (!std::ifstream(racine / relatif, std::ios::binary)) {
            // Relies on errno as the failed open left it; a call inserted before this one could
            // overwrite the reason.
            noter(std::strerror(errno));
            continue;
        }
        try {
            archive.ajouter_fichier_tolerant("programme/" + texte, racine / relatif,
                                             Methode::Deflate, noter);
        } catch (const fs::filesystem_error& erreur) {
            // Only file system errors are absorbed here, at the cost of one file; any other
            // exception goes up and cancels the whole backup.
            noter(interne::raison(erreur));
        }
    }
    e.contenu.push_back("programme");
}

std::string manifeste(const Ecriture& e) {
    ordered_json ignores = ordered_json::array();
    for (std::size_t i = 0; i < e.ignores.size() && i < IGNORES_MAX; ++i)
        ignores.push_back(e.ignores[i]);
    // ordered_json keeps the keys in the order written here.
    ordered_json m = {{"format", FORMAT},
                      {"version_format", VERSION_FORMAT},
                      {"type", e.type},
                      {"cree_le", commun::maintenant_iso()},
                      {"programme", "Tessilombe"},
                      {"schema_base", base::VERSION_SCHEMA},
                      {"nb_cartes", e.nb_cartes},
                      {"contenu", e.contenu},
                      {"cle_identite", e.avec_cle},
                      {"ignores", ignores}};
    return interne::json_indente(m);
}

void ecrire_archive(const fs::path& partiel, Ecriture& e, const fs::path& copie) {
    // Dereferenced without a test: the type must be a known one, which creer checks before
    // anything starts.
    const TypeSauvegarde& type = *type_nomme(e.type);
    ArchiveEcrite archive(partiel);
    if (type.avec_parametres) {
        archive.ajouter_texte("parametres.json", interne::json_indente(cles_triees(e.valeurs)),
                              Methode::Deflate);
        e.contenu.push_back("parametres");
    }
    if (type.avec_collection)
        ecrire_collection(archive, e, copie);
    else if (type.code == "parametres")
        ecrire_image_du_paquet(archive, e);
    if (type.avec_parametres) ecrire_logo_et_sons(archive, e);
    if (type.code == "ultra") ecrire_programme(archive, e);
    // Fait quand la fermeture l'écrit, en dernier : il voit les fichiers du programme qui ont
    // échoué pendant l'écriture des membres d'avant.
    archive.ajouter_differe(
        "manifest.json", [&e] { return manifeste(e); }, Methode::Deflate);
    // Runs the deferred manifest lambda, which refers to e, so e must still be alive here. It must
    // also finish before the caller renames the partial file.
    archive.fermer();
}

}  // namespace

namespace interne {

nlohmann::json parametres_actuels(base::Connexion& conn) {
    nlohmann::json valeurs = nlohmann::json::object();
    base::Requete lignes = conn.preparer("SELECT cle, valeur FROM parametres");
    while (lignes.avancer()) {
        std::string cle = lignes.texte(0);
        // A NULL value or a key the program doesn't know is left out of the backup.
        if (lignes.nul(1) || !parametres::PARAMETRES().contient(cle)) continue;
        // With exceptions turned off, invalid text yields a discarded value: 12 is kept as a
        // number, while a bare abc is dropped and the other rows still go through.
        nlohmann::json valeur = nlohmann::json::parse(lignes.texte(1), nullptr, false);
        if (!valeur.is_discarded()) valeurs[cle] = std::move(valeur);
    }
    return valeurs;
}

void instantane_collection(base::Connexion& conn, const fs::path& destination) {
    base::Connexion copie = base::Connexion::ouvrir(destination, base::Ouverture::Creation);
    conn.copier_dans(copie);
    // Un fichier seul, sans journal WAL à côté : c'est lui qui part dans l'archive.
    copie.executer("PRAGMA journal_mode = DELETE");
    // Settings travel in parametres.json, not in the database copy. Only the copy is changed,
    // never the source.
    copie.executer("DELETE FROM parametres");
    // Rebuilds the file, since deleted rows could otherwise linger in its free pages and be
    // archived with it.
    copie.executer("VACUUM");
}

// Takes no lock itself, so the caller must already hold the one creer gets from prendre_la_main.
// An Interruption passes through unchanged after cleanup.
ordered_json creer_sans_prendre_la_main(std::string_view type, bool avec_cle,
                                        std::string_view prefixe) {
    fs::path cible = nom_libre(prefixe, type);
    fs::path partiel = plateforme::chemin_partiel(cible);
    fs::path temporaire = dossier_temporaire(dossier(), "sauvegarde-");
    Ecriture e;
    e.type = type;
    e.avec_cle = avec_cle;
    try {
        fs::path copie = temporaire / "collection.db";
        verifier_arret();
        {
            // Count, settings and copy all come from this one connection, whose block ends before
            // the slow compression begins.
            base::Connexion conn = base::connexion_rapide();
            e.nb_cartes = base::compter(conn);
            if (type_nomme(type)->avec_parametres) e.valeurs = parametres_actuels(conn);
            if (type_nomme(type)->avec_collection) instantane_collection(conn, copie);
        }
        verifier_arret();
        ecrire_archive(partiel, e, copie);
        // The final name appears only once the archive is closed and complete.
        plateforme::remplacer_fichier(partiel, cible);
        reserver(cible, fs::perms::owner_read | fs::perms::owner_write);
    } catch (...) {
        // Cleanup errors are swallowed so that they can't replace the original exception, rethrown
        // below.
        std::error_code ignoree;
        fs::remove(partiel, ignoree);
        fs::remove_all(temporaire, ignoree);
        throw;
    }
    // A working folder that can't be removed doesn't turn a finished backup into a failure.
    std::error_code ignoree;
    fs::remove_all(temporaire, ignoree);
    return entree(cible);
}

}  // namespace interne

ordered_json creer(std::string_view type, bool avec_cle, std::string_view prefixe) {
    if (!type_nomme(type)) throw SauvegardeInvalide("type de sauvegarde inconnu");
    // The key goes only with the full type: "parametres" with avec_cle true becomes false, and the
    // manifest's cle_identite says so too.
    avec_cle = avec_cle && type == "ultra";
    // Kept in a named variable so that it lasts until the function returns, journal entry
    // included.
    auto main = interne::prendre_la_main();
    ordered_json resultat;
    try {
        resultat = interne::creer_sans_prendre_la_main(type, avec_cle, prefixe);
    } catch (const interne::Interruption&) {
        // Turns the internal interruption into the public exception; the partial file and working
        // folder are already gone by then.
        throw ArretDuProgramme("le programme s'arrête : la sauvegarde n'a pas été écrite");
    }
    journal::logiciel("Sauvegarde créée : " + resultat["nom"].get<std::string>() + " (type " +
                      std::string(type) + ")");
    return resultat;
}

}  // namespace tessilombe::sauvegardes
