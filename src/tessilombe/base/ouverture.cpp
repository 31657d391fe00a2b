// Ouverture du démarrage, la seule qui contrôle le fichier en entier (intégrité rapide et marque
// du programme), une fois par lancement, sur le fil principal, avant tout serveur ou travail de
// fond. Une base abîmée est mise de côté sous « corrompue_<date>.db » et remplacée par la copie
// quotidienne saine la plus récente, ou laissée absente pour qu'une base vide soit créée.
//
// On ne récupère que sur un vrai dommage (fichier corrompu, pas une base, ou l'un des deux refus
// du contrôle) : une base occupée, verrouillée ou interdite d'accès est saine et doit rester en
// place, sans quoi une copie plus ancienne écraserait des cartes. Une copie candidate passe le même
// contrôle complet que la base, sous un nom `.partiel`, avant d'être mise en place ; une copie
// abîmée est écartée sous « corrompue_<son nom> » dans le dossier des copies. Rien ne touche au
// fichier avant qu'il soit reconnu comme une collection, et un fichier de zéro octet ne passe pour
// une base neuve que s'il n'y a aucune copie.
#include <sqlite3.h>

#include <iostream>

#include "plateforme/plateforme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/interne.hpp"
#include "tessilombe/config.hpp"

namespace tessilombe::base {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SUFFIXES[] = {"", "-wal", "-shm"};

void effacer_partiels(const fs::path& partiel) {
    for (std::string_view suffixe : SUFFIXES) fs::remove(interne::avec_suffixe(partiel, suffixe));
}

enum class EtatCopie { Saine, Abimee, Illisible };

// Une copie n'est bonne que si elle passe le contrôle complet et porte bien une collection (une
// copie vide, tronquée à zéro octet, ferait perdre les copies plus anciennes et saines). Une copie
// seulement illisible pour l'instant (verrou, droits) n'est pas abîmée.
EtatCopie etat_copie(const fs::path& chemin) {
    try {
        Connexion conn = Connexion::ouvrir(chemin, Ouverture::Existante);
        interne::verifier(conn);
        bool collection = conn.valeur<std::int64_t>("PRAGMA user_version").value_or(0) > 0;
        return collection ? EtatCopie::Saine : EtatCopie::Abimee;
    } catch (const ErreurBase& erreur) {
        return erreur.dommage() ? EtatCopie::Abimee : EtatCopie::Illisible;
    }
}

// Une copie abîmée laissée parmi les copies passerait pour la plus récente et retarderait la
// suivante : elle prend un nom que la liste des copies ne voit plus. Un échec ne gêne pas la
// récupération, qui continue avec la copie plus ancienne.
void ecarter_copie(const fs::path& copie) {
    std::error_code ignore;
    fs::rename(copie,
               copie.parent_path() /
                   plateforme::chemin_utf8("corrompue_" + plateforme::texte_utf8(copie.filename())),
               ignore);
}

// Un fichier de zéro octet, sans journal WAL non vide à côté (qui peut encore porter la base
// entière), se lirait comme une base neuve.
bool fichier_vide() {
    const fs::path& fichier = config::dossiers()->FICHIER_BASE;
    std::error_code erreur;
    if (fs::file_size(fichier, erreur) != 0 || erreur) return false;
    auto journal = fs::file_size(interne::avec_suffixe(fichier, "-wal"), erreur);
    return erreur || journal == 0;
}

// Quand des copies existent, un fichier vide est un dommage : la collection serait remplacée sans
// bruit par une collection vide.
std::optional<ErreurBase> fichier_vide_avec_copies() {
    if (!fichier_vide() || lister_sauvegardes().empty()) return std::nullopt;
    return ErreurBase(SQLITE_NOTADB, "fichier vide");
}

// Sans copie, il devient une collection neuve : la console le dit.
void annoncer_fichier_vide() {
    if (!fichier_vide() || !lister_sauvegardes().empty()) return;
    std::cout << "\n⚠ La base de données est un fichier vide, sans sauvegarde pour la remplacer : "
                 "une nouvelle collection est créée."
              << std::endl;
}

void remettre_en_etat(const ErreurBase& erreur) {
    auto dossiers = config::dossiers();
    const fs::path& fichier = dossiers->FICHIER_BASE;
    std::string nom_abime = "corrompue_" + interne::horodatage() + ".db";

    std::cout << "\n⚠ La base de données est abîmée (" << erreur.what() << ")." << std::endl;
    for (std::string_view suffixe : SUFFIXES) {
        fs::path source = interne::avec_suffixe(fichier, suffixe);
        if (fs::exists(source)) {
            fs::rename(source, dossiers->DOSSIER_DONNEES /
                                   plateforme::chemin_utf8(nom_abime + std::string(suffixe)));
        }
    }
    std::cout << "  Le fichier abîmé est conservé dans "
              << plateforme::texte_utf8(dossiers->DOSSIER_DONNEES) << " (" << nom_abime << ")."
              << std::endl;

    fs::path partiel = plateforme::chemin_partiel(fichier);
    auto copies = lister_sauvegardes();
    for (auto copie = copies.rbegin(); copie != copies.rend(); ++copie) {
        effacer_partiels(partiel);
        fs::copy_file(*copie, partiel, fs::copy_options::overwrite_existing);
        fs::last_write_time(partiel, fs::last_write_time(*copie));
        EtatCopie etat = etat_copie(partiel);
        if (etat == EtatCopie::Saine) {
            plateforme::remplacer_fichier(partiel, fichier);
            std::cout << "  Base restaurée depuis la sauvegarde "
                      << plateforme::texte_utf8(copie->filename()) << "." << std::endl;
            return;
        }
        if (etat == EtatCopie::Abimee) ecarter_copie(*copie);
    }
    effacer_partiels(partiel);
    std::cout << "  Aucune sauvegarde valide : une nouvelle base vide est créée." << std::endl;
}

}  // namespace

namespace interne {

void verifier(Connexion& conn) {
    Requete controle = conn.preparer("PRAGMA quick_check");
    std::vector<std::string> lignes;
    while (controle.avancer()) lignes.push_back(controle.texte(0));
    if (lignes.size() != 1 || lignes[0] != "ok") {
        std::string detail;
        for (std::size_t i = 0; i < lignes.size() && i < 3; ++i) {
            detail += (i ? "; " : "") + lignes[i];
        }
        throw ErreurBase(SQLITE_CORRUPT, "contrôle d'intégrité échoué : " + detail);
    }
    auto version = conn.valeur<std::int64_t>("PRAGMA user_version").value_or(0);
    auto identifiant = conn.valeur<std::int64_t>("PRAGMA application_id").value_or(0);
    // Sans version, seule une base encore vide peut devenir une collection : une base d'un autre
    // programme (ses propres tables, ou une autre marque) y prendrait notre schéma sans bruit.
    bool etrangere =
        version == 0 &&
        (identifiant != 0 ||
         conn.valeur<std::int64_t>("SELECT count(*) FROM sqlite_schema").value_or(0) > 0);
    if ((version != 0 && identifiant != ID_APPLICATION) || etrangere) {
        throw ErreurBase(SQLITE_NOTADB, "ce fichier n'est pas une base Tessilombe");
    }
}

}  // namespace interne

Connexion connexion() {
    const fs::path& fichier = config::dossiers()->FICHIER_BASE;
    std::error_code erreur_etat;
    if (fs::is_directory(fichier, erreur_etat))
        throw ErreurBase(SQLITE_CANTOPEN, "« " + plateforme::texte_utf8(fichier) +
                                              " » est un dossier et non un fichier : déplace-le "
                                              "ou renomme-le, puis relance le programme");
    annoncer_fichier_vide();
    std::optional<Connexion> conn;
    try {
        if (auto vide = fichier_vide_avec_copies()) throw *vide;
        conn.emplace(interne::connecter(interne::Controle::Complet));
    } catch (const ErreurBase& erreur) {
        if (!erreur.dommage()) throw;
        // Aucune connexion au fichier abîmé ne doit rester ouverte pendant qu'on le déplace.
        conn.reset();
        remettre_en_etat(erreur);
        conn.emplace(interne::connecter(interne::Controle::Complet));
    }
    // Hors de la garde : une base trop récente ou une migration qui échoue n'est pas un dommage.
    migrer(*conn);
    preparer_index(*conn);
    try {
        interne::assurer_annexes(*conn);
    } catch (const ErreurBase& erreur) {
        // Sans eux, la collection marche aussi, seulement plus lentement.
        std::cout << "  (Compteurs de la collection non créés : " << erreur.what() << ")"
                  << std::endl;
    }
    return std::move(*conn);
}

}  // namespace tessilombe::base
