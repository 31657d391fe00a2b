// Un faux Tor en programme autonome, pour les essais où de vrais programmes se joignent « par
// Tor » sans réseau : un port de contrôle et un proxy SOCKS5 sur 127.0.0.1, partagés par tous
// les programmes qui s'y adressent.
//
//   faux_tor [--cookie FICHIER]
//
// Avec --cookie, le port de contrôle exige l'authentification par cookie sûr (le cookie, tiré au
// hasard, est écrit dans FICHIER) ; sans, aucune. Il écrit « controle PORT » puis « socks PORT »
// quand il écoute, une ligne par service publié ou retiré, et s'arrête sur SIGTERM ou SIGINT
// (ou quand le processus qui l'a lancé disparaît).
#include <signal.h>
#include <sys/prctl.h>

#include <openssl/rand.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "outils/faux_tcp.hpp"
#include "outils/faux_tor.hpp"

int main(int argc, char** argv) {
    sigset_t signaux;
    sigemptyset(&signaux);
    sigaddset(&signaux, SIGTERM);
    sigaddset(&signaux, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signaux, nullptr);  // avant tout fil : tous les héritent
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);

    tests::OptionsControle options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--cookie" && i + 1 < argc) {
            options.fichier_cookie = std::filesystem::absolute(argv[++i]);
            std::string cookie(32, '\0');
            RAND_bytes(reinterpret_cast<unsigned char*>(cookie.data()), 32);
            std::ofstream(options.fichier_cookie, std::ios::binary) << cookie;
            options.cookie = cookie;
        } else {
            std::cerr << "usage : faux_tor [--cookie FICHIER]" << std::endl;
            return 2;
        }
    }
    std::mutex verrou_sortie;
    options.noter = [&](const std::string& ligne) {
        std::lock_guard garde(verrou_sortie);
        std::cout << ligne << std::endl;
    };

    tests::ServicesOignon services;
    // Une connexion de contrôle reste ouverte tant que son programme tourne (il y lit
    // l'amorçage toutes les 20 s) : dix minutes de silence la ferment.
    tests::FauxTcp controle(
        [&](tests::ClientTcp& client) { tests::servir_controle(client, services, options); },
        "127.0.0.1", tests::Parallele{16, std::chrono::minutes(10)});
    tests::FauxTcp socks([&](tests::ClientTcp& client) { tests::servir_socks(client, services); },
                         "127.0.0.1", tests::Parallele{64, std::chrono::seconds(30)});
    {
        std::lock_guard garde(verrou_sortie);
        std::cout << "controle " << controle.port() << "\n"
                  << "socks " << socks.port() << std::endl;
    }
    int recu = 0;
    sigwait(&signaux, &recu);
    return 0;
}
