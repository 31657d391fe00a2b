// Point d'entrée du programme : il ne prend aucun argument.
#include <iostream>

#include "tessilombe/config.hpp"
#include "tessilombe/projet.hpp"

int main() {
    using namespace tessilombe;
    std::cout << projet::NOM << " " << projet::VERSION << "\n";
    std::cout << "Dossier du programme : " << config::dossiers()->RACINE.string() << "\n";
    return 0;
}
