// La garde des adresses venues de Wikipédia : seule une adresse https sur un sous-domaine de
// Wikipédia ou de Wikimedia passe, rendue telle quelle. Tout le reste (autre schéma, autre hôte,
// domaine nu, adresse trop longue ou illisible) ne passe pas.
#include <algorithm>
#include <cctype>

#include "tessilombe/commun/ascii.hpp"
#include "tessilombe/wikipedia.hpp"

namespace tessilombe::wikipedia {

namespace {

constexpr std::size_t LONGUEUR_MIN = 8;
constexpr std::size_t LONGUEUR_MAX = 2000;

std::size_t caracteres(std::string_view texte) {
    return static_cast<std::size_t>(std::count_if(texte.begin(), texte.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

bool caractere_de_schema(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::optional<std::string> adresse_wikimedia(std::string_view url) {
    std::size_t longueur = caracteres(url);
    if (longueur < LONGUEUR_MIN || longueur > LONGUEUR_MAX) return std::nullopt;
    // Un caractère de contrôle n'a rien à faire dans une adresse qui finira dans une page.
    if (std::any_of(url.begin(), url.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return std::nullopt;

    // Découpage générique : schéma « : », puis « // » et l'autorité jusqu'au premier / ? #.
    std::string_view reste = url;
    std::string schema;
    if (auto deux_points = reste.find(':');
        deux_points != std::string_view::npos && deux_points > 0 &&
        std::isalpha(static_cast<unsigned char>(reste[0])) &&
        std::all_of(reste.begin(), reste.begin() + static_cast<std::ptrdiff_t>(deux_points),
                    caractere_de_schema)) {
        schema = commun::minuscules_ascii(reste.substr(0, deux_points));
        reste.remove_prefix(deux_points + 1);
    }
    if (schema != "https" || !reste.starts_with("//")) return std::nullopt;
    reste.remove_prefix(2);
    std::string_view autorite = reste.substr(0, reste.find_first_of("/?#"));

    std::string_view hote = autorite.substr(
        autorite.rfind('@') == std::string_view::npos ? 0 : autorite.rfind('@') + 1);
    // Un hôte entre crochets est une adresse IP : jamais un hôte de Wikimedia.
    if (hote.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    hote = hote.substr(0, hote.find(':'));
    std::string minuscule = commun::minuscules_ascii(hote);
    for (std::string_view suffixe : HOTES_AUTORISES)
        if (minuscule.ends_with(suffixe)) return std::string(url);
    return std::nullopt;
}

}  // namespace tessilombe::wikipedia
