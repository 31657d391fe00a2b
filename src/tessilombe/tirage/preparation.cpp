// Avant le compte à rebours d'un paquet tiré en direct : le compte à rebours est promis une fois,
// au départ, d'après le nombre de requêtes que le tirage enverra. `preparer` tire donc les rangs
// d'avance (le tirage les reprend tels quels) et compte, rang par rang, ce que la liste des plus
// vus et la réserve de candidats offrent déjà ; `estimer_requetes` prévoit un paquet d'après les
// seuls poids, sans requête, à chaque étape si besoin.
#include <cmath>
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

    std::map<std::string, std::size_t> disponibles;
    for (const auto& [titre, vues] : top) ++disponibles[rarete::classer(*rangs, vues).first];
    for (const auto& [code, compte] : pool(*rangs)->comptes()) disponibles[code] += compte;

    // Les besoins dans l'ordre où leurs codes paraissent : le premier rang modeste qui manque de
    // titres prévoit le lot. Un seul lot suffit d'habitude à tout un paquet.
    std::vector<std::pair<std::string, std::size_t>> besoins;
    for (const std::string& code : plan.codes) {
        auto besoin = std::find_if(besoins.begin(), besoins.end(),
                                   [&](const auto& entree) { return entree.first == code; });
        if (besoin == besoins.end())
            besoins.emplace_back(code, 1);
        else
            ++besoin->second;
    }
    double seuil_top = config::SEUIL_TOP_UNIQUEMENT();
    for (const auto& [code, voulus] : besoins) {
        if (interne::modeste(*rangs, code, seuil_top) && voulus > disponibles[code]) {
            plan.lots = 1;
            break;
        }
    }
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
