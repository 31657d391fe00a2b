// Le hasard des tirages : un générateur ordinaire pour tout le module, sous son verrou (le fil
// d'une ouverture de paquet et celui du pré-chargement tirent en même temps). Rien n'y protège
// quoi que ce soit ; les tests l'amorcent pour comparer des fréquences à des poids.
#include <algorithm>
#include <mutex>
#include <random>

#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/tirage.hpp"
#include "tessilombe/tirage/essais.hpp"
#include "tessilombe/tirage/interne.hpp"

namespace tessilombe::tirage {

namespace {

using Hasard = commun::SousVerrou<std::mt19937_64>;

Hasard& hasard() {
    static Hasard h{std::random_device{}()};
    return h;
}

}  // namespace

namespace interne {

std::size_t indice_au_hasard(std::size_t taille) {
    std::uniform_int_distribution<std::size_t> loi(0, taille - 1);
    return hasard().avec([&loi](std::mt19937_64& generateur) { return loi(generateur); });
}

void melanger(std::vector<std::string>& titres) {
    hasard().avec([&titres](std::mt19937_64& generateur) {
        std::shuffle(titres.begin(), titres.end(), generateur);
    });
}

const std::string& code_au_hasard(const std::vector<std::string>& codes,
                                  const std::vector<double>& poids) {
    double total = 0;
    for (double p : poids)
        if (p > 0) total += p;  // un poids négatif ou qui n'est pas un nombre ne compte pas
    if (!(total > 0)) return codes[indice_au_hasard(codes.size())];
    double tire;
    {
        std::uniform_real_distribution<double> loi(0.0, total);
        tire = hasard().avec([&loi](std::mt19937_64& generateur) { return loi(generateur); });
    }
    // Le dernier code de poids non nul reçoit ce que l'arrondi laisse au bout de la somme.
    std::size_t choisi = 0;
    double cumul = 0;
    for (std::size_t i = 0; i < codes.size() && i < poids.size(); ++i) {
        if (!(poids[i] > 0)) continue;
        choisi = i;
        cumul += poids[i];
        if (tire < cumul) break;
    }
    return codes[choisi];
}

}  // namespace interne

void essais::amorcer(std::uint64_t graine) {
    hasard().avec([graine](std::mt19937_64& generateur) { generateur.seed(graine); });
}

}  // namespace tessilombe::tirage
