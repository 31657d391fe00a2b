// Adresses « hôte:port » du transport et règle des adresses publiques : un pair annonce son
// adresse, et le nœud n'y va que si elle mène à Internet, jamais à l'ordinateur de l'utilisateur
// ni à son réseau local (un pair pourrait sinon faire parler le nœud aux services de la maison).
// Ce qui a été vérifié est ce qui est contacté : la connexion directe ne va qu'aux adresses
// approuvées ici, sans seconde résolution.
#include <boost/asio/ip/address.hpp>

#include <unicode/uchar.h>

#include <array>
#include <system_error>

#include "tessilombe/http/client.hpp"
#include "tessilombe/p2p_transport.hpp"
#include "tessilombe/unicode.hpp"

namespace net = boost::asio;

namespace tessilombe::p2p_transport {

namespace {

constexpr const char* ADRESSE_INVALIDE = "adresse « hôte:port » invalide";

bool caractere_de_nom(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-';
}

bool caractere_ipv6(char32_t c) {
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') ||
           c == ':' || c == '.';
}


template <std::size_t N>
bool dans(const std::array<unsigned char, N>& octets, const unsigned char* prefixe, int bits) {
    for (int i = 0; i < bits; ++i) {
        int octet = i / 8, bit = 7 - i % 8;
        if (((octets[static_cast<std::size_t>(octet)] >> bit) & 1) != ((prefixe[octet] >> bit) & 1))
            return false;
    }
    return true;
}

bool ipv4_publique(const std::array<unsigned char, 4>& a) {
    static const struct {
        unsigned char p[4];
        int bits;
    } PLAGES[] = {{{0, 0, 0, 0}, 8},       {{10, 0, 0, 0}, 8},     {{100, 64, 0, 0}, 10},
                  {{127, 0, 0, 0}, 8},     {{169, 254, 0, 0}, 16}, {{172, 16, 0, 0}, 12},
                  {{192, 0, 0, 0}, 29},    {{192, 0, 0, 170}, 31}, {{192, 0, 2, 0}, 24},
                  {{192, 168, 0, 0}, 16},  {{198, 18, 0, 0}, 15},  {{198, 51, 100, 0}, 24},
                  {{203, 0, 113, 0}, 24},  {{224, 0, 0, 0}, 4},    {{240, 0, 0, 0}, 4}};
    for (const auto& plage : PLAGES)
        if (dans(a, plage.p, plage.bits)) return false;
    return true;
}

bool ipv6_publique(const std::array<unsigned char, 16>& a) {
    static const struct {
        unsigned char p[16];
        int bits;
    } PLAGES[] = {{{0}, 128},
                  {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128},
                  {{0x01, 0x00}, 64},
                  {{0x20, 0x01}, 23},
                  {{0x20, 0x01, 0x0d, 0xb8}, 32},
                  {{0xfc}, 7},
                  {{0xfe, 0x80}, 10},
                  {{0xff}, 8}};
    for (const auto& plage : PLAGES)
        if (dans(a, plage.p, plage.bits)) return false;
    return true;
}

// L'adresse IPv4 que porte une adresse IPv6 de transition : ::ffff:a.b.c.d (adresse IPv4 vue
// en IPv6), 64:ff9b::a.b.c.d (NAT64, qui mène à a.b.c.d) et 2002:aabb:ccdd::/48 (6to4).
std::optional<std::array<unsigned char, 4>> ipv4_logee(const std::array<unsigned char, 16>& a) {
    static const unsigned char MAPPEE[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    static const unsigned char NAT64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
    static const unsigned char SIX_A_QUATRE[2] = {0x20, 0x02};
    if (dans(a, MAPPEE, 96) || dans(a, NAT64, 96)) return std::array{a[12], a[13], a[14], a[15]};
    if (dans(a, SIX_A_QUATRE, 16)) return std::array{a[2], a[3], a[4], a[5]};
    return std::nullopt;
}

// Le nom sous la forme ASCII que reçoit le résolveur : un nom ASCII passe tel quel, sauf une
// étiquette vide (hors la dernière, après un point final) ou de plus de 63 caractères.
bool nom_resolvable(std::string_view hote) {
    if (hote.empty()) return false;
    std::string_view reste = hote;
    if (reste.ends_with('.')) reste.remove_suffix(1);
    while (true) {
        auto point = reste.find('.');
        std::string_view etiquette = reste.substr(0, point);
        if (etiquette.empty() || etiquette.size() > 63) return false;
        for (char c : etiquette)
            if (static_cast<unsigned char>(c) >= 0x80) return false;
        if (point == std::string_view::npos) return true;
        reste.remove_prefix(point + 1);
    }
}

}  // namespace

HotePort analyser_hote_port(std::string_view texte) {
    if (!unicode::utf8_valide(texte)) throw TransportErreur(ADRESSE_INVALIDE);
    std::u32string points = unicode::decoder(texte);
    auto deux_points = points.rfind(U':');
    if (deux_points == std::u32string::npos || deux_points == 0) throw TransportErreur(ADRESSE_INVALIDE);
    std::u32string_view hote(points.data(), deux_points);
    std::u32string_view port = std::u32string_view(points).substr(deux_points + 1);
    if (port.empty() || port.size() > 5) throw TransportErreur(ADRESSE_INVALIDE);
    long valeur = 0;
    for (char32_t c : port) {
        if (unicode::categorie(c) != unicode::Categorie::Nd) throw TransportErreur(ADRESSE_INVALIDE);
        valeur = valeur * 10 + u_charDigitValue(static_cast<UChar32>(c));
    }
    if (valeur < 1 || valeur > 65535) throw TransportErreur(ADRESSE_INVALIDE);
    bool entre_crochets = hote.size() >= 3 && hote.front() == U'[' && hote.back() == U']';
    if (entre_crochets) {
        hote = hote.substr(1, hote.size() - 2);
        for (char32_t c : hote)
            if (!caractere_ipv6(c)) throw TransportErreur(ADRESSE_INVALIDE);
    } else {
        for (char32_t c : hote)
            if (!caractere_de_nom(c)) throw TransportErreur(ADRESSE_INVALIDE);
    }
    return {unicode::encoder(hote), static_cast<std::uint16_t>(valeur)};
}

bool adresse_publique(std::string_view ip) {
    std::string sans_zone(ip.substr(0, ip.find('%')));
    boost::system::error_code erreur;
    auto adresse = net::ip::make_address(sans_zone, erreur);
    if (erreur) return false;
    if (adresse.is_v4()) return ipv4_publique(adresse.to_v4().to_bytes());
    auto octets = adresse.to_v6().to_bytes();
    if (auto v4 = ipv4_logee(octets)) return ipv4_publique(*v4);
    return ipv6_publique(octets);
}

std::vector<std::string> verifier_hote_distant(const std::string& hote, std::uint16_t port,
                                               Local local) {
    if (local == Local::Autorise) return {};
    if (!nom_resolvable(hote)) throw TransportErreur("hôte introuvable");
    std::vector<std::string> adresses;
    try {
        adresses = http::resoudre(hote, port);
    } catch (const std::system_error&) {
        throw TransportErreur("hôte introuvable");
    }
    if (adresses.empty()) throw TransportErreur("adresse de pair non publique : refusée");
    for (const std::string& adresse : adresses)
        if (!adresse_publique(adresse)) throw TransportErreur("adresse de pair non publique : refusée");
    return adresses;
}

}  // namespace tessilombe::p2p_transport
