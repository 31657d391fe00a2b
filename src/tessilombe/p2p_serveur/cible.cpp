// Lecture de la cible d'une requête de pair : chemin et requête découpés sans rien décoder, puis
// la requête lue comme un formulaire. Tout ce qui vient d'ici est une valeur de visiteur : une
// valeur inutilisable est laissée de côté par la route qui la lit, jamais une erreur ; seule une
// requête de plus de 12 champs n'est pas lue du tout (le travail qu'elle coûte est borné avant).
#include <algorithm>

#include "tessilombe/commun/html.hpp"
#include "tessilombe/p2p_serveur/interne.hpp"

namespace tessilombe::p2p_serveur {

namespace {

bool caractere_de_schema(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

// « http: » ou tout autre schéma en tête de la cible : rendu sans lui.
std::string_view sans_schema(std::string_view cible) {
    auto deux_points = cible.find(':');
    if (deux_points == std::string_view::npos || deux_points == 0) return cible;
    auto schema = cible.substr(0, deux_points);
    const char premier = schema.front();
    if (!((premier >= 'a' && premier <= 'z') || (premier >= 'A' && premier <= 'Z'))) return cible;
    if (!std::all_of(schema.begin(), schema.end(), caractere_de_schema)) return cible;
    return cible.substr(deux_points + 1);
}

}  // namespace

std::string latin1_vers_utf8(std::string_view octets) {
    std::string texte;
    texte.reserve(octets.size());
    for (char c : octets) {
        const auto octet = static_cast<unsigned char>(c);
        if (octet < 0x80) {
            texte += c;
        } else {
            texte += static_cast<char>(0xC0 | (octet >> 6));
            texte += static_cast<char>(0x80 | (octet & 0x3F));
        }
    }
    return texte;
}

std::optional<Cible> decouper_cible(std::string_view cible) {
    cible = cible.substr(0, cible.find('#'));
    cible = sans_schema(cible);
    if (cible.starts_with("//")) {
        // Forme absolue : l'hôte (et son port) est retiré ; des crochets dépareillés ne se
        // découpent pas.
        auto fin_hote = cible.find_first_of("/?", 2);
        auto hote =
            cible.substr(2, fin_hote == std::string_view::npos ? cible.size() - 2 : fin_hote - 2);
        const bool ouvrant = hote.find('[') != std::string_view::npos;
        const bool fermant = hote.find(']') != std::string_view::npos;
        if (ouvrant != fermant) return std::nullopt;
        cible = fin_hote == std::string_view::npos ? std::string_view() : cible.substr(fin_hote);
    }
    Cible morceaux;
    auto point = cible.find('?');
    morceaux.chemin = std::string(cible.substr(0, point));
    if (point != std::string_view::npos) morceaux.requete = std::string(cible.substr(point + 1));
    return morceaux;
}

std::string decoder_segment(std::string_view segment) {
    return commun::decoder_pourcent(latin1_vers_utf8(segment));
}

std::optional<Parametres> lire_formulaire(std::string_view requete) {
    Parametres parametres;
    if (requete.empty()) return parametres;
    if (1 + static_cast<std::size_t>(std::count(requete.begin(), requete.end(), '&')) >
        CHAMPS_MAX) {
        return std::nullopt;
    }
    const auto decoder = [](std::string_view texte) {
        std::string plus(texte);
        std::replace(plus.begin(), plus.end(), '+', ' ');
        return decoder_segment(plus);
    };
    std::size_t debut = 0;
    while (debut <= requete.size()) {
        auto fin = std::min(requete.find('&', debut), requete.size());
        auto champ = requete.substr(debut, fin - debut);
        debut = fin + 1;
        auto egal = champ.find('=');
        if (egal == std::string_view::npos || egal + 1 == champ.size()) continue;
        parametres.emplace(decoder(champ.substr(0, egal)), decoder(champ.substr(egal + 1)));
    }
    return parametres;
}

}  // namespace tessilombe::p2p_serveur
