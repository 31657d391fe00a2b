// Mesures du trafic vers Wikipédia : combien de requêtes depuis la dernière remise à zéro, leur
// durée moyenne et la plus longue, le plus grand nombre en vol ; et la durée moyenne courante
// d'une requête (`latence`), qui nourrit les estimations de durée.
//
// Chaque requête compte pour tout le programme, et aussi dans la portée de mesures de son fil
// quand il en a une : une ouverture de paquet ne se voit pas attribuer les requêtes que le
// pré-chargement fait au même moment.
//
// Le verrou des mesures n'est tenu que pour quelques additions ; la latence et son compte sont
// des atomiques lus sans verrou par les autres modules.
#include <algorithm>

#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_systeme.hpp"
#include "tessilombe/wikipedia/etat_mesures.hpp"
#include "tessilombe/wikipedia/interne.hpp"

namespace tessilombe::wikipedia {

namespace {

constexpr double LATENCE_DEPART = 0.5;
constexpr double LATENCE_MIN = 0.05;
constexpr double LATENCE_MAX = 5.0;

using Compteurs = CompteursMesures;

void partie(Compteurs& c) {
    c.en_vol += 1;
    c.max_en_vol = std::max(c.max_en_vol, c.en_vol);
}

void finie(Compteurs& c, horloge::Secondes duree) {
    c.en_vol = std::max<std::int64_t>(0, c.en_vol - 1);
    c.requetes += 1;
    c.somme += duree.count();
    c.max = std::max(c.max, duree.count());
}

std::atomic<double>& latence_courante() {
    static std::atomic<double> valeur{LATENCE_DEPART};
    return valeur;
}

std::atomic<std::int64_t>& compte_latence() {
    static std::atomic<std::int64_t> valeur{0};
    return valeur;
}

}  // namespace

void mesures_zero() {
    interne::mesures_partagees().avec(
        [](interne::EtatMesures& etat) { interne::compteurs_courants(etat) = Compteurs{}; });
}

MesuresRequetes mesures() {
    return interne::mesures_partagees().avec([](interne::EtatMesures& etat) -> MesuresRequetes {
        const Compteurs& c = interne::compteurs_courants(etat);
        return {c.requetes, c.requetes ? c.somme / static_cast<double>(c.requetes) : 0.0, c.max,
                c.max_en_vol};
    });
}

double estimer_duree(std::int64_t requetes, std::optional<double> pause) {
    if (requetes <= 0) return 0.0;
    double p = pause ? *pause : config::PAUSE();
    const horloge::Secondes depuis = horloge::monotone() - interne::lu(interne::derniere_requete());
    double attente = std::max(0.0, p - depuis.count());
    double n = static_cast<double>(requetes);
    return attente + n * latence() + (n - 1) * p + TRAITEMENT;
}

double latence() {
    return latence_courante().load();
}

std::int64_t nb_mesures() {
    return compte_latence().load();
}

namespace interne {

void requete_partie() {
    mesures_partagees().avec([](EtatMesures& etat) {
        partie(etat.programme);
        if (local().mesures) partie(*local().mesures);
    });
}

void requete_finie(horloge::Secondes duree) {
    mesures_partagees().avec([duree](EtatMesures& etat) {
        finie(etat.programme, duree);
        if (local().mesures) finie(*local().mesures, duree);
    });
}

void mettre_a_jour_latence(horloge::Secondes duree) {
    auto& valeur = latence_courante();
    double actuelle = valeur.load();
    double nouvelle;
    do {
        nouvelle =
            std::min(LATENCE_MAX, std::max(LATENCE_MIN, 0.5 * actuelle + 0.5 * duree.count()));
    } while (!valeur.compare_exchange_weak(actuelle, nouvelle));
    compte_latence().fetch_add(1);
}

void remettre_mesures() {
    mesures_partagees().modifier(&EtatMesures::programme,
                                 [](Compteurs& programme) { programme = Compteurs{}; });
    mesures_zero();
    latence_courante() = LATENCE_DEPART;
    compte_latence() = 0;
}

}  // namespace interne

PorteeMesures::PorteeMesures() : ancienne_(std::move(local().mesures)) {
    local().mesures = std::make_shared<CompteursMesures>();
}

PorteeMesures::~PorteeMesures() {
    local().mesures = std::move(ancienne_);
}

}  // namespace tessilombe::wikipedia
