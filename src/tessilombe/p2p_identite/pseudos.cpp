// Règles des pseudos : validation de celui que choisit l'utilisateur (ou que porte une fiche
// reçue), clé d'unicité qui rapproche les pseudos qui se ressemblent, repère et étiquette d'un
// collectionneur. Fonctions pures, de tous les fils.
#include <nlohmann/json.hpp>

#include "tessilombe/p2p_identite.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::p2p_identite {

namespace {

constexpr std::u32string_view AUTORISES = U" _-.";

bool lettre_ou_chiffre(unicode::Categorie categorie) {
    const char groupe = unicode::groupe(categorie);
    return groupe == 'L' || groupe == 'N';
}

// Modifier letters (Lm), other numbers (No) and letter numbers (Nl) belong to groups L and N, so
// they must be turned away before the group test, which would let them in: "²" is No and is
// refused, "2" passes.
bool caractere_admis(char32_t point) {
    using unicode::Categorie;
    const Categorie categorie = unicode::categorie(point);
    if (categorie == Categorie::Lm || categorie == Categorie::Sk || categorie == Categorie::No ||
        categorie == Categorie::Nl)
        return false;
    return lettre_ou_chiffre(categorie) || AUTORISES.find(point) != std::u32string_view::npos;
}

// Expects a point that is already case-folded: only the lowercase "i" is listed, so a capital "I"
// would come back unchanged.
char32_t confusable(char32_t point) {
    switch (point) {
        case U'0':
            return U'o';
        case U'1':
        case U'i':
            return U'l';
        default:
            return point;
    }
}

}  // namespace

std::string valider_pseudo(const nlohmann::json& pseudo) {
    if (!pseudo.is_string()) throw PseudoInvalide("le pseudo doit être un texte");
    // Normalised before counting, so "e" followed by a combining acute counts as one character;
    // this composed form is also what the caller gets back.
    const std::string propre = unicode::nfc(unicode::rogner(pseudo.get_ref<const std::string&>()));
    const std::u32string points = unicode::decoder(propre);
    if (points.size() < static_cast<std::size_t>(PSEUDO_MIN) ||
        points.size() > static_cast<std::size_t>(PSEUDO_MAX))
        throw PseudoInvalide("le pseudo doit faire de " + std::to_string(PSEUDO_MIN) + " à " +
                             std::to_string(PSEUDO_MAX) + " caractères");
    if (!std::all_of(points.begin(), points.end(), caractere_admis))
        throw PseudoInvalide(
            "le pseudo ne peut contenir que des lettres, des chiffres, des espaces et « _ - . »");
    // front() and back() need a non-empty string, which the length check above guarantees as long
    // as PSEUDO_MIN is at least 1.
    if (points.find(U"  ") != std::u32string::npos || points.front() == U' ' ||
        points.back() == U' ')
        throw PseudoInvalide("pas d'espace double ni en bordure");
    const auto lettres = std::count_if(points.begin(), points.end(), [](char32_t point) {
        return lettre_ou_chiffre(unicode::categorie(point));
    });
    // Separators don't count: "a_-" has one letter and is refused, "a_1" passes.
    if (lettres < 2) throw PseudoInvalide("le pseudo doit contenir au moins 2 lettres ou chiffres");
    return propre;
}

// Validates nothing; a text made only of separators gives an empty key. "Zoé-10" and "ZOE lo" both
// give "zoelo".
std::string cle_pseudo(std::string_view pseudo) {
    std::u32string cle;
    // The final NFKD splits accents from their letters, so that the loop can drop them as
    // combining marks.
    for (char32_t point :
         unicode::decoder(unicode::nfkd(unicode::plier_casse(unicode::nfkc(pseudo))))) {
        if (unicode::classe_combinaison(point) != 0 ||
            AUTORISES.find(point) != std::u32string_view::npos)
            continue;
        cle += confusable(point);
    }
    return unicode::encoder(cle);
}

std::string repere(std::string_view identifiant) {
    return unicode::majuscules(unicode::premiers_points(identifiant, 4));
}

std::string etiquette(const std::optional<std::string>& pseudo, std::string_view identifiant) {
    // An empty pseudo counts as absent: identifier "k3f9ab" gives "(K3F9)", and with pseudo "Zoé"
    // it gives "Zoé·K3F9".
    if (!pseudo || pseudo->empty()) return std::string("(").append(repere(identifiant)).append(")");
    return *pseudo + "\u00b7" + repere(identifiant);
}

}  // namespace tessilombe::p2p_identite
