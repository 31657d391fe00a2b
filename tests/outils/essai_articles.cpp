/*
 * Filters the requests received by the fake server and scripts its page-view answers for article
 * tests.
 */
#include "outils/essai_articles.hpp"

#include <algorithm>

#include "tessilombe/commun/horloge.hpp"

namespace tests {

std::vector<RequeteRecue> recues(const FauxWikipedia& serveur, const Route& route) {
    std::vector<RequeteRecue> choisies;
    bool prefixe = route.chemin.ends_with("*");
    std::string debut = prefixe ? route.chemin.substr(0, route.chemin.size() - 1) : route.chemin;
    for (auto& r : serveur.requetes()) {
        bool chemin = prefixe ? r.chemin.starts_with(debut) : r.chemin == debut;
        if ((route.hote.empty() || r.hote == route.hote) && chemin)
            choisies.push_back(std::move(r));
    }
    return choisies;
}

void vues_par_article(FauxWikipedia& serveur, std::map<std::string, int> vues) {
    // The handler is called after this function has returned, so it owns its map.
    serveur.traiter(VUES_ARTICLE, [vues = std::move(vues)](const RequeteRecue& r) {
        for (const auto& [titre, nombre] : vues) {
            std::string encode = titre;
            std::replace(encode.begin(), encode.end(), ' ', '_');
            // "Tour Eiffel" is looked up as "/user/Tour_Eiffel/daily/"; the text on both sides
            // stops a title from matching a longer one. Apart from spaces, the characters must
            // appear in the path just as they do in the map key.
            if (r.chemin.find("/user/" + encode + "/daily/") != std::string::npos)
                return std::optional(ReponseScriptee::json(
                    200, {{"items",
                           {{{"timestamp", "2025031400"}, {"views", nombre}},
                            {{"timestamp", "2025031300"}, {"views", nombre}}}}}));
        }
        return std::optional(ReponseScriptee::json(404, {{"title", "Not found."}}));
    });
}

tessilombe::horloge::Monotone instant_monotone() {
    return tessilombe::horloge::monotone();
}

}  // namespace tests
