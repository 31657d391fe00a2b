// Un nœud du partage seul, dans son propre dossier de programme et sa propre base, pour les essais
// à plusieurs nœuds sur la boucle locale (le programme n'accepte de la base que le mode Tor) :
//
//   noeud_essai <dossier> [RÉGLAGE=valeur JSON]...
//
// Il ouvre la base comme le programme au démarrage, pose les réglages donnés, démarre le nœud
// avec son vrai serveur de pairs, écrit « nœud en ligne : <port> » quand il écoute (ou « nœud en
// erreur : <message> »), puis s'arrête proprement sur SIGTERM ou SIGINT.
#include <signal.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "tessilombe/config.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/p2p_service.hpp"
#include "tessilombe/p2p_service/essais.hpp"
#include "tessilombe/projet/demarrage.hpp"
#include "tessilombe/projet/fils.hpp"

using namespace tessilombe;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage : noeud_essai <dossier> [RÉGLAGE=valeur JSON]..." << std::endl;
        return 2;
    }
    sigset_t signaux;
    sigemptyset(&signaux);
    sigaddset(&signaux, SIGTERM);
    sigaddset(&signaux, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signaux, nullptr);  // avant tout fil : tous les héritent

    config::initialiser(std::filesystem::path(argv[1]));
    journal::initialiser();
    projet::ouvrir_au_demarrage();
    for (int i = 2; i < argc; ++i) {
        const std::string reglage = argv[i];
        const auto egal = reglage.find('=');
        config::appliquer(reglage.substr(0, egal), nlohmann::json::parse(reglage.substr(egal + 1)));
    }
    projet::FilsDuProgramme fils;
    p2p_service::Service& noeud = fils.noeud();
    if (!noeud.demarrer()) {
        std::cout << "nœud en erreur : " << noeud.etat().message << std::endl;
        return 1;
    }
    using namespace std::chrono_literals;
    if (p2p_service::essais::attendre_etat(noeud, p2p_service::Etat::EnLigne, 60s))
        std::cout << "nœud en ligne : " << *noeud.etat().port << std::endl;
    else
        std::cout << "nœud en erreur : " << noeud.etat().message << std::endl;

    int recu = 0;
    sigwait(&signaux, &recu);
    noeud.clore();
    noeud.rejoindre();
    std::cout << "nœud arrêté" << std::endl;
    return 0;
}
