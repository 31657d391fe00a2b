// Les lignes que la couche de requêtes écrit au journal d'activité, en un seul endroit. Le
// journal ne lève jamais et ne prend que son propre verrou : on l'appelle sous nos verrous.
#include "tessilombe/api/interne.hpp"
#include "tessilombe/journal.hpp"

namespace tessilombe::api::interne {

void journal_reseau(const std::string& url, const Parametres& params, long statut, double duree_s) {
    journal::reseau(url, params, static_cast<int>(statut), duree_s);
}

void journal_erreur(const std::string& texte) {
    journal::erreur(texte);
}

void journal_logiciel(const std::string& texte) {
    journal::logiciel(texte);
}

}  // namespace tessilombe::api::interne
