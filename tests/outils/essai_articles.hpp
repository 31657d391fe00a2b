// Ce que partagent les tests des requêtes d'articles : les routes du faux Wikipédia qu'ils
// regardent, le tri des requêtes reçues et l'instant des échéances.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "outils/essai_wikipedia.hpp"
#include "outils/faux_wikipedia.hpp"
#include "tessilombe/commun/horloge.hpp"

namespace tests {

inline const Route& API = ROUTE_API_FR;
inline const Route VUES_ARTICLE{"wikimedia.org", "/api/rest_v1/metrics/pageviews/per-article/*"};
inline const Route MODIFICATIONS{"fr.wikipedia.org", "/w/rest.php/*"};

// Les requêtes reçues sur la route (hôte vide : tout hôte ; « * » final : préfixe du chemin).
std::vector<RequeteRecue> recues(const FauxWikipedia& serveur, const Route& route);

// Répond aux vues par article d'après `vues` (titre -> vues de chacun de deux jours), 404 pour
// un autre titre.
void vues_par_article(FauxWikipedia& serveur, std::map<std::string, int> vues);

// L'instant présent de l'horloge monotone du programme : celle des échéances.
tessilombe::horloge::Monotone instant_monotone();

}  // namespace tests
