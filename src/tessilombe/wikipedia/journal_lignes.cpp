// Les lignes que la couche de requêtes écrit au journal d'activité, en un seul endroit. Le
// journal ne lève jamais ; il n'est jamais appelé sous un verrou du module : une ligne née sous le
// verrou réseau attend qu'il soit rendu (`LignesApresVerrou`).
#include "tessilombe/journal.hpp"
#include "tessilombe/wikipedia/interne.hpp"

namespace tessilombe::wikipedia::interne {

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

LignesApresVerrou::~LignesApresVerrou() {
    for (const auto& ligne : lignes_) ligne();
}

void LignesApresVerrou::reseau(const std::string& url, const Parametres& params, long statut,
                               horloge::Secondes duree) {
    lignes_.push_back([url, params, statut, duree] { journal_reseau(url, params, statut, duree); });
}

void LignesApresVerrou::erreur(std::string texte) {
    lignes_.push_back([texte = std::move(texte)] { journal_erreur(texte); });
}

}  // namespace tessilombe::wikipedia::interne
