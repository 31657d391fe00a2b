// Le téléchargement gardé d'une page ou d'une image que l'utilisateur nomme (et de tout ce vers
// quoi le site redirige). L'adresse vient de l'extérieur : avant chaque échange, son nom est
// résolu et chacune de ses adresses doit être publique ; la connexion est ensuite tenue à ces
// adresses (CURLOPT_RESOLVE, puis un contrôle à l'ouverture de la prise), le nom restant celui de
// Host, de SNI et du certificat. Un handle libcurl à lui par appel : ni proxy, ni fichier
// d'identifiants, ni autorité tirés de l'environnement, aucun cookie ni connexion gardés d'un
// appel à l'autre. Les redirections (4 au plus) sont suivies à la main ; la taille est bornée sur
// la longueur déclarée et sur les octets décompressés, la durée par un délai pour tout le
// téléchargement (un site qui envoie quelques octets par seconde ne passe jamais le délai
// d'attente des données, qui ne compte que les silences).
#include <curl/curl.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "plateforme/plateforme.hpp"
#include "plateforme/reseau.hpp"
#include "tessilombe/https.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/web.hpp"
#include "tessilombe/web/essais.hpp"
#include "tessilombe/web/interne.hpp"

namespace tessilombe::web {

namespace {

// The first two delays are in seconds, as CURLOPT_CONNECTTIMEOUT and CURLOPT_LOW_SPEED_TIME
// expect, and MORCEAU_MAX is in bytes. Only DELAI_TOTAL is in milliseconds, matching
// CURLOPT_TIMEOUT_MS.
constexpr long DELAI_CONNEXION = 5;
constexpr long DELAI_DONNEES = 10;
constexpr long MORCEAU_MAX = 65536;
constexpr std::chrono::milliseconds DELAI_TOTAL{15000};

const char* const INTROUVABLE = "ce site est introuvable (vérifie l'adresse)";
const char* const NON_PUBLIQUE =
    "cette adresse n'est pas un site public d'Internet : ordinateur local et réseau local sont "
    "refusés";

// Null outside of tests. The pointer is swapped atomically and its content is const, so a download
// that has loaded it keeps its own network alive even if another one is installed meanwhile.
std::atomic<std::shared_ptr<const essais::Reseau>> reseau_essai;

// --- Blocs d'adresses qui ne mènent pas à l'Internet public -------------------------------------

struct Bloc {
    // In network byte order; an IPv4 block fills only the first four bytes and the rest stay zero.
    std::array<unsigned char, 16> debut;
    int longueur;  // bits du préfixe
};

// The family is chosen by the presence of a colon. The text must be a valid literal, because the
// result of inet_pton is not looked at.
Bloc bloc(const char* texte, int longueur) {
    Bloc b{{}, longueur};
    if (std::strchr(texte, ':')) {
        inet_pton(AF_INET6, texte, b.debut.data());
    } else {
        inet_pton(AF_INET, texte, b.debut.data());
    }
    return b;
}

const std::vector<Bloc>& blocs_ipv4() {
    static const std::vector<Bloc> blocs = {
        bloc("0.0.0.0", 8),         bloc("10.0.0.0", 8),     bloc("100.64.0.0", 10),
        bloc("127.0.0.0", 8),       bloc("169.254.0.0", 16), bloc("172.16.0.0", 12),
        bloc("192.0.0.0", 29),      bloc("192.0.0.170", 31), bloc("192.0.2.0", 24),
        bloc("192.168.0.0", 16),    bloc("198.18.0.0", 15),  bloc("198.51.100.0", 24),
        bloc("203.0.113.0", 24),    bloc("224.0.0.0", 4),    bloc("240.0.0.0", 4),
        bloc("255.255.255.255", 32)};
    return blocs;
}

// Some blocks nest, for example 2001:10::/28 lies within 2001::/23. This changes nothing, since
// one match is enough to rule an address out.
const std::vector<Bloc>& blocs_ipv6() {
    static const std::vector<Bloc> blocs = {
        bloc("::1", 128), bloc("::", 128), bloc("100::", 64), bloc("2001::", 23),
        bloc("2001:2::", 48), bloc("2001:10::", 28), bloc("2001:db8::", 32), bloc("fc00::", 7),
        bloc("fe80::", 10), bloc("ff00::", 8),
        // Traduction vers IPv4 (NAT64) et 6to4 : ces adresses mènent aussi au réseau local.
        bloc("64:ff9b::", 96), bloc("64:ff9b:1::", 48), bloc("2002::", 16)};
    return blocs;
}

// Compares the whole bytes of the prefix first, then the leftover bits under a mask. The address
// must have the same family as the block, as nothing here records which one it is.
bool dans(const unsigned char* adresse, const Bloc& b) {
    int octets = b.longueur / 8, bits = b.longueur % 8;
    if (std::memcmp(adresse, b.debut.data(), octets) != 0) return false;
    // A prefix that ends on a byte boundary stops here. For a /32 or a /128, reading
    // adresse[octets] would go past the end of the address.
    if (bits == 0) return true;
    unsigned char masque = static_cast<unsigned char>(0xFF << (8 - bits));
    return (adresse[octets] & masque) == (b.debut[octets] & masque);
}

bool dans_un_bloc(const unsigned char* adresse, const std::vector<Bloc>& blocs) {
    return std::any_of(blocs.begin(), blocs.end(), [&](const Bloc& b) { return dans(adresse, b); });
}

// La forme écrite d'une adresse IP (sans zone), pour comparer les adresses vérifiées à celles
// qu'ouvre libcurl.
std::optional<std::string> forme_ip(std::string_view ip) {
    // inet_pton does not take a zone, so it is cut off first. Parsing and printing again gives one
    // spelling per address: "2001:DB8:0::1" becomes "2001:db8::1". A name, or a short form such as
    // "127.1", yields nothing.
    std::string texte(ip.substr(0, ip.find('%')));
    unsigned char binaire[16];
    char sortie[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET, texte.c_str(), binaire) == 1)
        return std::string(inet_ntop(AF_INET, binaire, sortie, sizeof sortie));
    if (inet_pton(AF_INET6, texte.c_str(), binaire) == 1)
        return std::string(inet_ntop(AF_INET6, binaire, sortie, sizeof sortie));
    return std::nullopt;
}

// --- Vérification d'une adresse
// -------------------------------------------------------------------

struct AdresseVerifiee {
    std::string propre;
    interne::Decoupe decoupe;
    std::string hote_ascii;
    long port = 0;
    std::vector<std::string> ips;  // formes écrites, toutes publiques
};

// Le nom sous sa forme ASCII (IDNA) ; rien pour une étiquette vide ou trop longue.
std::optional<std::string> hote_ascii(const std::string& hote) {
    std::string ascii = hote;
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and never
    // reach 0x80.
    bool non_ascii = std::any_of(hote.begin(), hote.end(),
                                 [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (non_ascii) {
        UErrorCode statut = U_ZERO_ERROR;
        std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
            uidna_openUTS46(UIDNA_CHECK_BIDI, &statut), &uidna_close);
        if (U_FAILURE(statut)) return std::nullopt;
        char tampon[1024];
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        int32_t taille =
            uidna_nameToASCII_UTF8(idna.get(), hote.data(), static_cast<int32_t>(hote.size()),
                                   tampon, sizeof tampon, &info, &statut);
        // ICU reports broken IDNA rules in info.errors and not in the status, so both are read. A
        // result that exactly fills the buffer is only a warning for ICU, hence the separate test
        // on the size.
        if (U_FAILURE(statut) || info.errors != 0 || taille >= static_cast<int32_t>(sizeof tampon))
            return std::nullopt;
        ascii.assign(tampon, static_cast<std::size_t>(taille));
    }
    // One trailing dot, the mark of a fully qualified name, is left out of the label check but
    // stays in the returned name. "exemple.fr." is accepted, while "." and "a..b" are not.
    std::string_view reste = ascii;
    if (reste.ends_with('.')) reste.remove_suffix(1);
    if (reste.empty()) return std::nullopt;
    while (true) {
        auto point = reste.find('.');
        std::string_view etiquette = reste.substr(0, point);
        if (etiquette.empty() || etiquette.size() > 63) return std::nullopt;
        if (point == std::string_view::npos) break;
        reste.remove_prefix(point + 1);
    }
    return ascii;
}

// Returns nothing when the lookup fails, which verifier tells apart from an empty list. The
// addresses are not judged here: that is the caller's task.
std::optional<std::vector<std::string>> resoudre_nom(const std::string& hote, long port) {
    // A literal address needs no lookup, not even from the test network. Forms that inet_pton
    // rejects go on to the resolver like any name, and what it returns is judged in the same way.
    if (auto ip = forme_ip(hote)) return std::vector<std::string>{*ip};
    if (auto essai = reseau_essai.load()) return essai->resoudre(hote);
    addrinfo indices{};
    indices.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once per type.
    indices.ai_socktype = SOCK_STREAM;
    addrinfo* liste = nullptr;
    if (getaddrinfo(hote.c_str(), std::to_string(port).c_str(), &indices, &liste) != 0)
        return std::nullopt;
    std::vector<std::string> ips;
    for (addrinfo* a = liste; a; a = a->ai_next) {
        char texte[INET6_ADDRSTRLEN] = {};
        const void* binaire =
            a->ai_family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
        if (inet_ntop(a->ai_family, binaire, texte, sizeof texte)) ips.emplace_back(texte);
    }
    freeaddrinfo(liste);
    return ips;
}

// Turns a text into an address that echanger may contact, or throws AdresseRefusee. It is called
// again for each hop, so a redirection goes through the same checks as the address first given.
AdresseVerifiee verifier(std::string_view adresse) {
    std::optional<std::string> propre = url_http(adresse);
    if (!propre) throw AdresseRefusee(motif_refus(adresse));
    AdresseVerifiee v{*propre, *interne::decouper(*propre), {}, 0, {}};
    if (v.decoupe.infos) {
        // Only non-empty credentials are refused: "nom@" and ":secret@" are, a bare "@" or ":@" is
        // not. Nothing is lost in the second case, since adresse_de_requete leaves this part out.
        std::string_view infos = *v.decoupe.infos;
        auto deux_points = infos.find(':');
        bool utilisateur = !infos.substr(0, deux_points).empty();
        bool mot_de_passe =
            deux_points != std::string_view::npos && !infos.substr(deux_points + 1).empty();
        if (utilisateur || mot_de_passe)
            throw AdresseRefusee("l'adresse ne doit pas contenir d'identifiant");
    }
    v.port = v.decoupe.port.value_or(v.decoupe.schema == "https" ? 443 : 80);
    // A literal address skips the rules for names, which deal with labels and IDNA.
    std::optional<std::string> ascii =
        forme_ip(v.decoupe.hote) ? v.decoupe.hote : hote_ascii(v.decoupe.hote);
    if (!ascii) throw AdresseRefusee(INTROUVABLE);
    v.hote_ascii = *ascii;
    std::optional<std::vector<std::string>> ips = resoudre_nom(v.hote_ascii, v.port);
    if (!ips) throw AdresseRefusee(INTROUVABLE);
    // An empty list has to be refused explicitly, because the loop below would find nothing wrong
    // with it.
    if (ips->empty()) throw AdresseRefusee(NON_PUBLIQUE);
    // A single non-public address refuses the whole name, even beside public ones, as libcurl
    // could connect to any of those it is given.
    for (const std::string& ip : *ips) {
        std::optional<std::string> forme = forme_ip(ip);
        if (!forme || !publique(ip)) throw AdresseRefusee(NON_PUBLIQUE);
        // The rewritten form is stored, not the resolver's text: ouvrir_prise compares strings, so
        // both sides must have been printed by inet_ntop and carry no zone.
        v.ips.push_back(*forme);
    }
    return v;
}

// --- Un échange
// -----------------------------------------------------------------------------------

bool est_redirection(long statut) {
    // Other 3xx codes, such as 300 or 304, are not followed and are handled like an ordinary
    // response.
    return statut == 301 || statut == 302 || statut == 303 || statut == 307 || statut == 308;
}

std::string_view sans_blancs(std::string_view texte) {
    auto blanc = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!texte.empty() && blanc(texte.front())) texte.remove_prefix(1);
    while (!texte.empty() && blanc(texte.back())) texte.remove_suffix(1);
    return texte;
}

// L'adresse envoyée à libcurl : le nom sous sa forme ASCII, sans identifiant ni fragment, les
// octets non ASCII du chemin et de la requête en %XX.
std::string adresse_de_requete(const AdresseVerifiee& v) {
    // Only bytes from 0x80 up are rewritten: "é" is C3 A9 in UTF-8 and becomes "%C3%A9". ASCII
    // passes unchanged, including "%", so an escape already present is not encoded twice.
    auto encoder = [](std::string_view texte) {
        static const char* const HEXA = "0123456789ABCDEF";
        std::string sortie;
        for (char c : texte) {
            auto octet = static_cast<unsigned char>(c);
            if (octet < 0x80) {
                sortie += c;
            } else {
                sortie += '%';
                sortie += HEXA[octet >> 4];
                sortie += HEXA[octet & 0xF];
            }
        }
        return sortie;
    };
    std::string hote = v.hote_ascii;
    // The port is kept apart from the host, so a colon here means IPv6, which a URL writes in
    // brackets. The "%" before a zone must itself be escaped as "%25".
    if (hote.find(':') != std::string::npos) {
        auto pourcent = hote.find('%');
        hote = "[" + hote.substr(0, pourcent) +
               (pourcent == std::string::npos ? "" : "%25" + hote.substr(pourcent + 1)) + "]";
    }
    std::string texte = *v.decoupe.schema + "://" + hote;
    if (v.decoupe.port) texte += ":" + std::to_string(*v.decoupe.port);
    texte += v.decoupe.chemin.empty() ? "/" : encoder(v.decoupe.chemin);
    if (v.decoupe.requete) texte += "?" + encoder(*v.decoupe.requete);
    return texte;
}

// The state of one hop, shared with the libcurl callbacks through a raw pointer. The first four
// fields are inputs set by telecharger, and the others are filled in while the response arrives. A
// new one is needed for each hop, otherwise the headers, size and outcome of the previous response
// would carry over.
struct Echange {
    std::size_t maximum = 0;
    // An empty list accepts any content type.
    std::span<const std::string_view> types;
    // Not owned: the AdresseVerifiee it points into must outlive the exchange.
    const std::vector<std::string>* ips = nullptr;
    std::shared_ptr<const essais::Reseau> essai;

    long statut = 0;
    std::vector<std::pair<std::string, std::string>> entetes;
    bool redirection = false;
    // An exception must not cross libcurl's C frames, so callbacks store it here and echanger
    // rethrows it once curl_easy_perform has returned.
    std::exception_ptr refus;
    std::vector<std::string> morceaux;
    std::size_t total = 0;

    // The name asked for must be in lower case, since only the stored key is lowered. When a
    // header is repeated, the first one wins.
    std::optional<std::string> entete(std::string_view nom) const {
        for (const auto& [cle, valeur] : entetes)
            if (commun::minuscules_ascii(cle) == nom) return valeur;
        return std::nullopt;
    }
    // The media type without its parameters: "Text/HTML; charset=utf-8" gives "text/html", and a
    // missing header gives an empty string.
    std::string genre() const {
        const std::optional<std::string> valeur = entete("content-type");
        if (!valeur) return "";
        const std::string_view texte = *valeur;
        return commun::minuscules_ascii(std::string(sans_blancs(texte.substr(0, texte.find(';')))));
    }
};

// Les en-têtes d'une réponse finale jugés avant le premier octet du corps.
void juger_entetes(Echange& e) {
    if (est_redirection(e.statut)) {
        e.redirection = true;
        return;
    }
    if (e.statut >= 400 && e.statut <= 599) throw https::ErreurHttp(e.statut, {});
    std::string genre = e.genre();
    if (!e.types.empty() && std::find(e.types.begin(), e.types.end(), genre) == e.types.end()) {
        bool page = e.types.front().find("html") != std::string_view::npos;
        throw ValeurInvalide("contenu de type « " + (genre.empty() ? "inconnu" : genre) +
                             (page ? " » : ce n'est pas une page web lisible" : " » refusé"));
    }
    // A length that is absent or not purely digits is ignored here; the count kept by
    // recevoir_corps still applies.
    std::string longueur = std::string(sans_blancs(e.entete("content-length").value_or("")));
    if (!longueur.empty() && std::all_of(longueur.begin(), longueur.end(),
                                         [](char c) { return c >= '0' && c <= '9'; })) {
        // Compared as text so that a huge value cannot overflow an integer. With a limit of 65536,
        // "070000" is stripped to "70000", which has as many digits and sorts after it, so it is
        // refused; a number with more digits is refused by its length alone. A length equal to the
        // limit passes.
        std::string_view chiffres = longueur;
        while (chiffres.size() > 1 && chiffres.front() == '0') chiffres.remove_prefix(1);
        std::string limite = std::to_string(e.maximum);
        if (chiffres.size() > limite.size() ||
            (chiffres.size() == limite.size() && chiffres > limite))
            throw ValeurInvalide("le contenu est trop gros");
    }
}

// libcurl calls this once per header line, with no terminating null. Returning anything but the
// size received makes it abort the transfer, which is how both a refusal and a redirection end the
// exchange before the body.
size_t recevoir_entete(char* donnees, size_t taille, size_t nombre, void* utilisateur) {
    auto& e = *static_cast<Echange*>(utilisateur);
    std::string_view ligne = sans_blancs(std::string_view(donnees, taille * nombre));
    if (ligne.starts_with("HTTP/")) {
        // A status line opens a new block, so the headers of an interim response such as 100 do
        // not mix with those of the final one.
        e.entetes.clear();
        // In "HTTP/1.1 200 OK" the space is at index 8 and the three characters after it give 200.
        // A line without a space gives 0, which the test below treats as not final.
        auto espace = ligne.find(' ');
        e.statut = espace == std::string_view::npos
                       ? 0
                       : std::atol(std::string(ligne.substr(espace + 1, 3)).c_str());
    } else if (ligne.empty()) {
        // The empty line closes a block. A 1xx block is not the answer, so the final headers are
        // still awaited.
        if (e.statut < 200) return taille * nombre;
        try {
            juger_entetes(e);
        } catch (...) {
            e.refus = std::current_exception();
            return 0;
        }
        // Not an error: the flag tells echanger to ignore the failure code that this abort
        // produces.
        if (e.redirection) return 0;
    } else if (auto deux_points = ligne.find(':'); deux_points != std::string_view::npos) {
        e.entetes.emplace_back(std::string(sans_blancs(ligne.substr(0, deux_points))),
                               std::string(sans_blancs(ligne.substr(deux_points + 1))));
    }
    return taille * nombre;
}

// The count is raised before the test, and the chunk that crosses the limit is not kept: with a
// maximum of 100 and 90 bytes received, 20 more bring the total to 110 and stop the transfer.
// Exactly 100 is accepted.
size_t recevoir_corps(char* donnees, size_t taille, size_t nombre, void* utilisateur) {
    auto& e = *static_cast<Echange*>(utilisateur);
    std::size_t longueur = taille * nombre;
    e.total += longueur;
    if (e.total > e.maximum) {
        e.refus = std::make_exception_ptr(ValeurInvalide("le contenu est trop gros"));
        return 0;
    }
    e.morceaux.emplace_back(donnees, longueur);
    return longueur;
}

// La dernière garde : libcurl n'ouvre une prise que vers une adresse vérifiée (un essai la mène
// ensuite à son serveur local).
curl_socket_t ouvrir_prise(void* utilisateur, curlsocktype, curl_sockaddr* adresse) {
    auto& e = *static_cast<Echange*>(utilisateur);
    char texte[INET6_ADDRSTRLEN] = {};
    long port = 0;
    if (adresse->family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&adresse->addr);
        inet_ntop(AF_INET, &v4->sin_addr, texte, sizeof texte);
        port = ntohs(v4->sin_port);
    } else if (adresse->family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&adresse->addr);
        inet_ntop(AF_INET6, &v6->sin6_addr, texte, sizeof texte);
        port = ntohs(v6->sin6_port);
    }
    // A family other than IPv4 and IPv6 leaves the text empty, which matches no verified address,
    // so it is refused too.
    if (std::find(e.ips->begin(), e.ips->end(), texte) == e.ips->end()) return CURL_SOCKET_BAD;
    // Done after the check, so tests go through the same refusal. The local server listens on
    // IPv4, so family and length are rewritten along with the address; the socket below is created
    // from these new values, and libcurl connects to the modified address.
    if (e.essai) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(e.essai->raccorder(texte, port));
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::memcpy(&adresse->addr, &local, sizeof local);
        adresse->family = AF_INET;
        adresse->addrlen = sizeof local;
    }
    return socket(adresse->family, adresse->socktype, adresse->protocol);
}

// Owns its list. libcurl keeps only the pointer, so a Liste must live as long as the handle may
// use it.
struct Liste {
    curl_slist* tete = nullptr;
    ~Liste() { curl_slist_free_all(tete); }
    void ajouter(const std::string& texte) { tete = curl_slist_append(tete, texte.c_str()); }
};

// Le handle d'un téléchargement : rien de l'environnement, des cookies en mémoire seulement
// (ceux d'un saut reviennent aux suivants, rien ne survit à l'appel).
struct Session {
    CURL* handle = curl_easy_init();
    Liste entetes;
    Session() {
        static std::once_flag init;
        std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        if (!handle) throw https::EchecReseau("réseau", "curl_easy_init a échoué");
        entetes.ajouter("Accept-Language: fr,en;q=0.7");
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
        curl_easy_setopt(handle, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
        curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        // Each redirection has to come back to telecharger, where the new address is verified
        // before any connection.
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        // Keeps libcurl from using signals for its timeouts, which does not suit a program with
        // several threads.
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(handle, CURLOPT_USERAGENT, std::string(AGENT_WEB).c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, entetes.tete);
        curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, DELAI_CONNEXION);
        // Together with the next option: a transfer that stays below 1 byte per second for 10
        // seconds is abandoned.
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, DELAI_DONNEES);
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, MORCEAU_MAX);
        // Every exchange then opens a new socket and goes through ouvrir_prise with the addresses
        // of its own hop, instead of reusing the connection of an earlier one.
        curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, recevoir_entete);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, recevoir_corps);
        curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, ouvrir_prise);
    }
    // This body runs before the members are destroyed, so the handle is gone before the header
    // list it points to is freed.
    ~Session() { curl_easy_cleanup(handle); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

// Un GET vers une adresse vérifiée, la connexion tenue à ses adresses, fini avant `fin`.
void echanger(Session& session, const AdresseVerifiee& v, Echange& e,
              std::chrono::steady_clock::time_point fin) {
    CURL* h = session.handle;
    auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(
        fin - std::chrono::steady_clock::now());
    // For libcurl, 0 means no limit, so a deadline already reached is passed as 1 ms and fails at
    // once.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(1, reste.count())));
    std::string url = adresse_de_requete(v);
    std::string hote_epingle = v.hote_ascii.find(':') != std::string::npos
                                   ? "[" + v.hote_ascii.substr(0, v.hote_ascii.find('%')) + "]"
                                   : v.hote_ascii;
    std::string liste_ips;
    for (const std::string& ip : v.ips)
        liste_ips += (liste_ips.empty() ? "" : ",") +
                     (ip.find(':') != std::string::npos ? "[" + ip + "]" : ip);
    Liste epingles;
    // The "-" entry removes what the handle's DNS cache holds for this name and port before the
    // next entry adds the verified addresses. The cache outlives a hop, so a site redirecting to
    // itself could otherwise be reached through the addresses of its previous lookup.
    epingles.ajouter("-" + hote_epingle + ":" + std::to_string(v.port));
    epingles.ajouter(hote_epingle + ":" + std::to_string(v.port) + ":" + liste_ips);

    // Starts empty, so that the end of the function can tell whether libcurl wrote a detailed
    // message or only its generic text is available.
    char erreur[CURL_ERROR_SIZE] = {};
    if constexpr (plateforme::AUTORITES_DU_MAGASIN_SYSTEME)
        curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    curl_blob autorite{};
    if (e.essai) {
        autorite.data = const_cast<char*>(e.essai->autorite_pem.data());
        autorite.len = e.essai->autorite_pem.size();
        autorite.flags = CURL_BLOB_COPY;
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &autorite);
    }
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_RESOLVE, epingles.tete);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, erreur);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &e);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &e);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &e);
    CURLcode code = curl_easy_perform(h);
    // The list and the buffer are local and libcurl has not copied them, so the handle, which goes
    // on to the next hop, must forget them before this function returns.
    curl_easy_setopt(h, CURLOPT_RESOLVE, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    // The order matters: a refusal or a redirection makes a callback abort, so libcurl also
    // reports a failure. Testing the code first would hide the real reason behind a network error.
    if (e.refus) std::rethrow_exception(e.refus);
    if (e.redirection) return;
    if (code != CURLE_OK)
        throw https::EchecReseau(https::genre_echec(code),
                                 erreur[0] ? erreur : curl_easy_strerror(code));
}

}  // namespace

// Judges the address alone, without any lookup. Text that is neither IPv4 nor IPv6 counts as not
// public.
bool publique(std::string_view ip) {
    std::string texte(ip.substr(0, ip.find('%')));
    unsigned char binaire[16];
    if (inet_pton(AF_INET, texte.c_str(), binaire) == 1)
        return !dans_un_bloc(binaire, blocs_ipv4());
    if (inet_pton(AF_INET6, texte.c_str(), binaire) != 1) return false;
    // Les formes qui portent une adresse IPv4 dans leurs quatre derniers octets sont jugées comme
    // elle : projetée (::ffff:a.b.c.d), compatible (::a.b.c.d, que certains systèmes mènent
    // encore en IPv4) et traduite (::ffff:0:a.b.c.d).
    static const unsigned char MAPPEE[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static const unsigned char COMPATIBLE[12] = {};
    static const unsigned char TRADUITE[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0};
    for (const unsigned char* prefixe : {MAPPEE, COMPATIBLE, TRADUITE})
        if (std::memcmp(binaire, prefixe, 12) == 0)
            return !dans_un_bloc(binaire + 12, blocs_ipv4()) &&
                   !dans_un_bloc(binaire, blocs_ipv6());
    return !dans_un_bloc(binaire, blocs_ipv6());
}

// This resolves the name, so it can wait on the network. The addresses found are not kept:
// telecharger verifies again when it is called.
std::string verifier_adresse(std::string_view adresse) {
    return verifier(adresse).propre;
}

// Runs verifier then echanger for each hop until a response is not a redirection. The session is
// shared by the hops, while the verified address and the exchange are rebuilt for each one.
// Refusals and network failures leave as exceptions; no partial content is returned.
Telechargement telecharger(std::string_view adresse, std::size_t maximum,
                           std::span<const std::string_view> types) {
    Session session;
    std::shared_ptr<const essais::Reseau> essai = reseau_essai.load();
    // Fixed once before the first hop: each exchange gets only the time left, so a chain of
    // redirections does not restart the delay.
    const auto fin = std::chrono::steady_clock::now() +
                     (essai && essai->delai_total ? *essai->delai_total : DELAI_TOTAL);
    std::string courante(adresse);
    // The bound is inclusive because the first request is not a redirection: with 4 allowed, up to
    // five exchanges take place, and a redirection in the fifth ends in the error after the loop.
    for (int saut = 0; saut <= REDIRECTIONS_MAX; ++saut) {
        AdresseVerifiee v = verifier(courante);
        Echange e;
        e.maximum = maximum;
        e.types = types;
        e.ips = &v.ips;
        e.essai = essai;
        echanger(session, v, e, fin);
        if (!e.redirection) {
            Telechargement resultat;
            for (const std::string& morceau : e.morceaux) resultat.octets += morceau;
            resultat.genre = e.genre();
            resultat.adresse_finale = v.propre;
            // Takes the whole header, because genre() has dropped the parameters that hold the
            // charset.
            resultat.encodage = charset_entete(e.entete("content-type").value_or(""));
            return resultat;
        }
        std::string destination = std::string(sans_blancs(e.entete("location").value_or("")));
        if (destination.empty()) throw ValeurInvalide("redirection sans destination");
        // A relative destination is resolved against the address of this hop, not the first one.
        // If that fails, the raw text goes to verifier, which accepts or refuses it.
        courante = interne::resoudre(v.propre, destination).value_or(destination);
    }
    throw ValeurInvalide("trop de redirections");
}

// Passing nothing restores the real network.
void essais::installer_reseau(std::optional<Reseau> reseau) {
    reseau_essai.store(reseau ? std::make_shared<const Reseau>(std::move(*reseau)) : nullptr);
}

}  // namespace tessilombe::web
