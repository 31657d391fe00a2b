// Un dossier de programme prêt pour un vrai lancement depuis un essai du navigateur : le
// programme du build copié dedans (son dossier est celui de son exécutable), les modèles et les
// fichiers statiques du dépôt, un faux xdg-open dans bin/ (aucun navigateur ne s'ouvre), la base
// ouverte comme au démarrage avec les réglages donnés (valeurs JSON, rangées comme la page de
// configuration les aurait enregistrées), et des cartes d'essai dont les images sont dans le
// magasin d'images du dossier.
//
//   dossier_programme <dossier> [--cartes N] [--reglage NOM=VALEUR_JSON]...
//
// Les ports de la page locale et du nœud sont choisis libres (un réglage donné l'emporte). Il
// écrit « port N » (celui de la page locale) et s'arrête ; l'essai lance
// ensuite <dossier>/tessilombe avec <dossier>/bin pour PATH.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "outils/carte_essai.hpp"
#include "outils/chemins.hpp"
#include "outils/client_http.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/images_essai.hpp"
#include "outils/programme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/projet/demarrage.hpp"
#include "tessilombe/qr.hpp"

using namespace tessilombe;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void usage() {
    std::cerr
        << "usage : dossier_programme <dossier> [--cartes N] [--reglage NOM=VALEUR_JSON]...\n";
    std::exit(2);
}

// Des villes des rangs du haut vers le bas, chacune avec sa propre image (tailles différentes :
// des fichiers différents du magasin), des dates qui se suivent.
void ranger_cartes(base::Connexion& conn, int nombre) {
    static constexpr const char* RANGS[] = {"L", "UR", "SR", "R", "PC", "C"};
    std::vector<Carte> cartes;
    for (int i = 0; i < nombre; ++i) {
        Carte carte = tests::carte_de_ville("Ville d'essai numéro " + std::to_string(i + 1));
        carte.rarete = RANGS[i % 6];
        carte.rarete_nom = config::nom_rang(carte.rarete);
        carte.vues_moyenne = 100.0 * (nombre - i);
        carte.image = images::enregistrer(tests::png_reel(320 + i, 240));
        carte.miniature = images::enregistrer(tests::png_reel(160 + i, 120));
        char date[32];
        std::snprintf(date, sizeof date, "2026-12-%02dT10:00:00+01:00", 1 + i % 28);
        carte.tire_le = date;
        cartes.push_back(std::move(carte));
    }
    qr::completer(cartes);
    base::ajouter_cartes(conn, cartes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) usage();
    const fs::path dossier = fs::absolute(argv[1]);
    int cartes = 0;
    std::vector<std::pair<std::string, std::string>> reglages = {
        {"OUVRIR_NAVIGATEUR", "false"},
        {"ACCUEIL_AFFICHER", "false"},
        {"JOURNAL_ACTIF", "true"},
        {"PORT_SERVEUR", std::to_string(tests::port_libre())},
        {"P2P_PORT", std::to_string(tests::port_libre())}};
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) usage();
        const std::string valeur = argv[++i];
        const auto egal = valeur.find('=');
        if (option == "--cartes")
            cartes = std::stoi(valeur);
        else if (option == "--reglage" && egal != std::string::npos)
            reglages.emplace_back(valeur.substr(0, egal), valeur.substr(egal + 1));
        else
            usage();
    }

    fs::create_directories(dossier);
    fs::copy_file(tests::executable_programme(), dossier / "tessilombe",
                  fs::copy_options::overwrite_existing);
    tests::copier_actifs_du_depot(dossier);
    tests::faux_navigateur(dossier);
    config::initialiser(dossier);
    // L'ouverture du démarrage parle sur la sortie : seul « port N » doit y paraître.
    testing::internal::CaptureStdout();
    projet::ouvrir_au_demarrage();
    testing::internal::GetCapturedStdout();
    auto conn = base::connexion_rapide();
    for (const auto& [cle, valeur] : reglages) tests::regler_parametre(conn, cle.c_str(), valeur);
    ranger_cartes(conn, cartes);
    std::cout << "port " << reglages[3].second << std::endl;
    return 0;
}
