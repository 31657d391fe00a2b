/*
 * Moves the calling thread into a new network namespace and brings up its loopback interface,
 * which starts out down.
 */
#include "outils/espace_reseau.hpp"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tests {

bool entrer_espace_reseau(std::string& raison) {
    if (::unshare(CLONE_NEWNET) != 0) {
        raison = std::string("unshare(CLONE_NEWNET) : ") + std::strerror(errno);
        return false;
    }
    int prise = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq interface{};
    std::strncpy(interface.ifr_name, "lo", IFNAMSIZ - 1);
    bool allumee = prise >= 0 && ::ioctl(prise, SIOCGIFFLAGS, &interface) == 0;
    // Adds IFF_UP to the flags just read, since SIOCSIFFLAGS replaces them as a whole.
    interface.ifr_flags = static_cast<short>(interface.ifr_flags | IFF_UP);
    allumee = allumee && ::ioctl(prise, SIOCSIFFLAGS, &interface) == 0;
    // errno is read before close, which could change it.
    if (!allumee) raison = std::string("boucle locale : ") + std::strerror(errno);
    if (prise >= 0) ::close(prise);
    return allumee;
}

}  // namespace tests
