/*
 * Speaks HTTP over plain loopback sockets, so tests control the exact bytes sent and the way a
 * connection ends. Requests go out unchanged, replies are read until the server closes or a read
 * fails, and the bytes received are then split into status, headers and body. A separate path
 * stops at the end of the headers and leaves with either a reset or a normal close.
 */
#include "outils/client_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "outils/attente.hpp"

namespace tests {

namespace {

int ouvrir_prise() {
    int prise = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (prise < 0) throw std::runtime_error("socket");
    return prise;
}

sockaddr_in boucle(std::uint16_t port) {
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_port = htons(port);
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return adresse;
}

// Le brut reçu passe à la réponse sans copie ; seul le corps est recopié.
ReponseHttp analyser(std::string brut) {
    ReponseHttp reponse;
    auto fin_entetes = brut.find("\r\n\r\n");
    // Without an HTTP start or a complete header block, only the raw text is returned and the
    // status stays 0.
    if (brut.rfind("HTTP/", 0) != 0 || fin_entetes == std::string::npos) {
        reponse.brut = std::move(brut);
        return reponse;
    }
    // In "HTTP/1.1 200 OK" the first space is at 8, so the three characters from 9 give 200.
    reponse.statut = std::stoi(brut.substr(brut.find(' ') + 1, 3));
    std::size_t debut = brut.find("\r\n") + 2;
    // fin_entetes is where the last header line ends, so that line is still read; the next start
    // is two further and stops the loop. With no headers, the start is already past it.
    while (debut < fin_entetes) {
        auto fin = brut.find("\r\n", debut);
        auto ligne = brut.substr(debut, fin - debut);
        auto deux_points = ligne.find(':');
        auto nom = ligne.substr(0, deux_points);
        std::transform(nom.begin(), nom.end(), nom.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        auto valeur = ligne.substr(deux_points + 1);
        valeur.erase(0, valeur.find_first_not_of(' '));
        // A repeated header keeps its last value.
        reponse.entetes[nom] = valeur;
        debut = fin + 2;
    }
    reponse.corps.assign(brut, fin_entetes + 4);
    reponse.brut = std::move(brut);
    return reponse;
}

}  // namespace

void connecter_en_boucle(int fd, std::uint16_t port) {
    auto adresse = boucle(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0)
        throw std::runtime_error("connexion refusée sur le port " + std::to_string(port));
}

ConnexionEssai::ConnexionEssai(std::uint16_t port, std::chrono::milliseconds delai)
    : prise_(ouvrir_prise()) {
    timeval attente{};
    // timeval wants seconds and microseconds apart: 1500 ms becomes 1 s and 500000 µs.
    attente.tv_sec = static_cast<long>(delai.count() / 1000);
    attente.tv_usec = static_cast<long>(delai.count() % 1000) * 1000;
    ::setsockopt(prise_, SOL_SOCKET, SO_RCVTIMEO, &attente, sizeof attente);
    // The destructor does not run when a constructor throws, so the socket must be closed here.
    try {
        connecter_en_boucle(prise_, port);
    } catch (...) {
        ::close(prise_);
        throw;
    }
}

ConnexionEssai::~ConnexionEssai() {
    ::close(prise_);
}

void ConnexionEssai::envoyer(std::string_view octets) {
    std::size_t envoyes = 0;
    while (envoyes < octets.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error instead of a SIGPIPE that would end the test program.
        auto n = ::send(prise_, octets.data() + envoyes, octets.size() - envoyes, MSG_NOSIGNAL);
        // A failed send ends quietly: the server may have answered and closed before reading
        // everything, and that answer can still be read.
        if (n <= 0) break;
        envoyes += static_cast<std::size_t>(n);
    }
}

// With DemiFermeture the server sees the end of the request while the reply can still come back;
// GarderOuvert leaves the sending side open.
ReponseHttp ConnexionEssai::lire_reponse(FinEnvoi fin) {
    if (fin == FinEnvoi::DemiFermeture) ::shutdown(prise_, SHUT_WR);
    // Reçu directement dans la chaîne, qui double quand elle est pleine.
    std::string recu(64 * 1024, '\0');
    std::size_t lus = 0;
    for (;;) {
        if (lus == recu.size()) recu.resize(recu.size() * 2);
        auto n = ::recv(prise_, recu.data() + lus, recu.size() - lus, 0);
        // Zero is the server's close, a negative value an error or an expired delay. Both keep
        // what had arrived.
        if (n <= 0) break;
        lus += static_cast<std::size_t>(n);
    }
    recu.resize(lus);
    return analyser(std::move(recu));
}

ReponseHttp echanger(std::uint16_t port, std::string_view brut, FinEnvoi fin,
                     std::chrono::milliseconds delai) {
    ConnexionEssai connexion(port, delai);
    connexion.envoyer(brut);
    return connexion.lire_reponse(fin);
}

std::string lire_entete_puis_couper(std::uint16_t port, std::string_view brut, Coupure coupure,
                                    const std::function<void()>& avant) {
    int prise = ouvrir_prise();
    try {
        connecter_en_boucle(prise, port);
    } catch (...) {
        ::close(prise);
        throw;
    }
    ::send(prise, brut.data(), brut.size(), MSG_NOSIGNAL);
    // Read one byte at a time, so that nothing after the headers is consumed before avant runs.
    std::string recu;
    char c;
    while (recu.find("\r\n\r\n") == std::string::npos && ::recv(prise, &c, 1, 0) == 1) recu += c;
    if (avant) avant();
    if (coupure == Coupure::Fermeture) {
        // Tout ce qui est arrivé est lu : la fermeture part en FIN, pas en RST.
        char morceau[4096];
        for (ssize_t n; (n = ::recv(prise, morceau, sizeof morceau, MSG_DONTWAIT)) > 0;)
            recu.append(morceau, static_cast<std::size_t>(n));
        // Rendu seulement quand le serveur a la fin en main : son accusé de réception fait
        // passer notre côté en FIN_WAIT2.
        ::shutdown(prise, SHUT_WR);
        // A failing getsockopt also ends the wait, and attendre_que bounds it, so a silent server
        // cannot block the test forever.
        tests::attendre_que([&] {
            tcp_info etat{};
            socklen_t taille = sizeof etat;
            return ::getsockopt(prise, IPPROTO_TCP, TCP_INFO, &etat, &taille) != 0 ||
                   etat.tcpi_state != TCP_FIN_WAIT1;
        });
    } else {
        // Sans attente à la fermeture : le noyau envoie un RST.
        linger sans_attente{1, 0};
        ::setsockopt(prise, SOL_SOCKET, SO_LINGER, &sans_attente, sizeof sans_attente);
    }
    ::close(prise);
    return recu;
}

std::string requete_http(std::string_view methode, std::string_view cible, std::uint16_t port,
                         const std::vector<std::pair<std::string, std::string>>& entetes,
                         std::string_view corps) {
    // Header names are compared without regard to case, so a caller's "host" also replaces the
    // default one.
    auto donne = [&](std::string_view nom) {
        return std::any_of(entetes.begin(), entetes.end(), [&](const auto& e) {
            return std::equal(e.first.begin(), e.first.end(), nom.begin(), nom.end(),
                              [](char a, char b) { return std::tolower(a) == std::tolower(b); });
        });
    };
    std::string texte = std::string(methode) + " " + std::string(cible) + " HTTP/1.1\r\n";
    if (!donne("Host")) texte += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // A POST with an empty body still announces a length of 0, while a GET without a body
    // announces none.
    if (!donne("Content-Length") && (!corps.empty() || methode == "POST")) {
        texte += "Content-Length: " + std::to_string(corps.size()) + "\r\n";
    }
    for (const auto& [nom, valeur] : entetes) texte += nom + ": " + valeur + "\r\n";
    texte += "\r\n";
    texte += corps;
    return texte;
}

std::uint16_t port_libre() {
    int prise = ouvrir_prise();
    // Binding to port 0 lets the system choose; getsockname then reads the choice back into the
    // same structure. The socket is closed before returning so that the caller can bind the port.
    auto adresse = boucle(0);
    ::bind(prise, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse);
    socklen_t taille = sizeof adresse;
    ::getsockname(prise, reinterpret_cast<sockaddr*>(&adresse), &taille);
    ::close(prise);
    return ntohs(adresse.sin_port);
}

}  // namespace tests
