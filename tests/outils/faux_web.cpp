// Le faux Internet public : un fil d'accueil par serveur, un fil par connexion, une réponse par
// connexion (puis fermeture), écrite à la main pour tenir la longueur déclarée, le découpage en
// morceaux et la compression. Chaque requête est notée dès qu'elle est lue.
#include "outils/faux_web.hpp"

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/zlib/deflate_stream.hpp>
#include <list>
#include <mutex>
#include <thread>

#include "outils/certificat_essai.hpp"
#include "tessilombe/commun/ascii.hpp"
#include "tessilombe/web/essais.hpp"

namespace tests {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
using tessilombe::commun::minuscules_ascii;
using tcp = asio::ip::tcp;

namespace {

// The CRC-32 that gzip requires, computed bit by bit. 0u - (crc & 1) is a mask: all ones when the
// low bit is 1, which applies the polynomial, and zero otherwise. An empty text gives 0.
std::uint32_t crc32(std::string_view octets) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (char c : octets) {
        crc ^= static_cast<unsigned char>(c);
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

// Lowest byte first: 0x01020304 is appended as 04 03 02 01, the order of the gzip trailer.
void ajouter_petit_boutiste(std::string& octets, std::uint32_t valeur) {
    for (int i = 0; i < 4; ++i) octets += static_cast<char>((valeur >> (8 * i)) & 0xFF);
}

std::string en_gzip(std::string_view corps) {
    namespace zlib = boost::beast::zlib;
    // This stream produces raw deflate data without a zlib wrapper, which is why the gzip header
    // and trailer are added by hand.
    zlib::deflate_stream flux;
    flux.reset(9, 15, 8, zlib::Strategy::normal);
    // Leaves room for data that does not compress, so one finishing call can write everything:
    // 100000 bytes get 102024.
    std::string comprime(corps.size() + corps.size() / 100 + 1024, '\0');
    zlib::z_params z;
    z.next_in = corps.data();
    z.avail_in = corps.size();
    z.next_out = comprime.data();
    z.avail_out = comprime.size();
    boost::system::error_code erreur;
    flux.write(z, zlib::Flush::finish, erreur);
    // Drops the unused end of the buffer; otherwise its zeros would stand where a reader expects
    // the trailer.
    comprime.resize(z.total_out);
    std::string gzip("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF", 10);
    gzip += comprime;
    // The trailer covers the uncompressed body: its CRC, then its size modulo 2^32.
    ajouter_petit_boutiste(gzip, crc32(corps));
    ajouter_petit_boutiste(gzip, static_cast<std::uint32_t>(corps.size()));
    return gzip;
}

// Returns the response head and puts the bytes to send in corps, compressed if asked. A declared
// length wins over the sending mode and may differ from the real size. When neither a length nor
// chunking is announced, the closing of the connection marks the end of the body.
std::string texte_reponse(const ReponseWeb& reponse, std::string& corps) {
    corps = reponse.gzip ? en_gzip(reponse.corps) : reponse.corps;
    std::string tete = "HTTP/1.1 " + std::to_string(reponse.statut) + " " +
                       std::string(http::obsolete_reason(
                           http::int_to_status(static_cast<unsigned>(reponse.statut)))) +
                       "\r\n";
    for (const auto& [nom, valeur] : reponse.entetes) tete += nom + ": " + valeur + "\r\n";
    if (reponse.gzip) tete += "Content-Encoding: gzip\r\n";
    if (reponse.longueur_declaree)
        tete += "Content-Length: " + std::to_string(*reponse.longueur_declaree) + "\r\n";
    else if (reponse.envoi == ReponseWeb::Envoi::Longueur)
        tete += "Content-Length: " + std::to_string(corps.size()) + "\r\n";
    else if (reponse.envoi == ReponseWeb::Envoi::Morceaux)
        tete += "Transfer-Encoding: chunked\r\n";
    return tete + "Connection: close\r\n\r\n";
}

}  // namespace

ReponseWeb ReponseWeb::page(std::string html, std::string type) {
    ReponseWeb reponse;
    reponse.corps = std::move(html);
    reponse.entetes.emplace_back("Content-Type", std::move(type));
    return reponse;
}

ReponseWeb ReponseWeb::redirection(int statut, std::string destination) {
    ReponseWeb reponse;
    reponse.statut = statut;
    reponse.entetes.emplace_back("Location", std::move(destination));
    return reponse;
}

ReponseWeb& ReponseWeb::avec(std::string nom, std::string valeur) {
    entetes.emplace_back(std::move(nom), std::move(valeur));
    return *this;
}

// Header names compare without regard to ASCII case; when a header is repeated, the first one
// received is returned.
std::optional<std::string> RequeteWeb::entete(std::string_view nom) const {
    for (const auto& [cle, valeur] : entetes)
        if (minuscules_ascii(cle) == minuscules_ascii(nom)) return valeur;
    return std::nullopt;
}

// State shared by two accept threads and one thread per connection. Index 0 is plain HTTP and
// index 1 HTTPS throughout. The network calls are synchronous, so the io_context is never run.
struct FauxWeb::Impl {
    ssl::context contexte{ssl::context::tls_server};
    std::string autorite_pem;
    asio::io_context io;
    std::array<tcp::acceptor, 2> accepteurs{tcp::acceptor(io), tcp::acceptor(io)};  // http, https
    std::array<std::uint16_t, 2> ports{};
    std::array<std::thread, 2> fils_accueil;
    std::atomic<bool> arret{false};

    struct Connexion {
        std::thread fil;
        int descripteur = -1;
        bool finie = false;
    };
    std::mutex verrou_connexions;  // couvre `connexions` et leurs descripteurs
    // A list keeps its elements in place when others are added or removed, which the connection
    // threads need because they hold a reference to their own entry.
    std::list<Connexion> connexions;
    // Counts every accepted connection, including those whose TLS handshake fails, and does not
    // drop when finished entries are removed.
    std::size_t nombre_connexions = 0;

    mutable std::mutex verrou;  // couvre `reponses` et `journal`
    std::map<std::pair<std::string, std::string>, ReponseWeb> reponses;
    std::vector<RequeteWeb> journal;

    ReponseWeb choisir(const RequeteWeb& requete) {
        // The query is left out of the lookup: "/a?b=1" finds the response for "/a", while the
        // journal keeps the full target.
        std::string chemin = requete.cible.substr(0, requete.cible.find('?'));
        std::lock_guard garde(verrou);
        journal.push_back(requete);
        // The exact host is tried first, then the empty host, which acts as a default for any
        // name. The response is returned as a copy, so it can be sent slowly without holding the
        // lock.
        for (const std::string& hote : {requete.hote, std::string()}) {
            auto trouve = reponses.find({hote, chemin});
            if (trouve != reponses.end()) return trouve->second;
        }
        ReponseWeb introuvable = ReponseWeb::page("introuvable", "text/plain");
        introuvable.statut = 404;
        return introuvable;
    }

    template <class Flux>
    void repondre(Flux& flux, bool https) {
        boost::beast::flat_buffer tampon;
        http::request<http::string_body> requete;
        boost::system::error_code erreur;
        http::read(flux, tampon, requete, erreur);
        // A request that cannot be read in full gets no answer and no journal entry.
        if (erreur) return;
        RequeteWeb recue;
        std::string hote(requete[http::field::host]);
        // Removes the port but keeps IPv6 brackets: "[::1]:80" gives "[::1]" and
        // "exemple.test:8080" gives "exemple.test". Without a port the whole text is kept.
        std::size_t fin_hote = hote.starts_with('[') ? hote.find(']') + 1 : hote.find(':');
        recue.hote = minuscules_ascii(hote.substr(0, fin_hote));
        recue.https = https;
        recue.cible = std::string(requete.target());
        for (const auto& champ : requete)
            recue.entetes.emplace_back(std::string(champ.name_string()),
                                       std::string(champ.value()));
        ReponseWeb reponse = choisir(recue);
        std::string corps;
        std::string tete = texte_reponse(reponse, corps);
        asio::write(flux, asio::buffer(tete), erreur);
        if (reponse.goutte) {
            // Testing arret between bytes lets the destructor finish without waiting for the rest
            // of a slow body.
            for (std::size_t i = 0; i < corps.size() && !erreur && !arret; ++i) {
                std::this_thread::sleep_for(*reponse.goutte);
                asio::write(flux, asio::buffer(&corps[i], 1), erreur);
            }
            return;
        }
        if (reponse.envoi != ReponseWeb::Envoi::Morceaux) {
            asio::write(flux, asio::buffer(corps), erreur);
            return;
        }
        constexpr std::size_t MORCEAU = 16384;
        // Each chunk is its size in hexadecimal, CRLF, the data, CRLF. A body of 20000 bytes goes
        // out as chunks of 4000 and e20, that is 16384 and 3616 bytes.
        for (std::size_t debut = 0; debut < corps.size() && !erreur; debut += MORCEAU) {
            std::string_view morceau = std::string_view(corps).substr(debut, MORCEAU);
            char taille[32];
            std::snprintf(taille, sizeof taille, "%zx\r\n", morceau.size());
            asio::write(flux, asio::buffer(std::string(taille) + std::string(morceau) + "\r\n"),
                        erreur);
        }
        // The zero-size chunk tells the client that the body is complete; for an empty body it is
        // the only one.
        asio::write(flux, asio::buffer(std::string("0\r\n\r\n")), erreur);
    }

    void servir(tcp::socket socket, bool https) {
        if (!https) {
            repondre(socket, false);
            boost::system::error_code erreur;
            socket.shutdown(tcp::socket::shutdown_send, erreur);
            return;
        }
        ssl::stream<tcp::socket> flux(std::move(socket), contexte);
        boost::system::error_code erreur;
        flux.handshake(ssl::stream_base::server, erreur);
        if (erreur) return;
        repondre(flux, true);
        // Sends the TLS closing alert, which lets the client tell a finished response from a cut
        // connection.
        SSL_shutdown(flux.native_handle());
    }

    void accueillir(int i) {
        while (!arret) {
            tcp::socket socket(io);
            boost::system::error_code erreur;
            accepteurs[i].accept(socket, erreur);
            // Tested again right after accept, because the destructor wakes this call by shutting
            // the listening socket down.
            if (arret) break;
            if (erreur) continue;
            // Held until the new thread is stored in its entry. A very short connection must take
            // this same lock to mark itself finished, so it cannot be seen as finished before fil
            // is set.
            std::lock_guard garde(verrou_connexions);
            ++nombre_connexions;
            // Joins and removes finished connections at each new arrival. The join is brief, since
            // setting finie is the last thing a thread does before it releases the lock.
            connexions.remove_if([](Connexion& c) {
                if (!c.finie) return false;
                c.fil.join();
                return true;
            });
            Connexion& connexion = connexions.emplace_back();
            // Read before the socket is moved into the thread's lambda, after which this object no
            // longer holds it.
            connexion.descripteur = socket.native_handle();
            connexion.fil = std::thread([this, &connexion, i, s = std::move(socket)]() mutable {
                servir(std::move(s), i == 1);
                std::lock_guard fin(verrou_connexions);
                connexion.descripteur = -1;
                connexion.finie = true;
            });
        }
    }
};

FauxWeb::FauxWeb(std::vector<std::string> noms_certifies) : impl_(std::make_unique<Impl>()) {
    // The certificate and key are in place before the accept threads start, as those threads use
    // the TLS context.
    CertificatEssai certificat = fabriquer_certificat(noms_certifies);
    impl_->autorite_pem = certificat.autorite_pem;
    impl_->contexte.use_certificate_chain(asio::buffer(certificat.serveur_pem));
    impl_->contexte.use_private_key(asio::buffer(certificat.cle_pem), ssl::context::pem);
    for (int i = 0; i < 2; ++i) {
        // Port 0 lets the system choose a free port, which is read back after the bind; tests
        // running side by side do not compete for a fixed number.
        tcp::endpoint adresse(asio::ip::address_v4::loopback(), 0);
        impl_->accepteurs[i].open(adresse.protocol());
        impl_->accepteurs[i].bind(adresse);
        impl_->accepteurs[i].listen();
        impl_->ports[i] = impl_->accepteurs[i].local_endpoint().port();
        impl_->fils_accueil[i] = std::thread([impl = impl_.get(), i] { impl->accueillir(i); });
    }
}

FauxWeb::~FauxWeb() {
    // The order matters: raise the flag, wake and join the accept threads so that no connection
    // can be added, then cut the open ones.
    impl_->arret = true;
    for (int i = 0; i < 2; ++i) {
        ::shutdown(impl_->accepteurs[i].native_handle(), SHUT_RDWR);
        impl_->fils_accueil[i].join();
    }
    {
        std::lock_guard garde(impl_->verrou_connexions);
        for (auto& connexion : impl_->connexions)
            if (connexion.descripteur >= 0) ::shutdown(connexion.descripteur, SHUT_RDWR);
    }
    // Joined without the lock, because each connection thread takes it once more before it ends.
    for (auto& connexion : impl_->connexions) connexion.fil.join();
}

void FauxWeb::servir(std::string hote, std::string chemin, ReponseWeb reponse) {
    std::lock_guard garde(impl_->verrou);
    // Replaces any earlier response for the same host and path; this can be done while the server
    // is running.
    impl_->reponses[{minuscules_ascii(hote), std::move(chemin)}] = std::move(reponse);
}

std::vector<RequeteWeb> FauxWeb::requetes() const {
    std::lock_guard garde(impl_->verrou);
    return impl_->journal;
}

std::size_t FauxWeb::connexions() const {
    std::lock_guard garde(impl_->verrou_connexions);
    return impl_->nombre_connexions;
}

tessilombe::web::essais::Reseau FauxWeb::reseau(
    std::map<std::string, std::vector<std::string>> noms) const {
    tessilombe::web::essais::Reseau reseau;
    // Names missing from the map do not resolve. The map and the ports are captured by value, so
    // the functions hold no reference to this FauxWeb, though its ports answer only while it
    // exists.
    reseau.resoudre = [noms = std::move(noms)](
                          const std::string& hote) -> std::optional<std::vector<std::string>> {
        auto trouve = noms.find(hote);
        if (trouve == noms.end()) return std::nullopt;
        return trouve->second;
    };
    std::array<std::uint16_t, 2> ports = impl_->ports;
    reseau.raccorder = [ports](const std::string&, long port) {
        // Port 443 leads to the HTTPS server and every other port to the HTTP one, whatever the
        // address.
        return port == 443 ? ports[1] : ports[0];
    };
    reseau.autorite_pem = impl_->autorite_pem;
    return reseau;
}

ReseauEssai::ReseauEssai(tessilombe::web::essais::Reseau reseau) {
    tessilombe::web::essais::installer_reseau(std::move(reseau));
}

ReseauEssai::~ReseauEssai() {
    // Installs an empty value rather than the network that was there before, so two of these
    // objects should not overlap.
    tessilombe::web::essais::installer_reseau(std::nullopt);
}

}  // namespace tests
