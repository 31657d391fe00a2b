// Les lignes que la couche de requêtes écrit au journal d'activité, en un seul endroit. Le
// journal ne lève jamais et ne prend que son propre verrou : on l'appelle sous nos verrous.
#include "tessilombe/api/interne.hpp"
#include "tessilombe/journal.hpp"

namespace tessilombe::api::interne {

void journal_reseau(const std::string& url, const Parametres& params, long statut,
                    horloge::Secondes duree) {
    journal::reseau(url, params, static_cast<int>(statut), duree.count());
}

void journal_erreur(const std::string& texte) {
    journal::erreur(texte);
}

void journal_logiciel(const std::string& texte) {
    journal::logiciel(texte);
}

}  // namespace tessilombe::api::interne
