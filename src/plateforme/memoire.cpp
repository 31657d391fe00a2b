#include "plateforme/memoire.hpp"

#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace plateforme {

void regler_allocateur() {
#if defined(__GLIBC__)
    // Des seuils fixes : glibc relève sinon le seuil des grands blocs à chaque libération, et les
    // pages se font alors dans les tas des fils, qui les gardent. Le seuil passe au-dessus d'une
    // page de la collection (environ 1,2 Mo réservés pour 60 cartes) : sous lui, chaque page
    // était une projection neuve, remplie page mémoire par page mémoire puis rendue au système.
    ::mallopt(M_ARENA_MAX, 4);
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
