// Client du port de contrôle de Tor : authentification sans mot de passe, publication du service
// oignon du nœud et lecture de la progression de l'amorçage.
//
// La clé secrète du nœud part sur cette connexion (ADD_ONION) : seul un Tor de cet ordinateur la
// reçoit (adresse de bouclage exigée, même quand le nom se résout ailleurs), et le cookie sûr
// passe avant tout autre moyen dès que Tor l'offre, parce que c'est le seul où Tor prouve qu'il
// connaît le cookie (SERVERHASH) avant que le nœud n'envoie quoi que ce soit.
#include <boost/asio/ip/address.hpp>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "tessilombe/commun/aleatoire.hpp"
#include "tessilombe/commun/ascii.hpp"
#include "tessilombe/commun/erreurs.hpp"
#include "tessilombe/commun/secret.hpp"
#include "tessilombe/http/client.hpp"
#include "tessilombe/p2p_identite.hpp"
#include "tessilombe/p2p_transport.hpp"
#include "tessilombe/unicode.hpp"

namespace net = boost::asio;

namespace tessilombe::p2p_transport {

namespace {

// Checked after each append in ligne(), which receives only while no line end is buffered, so it
// bounds a reply line that never finishes.
constexpr std::size_t TAMPON_MAX = 65536;
constexpr std::size_t RECEPTION_MAX = 4096;
// Both HMACs in authentifier() run over the same message; only these two keys differ, so the hash
// Tor sends can't be returned as the client's own answer.
constexpr std::string_view CLE_SERVEUR = "Tor safe cookie authentication server-to-controller hash";
constexpr std::string_view CLE_CLIENT = "Tor safe cookie authentication controller-to-server hash";

// Works on numeric addresses only, so a host name gives false. The zone is cut off first:
// "fe80::1%eth0" is parsed as "fe80::1".
bool adresse_de_bouclage(const std::string& texte) {
    boost::system::error_code erreur;
    auto adresse = net::ip::make_address(texte.substr(0, texte.find('%')), erreur);
    if (erreur) return false;
    if (adresse.is_v6() && adresse.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, adresse.to_v6()).is_loopback();
    return adresse.is_loopback();
}

bool hexadecimal(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Le texte qui suit la première occurrence de `cle` suivie d'au moins un caractère accepté par
// `admis` (toute la suite de ces caractères), comme le ferait « cle([…]+) ».
template <class Admis>
std::optional<std::string> capturer(std::string_view texte, std::string_view cle, Admis admis,
                                    std::size_t longueur_exacte = 0) {
    // An occurrence followed by no accepted character, or by too few for longueur_exacte, is
    // skipped and the search resumes one character further. With longueur_exacte at 64 the capture
    // stops at 64 characters, even if more accepted ones follow; 0 means no limit.
    for (std::size_t debut = texte.find(cle); debut != std::string_view::npos;
         debut = texte.find(cle, debut + 1)) {
        std::size_t fin = debut + cle.size();
        while (fin < texte.size() && admis(texte[fin]) &&
               (longueur_exacte == 0 || fin - debut - cle.size() < longueur_exacte))
            ++fin;
        std::size_t n = fin - debut - cle.size();
        if (n > 0 && (longueur_exacte == 0 || n == longueur_exacte))
            return std::string(texte.substr(debut + cle.size(), n));
    }
    return std::nullopt;
}

// COOKIEFILE="…" : le texte entre les guillemets, une barre oblique inverse protégeant le
// caractère qui la suit.
std::optional<std::string> fichier_cookie(std::string_view texte) {
    constexpr std::string_view CLE = "COOKIEFILE=\"";
    for (std::size_t debut = texte.find(CLE); debut != std::string_view::npos;
         debut = texte.find(CLE, debut + 1)) {
        // A backslash advances by two, so an escaped quote doesn't end the value. The jump can
        // pass the end of the text, hence the test below before extracting. The escapes stay in
        // the result; authentifier() reduces the doubled backslashes.
        std::size_t i = debut + CLE.size();
        while (i < texte.size() && texte[i] != '"') i += texte[i] == '\\' ? 2 : 1;
        if (i < texte.size()) return std::string(texte.substr(debut + CLE.size(), i - debut - CLE.size()));
    }
    return std::nullopt;
}

// Puts the lines of a reply into one text, so that capturer() and fichier_cookie() find a key
// whichever line holds it.
std::string joindre(const std::vector<std::string>& textes) {
    std::string joint;
    for (const std::string& t : textes) joint += (joint.empty() ? "" : " ") + t;
    return joint;
}

// Expects hexadecimal digits only, since std::stoi throws when a pair doesn't start with one; the
// caller passes what capturer() accepted. 64 digits give 32 bytes, and an odd last digit is
// dropped.
std::string octets_hexadecimaux(std::string_view hex) {
    std::string octets;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        octets += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return octets;
}

std::string base64_standard(std::string_view octets) {
    // Four characters for each started group of three bytes: 64 bytes give 4 * 22 = 88.
    // EVP_EncodeBlock also writes a final zero, which falls on the string's own terminator.
    std::string texte(4 * ((octets.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(texte.data()),
                            reinterpret_cast<const unsigned char*>(octets.data()),
                            static_cast<int>(octets.size()));
    texte.resize(static_cast<std::size_t>(n));
    return texte;
}

}  // namespace

TorControle::TorControle(const std::string& hote, std::uint16_t port, Secondes delai)
    : prise_(std::make_unique<http::Prise>(en_millisecondes(delai))) {
    const std::string adresse = hote + ":" + std::to_string(port);
    std::vector<std::string> adresses;
    try {
        // The whole list is checked before connecting, and one address outside loopback is enough
        // to refuse. The connection then uses this same list, so the name isn't resolved again in
        // between.
        adresses = http::resoudre(hote, port);
        for (const std::string& a : adresses)
            if (!adresse_de_bouclage(a))
                throw TorErreur("le port de contrôle de Tor doit être sur cet ordinateur (" + adresse +
                                " n'est pas une adresse de bouclage : 127.0.0.1, [::1] ou localhost)");
        prise_->connecter_adresses(adresses, port, en_millisecondes(delai));
    } catch (const std::system_error& erreur) {
        throw TorErreur("port de contrôle de Tor injoignable (" + adresse +
                            ") : " + commun::phrase_systeme(erreur.code()),
                        erreur.code());
    }
}

TorControle::~TorControle() = default;

// Adds the line ending itself, so callers pass the bare command. A non-ASCII byte is a programming
// error and raises std::invalid_argument, not TorErreur.
void TorControle::envoyer(std::string_view ligne) {
    for (char c : ligne)
        if (static_cast<unsigned char>(c) >= 0x80)
            throw std::invalid_argument("commande de contrôle non ASCII");
    try {
        prise_->envoyer(std::string(ligne) + "\r\n");
    } catch (const std::system_error& erreur) {
        throw TorErreur(std::string("connexion de contrôle de Tor perdue : ") +
                            commun::phrase_systeme(erreur.code()),
                        erreur.code());
    }
}

std::string TorControle::ligne() {
    std::size_t fin;
    // One receive may bring several lines or part of one. Whatever follows the first line end
    // stays in tampon_ for the next call, so nothing is received while a full line is waiting.
    while ((fin = tampon_.find("\r\n")) == std::string::npos) {
        char recus[RECEPTION_MAX];
        std::size_t n;
        try {
            n = prise_->recevoir(recus, sizeof recus);
        } catch (const std::system_error& erreur) {
            throw TorErreur(std::string("connexion de contrôle de Tor perdue : ") +
                                commun::phrase_systeme(erreur.code()),
                            erreur.code());
        }
        if (n == 0) throw TorErreur("Tor a fermé la connexion de contrôle");
        tampon_.append(recus, n);
        if (tampon_.size() > TAMPON_MAX) throw TorErreur("réponse de contrôle trop longue");
    }
    std::string ligne = unicode::reparer(std::string_view(tampon_).substr(0, fin));
    // The extra 2 removes the line end too; left in place, it would be read as an empty line next
    // time.
    tampon_.erase(0, fin + 2);
    return ligne;
}

// Sends one command and reads to the end of its reply, which keeps the next command from reading
// leftovers. "250-ServiceID=abc" splits into code "250", separator '-' and text "ServiceID=abc"; a
// space as separator marks the last line.
std::vector<std::string> TorControle::commande(std::string_view texte) {
    envoyer(texte);
    std::vector<std::string> textes;
    while (true) {
        std::string lue = ligne();
        auto chiffre = [](char c) { return c >= '0' && c <= '9'; };
        if (lue.size() < 4 || !chiffre(lue[0]) || !chiffre(lue[1]) || !chiffre(lue[2]))
            throw TorErreur("réponse de contrôle illisible");
        std::string code = lue.substr(0, 3);
        char separateur = lue[3];
        std::string reste = lue.substr(4);
        textes.push_back(reste);
        if (separateur == ' ') {
            // The code is judged on the last line only. The text of that line, such as "OK", is
            // also part of the returned list.
            if (code != "250") throw TorErreur("Tor a répondu " + code + " " + reste);
            return textes;
        }
        if (separateur != '-' && separateur != '+') throw TorErreur("réponse de contrôle illisible");
    }
}

// Must succeed before publier() or info(), because Tor refuses those commands on an
// unauthenticated connection. A rejected AUTHENTICATE surfaces as the TorErreur thrown by
// commande().
void TorControle::authentifier() {
    const std::string infos = joindre(commande("PROTOCOLINFO 1"));
    std::vector<std::string> methodes;
    if (auto liste = capturer(infos, "METHODS=",
                              [](char c) { return (c >= 'A' && c <= 'Z') || c == ','; })) {
        std::size_t debut = 0;
        while (true) {
            auto virgule = liste->find(',', debut);
            // On the last name virgule is npos, and substr() cuts the oversized length down to the
            // end of the text.
            methodes.push_back(liste->substr(debut, virgule - debut));
            if (virgule == std::string::npos) break;
            debut = virgule + 1;
        }
    }
    // Compares whole names, so an offer of SAFECOOKIE alone doesn't count as COOKIE.
    auto offerte = [&](std::string_view nom) {
        return std::find(methodes.begin(), methodes.end(), nom) != methodes.end();
    };

    std::optional<std::string> cookie;
    auto fichier = fichier_cookie(infos);
    // The file is opened only if an offered method uses it. From here a missing, unreadable or
    // wrongly sized cookie ends the authentication, even when NULL is offered too.
    if (fichier && (offerte("SAFECOOKIE") || offerte("COOKIE"))) {
        std::string chemin;
        // Turns each doubled backslash into one, as in a Windows path: C:\\Tor becomes C:\Tor. A
        // single backslash is kept.
        for (std::size_t i = 0; i < fichier->size(); ++i) {
            chemin += (*fichier)[i];
            if ((*fichier)[i] == '\\' && i + 1 < fichier->size() && (*fichier)[i + 1] == '\\') ++i;
        }
        // Cleared so that a stale value isn't reported as the cause; if fopen leaves it at 0,
        // ENOENT stands in.
        errno = 0;
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> flux(std::fopen(chemin.c_str(), "rb"),
                                                             &std::fclose);
        if (!flux) {
            std::error_code cause(errno ? errno : ENOENT, std::generic_category());
            throw TorErreur("cookie d'authentification de Tor illisible : " + cause.message(), cause);
        }
        // Asking for 33 bytes reveals a file that is too long: a valid cookie yields 32, a longer
        // file 33, and the size test refuses it.
        std::string lu(33, '\0');
        lu.resize(std::fread(lu.data(), 1, 33, flux.get()));
        if (std::ferror(flux.get())) {
            std::error_code cause(errno ? errno : EIO, std::generic_category());
            throw TorErreur("cookie d'authentification de Tor illisible : " + cause.message(), cause);
        }
        if (lu.size() != 32) throw TorErreur("cookie d'authentification de Tor invalide");
        cookie = lu;
    }

    if (offerte("SAFECOOKIE") && cookie) {
        const std::string nonce_client = commun::octets_aleatoires(32);
        const std::string defi =
            joindre(commande("AUTHCHALLENGE SAFECOOKIE " + commun::hexadecimal(nonce_client)));
        auto hash = capturer(defi, "SERVERHASH=", hexadecimal, 64);
        auto nonce = capturer(defi, "SERVERNONCE=", hexadecimal, 64);
        if (!hash || !nonce) throw TorErreur("réponse AUTHCHALLENGE invalide");
        // Raw bytes in a fixed order: cookie, client nonce, server nonce, 32 each, so 96 in all.
        // Tor hashes the same sequence, and another order or the hexadecimal form would make both
        // hashes differ.
        const std::string message = *cookie + nonce_client + octets_hexadecimaux(*nonce);
        const std::string attendu = commun::hexadecimal(commun::hmac_sha256(CLE_SERVEUR, message));
        // The received hash is lowercased so that letter case alone can't cause a mismatch.
        if (!commun::egaux_temps_constant(attendu, commun::minuscules_ascii(*hash)))
            throw TorErreur("Tor ne s'est pas authentifié correctement (SERVERHASH incorrect)");
        commande("AUTHENTICATE " + commun::hexadecimal(commun::hmac_sha256(CLE_CLIENT, message)));
        return;
    }
    // Comes before plain COOKIE because nothing secret is sent here, whereas COOKIE hands over the
    // cookie itself.
    if (offerte("NULL")) {
        commande("AUTHENTICATE");
        return;
    }
    if (offerte("COOKIE") && cookie) {
        commande("AUTHENTICATE " + commun::hexadecimal(*cookie));
        return;
    }
    throw TorErreur(
        "authentification de Tor non prise en charge ici (seuls « aucune » et le cookie le sont ; "
        "configure CookieAuthentication 1 dans torrc)");
}

std::string TorControle::publier(const p2p_identite::Identite& identite, int port_local,
                                 int port_virtuel) {
    const std::string& onion = identite.onion();
    // Connections to port_virtuel on the onion address are forwarded to port_local on 127.0.0.1.
    // DiscardPK asks Tor not to send a private key back. Without the Detach flag, the service
    // lasts only as long as this control connection, so the object must stay open while the node
    // is to be reachable.
    const auto textes = commande("ADD_ONION ED25519-V3:" + base64_standard(identite.cle_etendue_tor()) +
                                 " Flags=DiscardPK Port=" + std::to_string(port_virtuel) +
                                 ",127.0.0.1:" + std::to_string(port_local));
    std::string service;
    for (const std::string& texte : textes)
        if (texte.starts_with("ServiceID=")) {
            service = texte.substr(texte.find('=') + 1);
            break;
        }
    // ServiceID comes without the ".onion" suffix. If no line carries it, service stays empty and
    // the comparison fails as well.
    if (service + ".onion" != onion)
        throw TorErreur("Tor a publié une autre adresse que celle de ta clé : abandon");
    return onion;
}

// Cuts at the first '=' only, so the value may contain others: "status/bootstrap-phase=NOTICE
// BOOTSTRAP PROGRESS=80" returns "NOTICE BOOTSTRAP PROGRESS=80", which progression() searches
// again.
std::string TorControle::info(std::string_view cle) {
    const std::string debut = std::string(cle) + "=";
    for (const std::string& texte : commande("GETINFO " + std::string(cle)))
        if (texte.starts_with(debut)) return texte.substr(texte.find('=') + 1);
    throw TorErreur("Tor n'a pas donné « " + std::string(cle) + " »");
}

// Gives 0 when PROGRESS is absent or its number doesn't fit an int, but a lost connection or a
// refused GETINFO still throws TorErreur.
int TorControle::progression() {
    const std::string valeur = info("status/bootstrap-phase");
    auto chiffres = capturer(valeur, "PROGRESS=", [](char c) { return c >= '0' && c <= '9'; });
    if (!chiffres) return 0;
    try {
        return std::stoi(*chiffres);
    } catch (const std::out_of_range&) {
        return 0;
    }
}

// Cuts the connection without destroying prise_, which stays allocated until the destructor.
void TorControle::fermer() noexcept {
    prise_->couper();
}

}  // namespace tessilombe::p2p_transport
