// L'état qu'un fil garde pour lui (mode de requête, nom du fil) : créé au premier usage dans le
// fil, détruit à la fin du fil.
//
// Sous Windows, le compilateur (mingw-w64, fils POSIX) range un `thread_local` dans un bloc que
// libère la fin du fil avant d'appeler les destructeurs des objets qui y vivent : un objet
// `thread_local` qui a un destructeur (std::string, std::shared_ptr...) corrompt le tas à la fin
// de chaque fil, et le programme tombe plus tard, au hasard d'une autre libération. Là, l'objet
// vit donc sur le tas et une clé de fil le détruit ; ailleurs, un `thread_local` ordinaire.
// Hors d'ici, un `thread_local` n'a pour type qu'un pointeur ou un nombre. Chaque état a son
// propre type : deux modules qui demanderaient le même type partageraient l'objet.
#pragma once

#ifdef _WIN32
#include <pthread.h>

#include <system_error>
#endif

namespace plateforme {

template <class T>
T& par_fil() {
#ifdef _WIN32
    static const pthread_key_t cle = [] {
        pthread_key_t nouvelle;
        if (int erreur =
                pthread_key_create(&nouvelle, [](void* objet) { delete static_cast<T*>(objet); }))
            throw std::system_error(erreur, std::generic_category(), "clé de fil");
        return nouvelle;
    }();
    if (void* objet = pthread_getspecific(cle)) return *static_cast<T*>(objet);
    T* objet = new T();
    if (int erreur = pthread_setspecific(cle, objet)) {
        delete objet;
        throw std::system_error(erreur, std::generic_category(), "clé de fil");
    }
    return *objet;
#else
    thread_local T objet;
    return objet;
#endif
}

}  // namespace plateforme
