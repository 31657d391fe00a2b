// Noms des fichiers son. Le motif est compilé une fois, depuis la table des types, et comparé au
// nom entier sans égard à la casse (PCRE2 en UTF : « Ÿ » passe puisque « ÿ » est dans la plage).
#include "tessilombe/valeurs/nom_son.hpp"

#include <pcre2.h>

#include <memory>
#include <string>

namespace tessilombe::valeurs {

namespace {

using Motif = std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)>;

std::string texte_nom_sur() {
    std::string suffixes;
    for (const TypeSon& type : TYPES_SON) {
        if (!suffixes.empty()) suffixes += '|';
        suffixes += type.suffixe.substr(1);
    }
    return "[A-Za-z0-9À-ÿ][A-Za-z0-9À-ÿ ._()'-]{0,100}\\.(?:" + suffixes + ")";
}

const Motif& NOM_SUR() {
    static const Motif motif = [] {
        std::string texte = texte_nom_sur();
        int erreur = 0;
        PCRE2_SIZE position = 0;
        return Motif(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(texte.data()), texte.size(),
                                   PCRE2_UTF | PCRE2_CASELESS | PCRE2_ANCHORED | PCRE2_ENDANCHORED,
                                   &erreur, &position, nullptr),
                     &pcre2_code_free);
    }();
    return motif;
}

}  // namespace

bool nom_son_valide(std::string_view nom) {
    if (nom.find("..") != std::string_view::npos) return false;
    const Motif& motif = NOM_SUR();
    if (!motif) return false;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> donnees(
        pcre2_match_data_create_from_pattern(motif.get(), nullptr), &pcre2_match_data_free);
    if (!donnees) return false;
    // Un texte qui n'est pas de l'UTF-8 valide donne une erreur négative : refusé.
    return pcre2_match(motif.get(), reinterpret_cast<PCRE2_SPTR>(nom.data()), nom.size(), 0, 0,
                       donnees.get(), nullptr) >= 0;
}

}  // namespace tessilombe::valeurs
