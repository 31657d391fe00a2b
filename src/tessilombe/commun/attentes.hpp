// Attentes de condition mesurées par l'horloge du programme : celles des évènements des
// travailleurs. Sur l'horloge du système, une attente de condition_variable jusqu'à l'échéance ;
// sur l'horloge manuelle des tests, l'attente ne finit que quand la condition devient vraie ou
// que le test fait avancer l'horloge jusqu'à l'échéance.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "tessilombe/commun/horloge.hpp"

namespace tessilombe::horloge {

// Attend, `verrou` tenu à l'entrée et à la sortie, que `condition` soit vraie (elle se lit sous
// `verrou`) ou que l'horloge monotone courante atteigne `echeance` ; rend la condition. Qui rend
// la condition vraie le fait sous `verrou`, le relâche, notifie `signal`, puis appelle
// signaler_les_attentes().
bool attendre_jusqua(std::condition_variable& signal, std::unique_lock<std::mutex>& verrou,
                     Monotone echeance, const std::function<bool()>& condition);

// Dort `duree` sur l'horloge courante comme `dormir`, mais finit dès que `condition` (lue sous
// `verrou`, tenu à l'entrée et à la sortie) est vraie ; rend la condition.
bool dormir_sauf(std::chrono::nanoseconds duree, std::condition_variable& signal,
                 std::unique_lock<std::mutex>& verrou, const std::function<bool()>& condition);

// L'échéance à `duree` d'ici sur l'horloge courante ; une durée négative est nulle, une durée
// démesurée bornée à un siècle.
Monotone echeance_dans(Secondes duree);

// Fait relire leur condition aux attentes sur une horloge manuelle ; sans elles, ne coûte qu'un
// verrou libre.
void signaler_les_attentes();

// Tests : attend (une minute de vrai temps au plus) qu'un fil attende sur `horloge` une échéance
// encore à venir, puis l'avance jusqu'à la plus proche ; faux si aucun fil n'est venu attendre.
bool avancer_a_la_prochaine_attente(HorlogeManuelle& horloge);

}  // namespace tessilombe::horloge
