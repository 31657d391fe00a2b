// La pause qui suit l'échec d'un travail de fond, la même pour la réserve et les statistiques.
#include <algorithm>

#include "tessilombe/wikipedia/echecs.hpp"

#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/wikipedia.hpp"

namespace tessilombe::wikipedia {

horloge::Secondes attente_apres_echec(std::int64_t& echecs, const std::exception& erreur,
                                      horloge::Secondes base, horloge::Secondes maxi) {
    ++echecs;
    horloge::Secondes attente = commun::attente_apres_echecs(echecs, base, maxi);
    if (const auto* limite = dynamic_cast<const LimiteDebit*>(&erreur))
        attente = std::max(attente, limite->delai());
    if (dynamic_cast<const BudgetEpuise*>(&erreur)) {
        // Le plafond horaire n'est pas un échec de Wikipédia : la série ne s'allonge pas.
        attente = std::chrono::seconds(60);
        echecs = std::max<std::int64_t>(0, echecs - 1);
    }
    return attente;
}

}  // namespace tessilombe::wikipedia
