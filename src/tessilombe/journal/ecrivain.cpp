// L'écrivain du journal. Chaque entrée est datée avant la prise du verrou, puis ajoutée d'un bloc
// sous le verrou (test de taille, archivage, en-tête, ajout, écho console) : les lignes de deux
// entrées ne s'entremêlent jamais. Aucun descripteur ne survit à un lot, aucun tampon entre deux
// entrées, aucun fil de fond. Rien n'échappe à `ecrire` : une entrée qui échoue est perdue sans
// bruit, car le journal ne doit jamais faire échouer ce qu'il observe.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#if defined(__GNUC__) || defined(__clang__)
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#endif

#include "plateforme/console.hpp"
#include "plateforme/plateforme.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/identite.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/journal/interne.hpp"
#include "tessilombe/unicode.hpp"

namespace fs = std::filesystem;

namespace tessilombe::journal {

namespace {

constexpr std::int64_t SANS_SESSION = INT64_MIN;
std::atomic<std::int64_t> debut_session{SANS_SESSION};

std::int64_t en_nanosecondes(horloge::Instant instant) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count();
}

// Le compilateur qui a construit le programme et fournit sa bibliothèque d'exécution.
std::string environnement_execution() {
#if defined(__clang__)
    return "Clang " + std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) +
           "." + std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
    return "GCC " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
           std::to_string(__GNUC_PATCHLEVEL__);
#elif defined(_MSC_VER)
    return "MSVC " + std::to_string(_MSC_FULL_VER);
#else
    return "C++ " + std::to_string(__cplusplus);
#endif
}

std::string version_programme() {
    try {
        return identite::VERSION.empty() ? "?" : std::string(identite::VERSION);
    } catch (...) {
        return "?";
    }
}

const std::string REGLE(78, '=');
constexpr const char* FORME_DATE_ENTETE = "%d/%m/%Y à %H:%M:%S";

std::vector<std::string> entete(bool suite) {
    std::string titre = std::string(" ").append(identite::NOM).append(" — journal d'activité");
    if (suite) titre += " (suite : le précédent a atteint sa taille maximale)";
    return {
        REGLE,
        titre,
        " Session démarrée le " + commun::date_locale(session_debut(), FORME_DATE_ENTETE) +
            " (lancement du programme)",
        " Journal commencé le " + commun::date_locale(horloge::maintenant(), FORME_DATE_ENTETE),
        " Version " + version_programme() + " · " + environnement_execution() + " · " +
            plateforme::systeme_exploitation(),
        REGLE,
    };
}

// "2026-10-28 22:15:03.005 | ERREUR    | " : la date à la milliseconde, tronquée, et le niveau.
std::string prefixe(horloge::Instant instant, std::string_view niveau) {
    using namespace std::chrono;
    auto micro = duration_cast<microseconds>(instant.time_since_epoch()).count();
    auto millis = ((micro % 1000000) + 1000000) % 1000000 / 1000;
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
    std::string resultat = commun::date_locale(instant, "%Y-%m-%d %H:%M:%S") + fraction + " | ";
    resultat += niveau;
    std::size_t largeur = unicode::nombre_de_points(niveau);
    if (largeur < LARGEUR_NIVEAU) resultat.append(LARGEUR_NIVEAU - largeur, ' ');
    return resultat + " | ";
}

// Les lignes d'une entrée : la première derrière le préfixe, les suivantes sous sa barre.
std::vector<std::string> lignes_entree(const std::string& debut, std::string_view texte) {
    std::string propre;
    propre.reserve(texte.size());
    for (char c : texte)
        if (c != '\r') propre += c;
    const std::string marge(unicode::nombre_de_points(debut) - 2, ' ');
    std::vector<std::string> lignes;
    std::size_t depart = 0;
    while (true) {
        std::size_t fin = propre.find('\n', depart);
        std::string_view morceau = std::string_view(propre).substr(depart, fin - depart);
        lignes.push_back((lignes.empty() ? debut : marge + "| ") + std::string(morceau));
        if (fin == std::string::npos) break;
        depart = fin + 1;
    }
    return lignes;
}

// Ajoute un lot au fichier, en archivant ou en commençant le fichier d'abord, puis l'affiche.
// Appelé verrou tenu ; une erreur d'ouverture ou d'écriture remonte à `ecrire`.
void ecrire_lignes(const std::vector<std::string>& lignes) {
    const fs::path fichier = chemin();
    std::error_code erreur;
    std::uintmax_t taille = fs::file_size(fichier, erreur);
    if (erreur) taille = 0;

    std::vector<std::string> en_tete;  // l'en-tête à ajouter, puis le lot
    if (taille > TAILLE_MAX) {
        // Un archivage qui échoue est abandonné : le lot va au fichier courant, sans en-tête,
        // et l'écriture suivante réessaie.
        // Une archive absente n'est pas une erreur : `remove` ne signale que ce qui l'empêche.
        const fs::path archive = interne::chemin_archive(fichier);
        std::error_code echec;
        fs::remove(archive, echec);
        if (!echec) fs::rename(fichier, archive, echec);
        if (!echec) en_tete = entete(true);
    } else if (taille == 0) {
        en_tete = entete(false);
    }

    en_tete.insert(en_tete.end(), lignes.begin(), lignes.end());
    std::string contenu;
    for (const std::string& ligne : en_tete) contenu += ligne + '\n';
    plateforme::ajouter_au_fichier(fichier, contenu);
    for (const std::string& ligne : en_tete) plateforme::afficher_ligne(ligne);
}

}  // namespace

std::string nom_du_type(const std::exception& exception) {
    std::string nom = typeid(exception).name();
#if defined(__GNUC__) || defined(__clang__)
    int etat = 0;
    std::unique_ptr<char, void (*)(void*)> lisible(
        abi::__cxa_demangle(nom.c_str(), nullptr, nullptr, &etat), std::free);
    if (etat == 0 && lisible) nom = lisible.get();
#else
    for (std::string_view mot : {"class ", "struct "})
        if (nom.starts_with(mot)) nom.erase(0, mot.size());
#endif
    // Le dernier « :: » hors des paramètres de modèle.
    int profondeur = 0;
    std::size_t coupe = 0;
    for (std::size_t i = 0; i < nom.size(); ++i) {
        if (nom[i] == '<')
            ++profondeur;
        else if (nom[i] == '>')
            --profondeur;
        else if (profondeur == 0 && nom.compare(i, 2, "::") == 0)
            coupe = i + 2;
    }
    return nom.substr(coupe);
}

namespace interne {

std::mutex& verrou() {
    static std::mutex unique;
    return unique;
}

fs::path chemin_archive(const fs::path& fichier) {
    fs::path archive = fichier;
    archive += ".1";
    return archive;
}

std::string fin_de_ligne(int statut, Millisecondes duree) {
    const double duree_ms = duree.count();
    // Au-delà, la conversion en entier ne serait plus définie.
    if (!std::isfinite(duree_ms) || std::fabs(duree_ms) >= 9.0e18)
        throw std::domain_error("durée impossible");
    return " → " + std::to_string(statut) + " (" +
           std::to_string(commun::entier_arrondi_pair(duree_ms)) + " ms)";
}

}  // namespace interne

void initialiser() {
    debut_session.store(en_nanosecondes(horloge::maintenant()));
}

horloge::Instant session_debut() {
    std::int64_t valeur = debut_session.load();
    if (valeur == SANS_SESSION) {
        std::int64_t maintenant = en_nanosecondes(horloge::maintenant());
        valeur = debut_session.compare_exchange_strong(valeur, maintenant) ? maintenant : valeur;
    }
    return horloge::Instant(
        std::chrono::duration_cast<horloge::Instant::duration>(std::chrono::nanoseconds(valeur)));
}

bool actif() noexcept {
    try {
        return config::booleen(config::Reglage::JOURNAL_ACTIF);
    } catch (...) {
        return false;
    }
}

fs::path chemin() {
    return config::dossiers()->FICHIER_JOURNAL;
}

void ecrire(std::string_view niveau, std::string_view texte) noexcept {
    if (!actif()) return;
    try {
        std::vector<std::string> lignes =
            lignes_entree(prefixe(horloge::maintenant(), niveau), texte);
        std::lock_guard garde(interne::verrou());
        ecrire_lignes(lignes);
    } catch (...) {
        // Entrée perdue, sans trace : voir l'en-tête du fichier.
    }
}

void humain(std::string_view texte) noexcept {
    ecrire("HUMAIN", texte);
}
void logiciel(std::string_view texte) noexcept {
    ecrire("LOGICIEL", texte);
}
void systeme(std::string_view texte) noexcept {
    ecrire("SYSTEME", texte);
}
void erreur(std::string_view texte) noexcept {
    ecrire("ERREUR", texte);
}

namespace {

// Le texte d'une entrée ERREUR qui nomme une exception.
std::string texte_d_erreur(std::string_view texte, const std::exception& exception) {
    // Sans pile d'appels connue, la trace se réduit à la ligne de l'exception elle-même.
    std::string ligne_exception = nom_du_type(exception) + ": " + exception.what();
    std::string complet = std::string(texte) + " : " + ligne_exception + "\n" + ligne_exception;
    complet.erase(complet.find_last_not_of(" \t\n\r\f\v") + 1);
    return complet;
}

}  // namespace

void erreur(std::string_view texte, const std::exception& exception) noexcept {
    try {
        ecrire("ERREUR", texte_d_erreur(texte, exception));
    } catch (...) {
    }
}

void panne(std::string_view texte) noexcept {
    if (actif()) return ecrire("ERREUR", texte);
    try {
        // Journal éteint : la console seule, sans fichier ni verrou du journal.
        for (const std::string& ligne :
             lignes_entree(prefixe(horloge::maintenant(), "ERREUR"), texte))
            plateforme::afficher_ligne(ligne);
    } catch (...) {
    }
}

void panne(std::string_view texte, const std::exception& exception) noexcept {
    try {
        panne(texte_d_erreur(texte, exception));
    } catch (...) {
    }
}

}  // namespace tessilombe::journal
