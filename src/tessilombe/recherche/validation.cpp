// Les entrées de la page de recherche, nettoyées ou refusées avant que rien ne parte : le texte
// tapé (espaces resserrées, 100 caractères au plus, aucun caractère de contrôle ni de format) et
// les listes de titres (100 au plus, chacun de 1 à 255 caractères, sans « | », le séparateur des
// titres chez Wikipédia). Fonctions pures.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "tessilombe/recherche.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::recherche {

namespace {

bool caractere_invalide(std::string_view texte) {
    std::u32string points = unicode::decoder(texte);
    return std::any_of(points.begin(), points.end(),
                       [](char32_t p) { return unicode::groupe(p) == 'C'; });
}

bool titre_valide(const nlohmann::ordered_json& titre) {
    if (!titre.is_string()) return false;
    const std::string& texte = titre.get_ref<const std::string&>();
    std::size_t longueur = unicode::nombre_de_points(texte);
    return longueur >= 1 && longueur <= TITRE_MAX && texte.find('|') == std::string::npos &&
           unicode::utf8_valide(texte) && !caractere_invalide(texte);
}

}  // namespace

std::string nettoyer_texte(const nlohmann::ordered_json& texte) {
    if (!texte.is_string()) throw RechercheInvalide("la recherche doit être un texte");
    std::string propre = unicode::resserrer(texte.get<std::string>());
    if (propre.empty()) throw RechercheInvalide("écris ce que tu cherches");
    if (unicode::nombre_de_points(propre) > LONGUEUR_MAX)
        throw RechercheInvalide("la recherche fait " + std::to_string(LONGUEUR_MAX) +
                                " caractères au maximum");
    if (!unicode::utf8_valide(propre) || caractere_invalide(propre))
        throw RechercheInvalide("la recherche contient un caractère invalide");
    return propre;
}

std::vector<std::string> nettoyer_titres(const nlohmann::ordered_json& titres) {
    if (!titres.is_array() || titres.empty()) throw RechercheInvalide("aucune carte sélectionnée");
    std::vector<std::string> propres;
    for (const auto& titre : titres) {
        if (!titre_valide(titre)) throw RechercheInvalide("titre invalide");
        const std::string& texte = titre.get_ref<const std::string&>();
        if (std::find(propres.begin(), propres.end(), texte) == propres.end())
            propres.push_back(texte);
    }
    if (propres.size() > TITRES_MAX)
        throw RechercheInvalide(std::to_string(TITRES_MAX) + " cartes au maximum à la fois");
    return propres;
}

}  // namespace tessilombe::recherche
