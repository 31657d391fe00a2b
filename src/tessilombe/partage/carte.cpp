// La forme publique d'une carte, seule forme sous laquelle une carte quitte le nœud : 21 clés
// fixes, chacune tirée d'un champ nommé de la carte, jamais la carte entière. Les adresses
// d'images ne sortent que locales (un nom du magasin, que le pair redemande ici) ou sur un hôte
// de Wikipédia ; une carte qui n'est pas faite à la main n'emporte ni surnom ni style ; les
// bandeaux automatiques restent ici. Aussi : le contrôle des pastilles et l'entier borné.
#include <algorithm>
#include <charconv>
#include <climits>
#include <nlohmann/json.hpp>

#include "tessilombe/cadrage.hpp"
#include "tessilombe/carte.hpp"
#include "tessilombe/commun/ascii.hpp"
#include "tessilombe/commun/valeurs.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_partage.hpp"
#include "tessilombe/fullart.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/partage.hpp"
#include "tessilombe/partage/interne.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/wikipedia.hpp"

namespace tessilombe::partage {

using nlohmann::ordered_json;

namespace {

template <class T>
ordered_json ou_nul(const std::optional<T>& valeur) {
    return valeur ? ordered_json(*valeur) : ordered_json(nullptr);
}

// Une image locale (nom du magasin) ou une adresse de Wikipédia telle quelle ; rien d'autre.
ordered_json image_publique(const std::optional<std::string>& adresse) {
    if (!adresse || adresse->empty() || *adresse == SANS_IMAGE) return nullptr;
    if (auto nom = images::nom_depuis_adresse(*adresse)) return {{"type", "locale"}, {"nom", *nom}};
    if (auto url = wikipedia::adresse_wikimedia(*adresse))
        return {{"type", "wikimedia"}, {"url", *url}};
    return nullptr;
}

// Les seules catégories de l'utilisateur (id positif), noms coupés à 40 points de code.
ordered_json categories_publiques(const Carte& carte) {
    ordered_json liste = ordered_json::array();
    for (const Bandeau& bandeau : carte.categories) {
        if (bandeau.id <= 0) continue;
        liste.push_back(
            {{"nom", std::string(unicode::premiers_points(bandeau.nom, NOM_CATEGORIE_MAX))},
             {"couleur", bandeau.couleur}});
    }
    return liste;
}

ordered_json stats_publiques(const Carte& carte) {
    return {{"langues", ou_nul(carte.nb_langues)},
            {"taille", ou_nul(carte.taille_octets)},
            {"modifications", ou_nul(carte.nb_revisions)},
            {"plafonne", carte.revisions_plafonnees},
            {"liens", ou_nul(carte.nb_liens_entrants)}};
}

// La date à la seconde, avec son décalage ; le magasin la relit déjà ainsi, ou vide quand elle
// est illisible : on ne l'invente pas.
std::string date_publique(const std::string& tire_le) {
    if (tire_le.empty()) return "";
    try {
        return date_carte(tire_le);
    } catch (const Refus&) {
        return "";
    }
}

// Un texte d'entier décimal signé, blancs autour permis ; saturé aux bornes de 64 bits.
std::optional<std::int64_t> entier_du_texte(std::string_view texte) {
    return commun::entier_decimal_borne(commun::sans_blancs_ascii(texte), commun::Signe::Permis);
}

}  // namespace

namespace interne {

void exiger(std::string_view quoi) {
    if (quoi == "profil" && !config::P2P_PROFIL_PUBLIC()) throw Refuse("profil");
    if (quoi == "collection" && !config::P2P_COLLECTION_PUBLIQUE()) throw Refuse("collection");
}

std::int64_t entier(const nlohmann::json& valeur, std::int64_t defaut, std::int64_t mini,
                    std::int64_t maxi) {
    std::optional<std::int64_t> lu;
    if (valeur.is_string())
        lu = entier_du_texte(valeur.get_ref<const std::string&>());
    else if (valeur.is_number_integer() && valeur.is_number_unsigned())
        lu = valeur.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)
                 ? INT64_MAX
                 : static_cast<std::int64_t>(valeur.get<std::uint64_t>());
    else if (valeur.is_number_integer())
        lu = valeur.get<std::int64_t>();
    else if (valeur.is_number_float()) {
        double reel = valeur.get<double>();
        lu = reel >= 9.2e18    ? INT64_MAX
             : reel <= -9.2e18 ? INT64_MIN
                               : static_cast<std::int64_t>(reel);
    }
    if (!lu) return defaut;
    return std::clamp(*lu, mini, maxi);
}

const std::vector<std::string>& CalquesDuNoeud::noms(std::string_view genre) {
    auto& liste = genre == "zuul" ? zuul_ : gozer_;
    if (!liste) liste = fullart::lister(genre);
    return *liste;
}

ordered_json carte_publique(const Carte& carte, CalquesDuNoeud& calques) {
    const bool perso = carte.personnalisee;
    const bool url_publique = !carte.url.empty() && !carte.url.starts_with("perso:");
    auto present = [&](std::string_view genre, std::string_view nom) {
        const auto& noms = calques.noms(genre);
        return std::find(noms.begin(), noms.end(), nom) != noms.end();
    };
    ordered_json j = ordered_json::object();
    j["id"] = carte.id.value();
    j["titre"] = carte.titre;
    j["description"] = ou_nul(texte_ou_rien(carte.description, SANS_DESCRIPTION));
    j["intro"] = ou_nul(texte_ou_rien(carte.intro, SANS_INTRO));
    j["rarete"] = carte.rarete;
    j["rarete_nom"] = carte.rarete_nom;
    j["url"] = url_publique ? ordered_json(carte.url) : ordered_json(nullptr);
    j["image"] = image_publique(carte.image);
    j["miniature"] = image_publique(carte.miniature);
    j["langue"] = carte.langue;
    j["vues_moyenne"] = static_cast<double>(carte.vues_moyenne);
    j["vues_total"] = carte.vues_total;
    j["tire_le"] = date_publique(carte.tire_le);
    j["stats"] = stats_publiques(carte);
    j["categories"] = categories_publiques(carte);
    j["perso"] = perso;
    j["surnom"] = perso ? carte.surnom : std::string();
    j["style"] = perso && carte.style ? ordered_json(*carte.style) : ordered_json(nullptr);
    j["fullart"] = ou_nul(fullart::publique(carte.fullart, present));
    j["gif_anime"] = carte.gif_anime && (*carte.gif_anime == 0 || *carte.gif_anime == 1)
                         ? ordered_json(*carte.gif_anime)
                         : ordered_json(nullptr);
    j["cadrage"] = ou_nul(cadrage::propre(carte.cadrage));
    return j;
}

ordered_json cartes_publiques(const std::vector<Carte>& cartes) {
    CalquesDuNoeud calques;
    ordered_json liste = ordered_json::array();
    for (const Carte& carte : cartes) liste.push_back(carte_publique(carte, calques));
    return liste;
}

}  // namespace interne

ordered_json carte_publique(const Carte& carte) {
    interne::CalquesDuNoeud calques;
    return interne::carte_publique(carte, calques);
}

}  // namespace tessilombe::partage
