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

void repondre_page(serveur::Echange& echange, const std::function<std::string()>& construire) {
    if (requete_trop_longue(echange)) throw Refus(std::string(serveur::PARAMETRES_INVALIDES));
    std::string html;
    serveur::travailler(serveur::PREFIXE_LECTURE, [&] { html = construire(); });
    echange.repondre(200, html, serveur::TYPE_HTML);
}

void route_hall(serveur::Echange& echange) {
    repondre_page(echange, [&] { return page_hall(echange.jeton()); });
}

// Un identifiant mal formé, non canonique ou absent de l'annuaire : la même réponse.
void route_visite(serveur::Echange& echange, std::string_view mode) {
    const std::string pair = serveur::parametre(echange.parametres(), "pair").value_or("");
    if (!interne::identifiant_valide(pair)) throw CollectionneurInconnu("collectionneur inconnu");
    repondre_page(echange, [&] { return page_visite(mode, pair, echange.jeton()); });
}

void route_profil(serveur::Echange& echange) {
    route_visite(echange, "profil");
}

void route_collection(serveur::Echange& echange) {
    route_visite(echange, "collection");
}

// --- Relais des fichiers d'un pair ---

// Le fichier tel que le relais l'a contrôlé, sans « no-store » ni ligne de journal ; un échec a
// son statut et la phrase « image indisponible ».
void envoyer_fichier(serveur::Echange& echange, const std::function<ReponseImage()>& relayer) {
    if (requete_trop_longue(echange)) throw Refus(std::string(serveur::PARAMETRES_INVALIDES));
    ReponseImage reponse;
    serveur::travailler(serveur::PREFIXE_LECTURE, [&] { reponse = relayer(); });
    if (reponse.statut != 200) throw Refus("image indisponible", reponse.statut);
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

using serveur::route_json;

constexpr serveur::Route ROUTES[] = {
    route_json<interne::etat, CORPS_MAX>("/api/hall/etat"),
    route_json<interne::definir_pseudo, CORPS_MAX>("/api/hall/pseudo"),
    route_json<interne::supprimer_pseudo, CORPS_MAX>("/api/hall/pseudo/supprimer"),
    route_json<interne::reinitialiser_identite, CORPS_MAX>("/api/hall/identite/reinitialiser"),
    route_json<interne::oublier, CORPS_MAX>("/api/hall/oublier"),
    route_json<interne::partage, CORPS_MAX>("/api/hall/partage"),
    route_json<interne::liste, CORPS_MAX>("/api/hall/liste"),
    route_json<interne::contact, CORPS_MAX>("/api/hall/contact"),
    route_json<interne::actualiser, CORPS_MAX>("/api/hall/actualiser"),
    route_json<interne::collection, CORPS_MAX>("/api/hall/collection"),
    route_json<interne::profil, CORPS_MAX>("/api/hall/profil"),
    route_json<interne::rapatrier, CORPS_MAX>("/api/hall/rapatrier"),
    route_json<interne::tor, CORPS_MAX>("/api/hall/tor"),
    route_json<interne::tor_lancer, CORPS_MAX>("/api/hall/tor/lancer"),
    route_json<interne::tor_auto, CORPS_MAX>("/api/hall/tor/auto"),
    route_json<interne::tor_arreter, CORPS_MAX>("/api/hall/tor/arreter"),
    {serveur::Methode::Get, "/hall", route_hall, serveur::Porte::Page},
    {serveur::Methode::Get, "/hall/profil", route_profil,
     serveur::Porte::EchecsJson | serveur::Porte::Page},
    {serveur::Methode::Get, "/hall/collection", route_collection,
     serveur::Porte::EchecsJson | serveur::Porte::Page},
    {serveur::Methode::Get, "/hall/image", fichier_image, serveur::Porte::EchecsJson},
    {serveur::Methode::Get, "/hall/photo", fichier_photo, serveur::Porte::EchecsJson},
    {serveur::Methode::Get, "/hall/fullart", fichier_fullart, serveur::Porte::EchecsJson},
};

}  // namespace

std::span<const serveur::Route> routes() {
    return ROUTES;
}

}  // namespace tessilombe::hall_api
