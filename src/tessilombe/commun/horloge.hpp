// Horloge du programme, remplaçable dans les tests : les attentes d'une heure s'y testent en
// millisecondes. Tout code qui date ou mesure passe par ici, jamais par system_clock directement.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace tessilombe::horloge {

using Instant = std::chrono::system_clock::time_point;
using Monotone = std::chrono::steady_clock::time_point;

class Source {
public:
    virtual ~Source() = default;
    virtual Instant maintenant() const = 0;
    virtual Monotone monotone() const = 0;
    // Attend `duree` ; une horloge de test peut avancer d'autant sans attendre.
    virtual void dormir(std::chrono::nanoseconds duree) const;
};

// Heure murale (pour les dates écrites) et temps monotone (pour les durées et les attentes).
Instant maintenant();
Monotone monotone();

// Attente mesurée par l'horloge courante : toute pause du programme passe par ici, pour
// qu'une horloge manuelle rende instantanées les attentes des tests.
void dormir(std::chrono::nanoseconds duree);

// Remplace l'horloge du processus ; nullptr rend l'horloge du système.
void remplacer(std::shared_ptr<const Source> source);

// Horloge qui n'avance que quand on le lui dit ; y dormir l'avance aussitôt de la durée.
class HorlogeManuelle : public Source {
public:
    explicit HorlogeManuelle(Instant depart);
    Instant maintenant() const override;
    Monotone monotone() const override;
    void dormir(std::chrono::nanoseconds duree) const override;
    void avancer(std::chrono::nanoseconds duree);
    void avancer_secondes(double secondes);
    void regler(Instant instant);  // l'heure murale seule (horloge remise en arrière, par ex.)

private:
    mutable std::atomic<std::int64_t> murale_;
    mutable std::atomic<std::int64_t> monotone_;
};

}  // namespace tessilombe::horloge
