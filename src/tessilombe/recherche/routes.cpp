// Les trois routes de la page de recherche : chercher (les cartes des résultats, en HTML),
// compléter les cartes déjà montrées, et rapatrier les résultats cochés. Les gestionnaires ne font
// que lire le corps, appeler le module et rendre les cartes ; toutes les vérifications sont celles
// du module, dont les refus gardent leur statut (400, 429, 502) jusqu'à l'aiguillage.
#include <nlohmann/json.hpp>

#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/recherche.hpp"
#include "tessilombe/rendu/page_collection.hpp"
#include "tessilombe/serveur/outils.hpp"

namespace tessilombe::recherche {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t CORPS_RECHERCHE = 2000;
constexpr std::int64_t CORPS_TITRES = 20000;

rendu::ResultatRecherche a_rendre(const Resultat& r) {
    return {r.resultat.carte, r.possede, r.resultat.pertinence, r.resultat.a_completer};
}

// La valeur de `cle` d'un corps objet ; `defaut` quand elle manque ou que le corps n'est pas un
// objet.
Json lire_cle(const Json& corps, const char* cle, Json defaut = nullptr) {
    if (!corps.is_object() || !corps.contains(cle)) return defaut;
    return corps[cle];
}

serveur::Reponse api_recherche(serveur::Echange& echange) {
    const auto corps = echange.json_du_corps(echange.longueur(), CORPS_RECHERCHE);
    Recherche recherche;
    std::string html;
    serveur::travailler(serveur::PREFIXE_LECTURE, [&] {
        recherche = chercher(lire_cle(corps, "q"), lire_cle(corps, "decalage", 0));
        std::vector<rendu::ResultatRecherche> cartes;
        for (const Resultat& r : recherche.resultats) cartes.push_back(a_rendre(r));
        html = rendu::html_resultats(cartes);
    });
    const auto limite = static_cast<std::int64_t>(config::RECHERCHE_MAX_RESULTATS());
    const auto nombre = static_cast<std::int64_t>(recherche.resultats.size());
    return Json{{"ok", true},
                {"nombre", nombre},
                {"html", html},
                {"limite", limite},
                {"masques", recherche.masques},
                {"suite", nombre + recherche.masques >= limite}};
}

serveur::Reponse api_recherche_completer(serveur::Echange& echange) {
    const auto corps = echange.json_du_corps(echange.longueur(), CORPS_TITRES);
    Json cartes = Json::object();
    for (const Resultat& r : completer(lire_cle(corps, "titres")))
        cartes[r.resultat.carte.titre] = rendu::html_resultats({a_rendre(r)});
    return Json{{"ok", true}, {"cartes", cartes}};
}

serveur::Reponse api_rapatrier(serveur::Echange& echange) {
    const auto corps = echange.json_du_corps(echange.longueur(), CORPS_TITRES);
    Json reponse;
    serveur::travailler(serveur::PREFIXE_ECRITURE,
                        [&] { reponse = rapatrier(lire_cle(corps, "titres")); });
    reponse["ok"] = true;
    return reponse;
}

using serveur::Methode;
using serveur::Porte;

constexpr serveur::Route ROUTES_RECHERCHE[] = {
    {Methode::Get, "/recherche", route_page, Porte::Page},
    {Methode::Post, "/api/recherche", api_recherche, Porte::Wikipedia | Porte::SansEcriture},
    {Methode::Post, "/api/recherche/completer", api_recherche_completer,
     Porte::Wikipedia | Porte::SansEcriture},
    {Methode::Post, "/api/recherche/importer", api_rapatrier, Porte::Wikipedia},
};

}  // namespace

std::span<const serveur::Route> routes() {
    return ROUTES_RECHERCHE;
}

}  // namespace tessilombe::recherche
