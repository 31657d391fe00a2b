// Qui parle au serveur local : cet ordinateur, le réseau local ou l'extérieur, d'après l'adresse
// de la connexion, les en-têtes des relais (tunnel, proxy) et le nom d'hôte demandé. Et les
// adresses où les autres appareils du réseau peuvent joindre le programme, avec leur test.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <optional>

#include "tessilombe/acces.hpp"
#include "tessilombe/commun/ascii.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_reseau.hpp"
#include "tessilombe/config/reglages_systeme.hpp"

namespace net = boost::asio;
using net::ip::tcp;

namespace tessilombe::acces {

namespace {

// Shared by the whole program and atomic because noter_port may write it while PORT reads it. The
// value 0 means that no port has been opened yet, and tester_adresses then falls back on the
// configured port.
std::atomic<int> port_ouvert{0};

// Le dernier essai des adresses du réseau local.
commun::SousVerrou<TestPareFeu> etat_test;

// En-têtes par lesquels un relais annonce le client, et ceux qui disent seulement qu'il y a un
// relais.
constexpr std::string_view ANNONCENT_LE_CLIENT[] = {
    "X-Forwarded-For", "X-Real-IP", "CF-Connecting-IP", "True-Client-IP", "Forwarded"};
// These headers prove a relay without naming a client. A request that carries just these yields an
// empty list of announcements, not nullopt, and client_du_reseau_local refuses it.
constexpr std::string_view SIGNALENT_UN_RELAIS[] = {
    "Via",    "X-Forwarded-Host", "X-Forwarded-Proto", "X-Forwarded-Port", "X-Forwarded-Server",
    "CF-Ray", "CDN-Loop"};

// Suffixes de noms qui ne sont pas des domaines publics.
constexpr std::string_view SUFFIXES_LOCAUX[] = {
    ".local", ".lan", ".home", ".internal", ".localhost", ".localdomain", ".home.arpa"};

// Strips spaces and tabs at both ends. The result is a view into the caller's text, so that text
// must outlive it.
std::string_view rogner(std::string_view texte) {
    while (!texte.empty() && (texte.front() == ' ' || texte.front() == '\t'))
        texte.remove_prefix(1);
    while (!texte.empty() && (texte.back() == ' ' || texte.back() == '\t')) texte.remove_suffix(1);
    return texte;
}

// Takes the error through erreur instead of an exception, so unreadable or empty text from a
// header simply gives nullopt.
std::optional<net::ip::address> lire_adresse(std::string_view texte) {
    boost::system::error_code erreur;
    auto adresse = net::ip::make_address(std::string(texte), erreur);
    if (erreur) return std::nullopt;
    return adresse;
}

// Adresse annoncée par un relais : « 1.2.3.4 », « 1.2.3.4:567 », « [::1]:80 », entre guillemets.
std::optional<net::ip::address> lire_adresse_annoncee(std::string_view texte) {
    texte = rogner(texte);
    if (texte.size() >= 2 && texte.front() == '"' && texte.back() == '"') {
        texte = texte.substr(1, texte.size() - 2);
    }
    // The brackets mark where an IPv6 address ends and its port begins: "[::1]:80" is read as
    // "::1". An opening bracket that is never closed makes the whole announcement unreadable.
    if (!texte.empty() && texte.front() == '[') {
        auto fin = texte.find(']');
        if (fin == std::string_view::npos) return std::nullopt;
        return lire_adresse(texte.substr(1, fin - 1));
    }
    if (std::count(texte.begin(), texte.end(), ':') == 1) texte = texte.substr(0, texte.find(':'));
    return lire_adresse(texte);
}

bool boucle_locale(const net::ip::address& adresse) {
    if (adresse.is_v6() && adresse.to_v6().is_v4_mapped()) {
        return boucle_locale(net::ip::make_address_v4(net::ip::v4_mapped, adresse.to_v6()));
    }
    return adresse.is_loopback();
}

bool adresse_locale(const net::ip::address& adresse) {
    if (adresse.is_loopback()) return true;
    if (adresse.is_v4()) {
        auto octets = adresse.to_v4().to_bytes();
        // Private and link-local IPv4 ranges. The mask 0xF0 keeps 172.16 to 172.31: for 172.20, 20
        // & 0xF0 is 16 and matches, while 172.32 gives 32 and does not.
        return octets[0] == 10 || (octets[0] == 172 && (octets[1] & 0xF0) == 16) ||
               (octets[0] == 192 && octets[1] == 168) || (octets[0] == 169 && octets[1] == 254);
    }
    auto v6 = adresse.to_v6();
    if (v6.is_v4_mapped()) return adresse_locale(net::ip::make_address_v4(net::ip::v4_mapped, v6));
    auto octets = v6.to_bytes();
    // Besides link-local addresses, accepts the unique local range fc00::/7. Masking the lowest
    // bit lets first bytes 0xFC and 0xFD both pass.
    return v6.is_link_local() || (octets[0] & 0xFE) == 0xFC;
}

// Les adresses que les relais annoncent ; nullopt quand il n'y a aucun relais.
std::optional<std::vector<std::string>> annonces_des_relais(const http::Entetes& entetes) {
    // Kept apart from the list because a relay may be present without announcing an address.
    // Callers rely on the difference between nullopt (no relay) and an empty list (a relay, client
    // unknown).
    bool relais = false;
    std::vector<std::string> annonces;
    for (const auto& [nom, valeur] : entetes) {
        // Un nom lié se capture par son initialisation : clang 14 (la vérification des chemins)
        // ne lit pas sa capture directe.
        auto annonce = std::find_if(
            std::begin(ANNONCENT_LE_CLIENT), std::end(ANNONCENT_LE_CLIENT),
            [&nom = nom](std::string_view n) { return http::egal_sans_casse(n, nom); });
        auto signale = std::find_if(
            std::begin(SIGNALENT_UN_RELAIS), std::end(SIGNALENT_UN_RELAIS),
            [&nom = nom](std::string_view n) { return http::egal_sans_casse(n, nom); });
        if (signale != std::end(SIGNALENT_UN_RELAIS)) relais = true;
        if (annonce == std::end(ANNONCENT_LE_CLIENT)) continue;
        relais = true;
        bool forwarded = http::egal_sans_casse(nom, "Forwarded");
        std::string_view reste = valeur;
        while (!reste.empty()) {
            auto separateur = reste.find_first_of(forwarded ? ",;" : ",");
            std::string_view morceau = rogner(reste.substr(0, separateur));
            reste = separateur == std::string_view::npos ? "" : reste.substr(separateur + 1);
            if (forwarded) {
                if (morceau.size() < 4 || !http::egal_sans_casse(morceau.substr(0, 4), "for="))
                    continue;
                morceau = morceau.substr(4);
            }
            annonces.emplace_back(morceau);
        }
    }
    if (!relais) return std::nullopt;
    return annonces;
}

// Expects the lowercase name that nom_hote returns, since the suffixes are compared with case. An
// empty name counts as public, so a missing or malformed Host is refused.
bool nom_de_domaine_public(const std::string& nom) {
    if (nom.empty()) return true;
    if (lire_adresse(nom)) return false;
    if (nom.find('.') == std::string::npos) return false;
    return std::none_of(std::begin(SUFFIXES_LOCAUX), std::end(SUFFIXES_LOCAUX),
                        [&](std::string_view suffixe) { return nom.ends_with(suffixe); });
}

// Essaie une connexion TCP, abandonnée au bout de 1,5 s.
bool repond(const std::string& adresse, int port) {
    auto ip = lire_adresse(adresse);
    if (!ip) return false;
    net::io_context contexte;
    tcp::socket prise(contexte);
    net::steady_timer minuterie(contexte, std::chrono::milliseconds(1500));
    bool reussi = false;
    // Two operations race on a private context. If the connection finishes first, it cancels the
    // timer so that run returns at once. If the timer expires first, closing the socket makes the
    // connection end with an error and reussi stays false.
    prise.async_connect(tcp::endpoint(*ip, static_cast<std::uint16_t>(port)),
                        [&](boost::system::error_code erreur) {
                            reussi = !erreur;
                            minuterie.cancel();
                        });
    minuterie.async_wait([&](boost::system::error_code erreur) {
        // A cancelled timer also calls this handler, but with an error, so a finished connection
        // is not closed here.
        if (!erreur) prise.close();
    });
    // Blocks until both handlers have run on this thread, which is why they can capture local
    // variables by reference.
    contexte.run();
    return reussi;
}

}  // namespace

bool mode_reseau() {
    return config::ACCES_RESEAU() == "reseau";
}

bool exige_code() {
    return mode_reseau() && !config::ACCES_CODE().empty();
}

Port PORT() {
    return {port_ouvert.load()};
}

void noter_port(int port) {
    port_ouvert = port;
}

TestPareFeu TEST_PARE_FEU() {
    return etat_test.avec([](const TestPareFeu& etat) { return etat; });
}

void tester_adresses() {
    // The lock is not held during the network tests, so TEST_PARE_FEU can report the test as
    // running, with the previous results still in place. Addresses are tried one after the other:
    // three silent ones take about 4.5 s.
    etat_test.verrouiller()->en_cours = true;
    int port = PORT().valeur != 0 ? PORT().valeur : static_cast<int>(config::PORT_SERVEUR());
    std::vector<std::pair<std::string, bool>> resultats;
    for (const auto& adresse : adresses_locales())
        resultats.emplace_back(adresse, repond(adresse, port));
    // Results, time and the cleared en_cours flag are then stored in one assignment, so a reader
    // does not see new results with an old time.
    auto fin = std::chrono::duration<double>(horloge::maintenant().time_since_epoch()).count();
    *etat_test.verrouiller() = {std::move(resultats), fin, false};
}

std::vector<std::string> adresses_locales() {
    std::vector<std::string> adresses;
    // Both sources below go through this filter. An address already listed keeps its position,
    // even when devant is true.
    auto ajouter = [&](const std::string& adresse, bool devant) {
        if (adresse.starts_with("127.") ||
            std::find(adresses.begin(), adresses.end(), adresse) != adresses.end()) {
            return;
        }
        adresses.insert(devant ? adresses.begin() : adresses.end(), adresse);
    };
    net::io_context contexte;
    try {
        tcp::resolver resolveur(contexte);
        for (const auto& entree : resolveur.resolve(tcp::v4(), net::ip::host_name(), "")) {
            ajouter(entree.endpoint().address().to_string(), false);
        }
    } catch (const boost::system::system_error&) {
        // Nom de l'ordinateur introuvable : il reste la source ci-dessous.
    }
    try {
        // Rien n'est envoyé : connecter une prise UDP suffit à savoir quelle adresse le
        // système prendrait comme source vers le réseau.
        net::ip::udp::socket prise(contexte, net::ip::udp::v4());
        prise.connect({net::ip::make_address_v4("10.255.255.255"), 1});
        ajouter(prise.local_endpoint().address().to_string(), true);
    } catch (const boost::system::system_error&) {
        // Pas de route vers un réseau : il reste les adresses du nom.
    }
    return adresses;
}

std::string commande_pare_feu(int port) {
    auto texte = std::to_string(port);
    return "netsh advfirewall firewall add rule name=\"Tessilombe " + texte +
           "\" dir=in action=allow protocol=TCP localport=" + texte + " profile=private,domain";
}

// For a bracketed host the brackets stay in the result: "[::1]:8080" gives "[::1]", the form its
// callers test for. "LocalHost:8080" gives "localhost", and "[::1]abc" gives an empty name.
std::string nom_hote(std::string_view hote) {
    hote = rogner(hote);
    if (!hote.empty() && hote.front() == '[') {
        auto fin = hote.find(']');
        if (fin == std::string_view::npos) return "";
        auto reste = hote.substr(fin + 1);
        if (!reste.empty() && reste.front() != ':') return "";
        return commun::minuscules_ascii(hote.substr(0, fin + 1));
    }
    auto deux_points = hote.find(':');
    return commun::minuscules_ascii(hote.substr(0, deux_points));
}

bool client_du_reseau_local(std::string_view adresse_client, const http::Entetes& entetes) {
    auto adresse = lire_adresse(adresse_client);
    if (!adresse || !adresse_locale(*adresse)) return false;
    if (auto annonces = annonces_des_relais(entetes)) {
        // Needed because all_of is true on an empty list, which would let in a relayed request
        // whose client is unknown.
        if (annonces->empty()) return false;
        return std::all_of(annonces->begin(), annonces->end(), [](const std::string& annonce) {
            auto lue = lire_adresse_annoncee(annonce);
            return lue && adresse_locale(*lue);
        });
    }
    auto nom = nom_hote(http::entete(entetes, "Host").value_or(""));
    if (nom.starts_with("[")) return true;
    return !nom_de_domaine_public(nom);
}

bool client_de_cet_ordinateur(std::string_view adresse_client, const http::Entetes& entetes) {
    auto adresse = lire_adresse(adresse_client);
    // The optional is tested for presence, not content, so even a lone Via header rules the
    // request out.
    if (!adresse || !boucle_locale(*adresse) || annonces_des_relais(entetes)) return false;
    auto nom = nom_hote(http::entete(entetes, "Host").value_or(""));
    if (nom == "localhost" || nom == "[::1]") return true;
    auto ip = lire_adresse(nom);
    return ip && ip->is_v4() && ip->is_loopback();
}

}  // namespace tessilombe::acces
