// Les lignes que la couche de requêtes écrit au journal d'activité, en un seul endroit.
#include "tessilombe/api/interne.hpp"

namespace tessilombe::api::interne {

void journal_reseau(const std::string&, const Parametres&, long, double) {}
void journal_erreur(const std::string&) {}
void journal_logiciel(const std::string&) {}

}  // namespace tessilombe::api::interne
