// L'icône du site, servie avant la porte d'accès du mode réseau : le dossier ico dit laquelle.
#include <nlohmann/json.hpp>

#include <string>

#include "tessilombe/favicon.hpp"
#include "tessilombe/favicon/routes.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/serveur/outils.hpp"

namespace tessilombe::favicon {

using namespace serveur;

Reponse envoyer_favicon(Echange&) {
    auto icone = favicon::trouver();
    if (!icone) throw Refus("aucun favicon", 404);
    return Reponse::octets(200, std::move(icone->octets), icone->type_mime);
}

namespace {

constexpr Route ROUTES_FAVICON[] = {
    {Methode::Get, "/favicon", envoyer_favicon, Porte::SansSession | Porte::EchecsJson},
    {Methode::Get, "/favicon.ico", envoyer_favicon, Porte::SansSession | Porte::EchecsJson},
};

}  // namespace

std::span<const Route> routes() {
    return ROUTES_FAVICON;
}

}  // namespace tessilombe::favicon
