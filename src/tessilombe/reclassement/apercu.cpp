// Rang sur une échelle donnée, et aperçu d'un changement d'échelle pour la confirmation : rien
// n'est écrit, rien n'est demandé à Wikipédia ; seules les vues moyennes stockées comptent.
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/reclassement.hpp"
#include "tessilombe/reclassement/interne.hpp"

namespace tessilombe::reclassement {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// An absent value becomes JSON null rather than a missing key, so `avant` and `apres` appear in
// each serialized change.
ordered_json rien_ou(const std::optional<double>& valeur) {
    return valeur ? ordered_json(*valeur) : ordered_json();
}

// The index holds pointers into `paliers`, so that vector must outlive it and must not grow
// meanwhile. If a code appears twice, `emplace` keeps the first rung.
std::map<std::string, const config::Palier*> par_code(const std::vector<config::Palier>& paliers) {
    std::map<std::string, const config::Palier*> index;
    for (const config::Palier& p : paliers) index.emplace(p.code, &p);
    return index;
}

}  // namespace

// Returns the first rung whose threshold is reached, so thresholds must run from highest to
// lowest. With A at 100 and B at 10, 50 views skip A and give B.
std::string classer_avec(const std::vector<config::Palier>& paliers, double vues_moyennes) {
    if (paliers.empty()) throw std::invalid_argument("échelle des rangs vide");
    for (const config::Palier& p : paliers)
        if (vues_moyennes >= p.seuil) return p.code;
    // Below every threshold, the last rung serves as the floor: with A at 100 and B at 10, 5 views
    // still give B.
    return paliers.back().code;
}

// A smaller index means a higher rung. An unknown code yields the size of the scale, one past the
// last rung, so it compares as lower than any known code.
std::size_t position(const std::vector<config::Palier>& paliers, std::string_view code) {
    for (std::size_t i = 0; i < paliers.size(); ++i)
        if (paliers[i].code == code) return i;
    return paliers.size();
}

namespace interne {

std::vector<config::Palier> paliers_de(const json& echelle) {
    if (!echelle.is_array()) throw std::invalid_argument("échelle des rangs mal formée");
    std::vector<config::Palier> paliers;
    for (const json& barreau : echelle) {
        if (!barreau.is_array() || barreau.size() < 2)
            throw std::invalid_argument("palier mal formé");
        config::Palier p;
        // A code that is not text keeps its JSON spelling: the number 5 becomes "5".
        p.code = barreau[0].is_string() ? barreau[0].get<std::string>() : barreau[0].dump();
        const json& seuil = barreau[1];
        if (seuil.is_number() && !seuil.is_boolean()) {
            p.seuil = seuil.get<double>();
        } else if (seuil.is_string()) {
            std::size_t lu = 0;
            std::string texte = seuil.get<std::string>();
            p.seuil = std::stod(texte, &lu);
            // `stod` stops at the first character it cannot use, so the length check rejects
            // trailing text: "12abc" reads 2 characters out of 5.
            if (lu != texte.size()) throw std::invalid_argument("seuil mal formé");
        } else {
            throw std::invalid_argument("seuil mal formé");
        }
        if (barreau.size() > 2 && barreau[2].is_string()) p.nom = barreau[2].get<std::string>();
        paliers.push_back(std::move(p));
    }
    return paliers;
}

}  // namespace interne

// Names are left out, so renaming a rung keeps the signature equal, while swapping two rungs
// changes it.
std::vector<std::pair<std::string, double>> signature(const json& echelle) {
    std::vector<std::pair<std::string, double>> suite;
    for (const config::Palier& p : interne::paliers_de(echelle))
        suite.emplace_back(p.code, p.seuil);
    return suite;
}

void to_json(ordered_json& j, const ChangementRang& c) {
    j = ordered_json{{"code", c.code},
                     {"nom", c.nom},
                     {"genre", c.genre},
                     {"avant", rien_ou(c.avant)},
                     {"apres", rien_ou(c.apres)}};
}

// Rungs are matched by code: the new scale yields additions and changed thresholds, then the old
// one yields removals. A changed name alone is not reported.
std::vector<ChangementRang> changements(const json& anciens, const json& nouveaux) {
    auto avant = interne::paliers_de(anciens);
    auto apres = interne::paliers_de(nouveaux);
    auto index_avant = par_code(avant);
    auto index_apres = par_code(apres);
    std::vector<ChangementRang> liste;
    for (const config::Palier& p : apres) {
        auto ancien = index_avant.find(p.code);
        if (ancien == index_avant.end())
            liste.push_back({p.code, p.nom, "ajoute", std::nullopt, p.seuil});
        else if (ancien->second->seuil != p.seuil)
            liste.push_back({p.code, p.nom, "modifie", ancien->second->seuil, p.seuil});
    }
    for (const config::Palier& p : avant)
        if (!index_apres.count(p.code))
            liste.push_back({p.code, p.nom, "supprime", p.seuil, std::nullopt});
    // Order matters because the first reached threshold wins. Going from A 10, B 10 to B 10, A 10
    // finds no difference code by code, yet the signatures differ, hence this single entry without
    // a code.
    if (liste.empty() && signature(anciens) != signature(nouveaux))
        liste.push_back({"", "", "ordre", std::nullopt, std::nullopt});
    return liste;
}

void to_json(ordered_json& j, const SimulationRangs& s) {
    j = ordered_json{{"cartes", s.cartes},
                     {"changent", s.changent},
                     {"montent", s.montent},
                     {"descendent", s.descendent},
                     {"reserve", s.reserve}};
}

// A null `anciens` means the configured scale. Both scales are parsed before the query, so a
// malformed one throws before any card is read.
SimulationRangs simuler(base::Connexion& conn, const json& nouveaux, const json* anciens) {
    std::vector<config::Palier> echelle_avant =
        anciens ? interne::paliers_de(*anciens) : config::rangs()->paliers;
    std::vector<config::Palier> echelle_apres = interne::paliers_de(nouveaux);
    SimulationRangs s;
    base::Requete r = conn.preparer("SELECT c.rarete, c.vues_moyenne FROM cartes c WHERE " +
                                    std::string(CONCERNEES));
    while (r.avancer()) {
        ++s.cartes;
        std::string stocke = r.texte(0);
        std::string nouveau = classer_avec(echelle_apres, r.reel(1));
        // The comparison is with the stored rank, not one recomputed from the old scale, so a card
        // whose stored rank was already out of date counts as changing.
        if (nouveau == stocke) continue;
        ++s.changent;
        if (position(echelle_apres, nouveau) < position(echelle_avant, stocke))
            ++s.montent;
        else
            ++s.descendent;
    }
    // This is the whole size of the reserve, not the number of its rows that would change rank.
    s.reserve = conn.valeur<std::int64_t>("SELECT COUNT(*) FROM reserve").value_or(0);
    return s;
}

}  // namespace tessilombe::reclassement
