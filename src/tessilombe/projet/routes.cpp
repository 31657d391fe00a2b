// Les routes du programme, une ligne par module qui en sert : l'ordre ne compte pas (le chemin
// exact l'emporte, puis le plus long préfixe). Une table dont les gestionnaires lancent des fils
// ou se servent du nœud reçoit ici leurs propriétaires.
#include "tessilombe/projet/routes.hpp"

#include "tessilombe/collection/routes.hpp"
#include "tessilombe/createur/routes.hpp"
#include "tessilombe/export.hpp"
#include "tessilombe/favicon/routes.hpp"
#include "tessilombe/formulaire/routes.hpp"
#include "tessilombe/hall_api.hpp"
#include "tessilombe/illustrations/routes.hpp"
#include "tessilombe/journal_routes/routes.hpp"
#include "tessilombe/logo/routes.hpp"
#include "tessilombe/lot.hpp"
#include "tessilombe/p2p_service.hpp"
#include "tessilombe/paquet.hpp"
#include "tessilombe/paquet/routes.hpp"
#include "tessilombe/photo.hpp"
#include "tessilombe/projet/fils.hpp"
#include "tessilombe/recherche.hpp"
#include "tessilombe/reclassement.hpp"
#include "tessilombe/reclassement/routes.hpp"
#include "tessilombe/rendu/routes.hpp"
#include "tessilombe/sauvegardes.hpp"
#include "tessilombe/sons/routes.hpp"
#include "tessilombe/stats/routes.hpp"
#include "tessilombe/tirage.hpp"
#include "tessilombe/vitrines/routes.hpp"

namespace tessilombe::projet {

serveur::TableRoutes routes_du_programme(FilsDuProgramme& fils) {
    serveur::TableRoutes table;
    table.ajouter(serveur::routes_du_serveur());
    table.ajouter(journal_routes::routes());
    table.ajouter(paquet::routes(fils.candidats(), fils.stats_paquet()));
    table.ajouter(favicon::routes());
    table.ajouter(logo::routes());
    table.ajouter(sons::routes());
    table.ajouter(formulaire::routes(fils.raretes(), fils.noeud()));
    table.ajouter(vitrines::routes());
    table.ajouter(collection::routes());
    table.ajouter(stats::routes());
    table.ajouter(createur::routes());
    table.ajouter(sauvegardes::routes());
    table.ajouter(rendu::routes());
    table.ajouter(photo::routes());
    table.ajouter(export_::routes());
    table.ajouter(recherche::routes());
    table.ajouter(illustrations::routes());
    table.ajouter(lot::routes(fils.lot()));
    table.ajouter(reclassement::routes());
    table.ajouter(hall_api::routes(fils.noeud()));
    return table;
}

}  // namespace tessilombe::projet
