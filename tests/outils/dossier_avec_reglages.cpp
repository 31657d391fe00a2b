/*
 * Prepares a program folder whose database already holds a test's settings. The constructor
 * installs the fake server's environment, then runs the program's startup with standard output
 * captured. After that it opens a connection, writes each setting as a row and hands the
 * connection to the optional callback.
 */
#include "outils/dossier_avec_reglages.hpp"

#include <gtest/gtest.h>

#include "outils/client_http.hpp"
#include "outils/dossier_temporaire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/projet/demarrage.hpp"

namespace tests {

DossierAvecReglages::DossierAvecReglages(
    Reglages reglages, const std::function<void(tessilombe::base::Connexion&)>& preparer) {
    wikipedia_.installer_environnement();
    std::filesystem::create_directories(collection_.racine() / "bin");
    testing::internal::CaptureStdout();
    tessilombe::projet::ouvrir_au_demarrage();
    testing::internal::GetCapturedStdout();
    // These three pairs follow the caller's, so the loop writes them last and they win over a
    // duplicate key.
    reglages.emplace_back("OUVRIR_NAVIGATEUR", "false");
    reglages.emplace_back("PORT_SERVEUR", std::to_string(port_libre()));
    reglages.emplace_back("JOURNAL_ACTIF", "true");
    auto conn = tessilombe::base::connexion_rapide();
    for (const auto& [cle, valeur] : reglages) {
        auto ligne = tessilombe::base::lire_parametre_brut(conn, cle);
        // A key that already has a row keeps its stored default; a new key gets none.
        tessilombe::base::ecrire_parametre_brut(conn, cle, valeur,
                                                ligne ? ligne->defaut : std::nullopt);
    }
    if (preparer) preparer(conn);
}

std::string DossierAvecReglages::journal() const {
    return lire_fichier(collection_.racine() / "journal.log");
}

}  // namespace tests
