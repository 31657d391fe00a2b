// Le corps de réponse d'un refus : la phrase sous « erreur », et les membres qu'il porte en plus.
#include "tessilombe/refus.hpp"

#include <nlohmann/json.hpp>

namespace tessilombe {

Refus::Refus(const std::string& phrase, int statut, const nlohmann::ordered_json& membres)
    : std::runtime_error(phrase),
      statut_(statut),
      membres_(std::make_shared<const nlohmann::ordered_json>(membres)) {}

nlohmann::ordered_json Refus::corps() const {
    nlohmann::ordered_json corps = nlohmann::ordered_json::object();
    if (!membres_ || !membres_->contains("erreur")) corps["erreur"] = what();
    if (membres_)
        for (const auto& [cle, valeur] : membres_->items())
            corps[cle] = cle == "erreur" ? nlohmann::ordered_json(what()) : valeur;
    return corps;
}

}  // namespace tessilombe
