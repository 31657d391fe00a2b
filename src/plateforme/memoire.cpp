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
    ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

}  // namespace plateforme
