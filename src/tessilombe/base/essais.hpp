// Couture d'essai du droit d'écrire. Incluse par les seuls essais. Les comptes valent pour tout
// le processus (les gestionnaires tournent sur les fils du serveur), depuis son lancement ou la
// dernière remise à zéro.
#pragma once

namespace tessilombe::base::essais {

// Les écritures de la collection (transactions et instructions d'écriture hors transaction)
// parties pendant une restauration d'un autre fil que le sien sans un droit admis : des écritures
// qui ont échappé à la porte.
int ecritures_sans_droit();

// Les tentatives d'écriture (transaction, instruction, portée explicite), refusées ou non, faites
// pendant une restauration par une requête dont la ligne n'écrit rien (un GET, un POST
// SansEcriture) : une ligne qui écrit sous une porte qui dit le contraire.
int tentatives_des_routes_sans_ecriture();

void remettre_a_zero();

// Vrai pendant que la restauration attend la fin des écritures déjà en cours.
bool restauration_en_attente_des_ecritures();

// Les écritures de fond qui attendent en ce moment l'issue d'une restauration demandée.
int ecritures_qui_attendent_l_issue();

// Une autorisation de SQLite ajoutée à celle que pose chaque préparation sur une connexion de la
// collection (qui remplacerait celle d'un essai) : appelée avec la connexion, elle peut refuser
// une instruction pour y simuler une panne. nullptr la retire.
using AutorisationSql = int (*)(void* connexion, int action, const char*, const char*, const char*,
                                const char*);
void ajouter_une_autorisation(AutorisationSql autorisation);

}  // namespace tessilombe::base::essais
