// Durée prévue du pipeline parallèle d'un paquet, sans aucune requête : les requêtes du pipeline
// placées sur `simultanes` lignes comme le pool les fait partir (un départ au plus tous les
// `ecart`, chaque requête durant `duree`). Les détails partent d'abord ; les langues et les
// statistiques peuvent partir aussitôt ; les relectures de vues attendent la réponse des détails
// et passent avant les statistiques.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "tessilombe/wikipedia/articles.hpp"

namespace tessilombe::wikipedia {

namespace {

struct Tache {
    double prete;  // instant avant lequel la requête ne peut pas partir
};

std::int64_t entier(double valeur, const char* nom) {
    if (!(std::fabs(valeur) < 1e15)) throw std::invalid_argument(std::string(nom) + " invalide");
    return static_cast<std::int64_t>(std::trunc(valeur));
}

// Des lignes en plus des tâches ne servent jamais : elles ne changent rien au plan.
double planifier(const std::vector<Tache>& taches, std::int64_t lignes, double duree,
                 double ecart) {
    auto nombre = std::clamp<std::int64_t>(lignes, 1, std::max<std::int64_t>(1, taches.size()));
    std::vector<double> libres(static_cast<std::size_t>(nombre), 0.0);
    double dernier_depart = -ecart;
    double fin = 0.0;
    for (const Tache& tache : taches) {
        auto ligne = std::min_element(libres.begin(), libres.end());  // la première à égalité
        double depart = std::max({*ligne, dernier_depart + ecart, tache.prete});
        *ligne = depart + duree;
        dernier_depart = depart;
        fin = std::max(fin, *ligne);
    }
    return fin;
}

}  // namespace

std::pair<double, double> simuler_pipeline(double duree, double simultanes, double ecart,
                                           Langues langues, double relectures, double stats) {
    std::int64_t lignes = entier(simultanes, "nombre de requêtes simultanées");
    std::int64_t vues = entier(relectures, "nombre de relectures");
    std::int64_t statistiques = entier(stats, "nombre de statistiques");
    if (std::isnan(duree) || std::isnan(ecart))
        throw std::invalid_argument("durée ou écart invalide");

    std::vector<Tache> taches{{0.0}};
    if (langues == Langues::Avec) taches.push_back({0.0});
    for (std::int64_t i = 0; i < vues; ++i) taches.push_back({duree});
    double sans = planifier(taches, lignes, duree, ecart);
    for (std::int64_t i = 0; i < statistiques; ++i) taches.push_back({0.0});
    double avec = planifier(taches, lignes, duree, ecart);
    return {sans, std::max(sans, avec)};
}

}  // namespace tessilombe::wikipedia
