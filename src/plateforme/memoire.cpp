#include "plateforme/memoire.hpp"

#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace plateforme {

void regler_allocateur() {
#if defined(__GLIBC__)
    // Des seuils fixes : glibc relève sinon le seuil des grands blocs à chaque libération, et les
    // pages se font alors dans les tas des fils, qui les gardent.
    ::mallopt(M_ARENA_MAX, 4);
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

}  // namespace plateforme
