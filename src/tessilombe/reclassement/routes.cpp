// La route du serveur local qui suit le recalcul des rangs en arrière-plan : la page de
// configuration la relit pour dessiner son avancée.
#include "tessilombe/reclassement/routes.hpp"

#include <nlohmann/json.hpp>

#include "tessilombe/reclassement.hpp"
#include "tessilombe/serveur/echange.hpp"

namespace tessilombe::reclassement {

serveur::Reponse api_raretes_etat(serveur::Echange&) {
    nlohmann::ordered_json corps{{"ok", true}};
    corps.update(nlohmann::ordered_json(etat()));
    return corps;
}

namespace {

constexpr serveur::Route ROUTES[] = {
    {serveur::Methode::Get, "/api/raretes/etat", api_raretes_etat},
};

}  // namespace

std::span<const serveur::Route> routes() {
    return ROUTES;
}

}  // namespace tessilombe::reclassement
