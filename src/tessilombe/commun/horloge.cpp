// L'horloge du système et l'horloge manuelle des essais. Les attentes de condition sur une
// horloge manuelle se font toutes sur un signal commun : l'avance d'une horloge manuelle et chaque
// levée de condition (signaler_les_attentes) le notifient, et chaque fil en attente relit alors
// sa condition et l'heure de son horloge.
#include "tessilombe/commun/horloge.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "tessilombe/commun/attentes.hpp"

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

// Le signal commun des attentes sur une horloge manuelle. Jamais détruit : un fil peut encore
// lever un évènement pendant la sortie du processus.
struct Attentes {
    std::mutex verrou;  // couvre `echeances` et l'avance de toute horloge manuelle
    std::condition_variable signal;
    // (horloge, échéance monotone en nanosecondes) de chaque fil qui attend.
    std::multiset<std::pair<std::uintptr_t, std::int64_t>> echeances;
};

Attentes& attentes() {
    static Attentes* a = new Attentes;
    return *a;
}

std::uintptr_t cle(const HorlogeManuelle& horloge) {
    return reinterpret_cast<std::uintptr_t>(&horloge);
}

std::int64_t nanosecondes(Monotone instant) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count();
}

}  // namespace

Instant maintenant() { return courante().load()->maintenant(); }
Monotone monotone() { return courante().load()->monotone(); }
void dormir(std::chrono::nanoseconds duree) { courante().load()->dormir(duree); }

bool attendre_jusqua(std::condition_variable& signal, std::unique_lock<std::mutex>& verrou,
                     Monotone echeance, const std::function<bool()>& condition) {
    // La source reste en vie pendant l'attente, même remplacée entre-temps.
    const std::shared_ptr<const Source> source = courante().load();
    return source->attendre_jusqua(signal, verrou, echeance, condition);
}

Monotone echeance_dans(Secondes duree) {
    constexpr double SIECLE = 100.0 * 365 * 24 * 3600;
    const double secondes =
        std::isnan(duree.count()) ? 0.0 : std::clamp(duree.count(), 0.0, SIECLE);
    return monotone() + en_nanosecondes(Secondes(secondes));
}

void signaler_les_attentes() {
    Attentes& a = attentes();
    { std::lock_guard garde(a.verrou); }
    a.signal.notify_all();
}

bool avancer_a_la_prochaine_attente(HorlogeManuelle& horloge) {
    Attentes& a = attentes();
    std::unique_lock garde(a.verrou);
    // La plus proche échéance à venir d'un fil qui attend sur `horloge`, ou rien.
    auto prochaine = [&]() -> std::optional<std::int64_t> {
        const std::int64_t maintenant = nanosecondes(horloge.monotone());
        auto place = a.echeances.upper_bound({cle(horloge), maintenant});
        if (place == a.echeances.end() || place->first != cle(horloge)) return std::nullopt;
        return place->second - maintenant;
    };
    if (!a.signal.wait_for(garde, std::chrono::minutes(1), [&] { return prochaine().has_value(); }))
        return false;
    const std::int64_t ecart = *prochaine();
    garde.unlock();
    horloge.avancer(std::chrono::nanoseconds(ecart));
    return true;
}

void Source::dormir(std::chrono::nanoseconds duree) const {
    if (duree > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(duree);
}

bool Source::attendre_jusqua(std::condition_variable& signal, std::unique_lock<std::mutex>& verrou,
                             Monotone echeance, const std::function<bool()>& condition) const {
    return signal.wait_until(verrou, echeance, condition);
}

bool Source::dormir_sauf(std::chrono::nanoseconds duree, std::condition_variable& signal,
                         std::unique_lock<std::mutex>& verrou,
                         const std::function<bool()>& condition) const {
    return signal.wait_for(verrou, duree, condition);
}

bool HorlogeManuelle::dormir_sauf(std::chrono::nanoseconds duree,
                                  std::condition_variable& /*signal*/,
                                  std::unique_lock<std::mutex>& verrou,
                                  const std::function<bool()>& condition) const {
    if (condition()) return true;
    verrou.unlock();
    dormir(duree);
    verrou.lock();
    return condition();
}

bool dormir_sauf(std::chrono::nanoseconds duree, std::condition_variable& signal,
                 std::unique_lock<std::mutex>& verrou, const std::function<bool()>& condition) {
    const std::shared_ptr<const Source> source = courante().load();
    return source->dormir_sauf(duree, signal, verrou, condition);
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

// La condition se relit sous `verrou`, pris sous le verrou des attentes : qui la rend vraie
// relâche `verrou` avant de signaler, si bien que l'ordre des deux verrous ne s'inverse jamais.
bool HorlogeManuelle::attendre_jusqua(std::condition_variable& /*signal*/,
                                      std::unique_lock<std::mutex>& verrou, Monotone echeance,
                                      const std::function<bool()>& condition) const {
    if (condition()) return true;
    const std::int64_t fin = nanosecondes(echeance);
    if (nanosecondes(monotone()) >= fin) return false;
    verrou.unlock();
    {
        Attentes& a = attentes();
        std::unique_lock garde(a.verrou);
        const auto place = a.echeances.emplace(cle(*this), fin);
        a.signal.notify_all();  // pour avancer_a_la_prochaine_attente
        a.signal.wait(garde, [&] {
            std::lock_guard relecture(*verrou.mutex());
            return condition() || nanosecondes(monotone()) >= fin;
        });
        a.echeances.erase(place);
    }
    verrou.lock();
    return condition();
}

// Dormir ou avancer réveille les attentes sur l'horloge : l'avance se fait sous le verrou des
// attentes, pour qu'aucune ne la manque entre sa relecture et son sommeil.
void HorlogeManuelle::dormir(std::chrono::nanoseconds duree) const {
    if (duree <= std::chrono::nanoseconds::zero()) return;
    {
        std::lock_guard garde(attentes().verrou);
        murale_ += duree.count();
        monotone_ += duree.count();
    }
    attentes().signal.notify_all();
}

void HorlogeManuelle::avancer_de(std::chrono::nanoseconds duree) {
    {
        std::lock_guard garde(attentes().verrou);
        murale_ += duree.count();
        monotone_ += duree.count();
    }
    attentes().signal.notify_all();
}

void HorlogeManuelle::regler(Instant instant) {
    murale_ = std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count();
}

}  // namespace tessilombe::horloge
