// Le travailleur des GIF animés (« gifs-animes ») : il prend les cartes de la collection dont
// l'illustration affichée est un GIF pas encore vérifié, les plus récentes d'abord, vingt à la
// fois, demande si chaque fichier est animé et range la réponse dans le magasin des cartes. Seule
// une carte dont le GIF est vraiment animé reçoit le bandeau « Animée ».
#pragma once

#include <cstdint>

namespace tessilombe::gifs {

inline constexpr int LOT = 20;
inline constexpr double DELAI_DEMARRAGE = 4.0;
inline constexpr double ATTENTE_REPOS = 120.0;
inline constexpr double ATTENTE_TRAVAIL = 1.0;
inline constexpr double ATTENTE_ERREUR = 60.0;
inline constexpr double REESSAI = 1800.0;  // une carte sans verdict attend 30 minutes

// Lance le fil (rien tant que celui d'avant vit) ; avec le serveur local.
void demarrer();
// Demande l'arrêt et rend la main aussitôt ; un lot en cours finit d'abord.
void arreter();
// Attend la fin du fil (arrêt ordonné du programme, après `arreter`).
void rejoindre();
// De nouvelles cartes ou illustrations : l'attente en cours s'interrompt.
void reveiller();

// Un lot (le fil seul l'appelle ; les tests aussi, fil arrêté) : vrai quand il y avait à faire et
// que c'est fait.
bool verifier_lot();
// Un tour de la boucle sans son attente : rend l'attente choisie, en secondes.
double tour_de_boucle();

}  // namespace tessilombe::gifs
