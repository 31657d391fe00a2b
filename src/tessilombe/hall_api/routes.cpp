// Les routes du Hall dans la table du serveur local. Les POST « /api/hall/… » passent les portes
// de tout POST (hôte et origine, accès du mode réseau, jeton de page) et restent ouverts pendant
// une importation en lot ; leur relais lit un corps de 20 000 octets au plus. Leurs exceptions
// passent à l'aiguillage du serveur : un refus (un fichier de clé illisible : 500 avec sa propre
// phrase) répond son statut ; une erreur de la base ou du système 500 « erreur interne : » suivi
// de son texte, notée au journal.
//
// Les pages GET (le Hall et les deux visites) passent l'hôte, l'origine et l'accès du mode réseau,
// sans jeton.
#include <algorithm>
#include <functional>

#include "tessilombe/base.hpp"
#include "tessilombe/hall_api.hpp"
#include "tessilombe/hall_api/interne.hpp"
#include "tessilombe/hall_api/routes.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/rendu/secondaires.hpp"
#include "tessilombe/serveur/outils.hpp"

namespace tessilombe::hall_api {

namespace {

using interne::Json;

constexpr std::size_t CORPS_MAX = 20000;
// Au-delà, la requête d'une page du Hall est refusée avant d'être lue.
constexpr std::size_t CHAMPS_MAX = 8;

// --- Pages ---

bool requete_trop_longue(const serveur::Echange& echange) {
    const std::string& requete = echange.requete_url();
    if (requete.empty()) return false;
    return static_cast<std::size_t>(std::count(requete.begin(), requete.end(), '&')) + 1 >
           CHAMPS_MAX;
}

serveur::Reponse page_lue(const serveur::Echange& echange,
                          const std::function<std::string()>& construire) {
    if (requete_trop_longue(echange)) throw Refus(std::string(serveur::PARAMETRES_INVALIDES));
    return rendu::page_lue(construire);
}

serveur::Reponse route_hall(serveur::Echange& echange) {
    return page_lue(echange, [&] { return page_hall(echange.jeton()); });
}

// Un identifiant mal formé, non canonique ou absent de l'annuaire : la même réponse.
serveur::Reponse route_visite(serveur::Echange& echange, std::string_view mode) {
    const std::string pair = serveur::parametre(echange.parametres(), "pair").value_or("");
    if (!interne::identifiant_valide(pair)) throw CollectionneurInconnu("collectionneur inconnu");
    return page_lue(echange, [&] { return page_visite(mode, pair, echange.jeton()); });
}

serveur::Reponse route_profil(serveur::Echange& echange) {
    return route_visite(echange, "profil");
}

serveur::Reponse route_collection(serveur::Echange& echange) {
    return route_visite(echange, "collection");
}

// --- Relais des fichiers d'un pair ---

// Le fichier tel que le relais l'a contrôlé, gardé une heure par le navigateur ; un échec a son
// statut et la phrase « image indisponible ».
serveur::Reponse fichier_relaye(const serveur::Echange& echange,
                                const std::function<ReponseImage()>& relayer) {
    if (requete_trop_longue(echange)) throw Refus(std::string(serveur::PARAMETRES_INVALIDES));
    ReponseImage reponse;
    serveur::travailler(serveur::PREFIXE_LECTURE, [&] { reponse = relayer(); });
    if (reponse.statut != 200) throw Refus("image indisponible", reponse.statut);
    return serveur::Reponse::octets(200, std::move(reponse.octets), reponse.type_mime,
                                    {{"Cache-Control", "private, max-age=3600"}});
}

std::string valeur_de(const serveur::Echange& echange, std::string_view nom) {
    return serveur::parametre(echange.parametres(), nom).value_or("");
}

serveur::Reponse fichier_image(serveur::Echange& echange) {
    return fichier_relaye(
        echange, [&] { return image(valeur_de(echange, "pair"), valeur_de(echange, "nom")); });
}

serveur::Reponse fichier_photo(serveur::Echange& echange) {
    return fichier_relaye(
        echange, [&] { return photo(valeur_de(echange, "pair"), valeur_de(echange, "v")); });
}

serveur::Reponse fichier_fullart(serveur::Echange& echange) {
    return fichier_relaye(echange, [&] {
        return fullart_calque(valeur_de(echange, "pair"), valeur_de(echange, "genre"),
                              valeur_de(echange, "nom"));
    });
}

using serveur::route_json;

}  // namespace

std::vector<serveur::Route> routes(p2p_service::Service& noeud) {
    return {
        route_json<interne::etat, CORPS_MAX>("/api/hall/etat", noeud, serveur::Porte::SansEcriture),
        route_json<interne::definir_pseudo, CORPS_MAX>("/api/hall/pseudo", noeud),
        route_json<interne::supprimer_pseudo, CORPS_MAX>("/api/hall/pseudo/supprimer", noeud),
        route_json<interne::reinitialiser_identite, CORPS_MAX>("/api/hall/identite/reinitialiser",
                                                               noeud),
        route_json<interne::oublier, CORPS_MAX>("/api/hall/oublier"),
        route_json<interne::partage, CORPS_MAX>("/api/hall/partage", noeud),
        route_json<interne::liste, CORPS_MAX>("/api/hall/liste", serveur::Porte::SansEcriture),
        route_json<interne::contact, CORPS_MAX>("/api/hall/contact", noeud),
        route_json<interne::actualiser, CORPS_MAX>("/api/hall/actualiser", noeud),
        route_json<interne::collection, CORPS_MAX>("/api/hall/collection"),
        route_json<interne::profil, CORPS_MAX>("/api/hall/profil"),
        route_json<interne::rapatrier, CORPS_MAX>("/api/hall/rapatrier"),
        route_json<interne::tor, CORPS_MAX>("/api/hall/tor", serveur::Porte::SansEcriture),
        route_json<interne::tor_lancer, CORPS_MAX>("/api/hall/tor/lancer", noeud),
        route_json<interne::tor_auto, CORPS_MAX>("/api/hall/tor/auto"),
        route_json<interne::tor_arreter, CORPS_MAX>("/api/hall/tor/arreter", noeud,
                                                    serveur::Porte::SansEcriture),
        {serveur::Methode::Get, "/hall", route_hall, serveur::Porte::Page},
        {serveur::Methode::Get, "/hall/profil", route_profil,
         serveur::Porte::EchecsJson | serveur::Porte::Page},
        {serveur::Methode::Get, "/hall/collection", route_collection,
         serveur::Porte::EchecsJson | serveur::Porte::Page},
        {serveur::Methode::Get, "/hall/image", fichier_image, serveur::Porte::EchecsJson},
        {serveur::Methode::Get, "/hall/photo", fichier_photo, serveur::Porte::EchecsJson},
        {serveur::Methode::Get, "/hall/fullart", fichier_fullart, serveur::Porte::EchecsJson},
    };
}

}  // namespace tessilombe::hall_api
