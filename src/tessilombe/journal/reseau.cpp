// Lignes WIKIPEDIA : une par réponse reçue de Wikipédia ou de Wikimedia, avec l'hôte, les
// paramètres qui disent ce qui a été demandé (coupés court), le statut et la durée. Les autres
// paramètres sont laissés de côté, et une valeur privée de la chaîne de requête est masquée.
#include <array>
#include <optional>
#include <string>

#include "tessilombe/journal.hpp"
#include "tessilombe/journal/interne.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::journal {

namespace {

constexpr std::array<std::string_view, 6> MONTRES = {"action",   "list",      "generator",
                                                     "srsearch", "gsrsearch", "meta"};
constexpr std::size_t VALEUR_MAX = 60;
constexpr std::size_t PROP_MAX = 50;
constexpr std::size_t TITRE_MAX = 40;
constexpr std::size_t TITRES_MONTRES = 3;
constexpr std::size_t HOTE_MAX = 40;

std::string debut(std::string_view texte, std::size_t n) {
    return std::string(unicode::premiers_points(texte, n));
}

// La valeur d'un paramètre ; s'il est donné deux fois, la dernière l'emporte.
std::optional<std::string_view> parametre(const ParametresRequete& params, std::string_view nom) {
    std::optional<std::string_view> valeur;
    for (const auto& [cle, v] : params)
        if (cle == nom) valeur = v;
    return valeur;
}

// "4 titre(s) : A | B | C…"
std::string partie_titres(std::string_view titres) {
    std::size_t nombre = 1;
    for (char c : titres) nombre += c == '|';
    std::string resultat = std::to_string(nombre) + " titre(s) : ";
    std::size_t depart = 0;
    for (std::size_t i = 0; i < TITRES_MONTRES && depart <= titres.size(); ++i) {
        std::size_t fin = titres.find('|', depart);
        if (i) resultat += " | ";
        resultat += debut(titres.substr(depart, fin - depart), TITRE_MAX);
        if (fin == std::string_view::npos) break;
        depart = fin + 1;
    }
    if (nombre > TITRES_MONTRES) resultat += "…";
    return resultat;
}

// Le troisième morceau d'une adresse absolue (l'hôte et son port), sinon son début.
std::string hote(std::string_view adresse) {
    if (adresse.starts_with("http")) {
        std::size_t premier = adresse.find('/');
        std::size_t second =
            premier == std::string_view::npos ? premier : adresse.find('/', premier + 1);
        if (second != std::string_view::npos) {
            std::size_t troisieme = adresse.find('/', second + 1);
            return std::string(adresse.substr(second + 1, troisieme - (second + 1)));
        }
    }
    return debut(adresse, HOTE_MAX);
}

}  // namespace

void reseau(std::string_view url, const ParametresRequete& params, int statut,
            double duree_s) noexcept {
    if (!actif()) return;
    try {
        const std::string adresse = interne::masquer_chaine_de_requete(url);
        std::vector<std::string> parties;
        for (std::string_view nom : MONTRES)
            if (auto valeur = parametre(params, nom))
                parties.push_back(std::string(nom) + "=" + debut(*valeur, VALEUR_MAX));
        if (auto prop = parametre(params, "prop"))
            parties.push_back("prop=" + debut(*prop, PROP_MAX));
        if (auto titres = parametre(params, "titles")) parties.push_back(partie_titres(*titres));
        if (parties.empty() && params.empty()) {
            std::size_t barre = adresse.rfind('/');
            std::string_view dernier = barre == std::string::npos
                                           ? std::string_view(adresse)
                                           : std::string_view(adresse).substr(barre + 1);
            parties.push_back(debut(dernier, VALEUR_MAX));
        }
        std::string texte = "GET " + hote(adresse) + " ";
        for (std::size_t i = 0; i < parties.size(); ++i) texte += (i ? " ; " : "") + parties[i];
        // Les titres et les recherches viennent de l'utilisateur ou de Wikipédia.
        texte = interne::echappe(texte) + interne::fin_de_ligne(statut, horloge::Secondes(duree_s));
        ecrire("WIKIPEDIA", texte);
    } catch (...) {
        // Une ligne qui ne peut pas être composée est perdue ; la requête, elle, continue.
    }
}

}  // namespace tessilombe::journal
