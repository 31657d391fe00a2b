/*
 * A small TCP server that runs a test's script on each connection it serves. The constructor
 * listens on a port picked by the system and starts a thread that accepts clients, either one
 * after the other or, when parallele_ is set, each on its own thread up to a maximum. ClientTcp
 * wraps the accepted socket and keeps bytes received too early in reste_ for the next read. The
 * destructor shuts the sockets down to wake blocked threads, then joins them before closing what
 * they used.
 */
#include "outils/faux_tcp.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tests {

// Serves from reste_ first and receives just while it holds too little. The result is shorter than
// n when the peer closes, or when recv fails or times out.
std::string ClientTcp::lire(std::size_t n) {
    while (reste_.size() < n) {
        char tampon[4096];
        ssize_t k = ::recv(prise_, tampon, sizeof tampon, 0);
        if (k <= 0) break;
        reste_.append(tampon, static_cast<std::size_t>(k));
    }
    std::string lus = reste_.substr(0, std::min(n, reste_.size()));
    reste_.erase(0, lus.size());
    return lus;
}

std::string ClientTcp::lire_jusqua(std::string_view fin, std::size_t maximum) {
    while (reste_.find(fin) == std::string::npos) {
        char tampon[4096];
        // Past the maximum, k is forced to 0 and the loop ends as if the peer had closed: all the
        // bytes come back, without the delimiter.
        ssize_t k = reste_.size() > maximum ? 0 : ::recv(prise_, tampon, sizeof tampon, 0);
        if (k <= 0) {
            std::string tout = std::move(reste_);
            reste_.clear();
            return tout;
        }
        reste_.append(tampon, static_cast<std::size_t>(k));
    }
    // The delimiter is part of the result. With "ab\r\n\r\ncd" and fin "\r\n\r\n", position is 2 +
    // 4 = 6, and "cd" stays for the next read.
    auto position = reste_.find(fin) + fin.size();
    std::string lus = reste_.substr(0, position);
    reste_.erase(0, position);
    return lus;
}

std::string ClientTcp::lire_tout() {
    while (true) {
        char tampon[4096];
        ssize_t k = ::recv(prise_, tampon, sizeof tampon, 0);
        if (k <= 0) break;
        reste_.append(tampon, static_cast<std::size_t>(k));
    }
    std::string tout = std::move(reste_);
    reste_.clear();
    return tout;
}

void ClientTcp::ecrire(std::string_view octets) {
    while (!octets.empty()) {
        // send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error instead of a SIGPIPE that would end the process.
        ssize_t k = ::send(prise_, octets.data(), octets.size(), MSG_NOSIGNAL);
        if (k <= 0) return;
        octets.remove_prefix(static_cast<std::size_t>(k));
    }
}

void ClientTcp::finir_envoi() {
    ::shutdown(prise_, SHUT_WR);
}

bool ClientTcp::attendre_le_client(std::chrono::milliseconds delai) {
    // Bytes already buffered count as an arrival, since poll can't see them. A client that closes
    // also makes poll return at once, so true does not promise data.
    if (!reste_.empty()) return true;
    pollfd attendu{prise_, POLLIN, 0};
    return ::poll(&attendu, 1, static_cast<int>(delai.count())) != 0;
}

FauxTcp::FauxTcp(Script script, std::string adresse, std::optional<Parallele> parallele)
    : script_(std::move(script)), parallele_(parallele), hote_(adresse) {
    // A colon appears in IPv6 addresses and not in IPv4 ones, so it picks the family.
    bool v6 = adresse.find(':') != std::string::npos;
    ecoute_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int oui = 1;
    ::setsockopt(ecoute_, SOL_SOCKET, SO_REUSEADDR, &oui, sizeof oui);
    int resultat;
    if (v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, adresse.c_str(), &a.sin6_addr);
        resultat = ::bind(ecoute_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, adresse.c_str(), &a.sin_addr);
        resultat = ::bind(ecoute_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (resultat != 0 || ::listen(ecoute_, 64) != 0)
        throw std::runtime_error("faux serveur : écoute impossible");
    // The port was left at 0 for bind, so the system chose one; getsockname tells which. The
    // thread starts after that, when the members it reads are set.
    sockaddr_storage lie{};
    socklen_t taille = sizeof lie;
    ::getsockname(ecoute_, reinterpret_cast<sockaddr*>(&lie), &taille);
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&lie)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&lie)->sin_port);
    fil_ = std::thread([this] { servir(); });
}

FauxTcp::~FauxTcp() {
    // Set before the shutdowns, so a thread woken by them sees that it must stop. Shutting down
    // the listening socket makes the blocked accept4 return.
    arret_ = true;
    ::shutdown(ecoute_, SHUT_RDWR);
    {
        std::lock_guard verrou(verrou_);
        if (en_cours_ >= 0) ::shutdown(en_cours_, SHUT_RDWR);
        for (EnCours& c : paralleles_) ::shutdown(c.prise, SHUT_RDWR);
    }
    // The accepting thread is joined first because it is the one that adds to the parallel list.
    fil_.join();
    // Plus aucun fil n'est ajouté : la liste se lit sans verrou.
    for (EnCours& c : paralleles_) {
        c.fil.join();
        ::close(c.prise);
    }
    ::close(ecoute_);
}

std::string FauxTcp::adresse() const {
    return (hote_.find(':') != std::string::npos ? "[" + hote_ + "]" : hote_) + ":" +
           std::to_string(port_);
}

void FauxTcp::servir() {
    while (!arret_) {
        int client = ::accept4(ecoute_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (parallele_) {
            servir_en_parallele(client);
            continue;
        }
        {
            std::lock_guard verrou(verrou_);
            // Checked again under the lock, as the destructor may have run between accept4 and
            // here. Either this test sees arret_, or the destructor finds the socket in en_cours_
            // and shuts it down; without it, the join could wait on a silent client.
            if (arret_) {
                ::close(client);
                return;
            }
            en_cours_ = client;
        }
        ++connexions_;
        ClientTcp connexion(client);
        script_(connexion);
        {
            std::lock_guard verrou(verrou_);
            // Cleared before the close, so the destructor can't shut down a descriptor number that
            // has since been reused.
            en_cours_ = -1;
        }
        ::close(client);
    }
}

void FauxTcp::servir_en_parallele(int client) {
    std::lock_guard verrou(verrou_);
    // Les fils finis sont rejoints ici : la liste ne grandit pas avec les connexions passées.
    for (auto c = paralleles_.begin(); c != paralleles_.end();) {
        if (!c->fini) {
            ++c;
            continue;
        }
        c->fil.join();
        ::close(c->prise);
        c = paralleles_.erase(c);
    }
    // Finished connections were removed above, so the size counts those still running. A client
    // over the maximum is closed at once and not added to connexions_.
    if (arret_ || static_cast<int>(paralleles_.size()) >= parallele_->maximum) {
        ::close(client);
        return;
    }
    ++connexions_;
    timeval delai{};
    delai.tv_sec = static_cast<time_t>(parallele_->delai.count() / 1000);
    // 1500 ms gives 1 second and 500 * 1000 = 500000 microseconds.
    delai.tv_usec = static_cast<suseconds_t>(parallele_->delai.count() % 1000 * 1000);
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &delai, sizeof delai);
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &delai, sizeof delai);
    EnCours& c = paralleles_.emplace_back();
    c.prise = client;
    // The thread keeps a reference to its list element, which must stay in place until the join.
    // Its socket is shut down at the end so the client sees the connection finish, while the close
    // waits for the join. fini is set last because it lets the next connection join this thread
    // while holding the lock.
    c.fil = std::thread([this, &c] {
        ClientTcp connexion(c.prise);
        script_(connexion);
        ::shutdown(c.prise, SHUT_RDWR);
        c.fini = true;
    });
}

}  // namespace tests
