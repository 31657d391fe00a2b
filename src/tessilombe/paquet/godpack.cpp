// Le paquet divin : une chance sur GODPACK_UN_SUR, puis des cartes toutes du rang le plus haut,
// prises d'abord parmi les candidats qui l'ont déjà par leurs propres vues. Le hasard ici ne
// protège rien : un générateur ordinaire suffit.
#include <algorithm>
#include <mutex>
#include <random>

#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_paquets.hpp"
#include "tessilombe/paquet/interne.hpp"

namespace tessilombe::paquet {

bool godpack_tire() {
    std::int64_t n = config::GODPACK_UN_SUR();
    if (n <= 0) return false;
    static commun::SousVerrou<std::mt19937_64> hasard{std::random_device{}()};
    return hasard.avec([n](std::mt19937_64& generateur) {
        return std::uniform_int_distribution<std::int64_t>(0, n - 1)(generateur) == 0;
    });
}

std::vector<Carte> composer_godpack(std::vector<Carte> articles, std::size_t nombre) {
    auto rangs = config::rangs();
    if (rangs->CODES.empty()) return {};
    const std::string& legendaire = rangs->CODES.front();
    // Les vrais d'abord, puis les autres, chacun dans l'ordre reçu.
    std::stable_partition(articles.begin(), articles.end(),
                          [&](const Carte& carte) { return carte.rarete == legendaire; });
    if (articles.size() > nombre) articles.resize(nombre);
    std::vector<Carte> choisis = std::move(articles);
    auto nom = rangs->nom(legendaire);
    for (auto& carte : choisis) {
        carte.rarete = legendaire;
        if (nom) carte.rarete_nom = *nom;
        carte.rarete_tiree = legendaire;
    }
    return choisis;
}

}  // namespace tessilombe::paquet
