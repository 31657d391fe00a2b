// Les routes du Hall dans la table du serveur local. Les POST « /api/hall/… » passent les portes
// de tout POST (hôte et origine, accès du mode réseau, jeton de page) et restent ouverts pendant
// une importation en lot ; leur relais lit un corps de 20 000 octets au plus. Une erreur de la
// base ou du système qui sort d'un gestionnaire devient 500 « erreur interne : » suivi de son
// texte, un fichier de clé illisible 500 avec sa propre phrase.
//
// Les pages GET (le Hall et les deux visites) passent l'hôte, l'origine et l'accès du mode réseau,
// sans jeton.
#include <algorithm>
#include <array>
#include <functional>
#include <system_error>

#include "tessilombe/base.hpp"
#include "tessilombe/hall_api.hpp"
#include "tessilombe/hall_api/routes.hpp"
#include "tessilombe/rendu/secondaires.hpp"
#include "tessilombe/serveur/outils.hpp"
#include "tessilombe/serveur/relais.hpp"

namespace tessilombe::hall_api {

namespace {

using interne::Json;

constexpr std::int64_t CORPS_MAX = 20000;
// Au-delà, la requête d'une page du Hall est refusée avant d'être lue.
constexpr std::size_t CHAMPS_MAX = 8;

template <ReponseRoute (*gestionnaire)(const Json&)>
ReponseRoute route(const Json& demande) {
    try {
        return gestionnaire(demande);
    } catch (const p2p::IdentiteIllisible& illisible) {
        return interne::erreur(500, illisible.what());
    } catch (const base::ErreurBase& erreur) {
        return interne::erreur(500, std::string(serveur::PREFIXE_ERREUR_INTERNE) + erreur.what());
    } catch (const std::system_error& erreur) {
        return interne::erreur(500, std::string(serveur::PREFIXE_ERREUR_INTERNE) + erreur.what());
    }
}

const std::array<RouteJson, 16> ROUTES = {{
    {"/api/hall/etat", &route<interne::etat>},
    {"/api/hall/pseudo", &route<interne::definir_pseudo>},
    {"/api/hall/pseudo/supprimer", &route<interne::supprimer_pseudo>},
    {"/api/hall/identite/reinitialiser", &route<interne::reinitialiser_identite>},
    {"/api/hall/oublier", &route<interne::oublier>},
    {"/api/hall/partage", &route<interne::partage>},
    {"/api/hall/liste", &route<interne::liste>},
    {"/api/hall/contact", &route<interne::contact>},
    {"/api/hall/actualiser", &route<interne::actualiser>},
    {"/api/hall/collection", &route<interne::collection>},
    {"/api/hall/profil", &route<interne::profil>},
    {"/api/hall/rapatrier", &route<interne::rapatrier>},
    {"/api/hall/tor", &route<interne::tor>},
    {"/api/hall/tor/lancer", &route<interne::tor_lancer>},
    {"/api/hall/tor/auto", &route<interne::tor_auto>},
    {"/api/hall/tor/arreter", &route<interne::tor_arreter>},
}};

// --- Pages ---

bool requete_trop_longue(const serveur::Echange& echange) {
    const std::string& requete = echange.requete_url();
    if (requete.empty()) return false;
    return static_cast<std::size_t>(std::count(requete.begin(), requete.end(), '&')) + 1 >
           CHAMPS_MAX;
}

void repondre_page(serveur::Echange& echange, const std::function<std::string()>& construire) {
    if (requete_trop_longue(echange))
        return serveur::repondre_erreur(echange, 400, serveur::PARAMETRES_INVALIDES);
    std::string html;
    if (!serveur::travailler(echange, serveur::PREFIXE_LECTURE, [&] { html = construire(); }))
        return;
    echange.repondre(200, html, serveur::TYPE_HTML);
}

void page_hall(serveur::Echange& echange) {
    repondre_page(echange, [&] { return rendu::page_hall(echange.jeton()); });
}

// Un identifiant mal formé, non canonique ou absent de l'annuaire : la même réponse.
void page_visite(serveur::Echange& echange, std::string_view mode) {
    const std::string pair = serveur::parametre(echange.parametres(), "pair").value_or("");
    try {
        repondre_page(echange, [&] {
            p2p_identite::pub_depuis_id(pair);
            return rendu::page_visite(mode, pair, echange.jeton());
        });
    } catch (const p2p::ValeurInvalide&) {
        serveur::repondre_erreur(echange, 404, "collectionneur inconnu");
    } catch (const rendu::CollectionneurInconnu&) {
        serveur::repondre_erreur(echange, 404, "collectionneur inconnu");
    }
}

void page_profil(serveur::Echange& echange) {
    page_visite(echange, "profil");
}

void page_collection(serveur::Echange& echange) {
    page_visite(echange, "collection");
}

// --- Relais des fichiers d'un pair ---

// Le fichier tel que le relais l'a contrôlé, sans « no-store » ni ligne de journal ; un échec a
// son statut et la phrase « image indisponible ».
void envoyer_fichier(serveur::Echange& echange, const std::function<ReponseImage()>& relayer) {
    if (requete_trop_longue(echange))
        return serveur::repondre_erreur(echange, 400, serveur::PARAMETRES_INVALIDES);
    ReponseImage reponse;
    if (!serveur::travailler(echange, serveur::PREFIXE_LECTURE, [&] { reponse = relayer(); }))
        return;
    if (reponse.statut != 200)
        return serveur::repondre_erreur(echange, reponse.statut, "image indisponible");
    echange.envoyer_statut(200);
    echange.envoyer_entete("Content-Type", reponse.type_mime);
    echange.envoyer_entete("Content-Length", std::to_string(reponse.octets.size()));
    echange.envoyer_entete("Cache-Control", "private, max-age=3600");
    echange.envoyer_entete("X-Content-Type-Options", "nosniff");
    echange.envoyer_entete("Content-Security-Policy", std::string(serveur::CSP_FICHIER));
    echange.fin_entetes();
    echange.ecrire(reponse.octets);
}

std::string valeur_de(const serveur::Echange& echange, std::string_view nom) {
    return serveur::parametre(echange.parametres(), nom).value_or("");
}

void fichier_image(serveur::Echange& echange) {
    envoyer_fichier(echange,
                    [&] { return image(valeur_de(echange, "pair"), valeur_de(echange, "nom")); });
}

void fichier_photo(serveur::Echange& echange) {
    envoyer_fichier(echange,
                    [&] { return photo(valeur_de(echange, "pair"), valeur_de(echange, "v")); });
}

void fichier_fullart(serveur::Echange& echange) {
    envoyer_fichier(echange, [&] {
        return fullart_calque(valeur_de(echange, "pair"), valeur_de(echange, "genre"),
                              valeur_de(echange, "nom"));
    });
}

std::vector<serveur::Route> lignes() {
    auto lignes = serveur::lignes_relayees<ROUTES, CORPS_MAX>();
    std::vector<serveur::Route> toutes(lignes.begin(), lignes.end());
    toutes.push_back({serveur::Methode::Get, "/hall", page_hall});
    toutes.push_back({serveur::Methode::Get, "/hall/profil", page_profil});
    toutes.push_back({serveur::Methode::Get, "/hall/collection", page_collection});
    toutes.push_back({serveur::Methode::Get, "/hall/image", fichier_image});
    toutes.push_back({serveur::Methode::Get, "/hall/photo", fichier_photo});
    toutes.push_back({serveur::Methode::Get, "/hall/fullart", fichier_fullart});
    return toutes;
}

}  // namespace

std::span<const serveur::Route> routes() {
    static const std::vector<serveur::Route> toutes = lignes();
    return toutes;
}

}  // namespace tessilombe::hall_api
