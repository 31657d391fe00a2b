// Forme des adresses web venues de l'extérieur (champ « source » d'une carte, page à lire,
// adresse d'une carte d'un pair). Rien ici ne touche le réseau : c'est le premier filtre, que la
// vérification avant connexion reprend et complète par la résolution du nom.
#include <nlohmann/json.hpp>

#include "plateforme/reseau.hpp"
#include "tessilombe/commun/valeurs.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/web.hpp"
#include "tessilombe/web/interne.hpp"

namespace tessilombe::web {

namespace interne {

namespace {

// Splits an address into scheme, authority, path, query and fragment, and admits the http and
// https ones that name a host. decouper does the splitting and hands the authority to
// lire_autorite, whose checks on brackets, NFKC form and port can make the whole split fail.
// url_http trims, measures and scans the text before splitting it; motif_refus runs the same split
// again to choose its sentence. resoudre splits a base and a reference, merges their parts and
// joins them back into one text.
bool lettre_ascii(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool chiffre_ascii(char c) {
    return c >= '0' && c <= '9';
}
bool hexa_ascii(char c) {
    return chiffre_ascii(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// « v », des chiffres hexadécimaux, un point, puis au moins un caractère.
bool ipvfuture(std::string_view texte) {
    // The shortest accepted form has four characters, such as "v1.a"; only a lower-case "v"
    // counts.
    if (texte.size() < 4 || texte[0] != 'v') return false;
    std::size_t i = 1;
    while (i < texte.size() && hexa_ascii(texte[i])) ++i;
    // i > 1 demands at least one hexadecimal digit, and i + 1 < size demands something after the
    // dot: "v.ab" and "v12." both fail.
    return i > 1 && i + 1 < texte.size() && texte[i] == '.';
}

// Une adresse IPv6, avec un suffixe de zone non vide et sans second « % ».
bool ipv6_avec_zone(std::string_view texte) {
    auto pourcent = texte.find('%');
    // inet_pton needs a terminated string, hence the copy. Without "%", pourcent is npos and
    // substr keeps the whole text; "fe80::1%eth0" gives "fe80::1".
    std::string adresse(texte.substr(0, pourcent));
    if (pourcent != std::string_view::npos) {
        std::string_view zone = texte.substr(pourcent + 1);
        if (zone.empty() || zone.find('%') != std::string_view::npos) return false;
    }
    in6_addr binaire{};
    return inet_pton(AF_INET6, adresse.c_str(), &binaire) == 1;
}

bool crochets_valides(std::string_view autorite) {
    bool ouvrant = autorite.find('[') != std::string_view::npos;
    bool fermant = autorite.find(']') != std::string_view::npos;
    // One kind of bracket without the other is refused. A reversed pair such as "]a[" passes this
    // test but leaves nothing after "[", and inet_pton then rejects the empty text.
    if (ouvrant != fermant) return false;
    if (!ouvrant) return true;
    std::string_view dedans = autorite.substr(autorite.find('[') + 1);
    dedans = dedans.substr(0, dedans.find(']'));
    return dedans.starts_with('v') ? ipvfuture(dedans) : ipv6_avec_zone(dedans);
}

bool tout_ascii(std::string_view texte) {
    for (char c : texte)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Une autorité non ASCII que la forme NFKC change ne doit pas y gagner de séparateur
// (« ＠ » pleine chasse qui deviendrait « @ » ailleurs).
bool forme_nfkc_sure(std::string_view autorite) {
    if (tout_ascii(autorite)) return true;
    std::string sans;
    // Separators already present are legitimate at this point, so they are taken out first; those
    // found after normalising can only come from the NFKC form itself. For example "℀" becomes
    // "a/c" and is refused.
    for (char c : autorite)
        if (c != '@' && c != ':' && c != '#' && c != '?') sans += c;
    std::string normalise = unicode::nfkc(sans);
    if (normalise == sans) return true;
    return normalise.find_first_of("/?#@:") == std::string::npos;
}

// Un port de chiffres ASCII jusqu'à 65535 (zéros de tête admis) ; vide : pas de port.
bool lire_port(std::string_view texte, std::optional<long>& port) {
    if (texte.empty()) return true;
    long valeur = 0;
    for (char c : texte) {
        if (!chiffre_ascii(c)) return false;
        valeur = valeur * 10 + (c - '0');
        // Tested after each digit, so valeur never goes beyond 655359 and cannot overflow, however
        // long the text: "00080" gives 80, "65536" stops at its last digit.
        if (valeur > 65535) return false;
    }
    port = valeur;
    return true;
}

// L'hôte en minuscules, sauf son suffixe de zone.
std::string hote_en_minuscules(std::string_view hote) {
    auto pourcent = hote.find('%');
    if (pourcent == std::string_view::npos) return commun::minuscules_ascii(hote);
    // The zone names a network interface, whose case can matter: "FE80::1%Eth0" becomes
    // "fe80::1%Eth0".
    return commun::minuscules_ascii(hote.substr(0, pourcent)) + std::string(hote.substr(pourcent));
}

bool lire_autorite(std::string_view autorite, Decoupe& d) {
    if (!crochets_valides(autorite) || !forme_nfkc_sure(autorite)) return false;
    std::string_view infos_hote = autorite;
    // The last "@" ends the user information, so in "u@x@h" the host is "h" and infos is "u@x".
    if (auto arobase = autorite.rfind('@'); arobase != std::string_view::npos) {
        d.infos = std::string(autorite.substr(0, arobase));
        infos_hote = autorite.substr(arobase + 1);
    }
    std::string_view hote, port;
    // A bracketed host contains colons of its own, so the port is looked for only after "]":
    // "[::1]:80" gives host "::1" and port "80".
    if (auto ouvrant = infos_hote.find('['); ouvrant != std::string_view::npos) {
        std::string_view apres = infos_hote.substr(ouvrant + 1);
        auto fermant = apres.find(']');
        hote = apres.substr(0, fermant);
        if (fermant != std::string_view::npos) {
            std::string_view reste = apres.substr(fermant + 1);
            if (auto deux_points = reste.find(':'); deux_points != std::string_view::npos)
                port = reste.substr(deux_points + 1);
        }
    } else {
        // Cut at the first colon: "a:b:80" leaves "b:80" as the port, which lire_port refuses
        // because of its letter.
        auto deux_points = infos_hote.find(':');
        hote = infos_hote.substr(0, deux_points);
        if (deux_points != std::string_view::npos) port = infos_hote.substr(deux_points + 1);
    }
    d.hote = hote_en_minuscules(hote);
    return lire_port(port, d.port);
}

}  // namespace

bool blanc_adresse(char32_t point) {
    // These control characters act as blanks but belong to the Unicode control category, not to
    // the separators, so the group test below would miss them.
    if ((point >= 0x09 && point <= 0x0D) || (point >= 0x1C && point <= 0x1F) || point == 0x85)
        return true;
    char groupe = unicode::groupe(point);
    return groupe == 'Z';
}

std::string rogner_adresse(std::string_view texte) {
    // Works on code points so that a blank of several bytes, such as U+3000, is removed whole. A
    // text made only of blanks gives an empty result.
    std::u32string points = unicode::decoder(texte);
    std::size_t debut = 0, fin = points.size();
    while (debut < fin && blanc_adresse(points[debut])) ++debut;
    while (fin > debut && blanc_adresse(points[fin - 1])) --fin;
    return unicode::encoder(std::u32string_view(points).substr(debut, fin - debut));
}

std::optional<Decoupe> decouper(std::string_view texte) {
    Decoupe d;
    std::string_view reste = texte;
    auto deux_points = texte.find(':');
    // A scheme needs a letter first and, up to the colon, only letters, digits, "+", "-" or ".";
    // otherwise the colon stays in the path. "example.com:80" therefore has "example.com" as its
    // scheme.
    if (deux_points != std::string_view::npos && deux_points > 0 && lettre_ascii(texte[0])) {
        bool schema = true;
        for (char c : texte.substr(0, deux_points))
            schema =
                schema && (lettre_ascii(c) || chiffre_ascii(c) || c == '+' || c == '-' || c == '.');
        if (schema) {
            d.schema = commun::minuscules_ascii(texte.substr(0, deux_points));
            reste = texte.substr(deux_points + 1);
        }
    }
    if (reste.starts_with("//")) {
        // The search starts at 2 to step over the leading "//". For "//a.b/c", fin is 5 and the
        // authority is the three characters from 2, "a.b".
        auto fin = reste.find_first_of("/?#", 2);
        std::string_view autorite = reste.substr(2, fin == std::string_view::npos ? fin : fin - 2);
        d.autorite = std::string(autorite);
        if (!lire_autorite(autorite, d)) return std::nullopt;
        reste = fin == std::string_view::npos ? std::string_view() : reste.substr(fin);
    }
    // The fragment goes before the query, because a "?" after "#" belongs to the fragment: "a#b?c"
    // has no query.
    if (auto diese = reste.find('#'); diese != std::string_view::npos) {
        d.fragment = std::string(reste.substr(diese + 1));
        reste = reste.substr(0, diese);
    }
    if (auto question = reste.find('?'); question != std::string_view::npos) {
        // An empty query is stored as an empty text, not as an absent one, so that recomposer
        // gives back the "?" of "/a?".
        d.requete = std::string(reste.substr(question + 1));
        reste = reste.substr(0, question);
    }
    d.chemin = std::string(reste);
    return d;
}

namespace {

// Les segments « . » et « .. » d'un chemin retirés (RFC 3986, 5.2.4).
std::string sans_points(std::string_view chemin) {
    std::string sortie;
    while (!chemin.empty()) {
        // Each turn either drops a dot segment or moves one ordinary segment to sortie.
        // "/a/b/../c" stores "/a" then "/b", the ".." takes "/b" away, and the result is "/a/c".
        if (chemin.starts_with("../")) {
            chemin.remove_prefix(3);
        } else if (chemin.starts_with("./")) {
            chemin.remove_prefix(2);
        } else if (chemin.starts_with("/./")) {
            chemin.remove_prefix(2);
        } else if (chemin == "/.") {
            chemin = "/";
        } else if (chemin.starts_with("/../") || chemin == "/..") {
            // substr(3) keeps the slash that opens the next segment; a final "/.." becomes "/" so
            // that the result still ends with a slash.
            chemin = chemin.size() == 3 ? std::string_view("/") : chemin.substr(3);
            auto dernier = sortie.rfind('/');
            // A ".." with nothing left to remove empties sortie instead of failing: "/../a" gives
            // "/a".
            sortie.resize(dernier == std::string::npos ? 0 : dernier);
        } else if (chemin == "." || chemin == "..") {
            chemin = {};
        } else {
            // The search skips the leading slash, so a segment is moved together with the slash
            // before it.
            auto fin = chemin.find('/', chemin.starts_with('/') ? 1 : 0);
            sortie.append(chemin.substr(0, fin));
            chemin = fin == std::string_view::npos ? std::string_view() : chemin.substr(fin);
        }
    }
    return sortie;
}

// Reads only the five text parts. The host, port and infos fields are ignored, which lets resoudre
// replace autorite without updating them.
std::string recomposer(const Decoupe& d) {
    std::string texte;
    if (d.schema) texte += *d.schema + ":";
    if (d.autorite) texte += "//" + *d.autorite;
    texte += d.chemin;
    if (d.requete) texte += "?" + *d.requete;
    if (d.fragment) texte += "#" + *d.fragment;
    return texte;
}

}  // namespace

std::optional<std::string> resoudre(std::string_view base, std::string_view reference) {
    std::optional<Decoupe> b = decouper(base), r = decouper(reference);
    if (!b || !r) return std::nullopt;
    // Starting from the reference means its fragment is the one kept; the fragment of the base
    // never passes into the result.
    Decoupe t = *r;
    if (!r->schema) {
        t.schema = b->schema;
        if (!r->autorite) {
            t.autorite = b->autorite;
            if (r->chemin.empty()) {
                t.chemin = b->chemin;
                if (!r->requete) t.requete = b->requete;
            } else if (!r->chemin.starts_with('/')) {
                std::string fusion = b->autorite && b->chemin.empty()
                                         ? "/"
                                         : b->chemin.substr(0, b->chemin.rfind('/') + 1);
                t.chemin = fusion + r->chemin;
            }
        }
    }
    t.chemin = sans_points(t.chemin);
    return recomposer(t);
}

}  // namespace interne

namespace {

bool schema_web(const std::optional<std::string>& schema) {
    // An absent scheme compares unequal to both. decouper has already lowered the case, so "HTTPS"
    // passes.
    return schema == "http" || schema == "https";
}

bool port_permis(long port) {
    return port == 80 || port == 443;
}

}  // namespace

std::optional<std::string> url_http(std::string_view adresse) {
    // Must come first: the steps below count and classify code points, which only means something
    // for valid UTF-8.
    if (!unicode::utf8_valide(adresse)) return std::nullopt;
    std::string propre = interne::rogner_adresse(adresse);
    std::u32string points = unicode::decoder(propre);
    if (points.size() < LONGUEUR_ADRESSE_MIN || points.size() > LONGUEUR_ADRESSE_MAX)
        return std::nullopt;
    // Blanks at both ends are already gone, so one found here lies inside the address. Group C
    // also catches invisible characters such as U+200B, which trimming does not remove.
    for (char32_t point : points)
        if (interne::blanc_adresse(point) || unicode::groupe(point) == 'C') return std::nullopt;
    std::optional<interne::Decoupe> d = interne::decouper(propre);
    if (!d || !schema_web(d->schema) || d->hote.empty()) return std::nullopt;
    if (d->port && !port_permis(*d->port)) return std::nullopt;
    // The trimmed text is returned as written; the lower-case scheme and host live only in the
    // Decoupe.
    return propre;
}

std::optional<std::string> url_http(const nlohmann::json& adresse) {
    if (!adresse.is_string()) return std::nullopt;
    return url_http(adresse.get_ref<const std::string&>());
}

std::string motif_refus(std::string_view adresse) {
    // Length and inner characters are not tested again, so a refusal for those reasons reaches the
    // last, general sentence.
    std::optional<interne::Decoupe> d = interne::decouper(interne::rogner_adresse(adresse));
    if (!d) return "adresse web invalide";
    if (d->schema && !schema_web(d->schema))
        return "seules les adresses http et https sont acceptées";
    // Only ports up to 65535 get here: 8080 receives this sentence, while 99999 already made
    // decouper fail and gets the first one.
    if (d->port && !port_permis(*d->port))
        return "seuls les ports 80 et 443 sont acceptés (site local ou service interne refusé)";
    return "adresse web invalide (vérifie qu'elle commence par https://)";
}

std::string motif_refus(const nlohmann::json& adresse) {
    if (commun::vaut_faux(adresse)) return motif_refus(std::string_view());
    if (!adresse.is_string()) return "adresse web invalide";
    return motif_refus(adresse.get_ref<const std::string&>());
}

}  // namespace tessilombe::web
