// Le faux Wikipédia en programme autonome, pour les essais de bout en bout et pour essayer le
// programme sans réseau :
//   faux_wikipedia --port 8443 --fixtures DOSSIER [--ca FICHIER]
// puis lancer le programme avec les deux variables qu'il affiche.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "outils/faux_wikipedia.hpp"

namespace {

void usage() {
    std::cerr << "usage : faux_wikipedia [--port PORT] [--fixtures DOSSIER] [--ca FICHIER]\n";
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::uint16_t port = 0;
    std::filesystem::path fixtures;
    std::filesystem::path ca;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (i + 1 >= argc) usage();
        std::string valeur = argv[++i];
        if (option == "--port")
            port = static_cast<std::uint16_t>(std::stoul(valeur));
        else if (option == "--fixtures")
            fixtures = valeur;
        else if (option == "--ca")
            ca = valeur;
        else
            usage();
    }

    // Les signaux d'arrêt sont attendus ici, bloqués dans tous les fils du serveur.
    sigset_t signaux;
    sigemptyset(&signaux);
    sigaddset(&signaux, SIGINT);
    sigaddset(&signaux, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signaux, nullptr);

    tests::FauxWikipedia serveur(fixtures, port, ca);
    std::cout << "Faux Wikipédia sur 127.0.0.1:" << serveur.port() << "\n"
              << "TESSILOMBE_CONNECT_TO=" << serveur.connect_to() << "\n"
              << "TESSILOMBE_CA=" << serveur.fichier_ca().string() << "\n"
              << std::flush;
    int signal = 0;
    sigwait(&signaux, &signal);
    return 0;
}
