// Connexions vers un pair : TCP direct, ou par le proxy SOCKS5 de Tor (RFC 1928, sous-ensemble :
// aucune authentification, CONNECT, adresse par nom seulement). Le nom part tel quel chez Tor :
// une adresse .onion n'est jamais résolue par cet ordinateur. Chaque lecture prend exactement
// les octets que la réponse du proxy contient, si bien que le premier octet de la réponse HTTP
// du pair reste dans la prise.
#include <algorithm>
#include <cmath>
#include <map>
#include <system_error>

#include "tessilombe/commun/erreurs.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_partage.hpp"
#include "tessilombe/http/client.hpp"
#include "tessilombe/p2p_transport.hpp"

namespace tessilombe::p2p_transport {

namespace {

// Both views point at string literals, which live as long as the program, so the table owns no
// text.
struct PortsGenre {
    std::string_view defaut;
    std::string_view navigateur;
};

// PORTS_TOR : pour chaque genre de port, l'adresse par défaut et celle du navigateur Tor.
const std::map<std::string_view, PortsGenre> PORTS_TOR = {
    {"socks", {"127.0.0.1:9050", "127.0.0.1:9150"}},
    {"controle", {"127.0.0.1:9051", "127.0.0.1:9151"}},
};

// Codes 1 to 8 index the table directly, and entry 0 only keeps the numbering aligned. 5 gives
// "connexion refusée", while 0 or 9 gives "erreur".
std::string texte_code_socks(unsigned code) {
    static const char* TEXTES[] = {"",
                                   "échec général",
                                   "refusé",
                                   "réseau inaccessible",
                                   "hôte inaccessible",
                                   "connexion refusée",
                                   "délai dépassé",
                                   "commande non gérée",
                                   "adresse non gérée"};
    return code >= 1 && code <= 8 ? TEXTES[code] : "erreur";
}

// Le proxy a fermé la connexion au milieu de l'échange.
struct FermeeParLeProxy {};

// Exactement `n` octets.
std::string lire_exactement(http::Prise& prise, std::size_t n) {
    std::string lus(n, '\0');
    std::size_t recus = 0;
    // A single receive may return fewer bytes than requested, so the loop asks again for the
    // remainder and never for more than that. With n equal to 0 the socket isn't touched.
    while (recus < n) {
        std::size_t k = prise.recevoir(lus.data() + recus, n - recus);
        if (k == 0) throw FermeeParLeProxy{};
        recus += k;
    }
    return lus;
}

// Le nom tel qu'il part dans la demande de connexion ; vide quand il ne peut pas partir.
std::string nom_encode(const std::string& hote) {
    if (hote.ends_with(".onion")) return hote;
    // An accented letter in UTF-8 has bytes from 0x80 up, so such a name comes back empty and
    // negocier turns that into a TorErreur.
    for (char c : hote)
        if (static_cast<unsigned char>(c) >= 0x80) return {};
    return hote;
}

// L'échange SOCKS5 sur une prise déjà connectée au proxy.
void negocier(http::Prise& prise, const std::string& hote, std::uint16_t port) {
    // Version 5, one method offered, method 0 (no authentication). The explicit length matters
    // because the last byte is zero: built from the bare literal, the string would stop after two
    // bytes.
    prise.envoyer(std::string("\x05\x01\x00", 3));
    std::string choix = lire_exactement(prise, 2);
    if (choix[0] != 5 || choix[1] != 0)
        throw TorErreur("le proxy SOCKS refuse la connexion sans authentification");
    std::string nom = nom_encode(hote);
    // The length travels in a single byte, hence the limit of 255.
    if (nom.empty() || nom.size() > 255) throw TorErreur("nom d'hôte invalide");
    std::string demande("\x05\x01\x00\x03", 4);
    demande += static_cast<char>(nom.size());
    demande += nom;
    // The port goes high byte first: 443 is sent as 1 then 187.
    demande += static_cast<char>(port >> 8);
    demande += static_cast<char>(port & 0xff);
    prise.envoyer(demande);
    std::string tete = lire_exactement(prise, 4);
    // Going through unsigned char keeps codes from 128 up positive in the message.
    auto code = static_cast<unsigned char>(tete[1]);
    if (tete[0] != 5 || code != 0)
        throw TorErreur("Tor n'a pas pu joindre ce pair (code SOCKS " + std::to_string(code) +
                        " : " + texte_code_socks(code) + ")");
    // The proxy's bound address is of no use here, but its size must be known to consume it
    // entirely.
    std::size_t longueur = 0;
    switch (tete[3]) {
        case 1:
            longueur = 4;
            break;
        case 4:
            longueur = 16;
            break;
        case 3:
            // Without the cast, a length of 200 could become negative where char is signed, then a
            // huge size.
            longueur = static_cast<unsigned char>(lire_exactement(prise, 1)[0]);
            break;
        default:
            longueur = 0;
    }
    // The two extra bytes are the port. For an IPv4 reply that makes 4 + 2 = 6 bytes after the 4
    // of the header; any left behind would be taken for the start of the peer's answer.
    lire_exactement(prise, longueur + 2);
}

}  // namespace

std::vector<std::string> candidats_tor(std::string_view genre, std::string_view valeur) {
    auto trouve = PORTS_TOR.find(genre);
    if (trouve != PORTS_TOR.end() && valeur == trouve->second.defaut)
        return {std::string(valeur), std::string(trouve->second.navigateur)};
    return {std::string(valeur)};
}

// The order is kept, and ConnexionSocks::connecter tries the proxies in that order.
std::vector<HotePort> proxys_socks() {
    std::vector<HotePort> proxys;
    for (const std::string& candidat : candidats_tor("socks", config::P2P_TOR_SOCKS()))
        proxys.push_back(analyser_hote_port(candidat));
    return proxys;
}

ConnexionPair::ConnexionPair(std::string hote, std::uint16_t port, Secondes delai)
    : hote_(std::move(hote)),
      port_(port),
      delai_(delai),
      courante_(PriseCourante{std::make_unique<http::Prise>(en_millisecondes(delai))}) {}

ConnexionPair::~ConnexionPair() = default;

// The lock covers only the reading of the pointer, not the network call that follows; otherwise
// couper would have to wait for that call to end.
http::Prise& ConnexionPair::prise() {
    return *courante_.avec([](PriseCourante& courante) { return courante.prise.get(); });
}

// The flag outlives the current socket: remplacer_prise reads it, so a cut made between two
// proxies also applies to the next socket.
void ConnexionPair::couper() noexcept {
    courante_.avec([](PriseCourante& courante) {
        courante.coupee = true;
        courante.prise->couper();
    });
}

// The deadline is also remembered, because remplacer_prise must set it again on each new socket.
void ConnexionPair::fixer_echeance(std::chrono::steady_clock::time_point echeance) {
    echeance_ = echeance;
    courante_.avec(
        [echeance](PriseCourante& courante) { courante.prise->regler_echeance(echeance); });
}

void ConnexionPair::remplacer_prise() {
    auto nouvelle = std::make_unique<http::Prise>(en_millisecondes(delai_));
    if (echeance_) nouvelle->regler_echeance(*echeance_);
    // L'ancienne se ferme hors du verrou.
    const std::unique_ptr<http::Prise> ancienne = courante_.avec([&](PriseCourante& courante) {
        // Flag test and swap share one lock, so a concurrent couper either comes first and is seen
        // here, or comes later and cuts the new socket.
        if (courante.coupee) nouvelle->couper();
        return std::exchange(courante.prise, std::move(nouvelle));
    });
}

ConnexionDirecte::ConnexionDirecte(std::string hote, std::uint16_t port, Secondes delai,
                                   std::vector<std::string> adresses)
    : ConnexionPair(std::move(hote), port, delai), adresses_(std::move(adresses)) {}

// With a list of addresses, the connection goes to those and the host name is not used here; the
// name serves only when the list is empty.
void ConnexionDirecte::connecter() {
    if (adresses_.empty())
        prise().connecter(hote_, port_, en_millisecondes(delai_));
    else
        prise().connecter_adresses(adresses_, port_, en_millisecondes(delai_));
}

ConnexionSocks::ConnexionSocks(std::string hote, std::uint16_t port, std::vector<HotePort> proxys,
                               Secondes delai)
    : ConnexionPair(std::move(hote), port, delai), proxys_(std::move(proxys)) {}

// Moves to the next proxy only while the TCP connection fails. Once one accepts, a failed SOCKS
// exchange ends the attempt without trying the others.
void ConnexionSocks::connecter() {
    // A delay of 60 seconds is cut to 10 for reaching each proxy, while 5 stays 5.
    const auto delai_connexion = en_millisecondes(std::min(delai_, Secondes(10)));
    std::string derniere;
    std::error_code cause;
    bool joint = false;
    for (const HotePort& proxy : proxys_) {
        // Each attempt starts on a new socket, never on one whose connection has failed.
        remplacer_prise();
        try {
            prise().connecter(proxy.hote, proxy.port, delai_connexion);
            joint = true;
            break;
        } catch (const std::system_error& erreur) {
            // Each failure overwrites the previous one, so the final error carries the phrase and
            // code of the last proxy tried.
            derniere = commun::phrase_systeme(erreur.code());
            cause = erreur.code();
        }
    }
    if (!joint) {
        std::string liste;
        for (const HotePort& proxy : proxys_)
            liste += (liste.empty() ? "" : ", ") + proxy.hote + ":" + std::to_string(proxy.port);
        throw TorErreur(
            "proxy SOCKS de Tor injoignable (" + liste + ") : " + derniere + ". Tor est-il lancé ?",
            cause);
    }
    // Every branch below cuts the socket before throwing, and callers see the failure as a
    // TorErreur.
    try {
        negocier(prise(), hote_, port_);
    } catch (const TorErreur&) {
        prise().couper();
        throw;
    } catch (const FermeeParLeProxy&) {
        // FermeeParLeProxy carries no code, so connection_reset is supplied as the cause.
        prise().couper();
        throw TorErreur("échec SOCKS : connexion fermée par le proxy",
                        std::make_error_code(std::errc::connection_reset));
    } catch (const std::system_error& erreur) {
        prise().couper();
        // A timeout gets its own advice, with the delay rounded down to whole seconds: 60.9 is
        // shown as 60.
        if (erreur.code() == std::errc::timed_out)
            throw TorErreur(
                "Tor n'a pas pu joindre ce collectionneur en " +
                    std::to_string(static_cast<long long>(std::floor(delai_.count()))) +
                    " secondes. La première connexion via Tor peut prendre jusqu'à une minute (son "
                    "service oignon met 1 à 2 minutes à devenir visible après son démarrage) : "
                    "réessaie dans un instant.",
                erreur.code());
        throw TorErreur("échec SOCKS : " + commun::phrase_systeme(erreur.code()), erreur.code());
    }
}

}  // namespace tessilombe::p2p_transport
