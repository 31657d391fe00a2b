// Le tirage pondéré que le pré-chargeur utilise, remplaçable dans les tests par un tirage écrit
// d'avance (le tirage réel demande la liste des plus vus et des lots au hasard).
#include "tessilombe/tirage.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/reserve/interne.hpp"

namespace tessilombe::reserve::interne {

namespace {

// Les deux fonctions remplacées, sous un seul verrou.
struct Remplacees {
    Tirage tirage;
    EstimationTirage estimation;
};
commun::SousVerrou<Remplacees> remplacees;

}  // namespace

void remplacer_tirage(Tirage tirage, EstimationTirage estimation) {
    *remplacees.verrouiller() = Remplacees{std::move(tirage), std::move(estimation)};
}

std::vector<wikipedia::TitreTire> tirer_titres(std::int64_t nombre,
                                               const std::set<std::string>& exclus) {
    const Tirage tirage = remplacees.copie(&Remplacees::tirage);
    if (tirage) return tirage(nombre, exclus);
    return tirage::tirer_titres(static_cast<int>(nombre), {}, exclus);
}

std::int64_t estimer_requetes(std::int64_t nombre) {
    const EstimationTirage estimation = remplacees.copie(&Remplacees::estimation);
    if (estimation) return estimation(nombre);
    return tirage::estimer_requetes(static_cast<int>(nombre));
}

}  // namespace tessilombe::reserve::interne
