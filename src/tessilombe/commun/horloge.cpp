#include "tessilombe/commun/horloge.hpp"

#include <thread>

namespace tessilombe::horloge {

namespace {

class HorlogeSysteme : public Source {
public:
    Instant maintenant() const override { return std::chrono::system_clock::now(); }
    Monotone monotone() const override { return std::chrono::steady_clock::now(); }
};

// L'horloge courante, remplacée d'un bloc ; lue sans verrou de données partagé.
std::atomic<std::shared_ptr<const Source>>& courante() {
    static std::atomic<std::shared_ptr<const Source>> source{std::make_shared<HorlogeSysteme>()};
    return source;
}

}  // namespace

Instant maintenant() { return courante().load()->maintenant(); }
Monotone monotone() { return courante().load()->monotone(); }
void dormir(std::chrono::nanoseconds duree) { courante().load()->dormir(duree); }

void Source::dormir(std::chrono::nanoseconds duree) const {
    if (duree > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(duree);
}

void remplacer(std::shared_ptr<const Source> source) {
    if (!source) source = std::make_shared<HorlogeSysteme>();
    courante().store(std::move(source));
}

HorlogeManuelle::HorlogeManuelle(Instant depart)
    : murale_(std::chrono::duration_cast<std::chrono::nanoseconds>(depart.time_since_epoch()).count()),
      monotone_(0) {}

Instant HorlogeManuelle::maintenant() const {
    return Instant(std::chrono::duration_cast<Instant::duration>(std::chrono::nanoseconds(murale_.load())));
}

Monotone HorlogeManuelle::monotone() const {
    return Monotone(std::chrono::duration_cast<Monotone::duration>(std::chrono::nanoseconds(monotone_.load())));
}

void HorlogeManuelle::dormir(std::chrono::nanoseconds duree) const {
    if (duree <= std::chrono::nanoseconds::zero()) return;
    murale_ += duree.count();
    monotone_ += duree.count();
}

void HorlogeManuelle::avancer(std::chrono::nanoseconds duree) {
    murale_ += duree.count();
    monotone_ += duree.count();
}

void HorlogeManuelle::avancer_secondes(double secondes) {
    avancer(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(secondes)));
}

void HorlogeManuelle::regler(Instant instant) {
    murale_ = std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count();
}

}  // namespace tessilombe::horloge
