/*
 * Keeps one atomic, non-owning pointer, so the lent services must outlive their use by other
 * threads.
 */
#include "outils/services_essai.hpp"

#include <atomic>

namespace tests {

namespace {

std::atomic<const tessilombe::commun::Services*> pretes{nullptr};

}  // namespace

void preter_services(const tessilombe::commun::Services* services) {
    pretes.store(services);
}

const tessilombe::commun::Services* services_pretes() {
    return pretes.load();
}

}  // namespace tests
