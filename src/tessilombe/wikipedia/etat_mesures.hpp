// Ce que couvre le verrou des mesures de la couche de requêtes : les compteurs du programme
// (ceux d'une portée de mesures aussi, qu'on n'atteint que par `compteurs_courants`) et le cache
// des vues par jour. Rien ici ne sort du module.
#pragma once

#include <cstdint>
#include <list>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <utility>

#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/wikipedia.hpp"

namespace tessilombe::wikipedia {

struct CompteursMesures {
    std::int64_t requetes = 0;
    double somme = 0;
    double max = 0;
    std::int64_t en_vol = 0;
    std::int64_t max_en_vol = 0;
};

namespace interne {

// Les vues par jour des pages d'un lot aléatoire, dans l'ordre de leur rangement.
struct CacheVues {
    std::list<std::string> ordre;
    std::unordered_map<std::string,
                       std::pair<nlohmann::ordered_json, std::list<std::string>::iterator>>
        valeurs;
};

struct EtatMesures {
    CompteursMesures programme;
    CacheVues vues;
};

// Tenu que le temps de quelques additions ou d'une étape du cache ; on n'y écrit aucune ligne
// du journal et on n'y attend rien.
commun::SousVerrou<EtatMesures>& mesures_partagees();

// Les compteurs que lit et remet à zéro le fil courant : ceux de sa portée de mesures, ou ceux
// du programme. Le verrou des mesures les couvre tous : on ne les atteint que par son état.
inline CompteursMesures& compteurs_courants(EtatMesures& etat) {
    return local().mesures ? *local().mesures : etat.programme;
}

}  // namespace interne

}  // namespace tessilombe::wikipedia
