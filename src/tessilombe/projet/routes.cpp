// Les routes du programme, une ligne par module qui en sert : l'ordre ne compte pas (le chemin
// exact l'emporte, puis le plus long préfixe).
#include "tessilombe/projet/routes.hpp"

#include "tessilombe/export.hpp"
#include "tessilombe/lot.hpp"
#include "tessilombe/paquet/routes.hpp"
#include "tessilombe/raretes/routes.hpp"
#include "tessilombe/photo.hpp"
#include "tessilombe/recherche.hpp"
#include "tessilombe/rendu/configuration.hpp"
#include "tessilombe/rendu/routes.hpp"
#include "tessilombe/rendu/secondaires.hpp"
#include "tessilombe/sauvegardes.hpp"
#include "tessilombe/serveur/cartes.hpp"
#include "tessilombe/serveur/collection.hpp"
#include "tessilombe/serveur/illustrations.hpp"

namespace tessilombe::projet {

serveur::TableRoutes routes_du_programme() {
    serveur::TableRoutes table;
    table.ajouter(serveur::routes_du_serveur());
    table.ajouter(serveur::routes_du_journal());
    table.ajouter(paquet::routes());
    table.ajouter(serveur::routes_de_la_collection());
    table.ajouter(serveur::routes_des_cartes());
    table.ajouter(sauvegardes::routes());
    table.ajouter(rendu::routes());
    table.ajouter(photo::routes());
    table.ajouter(export_::routes());
    table.ajouter(rendu::routes_configuration());
    table.ajouter(rendu::routes_secondaires());
    table.ajouter(recherche::routes());
    table.ajouter(serveur::routes_des_illustrations());
    table.ajouter(lot::routes());
    table.ajouter(raretes::routes());
    return table;
}

}  // namespace tessilombe::projet
