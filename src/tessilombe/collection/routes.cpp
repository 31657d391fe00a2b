// Les petites routes d'une carte (favori, image sensible montrée ou floutée), ce que partagent les
// routes qui changent une carte (la carte hors corbeille, les effets sur les doublons) et la
// table des routes de la collection, full-art compris.
//
// Le favori suit la carte, corbeille comprise ; la liste des images montrées suit l'adresse de
// l'article, qu'une carte existe ou non. Aucune des deux réponses ne porte de HTML : la page met
// elle-même ses boutons à jour.
#include <nlohmann/json.hpp>

#include <string>

#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/collection/routes.hpp"
#include "tessilombe/collection/routes_fullart.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/rendu/page_collection.hpp"
#include "tessilombe/sensible.hpp"
#include "tessilombe/serveur/outils.hpp"
#include "tessilombe/wikipedia/articles.hpp"
#include "tessilombe/wikipedia/erreurs.hpp"

namespace tessilombe::collection {

using namespace serveur;

using Json = nlohmann::ordered_json;

Carte carte_active(std::int64_t identifiant) {
    std::vector<Carte> cartes;
    travailler(PREFIXE_LECTURE, [&] {
        auto conn = base::connexion_rapide();
        cartes = base::cartes_par_identifiants(conn, {identifiant});
    });
    if (cartes.empty() || cartes.front().supprime_le) throw Refus("carte inconnue", 404);
    return std::move(cartes.front());
}

void depuis_wikipedia(const std::function<void()>& relecture, Ralentissement ralentissement) {
    wikipedia::depuis_wikipedia(relecture,
                                [ralentissement](wikipedia::Panne panne, const std::exception&) {
                                    if (panne == wikipedia::Panne::Ralentissement &&
                                        ralentissement == Ralentissement::Patienter)
                                        throw Refus(std::string(WIKIPEDIA_RETIENT), 429);
                                    throw Refus(std::string(WIKIPEDIA_MUETTE), 502);
                                });
}

Json effets_sur_doublons(const Carte& carte) {
    try {
        auto conn = base::connexion_rapide();
        Json effets = Json::object();
        effets["bandeaux"] =
            rendu::bandeaux_meme_titre(conn, {carte.titre}, {carte.id.value_or(0)});
        effets["doublons"] = base::compter_doublons(conn);
        effets["compteurs"] = base::compteurs_categories(conn);
        return effets;
    } catch (const base::ErreurBase&) {
        // La réponse part sans ces trois clés : la page garde ses bandeaux et ses comptes.
        return Json::object();
    }
}

void fusionner(Json& reponse, const Json& ajout) {
    for (const auto& [cle, valeur] : ajout.items()) reponse[cle] = valeur;
}

Reponse api_favori(Echange& echange) {
    auto parametres = echange.parametres();
    auto identifiant = entier_decimal(parametre(parametres, "id").value_or(""));
    auto valeur = parametre(parametres, "valeur").value_or("");
    // Un id au-delà de 64 bits est refusé ici comme tout id qui n'est pas un nombre.
    if (!identifiant || (valeur != "0" && valeur != "1"))
        throw Refus(std::string(PARAMETRES_INVALIDES));
    const bool favori = valeur == "1";
    bool existe = false;
    travailler(PREFIXE_ECRITURE, [&] {
        auto conn = base::connexion_rapide();
        existe = base::definir_favori(conn, *identifiant, favori);
    });
    if (!existe) throw Refus("carte inconnue", 404);
    return Json{{"ok", true}, {"favori", favori}};
}

Reponse api_flou(Echange& echange) {
    const auto demande = objet_du_corps(echange, 1000);
    const auto* url = champ(demande, "url");
    const auto* revele = champ(demande, "revele");
    if (!url || !url->is_string() ||
        !sensible::adresse_valide(url->get_ref<const std::string&>()) || !revele ||
        !revele->is_boolean())
        throw Refus(std::string(DEMANDE_INVALIDE));
    std::size_t reveles = 0;
    travailler(PREFIXE_ECRITURE, [&] {
        reveles =
            sensible::definir_revelee(url->get_ref<const std::string&>(), revele->get<bool>());
    });
    return Json{{"ok", true}, {"reveles", reveles}};
}

namespace {

constexpr Route ROUTES_COLLECTION[] = {
    {Methode::Get, "/corbeille", route_corbeille, Porte::Page},
    {Methode::Post, "/api/favori", api_favori},
    {Methode::Post, "/api/flou", api_flou},
    {Methode::Post, "/api/preferences", api_preferences},
    post_corps("/api/categories/assigner", api_assigner, CORPS_SELECTION),
    {Methode::Post, "/api/categories/reclasser", api_reclasser},
    post_corps("/api/corbeille/mettre", api_corbeille_mettre, CORPS_SELECTION),
    post_corps("/api/corbeille/restaurer", api_corbeille_restaurer, CORPS_SELECTION),
    post_corps("/api/corbeille/supprimer", api_corbeille_supprimer, CORPS_SELECTION),
    {Methode::Get, "/fullart/", envoyer_calque_fullart, Porte::EchecsJson, Correspondance::Prefixe},
    {Methode::Get, "/api/fullart/listes", envoyer_listes_fullart},
    {Methode::Post, "/api/fullart/apercu", api_fullart_apercu, Porte::SansEcriture},
    {Methode::Post, "/api/fullart/appliquer", api_fullart_appliquer},
};

}  // namespace

std::span<const Route> routes() {
    return ROUTES_COLLECTION;
}

}  // namespace tessilombe::collection
