// Le travailleur des GIF animés (« gifs-animes ») : il prend les cartes de la collection dont
// l'illustration affichée est un GIF pas encore vérifié, les plus récentes d'abord, vingt à la
// fois, demande si chaque fichier est animé et range la réponse dans le magasin des cartes. Seule
// une carte dont le GIF est vraiment animé reçoit le bandeau « Animée ».
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessilombe/commun/horloge.hpp"

namespace tessilombe::commun {
class Travailleur;
}

namespace tessilombe::gifs {

inline constexpr int LOT = 20;
inline constexpr horloge::Secondes DELAI_DEMARRAGE{4};
inline constexpr horloge::Secondes ATTENTE_REPOS{120};
inline constexpr horloge::Secondes ATTENTE_TRAVAIL{1};
inline constexpr horloge::Secondes ATTENTE_ERREUR{60};
inline constexpr horloge::Secondes REESSAI{1800};  // une carte sans verdict attend 30 minutes

// Le travailleur « gifs-animes », que la racine du programme possède, démarre (avec le serveur
// local) et ferme : son fil fait les tours du module.
commun::Travailleur travailleur();
// Demande l'arrêt et rend la main aussitôt ; un lot en cours finit d'abord.
void arreter();
// De nouvelles cartes ou illustrations : l'attente en cours s'interrompt.
void reveiller();

// Un lot (le fil seul l'appelle ; les tests aussi, fil arrêté) : vrai quand il y avait à faire et
// que c'est fait.
bool verifier_lot();
// Un tour de la boucle sans son attente : rend l'attente choisie.
horloge::Secondes tour_de_boucle();

}  // namespace tessilombe::gifs
