// Point d'entrée du programme : il ne prend aucun argument. La séquence de démarrage, dans
// l'ordre : bannière, dossiers, logo et favicon, base de données (ouverture, contrôle, migration,
// synchronisation des réglages, copie du jour), ligne de démarrage du journal, jeton de page,
// page de secours, puis la boucle du serveur local, sauf si le serveur est éteint.
#include <exception>
#include <iostream>
#include <stdexcept>

#include "plateforme/arret.hpp"
#include "plateforme/console.hpp"
#include "plateforme/memoire.hpp"
#include "plateforme/plateforme.hpp"
#include "plateforme/processus.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_systeme.hpp"
#include "tessilombe/identite.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/projet/cycle.hpp"
#include "tessilombe/projet/demarrage.hpp"
#include "tessilombe/projet/fils.hpp"
#include "tessilombe/projet/routes.hpp"
#include "tessilombe/serveur.hpp"
#include "tessilombe/serveur/outils.hpp"

namespace {

using namespace tessilombe;

void afficher_banniere() {
    std::cout << identite::NOM << " " << identite::VERSION
              << " — tes cartes Wikipédia à collectionner" << std::endl;
    std::cout << "Dossier du programme : " << plateforme::texte_utf8(config::dossiers()->RACINE)
              << std::endl;
}

// Sans serveur, la page de secours en lecture seule est tout ce qu'on peut montrer.
void ouvrir_page_statique() {
    auto page = config::dossiers()->DOSSIER_SORTIE / "index.html";
    std::cout << "Serveur local éteint : seule la page en lecture seule est disponible ("
              << plateforme::texte_utf8(page) << ")." << std::endl;
    if (!config::OUVRIR_NAVIGATEUR() || !std::filesystem::exists(page)) return;
    try {
        plateforme::ouvrir_avec_application(page);
    } catch (const std::exception& erreur) {
        std::cout << "  Le navigateur n'a pas pu être ouvert (" << erreur.what() << ")."
                  << std::endl;
    }
}

// Base écrite par une version plus récente, ou inutilisable même après récupération : le
// démarrage s'arrête là, la base telle quelle.
struct BaseInutilisable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Rend le nombre de réglages repris de la base.
std::size_t ouvrir_la_base() {
    try {
        return projet::ouvrir_au_demarrage().reglages_repris.size();
    } catch (const std::exception& erreur) {
        // La console dit la cause en français (dossier en lecture seule, disque plein…) ; le
        // texte de SQLite ou du système reste au journal.
        journal::erreur("Impossible d'ouvrir la base de données", erreur);
        throw BaseInutilisable("Impossible d'ouvrir la base de données : " +
                               serveur::phrase_stockage(erreur));
    }
}

}  // namespace

int main() {
    // Avant tout autre fil : l'allocateur réglé, et les signaux d'arrêt reçus par un fil qui leur
    // est réservé.
    plateforme::regler_allocateur();
    plateforme::preparer_console();
    // Les propriétaires des fils de fond, qui survivent au fil des signaux et à l'arrêt ordonné.
    projet::FilsDuProgramme fils;
    plateforme::SurveillanceArret surveillance(projet::demander_arret, projet::arreter_tout);
    plateforme::ignorer_sigpipe();
    plateforme::relever_limite_descripteurs();
    int code = 0;
    try {
        journal::initialiser();
        projet::inscrire_modules(fils);
        afficher_banniere();
        projet::passer_etape(projet::Etape::Dossiers);
        projet::passer_etape(projet::Etape::FichiersUtilisateur);
        const std::size_t repris = ouvrir_la_base();
        journal::systeme(
            "Démarrage de " + std::string(identite::NOM) + " " + std::string(identite::VERSION) +
            (repris ? " · réglages repris de la base : " + std::to_string(repris) : std::string()));
        identite::DEMARRAGE();
        identite::jeton();
        projet::passer_etape(projet::Etape::Restes);
        projet::passer_etape(projet::Etape::PageStatique);
        if (config::SERVEUR_LOCAL()) {
            projet::servir(projet::routes_du_programme(fils));
        } else {
            ouvrir_page_statique();
        }
    } catch (const BaseInutilisable& erreur) {
        std::cout << erreur.what() << std::endl;
        code = 1;
    } catch (const std::exception& erreur) {
        journal::erreur("Le programme n'a pas pu démarrer", erreur);
        std::cout << "Le programme n'a pas pu démarrer : " << serveur::phrase_stockage(erreur)
                  << std::endl;
        code = 1;
    }
    projet::arreter_tout();
    projet::verifier_fils_rejoints();
    return code;
}
