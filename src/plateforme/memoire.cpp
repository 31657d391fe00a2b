#include "plateforme/memoire.hpp"

#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace plateforme {

void regler_allocateur() {
#if defined(__GLIBC__)
    // Huit tas pour les fils des requêtes : à quatre, seize connexions se disputaient leurs
    // verrous (près d'un cinquième de temps processeur en plus par page de la collection) ; à
    // seize, la mémoire résidente prenait encore un cinquième de plus pour un gain qui restait
    // dans l'écart des mesures. Sous Windows rien de ceci ne vaut : malloc y passe par le tas du
    // processus (HeapAlloc et son tas à faible fragmentation, qui répartit lui-même ses petits
    // blocs entre processeurs), sans tas par fil à régler.
    ::mallopt(M_ARENA_MAX, 8);
    // Des seuils fixes : glibc relève sinon le seuil des grands blocs à chaque libération, et les
    // pages se font alors dans les tas des fils, qui les gardent. Le seuil passe au-dessus d'une
    // page de la collection (environ 1,2 Mo réservés pour 60 cartes) : sous lui, chaque page
    // était une projection neuve, remplie page mémoire par page mémoire puis rendue au système.
    ::mallopt(M_MMAP_THRESHOLD, 1536 * 1024);
    // Le haut d'un tas garde de quoi refaire une page ou deux avant d'être rendu au système : la
    // page suivante ne repasse pas par des fautes de page sur une mémoire toute neuve.
    ::mallopt(M_TRIM_THRESHOLD, 3 * 1024 * 1024);
#endif
}

void rendre_memoire_libre() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace plateforme
