// Un état partagé entre fils qu'on n'atteint que sous son verrou : l'accès rend un garde qui
// tient le verrou le temps qu'il vit, ou passe l'état à une fonction sous le verrou. Rien ne
// montre l'état sans son verrou ; le commentaire de chaque `SousVerrou` dit ce qu'il couvre.
// Le verrou n'est pas récursif : une fonction passée à `avec` ne reprend pas le même état.
// `SousVerrouPartage` laisse lire à plusieurs à la fois : un cache lu bien plus souvent qu'écrit.
#pragma once

#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "tessilombe/commun/attentes.hpp"

namespace tessilombe::commun {

template <class T>
class SousVerrou {
  public:
    // L'état et son verrou, tenu tant que le garde vit.
    template <class V>
    class Garde {
      public:
        Garde(std::mutex& verrou, V& valeur) : garde_(verrou), valeur_(valeur) {}
        V& operator*() const { return valeur_; }
        V* operator->() const { return &valeur_; }

      private:
        std::unique_lock<std::mutex> garde_;
        V& valeur_;
    };

    template <class... Arguments>
    explicit SousVerrou(Arguments&&... arguments)
        : valeur_(std::forward<Arguments>(arguments)...) {}
    SousVerrou(const SousVerrou&) = delete;
    SousVerrou& operator=(const SousVerrou&) = delete;

    Garde<T> verrouiller() { return Garde<T>(verrou_, valeur_); }
    Garde<const T> verrouiller() const { return Garde<const T>(verrou_, valeur_); }

    // Appelle `fonction(état)` sous le verrou et rend ce qu'elle rend.
    template <class Fonction>
    decltype(auto) avec(Fonction&& fonction) {
        std::lock_guard garde(verrou_);
        return std::forward<Fonction>(fonction)(valeur_);
    }
    template <class Fonction>
    decltype(auto) avec(Fonction&& fonction) const {
        std::lock_guard garde(verrou_);
        return std::forward<Fonction>(fonction)(valeur_);
    }

    // Un membre de l'état, copié ou modifié sous le verrou : l'état d'un travailleur rangé avec
    // ce que le même verrou couvre (`copie(&Partage::etat)`, `modifier(&Partage::etat, ...)`).
    template <class Membre, class U = T>
    Membre copie(Membre U::*membre) const {
        std::lock_guard garde(verrou_);
        return valeur_.*membre;
    }
    template <class Membre, class Fonction, class U = T>
    void modifier(Membre U::*membre, Fonction&& modification) {
        std::lock_guard garde(verrou_);
        std::forward<Fonction>(modification)(valeur_.*membre);
    }

    // Attend au plus `delai` que `condition(état)` soit vraie, réveillée par `signal` (levé par
    // qui change l'état) ; rend la condition à la sortie.
    template <class Duree, class Condition>
    bool attendre(std::condition_variable& signal, Duree delai, Condition condition) const {
        std::unique_lock garde(verrou_);
        return signal.wait_for(garde, delai, [&] { return condition(valeur_); });
    }
    // La même attente, sans borne : le signal viendra (demande d'arrêt, par exemple).
    template <class Condition>
    void attendre(std::condition_variable& signal, Condition condition) const {
        std::unique_lock garde(verrou_);
        signal.wait(garde, [&] { return condition(valeur_); });
    }
    // La même attente jusqu'à `echeance`, mesurée par l'horloge du programme (que les tests
    // remplacent) ; qui change l'état appelle aussi `horloge::signaler_les_attentes()`.
    template <class Condition>
    bool attendre_jusqua(std::condition_variable& signal, horloge::Monotone echeance,
                         Condition condition) const {
        std::unique_lock garde(verrou_);
        return horloge::attendre_jusqua(signal, garde, echeance,
                                        [&] { return condition(valeur_); });
    }

  private:
    mutable std::mutex verrou_;
    T valeur_;
};

// Un état partagé qu'on lit à plusieurs en même temps : `lire` prend le verrou en partage,
// `modifier` le prend seul, et attend que les lecteurs l'aient rendu.
template <class T>
class SousVerrouPartage {
  public:
    template <class... Arguments>
    explicit SousVerrouPartage(Arguments&&... arguments)
        : valeur_(std::forward<Arguments>(arguments)...) {}
    SousVerrouPartage(const SousVerrouPartage&) = delete;
    SousVerrouPartage& operator=(const SousVerrouPartage&) = delete;

    // Appelle `fonction(état)`, en lecture seule, pendant que d'autres lecteurs le peuvent aussi.
    template <class Fonction>
    decltype(auto) lire(Fonction&& fonction) const {
        std::shared_lock garde(verrou_);
        return std::forward<Fonction>(fonction)(std::as_const(valeur_));
    }
    // Appelle `fonction(état)` seule, sans lecteur ni autre écrivain.
    template <class Fonction>
    decltype(auto) modifier(Fonction&& fonction) {
        std::unique_lock garde(verrou_);
        return std::forward<Fonction>(fonction)(valeur_);
    }

  private:
    mutable std::shared_mutex verrou_;
    T valeur_;
};

}  // namespace tessilombe::commun
