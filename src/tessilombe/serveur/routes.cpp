// Les tables des routes du serveur local. Une ligne par route ; l'ordre des préfixes compte (le
// premier qui correspond l'emporte).
#include "tessilombe/serveur/routes.hpp"

#include "tessilombe/journal/routes.hpp"
#include "tessilombe/paquet/routes.hpp"

namespace tessilombe::serveur {

Tables tables_du_programme() {
    Tables tables;
    tables.get = {
        {"/", Correspondance::Exacte, page_provisoire},
        {"/paquets", Correspondance::Exacte, page_provisoire},
        {"/connexion", Correspondance::Exacte, page_connexion},
        {"/deconnexion", Correspondance::Exacte, deconnexion},
        {"/api/paquet/etat", Correspondance::Exacte, paquet::api_paquet_etat},
    };
    tables.post = {
        {"/connexion", api_connexion},
        {"/api/paquet", paquet::api_paquet},
        {"/api/paquet/flux", paquet::api_paquet_flux},
        {"/api/paquet/retirer", paquet::api_paquet_retirer},
    };
    for (const auto& route : journal::ROUTES) tables.post.push_back({route.chemin, api_journal});
    return tables;
}

}  // namespace tessilombe::serveur
