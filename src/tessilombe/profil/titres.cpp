// Caractères permis et titre d'une vitrine. La règle des caractères sert aussi aux lettres et au
// nom du palier des cartes personnalisées, dans le thème et dans les réglages.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "tessilombe/profil.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::profil {

namespace {

template <std::size_t N>
bool parmi(const std::array<char32_t, N>& ensemble, char32_t c) {
    return std::find(ensemble.begin(), ensemble.end(), c) != ensemble.end();
}

TitreNettoye refus(std::string phrase) {
    return {std::nullopt, std::move(phrase)};
}

}  // namespace

bool caractere_permis(char32_t caractere) {
    if (caractere == U' ' || parmi(PONCTUATION, caractere) || parmi(COMPOSANTS_EMOJI, caractere))
        return true;
    const unicode::Categorie categorie = unicode::categorie(caractere);
    if (categorie == unicode::Categorie::Sk) return caractere >= 0x1F3FB && caractere <= 0x1F3FF;
    const char groupe = unicode::groupe(categorie);
    return groupe == 'L' || groupe == 'N' || groupe == 'M' || categorie == unicode::Categorie::So;
}

TitreNettoye nettoyer_titre(const nlohmann::json& texte) {
    if (!texte.is_string()) return refus("le titre doit être du texte");
    std::string titre = unicode::resserrer(unicode::nfc(texte.get_ref<const std::string&>()));
    const std::u32string points = unicode::decoder(titre);
    if (points.size() > TITRE_MAX)
        return refus("le titre est trop long (" + std::to_string(points.size()) + " caractères, " +
                     std::to_string(TITRE_MAX) + " au maximum)");
    for (char32_t c : points) {
        if (caractere_permis(c)) continue;
        const char groupe = unicode::groupe(c);
        if (groupe == 'C' || groupe == 'Z')
            return refus("un caractère invisible ou de contrôle n'est pas permis dans un titre");
        return refus("le caractère « " + unicode::encoder(c) + " » n'est pas permis dans un titre");
    }
    return {std::move(titre), ""};
}

}  // namespace tessilombe::profil
