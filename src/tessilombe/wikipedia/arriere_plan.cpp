// Le mode arrière-plan d'un fil : le travail que l'utilisateur n'a pas demandé à l'instant
// (réserve, statistiques, préchauffage, import en lot) interroge Wikipédia plus doucement, sous
// un crochet de plafond, et renonce au premier ralentissement. Le mode ne vaut que pour son fil ;
// entrer de nouveau dans un bloc remplace le mode, et en sortir laisse le fil sans mode.
#include "tessilombe/wikipedia/interne.hpp"

namespace tessilombe::wikipedia::detail {

PorteeArrierePlan::PorteeArrierePlan(OptionsArrierePlan options) {
    mode_.pause = options.pause;
    mode_.avant = std::move(options.avant_requete);
    mode_.pause_reseau = options.pause_reseau;
    local().arriere = &mode_;
}

PorteeArrierePlan::~PorteeArrierePlan() {
    local().arriere = nullptr;
}

}  // namespace tessilombe::wikipedia::detail
