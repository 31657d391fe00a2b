// Avant le compte à rebours d'un paquet tiré en direct : le compte à rebours est promis une fois,
// au départ, d'après le nombre de requêtes que le tirage enverra. `preparer` tire donc les rangs
// d'avance (le tirage les reprend tels quels) et compte, rang par rang, ce que la liste des plus
// vus et la réserve de candidats offrent déjà ; `estimer_requetes` prévoit un paquet d'après les
// seuls poids, sans requête, à chaque étape si besoin.
#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "tessilombe/classement.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/config/reglages_raretes.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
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

std::optional<std::vector<wikipedia::TitreVues>> top_ou_rien(std::exception_ptr* echec) {
    try {
        return wikipedia::charger_top_articles();
    } catch (const wikipedia::EchecRequete&) {
        if (echec) *echec = std::current_exception();
    } catch (const wikipedia::ReponseMalformee&) {
    }
    return std::nullopt;
}

}  // namespace interne

namespace {

// Les titres libres d'un rang, sans doublon, dans l'ordre où le tirage les prendrait.
using Titres = std::map<std::string, std::vector<std::string>>;

// Le premier titre de la liste qui n'est pas encore pris, retiré ; rien quand il n'y en a plus.
std::optional<std::string> prendre_libre(std::vector<std::string>& liste,
                                         const std::set<std::string>& pris) {
    while (!liste.empty()) {
        std::string titre = std::move(liste.back());
        liste.pop_back();
        if (!pris.contains(titre)) return titre;
    }
    return std::nullopt;
}

bool lot_necessaire(const config::Rangs& rangs, const std::vector<std::string>& codes_tires,
                    Titres& au_top, Titres& en_reserve) {
    const std::vector<std::string>& codes = rangs.CODES;
    double seuil_top = config::SEUIL_TOP_UNIQUEMENT();
    std::set<std::string> dans_la_reserve;
    for (const auto& [code, titres] : en_reserve)
        dans_la_reserve.insert(titres.begin(), titres.end());
    for (auto& [code, titres] : au_top)
        std::stable_partition(titres.begin(), titres.end(), [&](const std::string& titre) {
            return !dans_la_reserve.contains(titre);
        });
    std::set<std::string> pris;
    for (const std::string& code_tire : codes_tires) {
        bool servie = false;
        for (auto rang = std::find(codes.begin(), codes.end(), code_tire);
             rang != codes.end() && !servie; ++rang) {
            auto titre = prendre_libre(au_top[*rang], pris);
            if (!titre && interne::modeste(rangs, *rang, seuil_top)) {
                titre = prendre_libre(en_reserve[*rang], pris);
                if (!titre) return true;
            }
            if (titre) {
                pris.insert(std::move(*titre));
                servie = true;
            }
        }
    }
    return false;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const PlanTirage& plan) {
    j = nlohmann::ordered_json{{"codes", plan.codes}, {"lots", plan.lots}};
}

PlanTirage preparer(int nombre) {
    std::optional<std::vector<wikipedia::TitreVues>> lue = interne::top_ou_rien();
    std::vector<wikipedia::TitreVues> top = lue.value_or(std::vector<wikipedia::TitreVues>{});
    auto rangs = config::rangs();
    const std::vector<std::string>& codes = rangs->CODES;
    std::vector<double> poids = interne::poids_de(codes);

    PlanTirage plan;
    for (int i = 0; i < nombre && !codes.empty(); ++i)
        plan.codes.push_back(interne::code_au_hasard(codes, poids));

    Titres au_top;
    for (const auto& [titre, vues] : top)
        au_top[classement::classer(*rangs, vues).first].push_back(titre);
    auto reserve = pool(*rangs);
    Titres en_reserve;
    for (const std::string& code : codes) en_reserve[code] = reserve->titres(code);
    plan.lots = lot_necessaire(*rangs, plan.codes, au_top, en_reserve) ? 1 : 0;
    plan.sans_top = !lue;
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
    return (wikipedia::top_en_cache() ? 0 : 1) +
           (chance >= 0.5 ? wikipedia::requetes_par_lot() : 0) + requetes_finales();
}

int requetes_finales() {
    return 1 + (config::STATS_CARTES() ? 1 : 0);
}

}  // namespace tessilombe::tirage
