// La cible d'une requête et ses formulaires, lus de la même façon par les deux serveurs.
#include "tessilombe/http/cible.hpp"

#include <algorithm>

namespace tessilombe::http {

namespace {

bool caractere_de_schema(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

// « http: » ou tout autre schéma en tête de la cible : rendu sans lui.
std::string_view sans_schema(std::string_view cible) {
    auto deux_points = cible.find(':');
    // A colon in first place must be ruled out here, since front() on an empty view is undefined
    // behaviour.
    if (deux_points == std::string_view::npos || deux_points == 0) return cible;
    auto schema = cible.substr(0, deux_points);
    const char premier = schema.front();
    if (!((premier >= 'a' && premier <= 'z') || (premier >= 'A' && premier <= 'Z'))) return cible;
    if (!std::all_of(schema.begin(), schema.end(), caractere_de_schema)) return cible;
    return cible.substr(deux_points + 1);
}

}  // namespace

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

// Splits without decoding, and drops pieces with no "=" or no value: "a=1&b&c=&d=2=3" yields a
// with "1" and d with "2=3". Repeated names are all kept, in order.
std::vector<ChampFormulaire> champs_formulaire(std::string_view texte) {
    std::vector<ChampFormulaire> champs;
    std::size_t debut = 0;
    while (debut < texte.size()) {
        auto fin = std::min(texte.find('&', debut), texte.size());
        auto morceau = texte.substr(debut, fin - debut);
        // After the last piece this lands one past the end of the text, which stops the loop.
        debut = fin + 1;
        auto egal = morceau.find('=');
        if (egal == std::string_view::npos || egal + 1 == morceau.size()) continue;
        champs.push_back({morceau.substr(0, egal), morceau.substr(egal + 1)});
    }
    return champs;
}

// Counts pieces, including those champs_formulaire drops: "a&&b" counts 3 here yet yields no field
// there.
std::size_t nombre_de_champs(std::string_view texte) {
    if (texte.empty()) return 0;
    return 1 + static_cast<std::size_t>(std::count(texte.begin(), texte.end(), '&'));
}

}  // namespace tessilombe::http
