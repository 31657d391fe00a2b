// Contrôle d'un lot de réglages, sans aucun effet : chaque valeur par sa ligne, puis les règles
// qui lient plusieurs réglages, jugées sur les valeurs qui s'appliqueraient (celle du lot, sinon
// la valeur courante). Une valeur refusée cache ces règles, et de ces règles seule la première
// qui échoue est dite : l'utilisateur corrige une chose à la fois.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "tessilombe/config.hpp"
#include "tessilombe/parametres.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::parametres {

using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 3> NOMS_AUTOMATIQUES = {
    "NOM_DOUBLONS", "NOM_SANS_ILLUSTRATION", "NOM_ANIMEE"};

// Un nom repris dans le lot (ou refusé deux fois) remplace sa première entrée, à sa place.
template <class Valeur>
void poser(std::vector<std::pair<std::string, Valeur>>& table, std::string_view nom,
           Valeur valeur) {
    for (auto& [deja, ancienne] : table)
        if (deja == nom) {
            ancienne = std::move(valeur);
            return;
        }
    table.emplace_back(std::string(nom), std::move(valeur));
}

void refuser(ValeursInvalides::Erreurs& erreurs, std::string_view nom, std::string phrase) {
    poser(erreurs, nom, std::move(phrase));
}

json valeur_actuelle(std::string_view nom) {
    auto reglage = config::reglage_nomme(nom);
    if (!reglage) throw std::out_of_range("réglage inconnu : " + std::string(nom));
    return config::valeur(*reglage);
}

}  // namespace

Lot preparer(const Lot& valeurs, const ValeurCourante& courante) {
    ValeursInvalides::Erreurs erreurs;
    Lot decodees;
    for (const auto& [nom, brut] : valeurs) {
        const Param* param = PARAMETRES().trouver(nom);
        if (!param) {
            refuser(erreurs, nom, "paramètre inconnu");
            continue;
        }
        if (auto decodee = accepter(*param, brut))
            poser(decodees, nom, std::move(*decodee));
        else
            refuser(erreurs, nom, param->message());
    }

    auto effective = [&](std::string_view nom) -> json {
        for (const auto& [deja, valeur] : decodees)
            if (deja == nom) return valeur;
        return courante ? courante(nom) : valeur_actuelle(nom);
    };

    if (erreurs.empty() &&
        !etat_coherent(effective("PALIERS"), effective("POIDS"), effective("THEMES_PALIERS"),
                       effective("SYMBOLES_PALIERS")))
        for (std::string_view nom : PARAMETRES_RANGS)
            refuser(erreurs, nom,
                    "les rangs doivent être les mêmes partout (noms, probabilités, thèmes, "
                    "lettres)");

    if (erreurs.empty()) {
        std::set<std::string> plies;
        for (std::string_view nom : NOMS_AUTOMATIQUES) {
            json valeur = effective(nom);
            plies.insert(valeur.is_string() ? unicode::plier_casse(valeur.get<std::string>())
                                            : valeur.dump());
        }
        if (plies.size() < NOMS_AUTOMATIQUES.size())
            for (std::string_view nom : NOMS_AUTOMATIQUES)
                refuser(erreurs, nom,
                        "les trois catégories automatiques doivent avoir des noms différents");
    }

    if (erreurs.empty()) {
        json bio = effective("BIO_TAILLE");
        json titre = effective("TITRE_TAILLE");
        if (!bio.is_number() || !titre.is_number() || bio.get<double>() >= titre.get<double>())
            refuser(erreurs, "BIO_TAILLE", "doit être plus petite que la taille du titre");
    }

    if (!erreurs.empty()) throw ValeursInvalides(std::move(erreurs));
    return decodees;
}

std::vector<std::string_view> compagnons_du_controle(std::string_view nom) {
    auto groupe = [&](auto noms) -> std::vector<std::string_view> {
        if (std::ranges::find(noms, nom) == noms.end()) return {};
        return {noms.begin(), noms.end()};
    };
    for (auto noms : {groupe(PARAMETRES_RANGS), groupe(NOMS_AUTOMATIQUES),
                      groupe(std::array<std::string_view, 2>{"BIO_TAILLE", "TITRE_TAILLE"})})
        if (!noms.empty()) return noms;
    return {};
}

}  // namespace tessilombe::parametres
