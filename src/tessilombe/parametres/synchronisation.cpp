// Synchronisation des réglages au démarrage, sur la connexion du démarrage, avant tout serveur et
// tout travail de fond. Une valeur de départ qui a changé d'une version à l'autre n'est jamais
// ignorée : elle remplace la valeur stockée. Une ligne dont la valeur de départ est à jour et
// dont la valeur passe son contrôle n'est pas récrite (sa date reste celle du dernier
// enregistrement). Toutes les lignes à écrire partent dans une seule transaction (un premier
// lancement en écrit plus de cent) : une erreur n'en laisse aucune, rien n'est appliqué, et le
// lancement suivant applique les mêmes règles à ce qu'il trouve.
#include <algorithm>

#include "tessilombe/base.hpp"
#include "tessilombe/base/parametres_stockes.hpp"
#include "tessilombe/commun/json_canonique.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/parametres/enregistrement.hpp"

namespace tessilombe::parametres {

using nlohmann::json;

namespace {

// La valeur d'un nom dans un lot (les valeurs de départ ou celles qui s'appliqueront).
template <class L>
auto& valeur_dans(L& lot, std::string_view nom) {
    auto trouve =
        std::find_if(lot.begin(), lot.end(), [&](const auto& p) { return p.first == nom; });
    if (trouve == lot.end()) {
        throw std::out_of_range("réglage absent des valeurs de départ : " + std::string(nom));
    }
    return trouve->second;
}

// Les anciens paquets de 1 à 20 cartes se ramènent aux trois tailles d'aujourd'hui.
json taille_de_paquet(json brut) {
    if (!brut.is_number_integer()) return brut;
    auto n = brut.get<std::int64_t>();
    if (n < 1 || n > 20) return brut;
    return n <= 7 ? 5 : n <= 14 ? 10 : 20;
}

// La valeur stockée telle qu'elle s'appliquerait, ou rien si elle est refusée, quelle que soit
// la raison : une ligne abîmée ne doit jamais empêcher le démarrage.
std::optional<json> valeur_stockee(const Param& param, const std::string& texte) {
    try {
        json brut = json::parse(texte);
        if (param.nom == "NOMBRE_CARTES_PAQUET") brut = taille_de_paquet(std::move(brut));
        return accepter(param, brut);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// La ligne du réglage reprend la valeur de départ ; une seconde écriture du même nom remplace la
// première.
void ecrire_depart(std::vector<base::ParametreBrut>& ecritures, const std::string& nom,
                   const std::string& texte) {
    std::erase_if(ecritures, [&](const base::ParametreBrut& ligne) { return ligne.cle == nom; });
    ecritures.push_back({nom, texte, texte});
}

}  // namespace

std::vector<std::string> synchroniser(base::Connexion& conn, const std::optional<Lot>& donnees) {
    const Lot fichier = donnees ? *donnees : config::valeurs_du_fichier();
    Lot effectives;
    std::vector<std::string> repris;
    std::vector<base::ParametreBrut> ecritures;
    const auto lignes = base::lire_parametres_bruts(conn);

    for (const Param& param : PARAMETRES()) {
        const json& valeur_fichier = valeur_dans(fichier, param.nom);
        std::string json_fichier = commun::json_canonique(valeur_fichier);
        auto trouvee = lignes.find(param.nom);
        const base::LigneParametre* ligne = trouvee == lignes.end() ? nullptr : &trouvee->second;
        if (!ligne || ligne->defaut != json_fichier) {
            ecrire_depart(ecritures, param.nom, json_fichier);
            effectives.emplace_back(param.nom, valeur_fichier);
            continue;
        }
        auto stockee = valeur_stockee(param, ligne->valeur);
        if (stockee && commun::json_canonique(*stockee) != json_fichier) {
            effectives.emplace_back(param.nom, std::move(*stockee));
            repris.push_back(param.nom);
            continue;
        }
        if (!stockee) ecrire_depart(ecritures, param.nom, json_fichier);
        effectives.emplace_back(param.nom, valeur_fichier);
    }

    // Les rangs ne se reprennent qu'ensemble.
    if (!etat_coherent(valeur_dans(effectives, "PALIERS"), valeur_dans(effectives, "POIDS"),
                       valeur_dans(effectives, "THEMES_PALIERS"),
                       valeur_dans(effectives, "SYMBOLES_PALIERS"))) {
        for (std::string_view nom : PARAMETRES_RANGS) {
            valeur_dans(effectives, nom) = valeur_dans(fichier, nom);
            ecrire_depart(ecritures, std::string(nom),
                          commun::json_canonique(valeur_dans(fichier, nom)));
            std::erase(repris, nom);
        }
    }

    if (!ecritures.empty()) base::ecrire_parametres_bruts(conn, ecritures);
    for (const auto& [nom, valeur] : effectives) config::appliquer(nom, valeur);
    return repris;
}

}  // namespace tessilombe::parametres
