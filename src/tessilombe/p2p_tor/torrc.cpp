// Le torrc d'un Tor lancé par le programme : ses ports là où les réglages les attendent,
// l'authentification par cookie du port de contrôle, le dossier de données dans celui du
// programme et, quand on le demande et que les fichiers GeoIP livrés avec Tor sont là, une
// préférence (jamais stricte) pour des relais d'entrée du pays choisi. Et la copie de ses trois
// premières lignes pour un Tor lancé à la main.
#include "plateforme/processus.hpp"

#include "plateforme/plateforme.hpp"
#include "tessilombe/commun/ascii.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_partage.hpp"
#include "tessilombe/p2p_tor.hpp"
#include "tessilombe/unicode.hpp"

namespace fs = std::filesystem;

namespace tessilombe::p2p_tor {

namespace {

bool lettre_ascii(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string code_pays(std::string texte) {
    if (texte.size() != 2 || !lettre_ascii(texte[0]) || !lettre_ascii(texte[1])) return {};
    return commun::minuscules_ascii(texte);
}

std::string chemin_torrc(const fs::path& chemin) {
    std::string texte = plateforme::texte_utf8(chemin);
    for (char& c : texte)
        if (c == '\\') c = '/';
    return "\"" + texte + "\"";
}

// Une adresse IPv6 s'écrit entre crochets, comme Tor la lit sans doute possible.
std::string hote_port_torrc(const p2p_transport::HotePort& adresse) {
    const bool ipv6 = adresse.hote.find(':') != std::string::npos;
    return (ipv6 ? "[" + adresse.hote + "]" : adresse.hote) + ":" + std::to_string(adresse.port);
}

bool fichier(const fs::path& chemin) {
    std::error_code erreur;
    return fs::is_regular_file(chemin, erreur);
}

}  // namespace

std::string pays_systeme() {
    const std::string nom = plateforme::nom_locale();
    auto souligne = nom.find('_');
    if (souligne == std::string::npos) return {};
    std::string territoire = nom.substr(souligne + 1);
    territoire = territoire.substr(0, territoire.find('_')).substr(0, 2);
    return code_pays(territoire);
}

std::string pays_relais() {
    const std::string valeur = commun::minuscules_ascii(unicode::rogner(config::TOR_PAYS()));
    if (valeur == "auto") return pays_systeme();
    return code_pays(valeur);
}

std::pair<std::optional<fs::path>, std::optional<fs::path>> fichiers_geoip() {
    auto executable = trouver_executable();
    if (!executable) return {std::nullopt, std::nullopt};
    const fs::path e = executable->parent_path();
    for (const fs::path& dossier :
         {e / "data", e / "Data", e.parent_path() / "data", e / "geoip", e}) {
        if (!fichier(dossier / "geoip")) continue;
        std::optional<fs::path> v6;
        if (fichier(dossier / "geoip6")) v6 = dossier / "geoip6";
        return {dossier / "geoip", v6};
    }
    return {std::nullopt, std::nullopt};
}

std::string contenu_torrc(const std::optional<fs::path>& dossier) {
    const auto socks = p2p_transport::analyser_hote_port(config::P2P_TOR_SOCKS());
    const auto controle = p2p_transport::analyser_hote_port(config::P2P_TOR_CONTROLE());
    const std::string pays = pays_relais();
    std::vector<std::string> lignes = {"SocksPort " + hote_port_torrc(socks),
                                       "ControlPort " + hote_port_torrc(controle),
                                       "CookieAuthentication 1"};
    if (dossier && !pays.empty()) {
        auto [geoip, geoip6] = fichiers_geoip();
        if (geoip) {
            lignes.push_back("GeoIPFile " + chemin_torrc(*geoip));
            if (geoip6) lignes.push_back("GeoIPv6File " + chemin_torrc(*geoip6));
            lignes.push_back("EntryNodes {" + pays + "}");
            lignes.push_back("StrictNodes 0");
        }
    }
    if (dossier) lignes.push_back("DataDirectory " + chemin_torrc(*dossier));
    std::string texte;
    for (const std::string& ligne : lignes) texte += ligne + "\n";
    return texte;
}

std::string torrc_a_copier() {
    return contenu_torrc(std::nullopt);
}

}  // namespace tessilombe::p2p_tor
