// Taille de la réserve et jetons de paquets. Le stock de paquets prêts vient de la taille d'un
// paquet (10 de 5 cartes, 3 de 10, 1 de 20) ; la cible en cartes en découle, et le seuil bas en
// est la moitié arrondie au-dessus. Le même nombre est la capacité du stock de jetons qui
// rationne les ouvertures : il se refait en continu, tout entier en une heure, et n'est jamais
// réécrit par une lecture.
#include <cmath>
#include <nlohmann/json.hpp>

#include "tessilombe/base.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_paquets.hpp"
#include "tessilombe/config/reglages_reserve.hpp"
#include "tessilombe/config/reglages_systeme.hpp"
#include "tessilombe/reserve.hpp"

namespace tessilombe::reserve {

namespace {

std::int64_t paquets_pour(std::int64_t cartes_par_paquet) {
    switch (cartes_par_paquet) {
        case 5:
            return 10;
        case 10:
            return 3;
        case 20:
            return 1;
        default:
            return 1;
    }
}

// Le stock lu sur `conn` à `instant`, reconstitution comprise, plafonné à la capacité.
double jetons_sur(base::Connexion& conn, horloge::InstantReel instant) {
    const double capacite = static_cast<double>(paquets_d_avance());
    const base::Jetons stock = base::jetons_lire(conn);
    // Une horloge remise en arrière ne compte aucune reconstitution, jamais une négative.
    const horloge::InstantReel maj =
        std::min(horloge::InstantReel(horloge::Secondes(stock.maj)), instant);
    return std::max(0.0, std::min(capacite, stock.jetons + (instant - maj) / delai_paquet()));
}

}  // namespace

std::int64_t paquets_d_avance() {
    nlohmann::json force = config::RESERVE_PAQUETS();
    if (!force.is_null()) return std::max<std::int64_t>(1, force.get<std::int64_t>());
    return paquets_pour(config::NOMBRE_CARTES_PAQUET());
}

horloge::Secondes delai_paquet() {
    return RENOUVELLEMENT / static_cast<double>(paquets_d_avance());
}

std::int64_t cible() {
    return paquets_d_avance() * config::NOMBRE_CARTES_PAQUET();
}

std::int64_t seuil() {
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(cible() * SEUIL_BAS)));
}

bool bloque_actif() {
    return config::RESERVE_BLOQUER_OUVERTURE() && config::RESERVE_ACTIVE();
}

double jetons_disponibles(std::optional<horloge::InstantReel> maintenant) {
    const horloge::InstantReel instant = maintenant.value_or(horloge::maintenant());
    base::Connexion conn = base::connexion_rapide();
    return jetons_sur(conn, instant);
}

void consommer_jeton(base::Connexion& conn, std::optional<horloge::InstantReel> maintenant) {
    if (!bloque_actif()) return;
    const horloge::InstantReel instant = maintenant.value_or(horloge::maintenant());
    const double restant = std::max(0.0, jetons_sur(conn, instant) - 1.0);
    base::jetons_ecrire(conn, restant, horloge::en_secondes(instant));
}

}  // namespace tessilombe::reserve
