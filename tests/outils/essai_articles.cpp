#include "outils/essai_articles.hpp"

#include "tessilombe/commun/horloge.hpp"

namespace tests {

std::vector<RequeteRecue> recues(const FauxWikipedia& serveur, const Route& route) {
    std::vector<RequeteRecue> choisies;
    bool prefixe = route.chemin.ends_with("*");
    std::string debut = prefixe ? route.chemin.substr(0, route.chemin.size() - 1) : route.chemin;
    for (auto& r : serveur.requetes()) {
        bool chemin = prefixe ? r.chemin.starts_with(debut) : r.chemin == debut;
        if ((route.hote.empty() || r.hote == route.hote) && chemin)
            choisies.push_back(std::move(r));
    }
    return choisies;
}

double instant_monotone() {
    return std::chrono::duration<double>(tessilombe::horloge::monotone().time_since_epoch())
        .count();
}

}  // namespace tests
