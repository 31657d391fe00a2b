// Le tirage pondéré que le pré-chargeur utilise, remplaçable dans les tests par un tirage écrit
// d'avance (le tirage réel demande la liste des plus vus et des lots au hasard).
#include "tessilombe/tirage.hpp"
#include "tessilombe/reserve/interne.hpp"

namespace tessilombe::reserve::interne {

namespace {

std::mutex verrou_tirage;  // couvre les deux fonctions remplacées
Tirage tirage_remplace;
EstimationTirage estimation_remplacee;

}  // namespace

void remplacer_tirage(Tirage tirage, EstimationTirage estimation) {
    std::lock_guard garde(verrou_tirage);
    tirage_remplace = std::move(tirage);
    estimation_remplacee = std::move(estimation);
}

std::vector<api::TitreTire> tirer_titres(std::int64_t nombre, const std::set<std::string>& exclus) {
    Tirage tirage;
    {
        std::lock_guard garde(verrou_tirage);
        tirage = tirage_remplace;
    }
    if (tirage) return tirage(nombre, exclus);
    return tirage::tirer_titres(static_cast<int>(nombre), {}, exclus);
}

std::int64_t estimer_requetes(std::int64_t nombre) {
    EstimationTirage estimation;
    {
        std::lock_guard garde(verrou_tirage);
        estimation = estimation_remplacee;
    }
    if (estimation) return estimation(nombre);
    return tirage::estimer_requetes(static_cast<int>(nombre));
}

}  // namespace tessilombe::reserve::interne
