/*
 * Plays the server side of Tor's control protocol and of SOCKS5 over connections already accepted
 * elsewhere. ADD_ONION runs the received key through the Ed25519, SHA3-256 and Base32 helpers to
 * get an onion name, then records it in a ServicesOignon with its virtual and local ports. A SOCKS
 * CONNECT looks that name up and relays bytes to the local port. The table, guarded by its own
 * mutex, is what the two protocols share, so a name resolves only while the control connection
 * that published it is still being served.
 */
#include "outils/faux_tor.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace tests {

namespace {

// --- Ed25519 : le point public d'un scalaire, en coordonnées affines (lent mais court) ---

using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using Ctx = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

// BN_new yields the value zero, which the Courbe constructor relies on when it builds the modulus
// from a single bit.
Bn bn() {
    return Bn(BN_new(), &BN_free);
}
Bn bn_decimal(const char* texte) {
    // The null pointer makes BN_dec2bn allocate the number itself; ownership then passes to the
    // returned Bn.
    BIGNUM* n = nullptr;
    BN_dec2bn(&n, texte);
    return Bn(n, &BN_free);
}

// Affine coordinates modulo p. The default (0, 0) is not on the curve, so a sum has to start from
// the neutral point (0, 1). Its members are unique pointers, so a Point can be moved but not
// copied.
struct Point {
    Bn x = bn(), y = bn();
};

// La courbe -x² + y² = 1 + d·x²·y² sur le corps à 2^255 - 19 éléments.
struct Courbe {
    // Scratch space reused by the modular operations, which is why one Courbe must not serve two
    // threads at once.
    Ctx ctx{BN_CTX_new(), &BN_CTX_free};
    Bn p = bn(), d = bn();
    Point base;

    Courbe() {
        // p starts as 2^255 and becomes 2^255 - 19 after the subtraction.
        BN_set_bit(p.get(), 255);
        Bn dix_neuf = bn();
        BN_set_word(dix_neuf.get(), 19);
        BN_sub(p.get(), p.get(), dix_neuf.get());
        // d = -121665 / 121666
        Bn a = bn(), b = bn();
        BN_set_word(a.get(), 121665);
        BN_set_word(b.get(), 121666);
        // Division is multiplication by the modular inverse: b becomes 1/121666 mod p, in place.
        BN_mod_inverse(b.get(), b.get(), p.get(), ctx.get());
        BN_mod_mul(d.get(), a.get(), b.get(), p.get(), ctx.get());
        // p - d is the negation modulo p, which gives the minus sign of the constant.
        BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get());
        base.x = bn_decimal(
            "15112221349535400772501151409588531511454012693041857206046113283949847762202");
        base.y = bn_decimal(
            "46316835694926478169428394003475163141307993866256225615783033603165251855960");
    }

    // Addition unifiée (sert aussi au doublement).
    Point ajouter(const Point& a, const Point& b) {
        BN_CTX* c = ctx.get();
        // With t = d·x1·x2·y1·y2, the sum is x = (x1·y2 + y1·x2) / (1 + t) and y = (y1·y2 + x1·x2)
        // / (1 - t). Adding (0, 1) to (x, y) gives t = 0 and returns (x, y), so the neutral point
        // needs no special case.
        Bn x1y2 = bn(), y1x2 = bn(), y1y2 = bn(), x1x2 = bn(), t = bn(), un = bn();
        BN_mod_mul(x1y2.get(), a.x.get(), b.y.get(), p.get(), c);
        BN_mod_mul(y1x2.get(), a.y.get(), b.x.get(), p.get(), c);
        BN_mod_mul(y1y2.get(), a.y.get(), b.y.get(), p.get(), c);
        BN_mod_mul(x1x2.get(), a.x.get(), b.x.get(), p.get(), c);
        BN_mod_mul(t.get(), x1x2.get(), y1y2.get(), p.get(), c);
        BN_mod_mul(t.get(), t.get(), d.get(), p.get(), c);
        BN_one(un.get());
        Bn bas_x = bn(), bas_y = bn();
        BN_mod_add(bas_x.get(), un.get(), t.get(), p.get(), c);
        BN_mod_sub(bas_y.get(), un.get(), t.get(), p.get(), c);
        // Neither denominator can be zero for two points of this curve, because d is not a square
        // modulo p; the inverses therefore exist. These two inversions are the costly part of each
        // addition.
        BN_mod_inverse(bas_x.get(), bas_x.get(), p.get(), c);
        BN_mod_inverse(bas_y.get(), bas_y.get(), p.get(), c);
        // The result goes into a fresh Point, so a and b stay intact while they are read and may
        // be the same object, as when doubling.
        Point r;
        BN_mod_add(r.x.get(), x1y2.get(), y1x2.get(), p.get(), c);
        BN_mod_mul(r.x.get(), r.x.get(), bas_x.get(), p.get(), c);
        BN_mod_add(r.y.get(), y1y2.get(), x1x2.get(), p.get(), c);
        BN_mod_mul(r.y.get(), r.y.get(), bas_y.get(), p.get(), c);
        return r;
    }

    // scalaire · base, le scalaire en petit-boutiste (32 octets).
    Point multiplier(std::string_view scalaire) {
        // (0, 1) is the neutral point: doubling it for the leading zero bits leaves it unchanged.
        Point r;
        BN_zero(r.x.get());
        BN_one(r.y.get());
        // Double-and-add from the highest bit down. Bit 255 is the top bit of byte 31 and bit 0
        // the low bit of byte 0. For the scalar 5 (binary 101), r goes through base, then 2·base,
        // then 4·base + base. The scalar is used exactly as given, and the caller must supply at
        // least 32 bytes.
        for (int bit = 255; bit >= 0; --bit) {
            r = ajouter(r, r);
            if ((static_cast<unsigned char>(scalaire[bit / 8]) >> (bit % 8)) & 1)
                r = ajouter(r, base);
        }
        return r;
    }
};

// y en petit-boutiste, le bit de poids fort portant la parité de x.
std::string encoder(const Point& point) {
    unsigned char octets[32];
    // Pads to a fixed 32 bytes even when y is small. As y is below 2^255, the top bit of the last
    // byte is still free for the parity: with x odd, a last byte of 0x12 becomes 0x92.
    BN_bn2lebinpad(point.y.get(), octets, 32);
    if (BN_is_odd(point.x.get())) octets[31] |= 0x80;
    return std::string(reinterpret_cast<char*>(octets), 32);
}

std::string sha3_256(std::string_view octets) {
    unsigned char empreinte[32];
    unsigned int taille = 0;
    EVP_Digest(octets.data(), octets.size(), empreinte, &taille, EVP_sha3_256(), nullptr);
    return std::string(reinterpret_cast<char*>(empreinte), taille);
}

// Base32 without '=' padding. The 35 bytes of an onion address are 280 bits, hence exactly 56
// characters with no remainder.
std::string base32_minuscules(std::string_view octets) {
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz234567";
    std::string texte;
    unsigned tampon = 0;
    int bits = 0;
    for (unsigned char octet : octets) {
        // At most 12 bits are waiting here (4 left over plus 8 new), so the older bits that shift
        // out of the top have already been written.
        tampon = (tampon << 8) | octet;
        bits += 8;
        while (bits >= 5) {
            texte += ALPHABET[(tampon >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    // The 1 to 4 remaining bits are filled with zeros on the right. The single byte 0xFF gives 31
    // ('7'), then 111 becomes 11100, or 28 ('4'): "74".
    if (bits > 0) texte += ALPHABET[(tampon << (5 - bits)) & 31];
    return texte;
}

std::optional<std::string> base64_decode(std::string_view texte) {
    if (texte.empty() || texte.size() % 4 != 0) return std::nullopt;
    std::string octets(texte.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(octets.data()),
                            reinterpret_cast<const unsigned char*>(texte.data()),
                            static_cast<int>(texte.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts each '=' as a zero byte, so the padding has to be cut off afterwards.
    // A 64-byte key arrives as 88 characters with two '=', which decode to 66 bytes and are
    // trimmed to 64.
    std::size_t egal = 0;
    while (egal < 2 && egal < texte.size() && texte[texte.size() - 1 - egal] == '=') ++egal;
    octets.resize(static_cast<std::size_t>(n) - egal);
    return octets;
}

std::string hexadecimal(std::string_view octets) {
    static constexpr char CHIFFRES[] = "0123456789ABCDEF";
    std::string texte;
    for (unsigned char o : octets) {
        texte += CHIFFRES[o >> 4];
        texte += CHIFFRES[o & 15];
    }
    return texte;
}

// Takes both letter cases: "4f" gives 4, then 0x40 | 15 = 0x4F. An odd length or a foreign
// character gives nothing, but an empty text gives an empty string, so a caller that needs a given
// size must check it.
std::optional<std::string> octets_hexadecimaux(std::string_view texte) {
    if (texte.size() % 2) return std::nullopt;
    std::string octets;
    for (std::size_t i = 0; i < texte.size(); i += 2) {
        unsigned valeur = 0;
        for (char c : texte.substr(i, 2)) {
            valeur <<= 4;
            if (c >= '0' && c <= '9')
                valeur |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                valeur |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                valeur |= static_cast<unsigned>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        octets += static_cast<char>(valeur);
    }
    return octets;
}

// HMAC-SHA256, returned as 32 raw bytes; the handshake converts them to hexadecimal where it sends
// them.
std::string hmac(std::string_view cle, std::string_view message) {
    unsigned char sortie[32];
    unsigned int taille = 0;
    HMAC(EVP_sha256(), cle.data(), static_cast<int>(cle.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), sortie, &taille);
    return std::string(reinterpret_cast<char*>(sortie), taille);
}

std::string aleatoire(std::size_t n) {
    std::string octets(n, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(octets.data()), static_cast<int>(n));
    return octets;
}

// Le mot qui suit `cle` (jusqu'à l'espace suivante).
std::optional<std::string> argument(std::string_view ligne, std::string_view cle) {
    for (std::size_t debut = ligne.find(cle); debut != std::string_view::npos;
         debut = ligne.find(cle, debut + 1)) {
        // A match counts only at the start of the line or after a space, so the key is not picked
        // up from the middle of another word; the search then goes on one character further.
        if (debut > 0 && ligne[debut - 1] != ' ') continue;
        std::size_t fin = ligne.find(' ', debut);
        return std::string(ligne.substr(debut + cle.size(), fin - debut - cle.size()));
    }
    return std::nullopt;
}

std::optional<std::uint16_t> port_de(std::string_view texte) {
    // Five digits at most keep the value under 100000, so the sum cannot overflow. "65536" and "0"
    // are refused below, while "0080" passes as 80.
    if (texte.empty() || texte.size() > 5) return std::nullopt;
    unsigned valeur = 0;
    for (char c : texte) {
        if (c < '0' || c > '9') return std::nullopt;
        valeur = valeur * 10 + static_cast<unsigned>(c - '0');
    }
    if (valeur == 0 || valeur > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(valeur);
}

// Bounds a command line: past this size without CRLF, lire_jusqua gives back an unfinished line
// and the session ends.
constexpr std::size_t LIGNE_MAX = 4096;
// These texts are the HMAC keys, while the cookie is part of the message. One label per direction
// means the server's hash cannot be sent back as the client's answer.
constexpr std::string_view CLE_SERVEUR = "Tor safe cookie authentication server-to-controller hash";
constexpr std::string_view CLE_CLIENT = "Tor safe cookie authentication controller-to-server hash";

// Une connexion TCP vers 127.0.0.1:port, au plus 5 s ; -1 quand personne n'écoute.
int connecter_local(std::uint16_t port) {
    // Non-blocking from the start, so that the wait for the connection can be bounded by poll. The
    // socket stays in this mode, which relayer expects of its second socket.
    int prise = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (prise < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(prise, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        pollfd attendu{prise, POLLOUT, 0};
        int erreur = 0;
        socklen_t taille = sizeof erreur;
        // errno is tested first, before the next calls can change it. A writable socket may also
        // be one whose connection failed, so SO_ERROR gives the real outcome.
        if (errno != EINPROGRESS || ::poll(&attendu, 1, 5000) != 1 ||
            ::getsockopt(prise, SOL_SOCKET, SO_ERROR, &erreur, &taille) != 0 || erreur != 0) {
            ::close(prise);
            return -1;
        }
    }
    return prise;
}

// Sends everything despite partial writes, waiting up to 30 s each time the buffer is full. False
// may leave a part already sent; an empty text succeeds at once.
bool tout_envoyer(int prise, std::string_view octets) {
    while (!octets.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would kill the test program.
        ssize_t k = ::send(prise, octets.data(), octets.size(), MSG_NOSIGNAL);
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd attendu{prise, POLLOUT, 0};
            if (::poll(&attendu, 1, 30000) != 1) return false;
            continue;
        }
        if (k <= 0) return false;
        octets.remove_prefix(static_cast<std::size_t>(k));
    }
    return true;
}

// Relaie les deux sens jusqu'à ce que chacun soit fini, ou `silence` sans un octet.
void relayer(int a, int b, std::chrono::milliseconds silence) {
    ::fcntl(a, F_SETFL, ::fcntl(a, F_GETFL) | O_NONBLOCK);
    // The directions end separately: a client that has finished sending can still receive the rest
    // of the answer.
    bool ouvert[2] = {true, true};  // a → b, b → a
    while (ouvert[0] || ouvert[1]) {
        pollfd attendus[2] = {{a, static_cast<short>(ouvert[0] ? POLLIN : 0), 0},
                              {b, static_cast<short>(ouvert[1] ? POLLIN : 0), 0}};
        // The delay restarts after activity in either direction. A timeout or a poll error ends
        // the relay both ways.
        if (::poll(attendus, 2, static_cast<int>(silence.count())) <= 0) return;
        for (int sens = 0; sens < 2; ++sens) {
            if (!ouvert[sens] || !(attendus[sens].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const int de = sens == 0 ? a : b, vers = sens == 0 ? b : a;
            char tampon[16384];
            ssize_t n = ::recv(de, tampon, sizeof tampon, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0 ||
                !tout_envoyer(vers, std::string_view(tampon, static_cast<std::size_t>(n)))) {
                // End of stream, a read error or a failed send closes this direction only.
                // Shutting down the sending side of the other socket passes the end on to its
                // reader.
                ouvert[sens] = false;
                ::shutdown(vers, SHUT_WR);
            }
        }
    }
}

}  // namespace

std::optional<std::string> publique_de_cle_etendue(std::string_view cle) {
    // This check is also what keeps the byte indexing in multiplier within range. The last 32
    // bytes play no part in the public key.
    if (cle.size() != 64) return std::nullopt;
    // A curve per call, so control connections on separate threads do not share a BN_CTX.
    Courbe courbe;
    return encoder(courbe.multiplier(cle.substr(0, 32)));
}

std::string onion_de_publique(std::string_view publique) {
    const std::string version("\x03", 1);
    // Only the first two bytes of the digest are kept, giving 32 + 2 + 1 = 35 bytes to encode. The
    // version byte enters both the digest and the address.
    const std::string somme =
        sha3_256(".onion checksum" + std::string(publique) + version).substr(0, 2);
    return base32_minuscules(std::string(publique) + somme + version);
}

bool ServicesOignon::ajouter(const std::string& onion, std::uint16_t port_virtuel,
                             std::uint16_t port_local) {
    std::lock_guard garde(verrou_);
    // emplace leaves an existing entry untouched, so a collision cannot redirect a service that is
    // already published.
    return services_.emplace(onion, std::pair(port_virtuel, port_local)).second;
}

void ServicesOignon::retirer(const std::string& onion) {
    std::lock_guard garde(verrou_);
    services_.erase(onion);
}

std::optional<std::uint16_t> ServicesOignon::port_local(const std::string& onion,
                                                        std::uint16_t port_virtuel) {
    std::lock_guard garde(verrou_);
    auto trouve = services_.find(onion);
    // In the stored pair, first is the virtual port and second the local one. A wrong virtual port
    // gets the same answer as an unknown address.
    if (trouve == services_.end() || trouve->second.first != port_virtuel) return std::nullopt;
    return trouve->second.second;
}

// Handles one CRLF line at a time until the client leaves. In the loop, break ends the session and
// leads to the withdrawal at the bottom, while continue refuses one command and keeps the
// connection.
void servir_controle(ClientTcp& client, ServicesOignon& services, const OptionsControle& options) {
    // The addresses this connection published and still holds: DEL_ONION and the final withdrawal
    // act on these alone.
    std::set<std::string> publies;
    bool authentifie = false;
    std::string nonce_client, nonce_serveur;
    auto noter = [&](const std::string& ligne) {
        if (options.noter) options.noter(ligne);
    };
    while (true) {
        std::string ligne = client.lire_jusqua("\r\n", LIGNE_MAX);
        // Without its CRLF the line was cut short by a closed connection or exceeded LIGNE_MAX;
        // neither can be run as a command.
        if (!ligne.ends_with("\r\n")) break;
        ligne.resize(ligne.size() - 2);
        // "GETINFO version" gives the verb "GETINFO" and the rest "version"; with no space, the
        // whole line is the verb and the rest is empty.
        const std::string verbe = ligne.substr(0, ligne.find(' '));
        const std::string reste = ligne.size() > verbe.size() ? ligne.substr(verbe.size() + 1) : "";
        if (verbe == "PROTOCOLINFO") {
            std::string methodes = options.cookie ? "COOKIE,SAFECOOKIE COOKIEFILE=\"" +
                                                        options.fichier_cookie.string() + "\""
                                                  : "NULL";
            client.ecrire("250-PROTOCOLINFO 1\r\n250-AUTH METHODS=" + methodes +
                          "\r\n250-VERSION Tor=\"0.4.7.16\"\r\n250 OK\r\n");
        } else if (verbe == "AUTHCHALLENGE") {
            auto nonce = octets_hexadecimaux(argument(ligne, "SAFECOOKIE ").value_or(""));
            if (!options.cookie || !nonce || nonce->size() != 32) {
                client.ecrire("513 Invalid base16 client nonce\r\n");
                break;
            }
            nonce_client = *nonce;
            nonce_serveur = aleatoire(32);
            // Proves to the client that the server knows the cookie before the client answers.
            // Both sides must join cookie, client nonce and server nonce in this same order, or
            // the hashes differ.
            const std::string hash =
                hmac(CLE_SERVEUR, *options.cookie + nonce_client + nonce_serveur);
            client.ecrire("250 AUTHCHALLENGE SERVERHASH=" + hexadecimal(hash) +
                          " SERVERNONCE=" + hexadecimal(nonce_serveur) + "\r\n");
        } else if (verbe == "AUTHENTICATE") {
            // Sans cookie : AUTHENTICATE seul. Avec : la réponse au défi, ou le cookie lui-même.
            bool bon = !options.cookie && reste.empty();
            if (options.cookie) {
                auto recu = octets_hexadecimaux(reste);
                // An empty server nonce means that no challenge took place, and the raw cookie is
                // expected. Once a challenge has been issued, only the HMAC over both nonces is
                // accepted.
                bon = recu && *recu == (nonce_serveur.empty()
                                            ? *options.cookie
                                            : hmac(CLE_CLIENT,
                                                   *options.cookie + nonce_client + nonce_serveur));
            }
            if (!bon) {
                client.ecrire("515 Authentication failed: Safe cookie response did not match.\r\n");
                break;
            }
            authentifie = true;
            client.ecrire("250 OK\r\n");
        } else if (verbe == "QUIT") {
            client.ecrire("250 closing connection\r\n");
            break;
        } else if (!authentifie) {
            // The place of this branch in the chain is the access rule: the verbs tested above
            // work before authentication, those below require it. A new command that needs
            // authentication belongs below.
            client.ecrire("514 Authentication required.\r\n");
            break;
        } else if (verbe == "GETINFO") {
            if (reste == "status/bootstrap-phase")
                client.ecrire(
                    "250-status/bootstrap-phase=NOTICE BOOTSTRAP PROGRESS=100 TAG=done "
                    "SUMMARY=\"Done\"\r\n250 OK\r\n");
            else if (reste == "version")
                client.ecrire("250-version=0.4.7.16\r\n250 OK\r\n");
            else
                client.ecrire("552 Unrecognized key \"" + reste + "\"\r\n");
        } else if (verbe == "ADD_ONION") {
            // ADD_ONION ED25519-V3:<clé> [Flags=…] Port=<virtuel>,127.0.0.1:<local>
            const std::string type = "ED25519-V3:";
            const std::string blob = reste.substr(0, reste.find(' '));
            std::optional<std::string> cle;
            if (blob.starts_with(type)) cle = base64_decode(blob.substr(type.size()));
            // A wrong key type, bad Base64 and a key that is not 64 bytes long all end up as an
            // empty value here, with the same 512 reply.
            auto publique = cle ? publique_de_cle_etendue(*cle) : std::nullopt;
            if (!publique) {
                client.ecrire("512 Failed to decode ED25519-V3 key\r\n");
                continue;
            }
            const std::string cible = argument(ligne, "Port=").value_or("");
            const auto virgule = cible.find(',');
            const std::string local = virgule == std::string::npos ? "" : cible.substr(virgule + 1);
            auto virtuel = port_de(cible.substr(0, virgule));
            auto port = local.starts_with("127.0.0.1:")
                            ? port_de(std::string_view(local).substr(10))
                            : std::nullopt;
            if (!virtuel || !port) {
                client.ecrire("512 Invalid VIRTPORT/TARGET\r\n");
                continue;
            }
            const std::string onion = onion_de_publique(*publique);
            if (!services.ajouter(onion, *virtuel, *port)) {
                client.ecrire("550 Onion address collision\r\n");
                continue;
            }
            // Recorded only after the shared table accepted the address, so a collision does not
            // make this session withdraw someone else's service.
            publies.insert(onion);
            noter("publié " + onion + " " + std::to_string(*port));
            // Sent once the table holds the entry, so a client that has read this reply can go
            // through the proxy at once.
            client.ecrire("250-ServiceID=" + onion + "\r\n250 OK\r\n");
        } else if (verbe == "DEL_ONION") {
            // Removing it from the local set first also keeps the final loop from withdrawing and
            // noting it a second time.
            if (!publies.erase(reste)) {
                client.ecrire("552 Unknown Onion Service id\r\n");
                continue;
            }
            services.retirer(reste);
            noter("retiré " + reste);
            client.ecrire("250 OK\r\n");
        } else {
            client.ecrire("510 Unrecognized command \"" + verbe + "\"\r\n");
        }
    }
    // Des services éphémères : ils partent avec la connexion qui les a publiés.
    for (const std::string& onion : publies) {
        services.retirer(onion);
        noter("retiré " + onion);
    }
}

void servir_socks(ClientTcp& client, ServicesOignon& services, std::chrono::milliseconds silence) {
    auto repondre = [&](char code) {
        // A SOCKS5 reply of 10 bytes: version, code, reserved byte, IPv4 type, then a zero address
        // and port. The explicit lengths are needed because the text contains null bytes.
        client.ecrire(std::string("\x05", 1) + code + std::string("\x00\x01\0\0\0\0\0\0", 8));
    };
    const std::string salut = client.lire(2);
    if (salut.size() != 2 || salut[0] != 5) return;
    // The count goes through unsigned char, since a byte above 127 could otherwise be read as
    // negative.
    const std::string methodes = client.lire(static_cast<unsigned char>(salut[1]));
    // Method 0 is "no authentication"; if the client does not offer it, 0xFF tells it that nothing
    // suits.
    if (methodes.find('\0') == std::string::npos) {
        client.ecrire(std::string("\x05\xff", 2));
        return;
    }
    client.ecrire(std::string("\x05\x00", 2));
    const std::string tete = client.lire(4);
    if (tete.size() != 4 || tete[0] != 5) return;
    if (tete[1] != 1) return repondre(7);  // seule CONNECT est servie
    std::string hote;
    if (tete[3] == 3) {
        const std::string longueur = client.lire(1);
        if (longueur.size() != 1) return;
        hote = client.lire(static_cast<unsigned char>(longueur[0]));
    } else if (tete[3] == 1 || tete[3] == 4) {
        // Reads the address (4 bytes for IPv4, 16 for IPv6) and the port, so that the whole
        // request is consumed before the refusal.
        client.lire(tete[3] == 1 ? 4 : 16);
        client.lire(2);
        return repondre(2);  // une adresse IP sortirait de la machine : refusée
    } else {
        return repondre(8);
    }
    const std::string port_brut = client.lire(2);
    if (port_brut.size() != 2) return;
    // Network order, high byte first: 0x01 0xBB gives 443.
    const auto port = static_cast<std::uint16_t>(static_cast<unsigned char>(port_brut[0]) << 8 |
                                                 static_cast<unsigned char>(port_brut[1]));
    // Aucun autre nom que les oignons publiés ici : rien ne sort de la machine.
    if (!hote.ends_with(".onion")) return repondre(2);
    // Drops the six characters of ".onion", since the table holds bare addresses. An unknown name
    // and a local port that nobody listens on both answer code 4, host unreachable.
    auto local = services.port_local(hote.substr(0, hote.size() - 6), port);
    if (!local) return repondre(4);
    const int cible = connecter_local(*local);
    if (cible < 0) return repondre(4);
    repondre(0);
    // Bytes the client sent right behind its request may already sit in ClientTcp's buffer.
    // relayer reads the raw socket and would miss them, so they go to the service first, in order.
    const std::string deja = client.prendre_reste();
    if (tout_envoyer(cible, deja)) relayer(client.prise(), cible, silence);
    ::close(cible);
}

}  // namespace tests
