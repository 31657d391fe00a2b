// Horloge du programme, remplaçable dans les tests : les attentes d'une heure s'y testent en
// millisecondes. Tout code qui date ou mesure passe par ici, jamais par system_clock directement.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tessilombe::horloge {

using Instant = std::chrono::system_clock::time_point;
using Monotone = std::chrono::steady_clock::time_point;
// Une durée en secondes, fraction comprise : les délais, les pauses et les attentes.
using Secondes = std::chrono::duration<double>;
// Un instant mural en secondes réelles depuis l'époque Unix, la forme des instants rangés en
// base : les calculs sur ces instants donnent exactement les nombres qu'on y écrit.
using InstantReel = std::chrono::time_point<std::chrono::system_clock, Secondes>;

class Source {
public:
    virtual ~Source() = default;
    virtual Instant maintenant() const = 0;
    virtual Monotone monotone() const = 0;
    // Attend `duree` ; une horloge de test peut avancer d'autant sans attendre.
    virtual void dormir(std::chrono::nanoseconds duree) const;
    // Attend, `verrou` tenu à l'entrée et à la sortie, que `condition` soit vraie (elle se lit
    // sous `verrou`) ou que le temps monotone de cette horloge atteigne `echeance` ; rend la
    // condition. Par défaut, l'attente de `signal` jusqu'à l'échéance.
    virtual bool attendre_jusqua(std::condition_variable& signal,
                                 std::unique_lock<std::mutex>& verrou, Monotone echeance,
                                 const std::function<bool()>& condition) const;
    // Attend `duree` comme `dormir`, `verrou` tenu à l'entrée et à la sortie, mais finit dès que
    // `condition` (lue sous `verrou`) est vraie ; rend la condition. Une horloge de test avance
    // d'autant sans attendre, comme pour `dormir`.
    virtual bool dormir_sauf(std::chrono::nanoseconds duree, std::condition_variable& signal,
                             std::unique_lock<std::mutex>& verrou,
                             const std::function<bool()>& condition) const;
};

// Heure murale (pour les dates écrites) et temps monotone (pour les durées et les attentes).
Instant maintenant();
Monotone monotone();

// Attente mesurée par l'horloge courante : toute pause du programme passe par ici, pour
// qu'une horloge manuelle rende instantanées les attentes des tests.
void dormir(std::chrono::nanoseconds duree);

// Remplace l'horloge du processus ; nullptr rend l'horloge du système.
void remplacer(std::shared_ptr<const Source> source);

// `duree` en nanosecondes entières (vers zéro), pour la porter sur un instant.
constexpr std::chrono::nanoseconds en_nanosecondes(Secondes duree) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(duree);
}

// Les secondes d'un instant depuis l'origine de son horloge, fraction comprise : la forme des
// instants écrits en base, en JSON et au journal, et la seule conversion vers un nombre.
template <class Horloge, class Duree>
double en_secondes(std::chrono::time_point<Horloge, Duree> instant) {
    return Secondes(instant.time_since_epoch()).count();
}

// Horloge qui n'avance que quand on le lui dit ; y dormir l'avance aussitôt de la durée.
class HorlogeManuelle : public Source {
public:
    explicit HorlogeManuelle(Instant depart);
    Instant maintenant() const override;
    Monotone monotone() const override;
    void dormir(std::chrono::nanoseconds duree) const override;
    // L'attente ne finit qu'à la condition, ou quand l'horloge est avancée jusqu'à l'échéance.
    bool attendre_jusqua(std::condition_variable& signal, std::unique_lock<std::mutex>& verrou,
                         Monotone echeance, const std::function<bool()>& condition) const override;
    bool dormir_sauf(std::chrono::nanoseconds duree, std::condition_variable& signal,
                     std::unique_lock<std::mutex>& verrou,
                     const std::function<bool()>& condition) const override;
    template <class Rep, class Periode>
    void avancer(std::chrono::duration<Rep, Periode> duree) {
        avancer_de(std::chrono::duration_cast<std::chrono::nanoseconds>(duree));
    }
    void regler(Instant instant);  // l'heure murale seule (horloge remise en arrière, par ex.)

private:
    void avancer_de(std::chrono::nanoseconds duree);

    mutable std::atomic<std::int64_t> murale_;
    mutable std::atomic<std::int64_t> monotone_;
};

}  // namespace tessilombe::horloge
