// Les préférences des pages (filtres, tri et recherche de la collection, images floues révélées,
// durées apprises de l'ouverture des paquets, cadrage de la photo de profil) : une clé pointée,
// un vérificateur, aucune valeur de départ ; et `valide`, qui juge une valeur pour un réglage ou
// une préférence sans rien écrire.
#include <nlohmann/json.hpp>

#include "tessilombe/base/tris.hpp"
#include "tessilombe/parametres/interne.hpp"
#include "tessilombe/parametres/verificateurs.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::parametres {

using nlohmann::json;
using namespace verificateurs;

namespace {

// Un texte d'au plus `maxi` points de code (et d'au moins `mini`), sans catégorie C si demandé.
Verificateur texte_borne(std::size_t mini, std::size_t maxi, bool sans_controle) {
    return [=](const json& v) {
        auto points = interne::points_de(v);
        if (!points || points->size() < mini || points->size() > maxi) return false;
        if (sans_controle)
            for (char32_t c : *points)
                if (unicode::groupe(c) == 'C') return false;
        return true;
    };
}

bool flou_reveles(const json& v) {
    static const Verificateur adresse = texte_borne(1, 500, false);
    if (!v.is_array() || v.size() > 2000) return false;
    for (const json& element : v)
        if (!adresse(element)) return false;
    return true;
}

bool tri(const json& v) {
    return v.is_string() && base::tri_nomme(v.get<std::string>());
}

}  // namespace

const std::vector<Preference>& PREFERENCES() {
    static const std::vector<Preference> preferences = {
        {"ui.flou_reveles", flou_reveles},
        {"ui.filtre_rangs", filtre_rangs},
        {"ui.favoris_seulement", booleen},
        {"ui.filtre_categorie", filtre_categorie},
        {"ui.tri", tri},
        {"reseau.latence", nombre(0.05, 5.0)},
        {"reseau.k_paquet_p", nombre(0.5, 6.0)},
        {"reseau.k_paquet_s", nombre(0.5, 6.0)},
        {"profil.photo_zoom", nombre(1.0, 4.0)},
        {"profil.photo_x", nombre(0.0, 100.0)},
        {"profil.photo_y", nombre(0.0, 100.0)},
        {"profil.photo_ratio", nombre(0.05, 20.0)},
        {"profil.photo_partagee", texte_borne(0, 200, false)},
        {"ui.recherche", texte_borne(0, 100, true)},
    };
    return preferences;
}

const Verificateur* preference(std::string_view cle) {
    for (const Preference& p : PREFERENCES())
        if (p.cle == cle) return &p.verifier;
    return nullptr;
}

bool valide(std::string_view cle, const json& valeur) {
    if (const Param* param = PARAMETRES().trouver(cle))
        return valeur.is_null() || accepter(*param, valeur).has_value();
    if (const Verificateur* verifier = preference(cle)) return (*verifier)(valeur);
    return false;
}

}  // namespace tessilombe::parametres
