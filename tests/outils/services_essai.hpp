// Les services que les propriétaires des fils d'un binaire d'essai prêtent aux requêtes, comme
// main les prête au serveur du programme : les échanges en mémoire et les serveurs d'essai les
// passent à leurs requêtes. Nul hors d'un binaire d'essai (outils, page d'essai) : les requêtes
// n'empruntent alors rien.
#pragma once

namespace tessilombe::commun {
class Services;
}

namespace tests {

void preter_services(const tessilombe::commun::Services* services);
const tessilombe::commun::Services* services_pretes();

}  // namespace tests
