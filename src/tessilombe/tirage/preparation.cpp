// Avant le compte à rebours d'un paquet tiré en direct : le compte à rebours est promis une fois,
// au départ, d'après le nombre de requêtes que le tirage enverra. `preparer` tire donc les rangs
// d'avance (le tirage les reprend tels quels) et compte, rang par rang, ce que la liste des plus
// vus et la réserve de candidats offrent déjà ; `estimer_requetes` prévoit un paquet d'après les
// seuls poids, sans requête, à chaque étape si besoin.
#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/config/reglages_raretes.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/rarete.hpp"
#include "tessilombe/tirage.hpp"
#include "tessilombe/tirage/interne.hpp"

namespace tessilombe::tirage {

namespace interne {

std::vector<double> poids_de(const std::vector<std::string>& codes) {
    nlohmann::json table = config::POIDS();
    std::vector<double> poids;
    for (const std::string& code : codes)
        poids.push_back(table.is_object() && table.contains(code) ? table[code].get<double>() : 0);
    return poids;
}

bool modeste(const config::Rangs& rangs, std::string_view code, double seuil_top) {
    auto seuil = rangs.seuil(code);
    return seuil && *seuil <= seuil_top;
}

std::optional<std::vector<api::TitreVues>> top_ou_rien(std::exception_ptr* echec) {
    try {
        return api::charger_top_articles();
    } catch (const api::EchecRequete&) {
        if (echec) *echec = std::current_exception();
    } catch (const api::ReponseMalformee&) {
    }
    return std::nullopt;
}

}  // namespace interne

namespace {

// Suit chaque carte sur le chemin du tirage, sur des comptes et sans requête : son rang, puis ceux
// du dessous quand il n'offre plus rien ; un rang au-dessus du seuil ne vit que de la liste des
// plus vus. Vrai dès qu'une carte tombe sur un rang modeste à court : il faudra un lot au hasard,
// et ce lot, qui range tous ses rangs, suffit d'habitude à tout le paquet. Une carte tirée haut
// qui descend vers un rang modeste vide coûte donc un lot elle aussi.
bool lot_prevu(const config::Rangs& rangs, const std::vector<std::string>& codes_tires,
               std::map<std::string, std::size_t>& au_top,
               std::map<std::string, std::size_t>& en_reserve) {
    const std::vector<std::string>& codes = rangs.CODES;
    double seuil_top = config::SEUIL_TOP_UNIQUEMENT();
    for (const std::string& code_tire : codes_tires) {
        for (auto rang = std::find(codes.begin(), codes.end(), code_tire); rang != codes.end();
             ++rang) {
            if (au_top[*rang] > 0) {
                --au_top[*rang];
                break;
            }
            if (!interne::modeste(rangs, *rang, seuil_top)) continue;
            if (en_reserve[*rang] == 0) return true;
            --en_reserve[*rang];
            break;
        }
    }
    return false;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const PlanTirage& plan) {
    j = nlohmann::ordered_json{{"codes", plan.codes}, {"lots", plan.lots}};
}

PlanTirage preparer(int nombre) {
    std::vector<api::TitreVues> top =
        interne::top_ou_rien().value_or(std::vector<api::TitreVues>{});
    auto rangs = config::rangs();
    const std::vector<std::string>& codes = rangs->CODES;
    std::vector<double> poids = interne::poids_de(codes);

    PlanTirage plan;
    for (int i = 0; i < nombre && !codes.empty(); ++i)
        plan.codes.push_back(interne::code_au_hasard(codes, poids));

    std::map<std::string, std::size_t> au_top;
    for (const auto& [titre, vues] : top) ++au_top[rarete::classer(*rangs, vues).first];
    std::map<std::string, std::size_t> en_reserve = pool(*rangs)->comptes();
    plan.lots = lot_prevu(*rangs, plan.codes, au_top, en_reserve) ? 1 : 0;
    return plan;
}

int estimer_requetes(int nombre) {
    auto rangs = config::rangs();
    std::vector<double> poids = interne::poids_de(rangs->CODES);
    double seuil_top = config::SEUIL_TOP_UNIQUEMENT();
    double modestes = 0;
    double total = 0;
    for (std::size_t i = 0; i < poids.size(); ++i) {
        total += poids[i];
        if (interne::modeste(*rangs, rangs->CODES[i], seuil_top)) modestes += poids[i];
    }
    if (total == 0) total = 1;
    double cartes = std::max(1, nombre);
    // La chance qu'au moins une des cartes tirées selon les poids soit d'un rang modeste.
    double chance = 1 - std::pow(1 - modestes / total, cartes);
    return (api::top_en_cache() ? 0 : 1) + (chance >= 0.5 ? api::requetes_par_lot() : 0) +
           requetes_finales();
}

int requetes_finales() {
    return 1 + (config::STATS_CARTES() ? 1 : 0);
}

}  // namespace tessilombe::tirage
