// Titre d'une vitrine, nettoyé puis vérifié caractère par caractère sur la règle des textes
// courts, que suivent aussi les lettres et le nom du palier des cartes personnalisées.
#include <nlohmann/json.hpp>

#include "tessilombe/profil.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::profil {

namespace {

TitreNettoye refus(std::string phrase) {
    return {std::nullopt, std::move(phrase)};
}

}  // namespace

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
