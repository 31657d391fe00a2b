/*
 * Builds a JSON model by pure arithmetic on the loop index, so the same arguments give the same
 * pages. Both loops share one id counter, which keeps page ids unique, and the second also fills
 * the month's top list.
 */
#include "outils/modele_paquets.hpp"

namespace tests {

using Json = nlohmann::ordered_json;

Json modele_paquets(int modestes, int celebres, const std::string& mois, int jours_du_mois) {
    Json pages = Json::array();
    Json top = Json::array();
    std::int64_t id = 1000;
    for (int i = 0; i < modestes; ++i) {
        std::string titre = "Lieu " + std::to_string(i);
        Json page = {{"title", titre},
                     {"pageid", id++},
                     {"extract", titre + " est un lieu peu connu."},
                     {"langlinks", (i * 13) % 25},
                     {"edits", 40 + i % 90},
                     {"backlinks", 3 + i % 40}};
        // Page 3 gets no view key at all; page 20 gets 80, page 4 gets 16 and page 5 gets 5.
        if (i % 7 != 3)
            page["vues_par_jour"] = i % 20 == 0 ? 60 + i % 90 : i % 4 == 0 ? 12 + i % 30 : i % 9;
        pages.push_back(std::move(page));
    }
    for (int i = 0; i < celebres; ++i) {
        std::string titre = "Célèbre " + std::to_string(i);
        // Falls by 97 per article and stays positive up to index 309, so `celebres` should not
        // exceed 310.
        int par_jour = 30000 - i * 97;
        top.push_back({{"article", titre}, {"views", par_jour * jours_du_mois}});
        pages.push_back({{"title", titre},
                         {"pageid", id++},
                         {"extract", titre + " est un article très lu."},
                         {"vues_par_jour", par_jour},
                         {"langlinks", 60 + (i * 37) % 190},
                         {"edits", 5000 + i},
                         {"backlinks", 20000 + i}});
    }
    return {{"wikis", {{"fr", {{"pages", pages}, {"top", {{mois, top}}}}}}}};
}

}  // namespace tests
