// Les routes du créateur de cartes (aperçu pendant la frappe, lecture d'une page web, envoi d'une
// image, validation qui ajoute la carte), celle de l'image du paquet personnalisé, et les images
// du magasin local servies par leur nom.
//
// Un envoi d'image est jugé sur sa longueur annoncée avant d'en lire un octet (413 au-delà de
// 5 Mio, 400 à zéro ou moins), lu en entier, et refusé s'il s'arrête avant sa longueur : rien
// n'est rangé d'un envoi coupé. Le format se lit dans les premiers octets, jamais dans un nom ni
// un type annoncé. Une image servie l'est pour un an : son nom vient de son contenu.
#include <nlohmann/json.hpp>

#include <string>
#include <system_error>

#include "tessilombe/base.hpp"
#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/collection/routes.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/createur.hpp"
#include "tessilombe/createur/page.hpp"
#include "tessilombe/createur/routes.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/rendu/carte.hpp"
#include "tessilombe/serveur/outils.hpp"
#include "tessilombe/web.hpp"

namespace tessilombe::createur {

using namespace serveur;
using collection::fusionner;

namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t CORPS_CARTE_MAX = 40000;
constexpr std::string_view IMAGE_VIDE_OU_LOURDE = "image vide ou trop lourde (5 Mo au maximum)";

std::string joindre(const std::vector<std::string>& phrases, std::string_view separateur) {
    std::string texte;
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        if (i) texte += separateur;
        texte += phrases[i];
    }
    return texte;
}

}  // namespace

Reponse api_createur_apercu(Echange& echange) {
    auto demande = echange.json_du_corps(echange.longueur(), CORPS_CARTE_MAX);
    auto [carte, erreurs] = createur::valider(demande, createur::Mode::Indulgent);
    if (!carte) throw Refus(joindre(erreurs, "; "));
    return Json{{"ok", true}, {"html", html_apercu(*carte)}};
}

Reponse api_createur_charger(Echange& echange) {
    auto demande = echange.json_du_corps(echange.longueur(), 5000);
    const auto* url = champ(demande, "url");
    if (!url || demande.size() != 1 || !url->is_string())
        throw Refus(std::string(DEMANDE_INVALIDE));
    web::LimitesPage limites;
    limites.nb_phrases = static_cast<int>(config::NB_PHRASES());
    limites.max_titre = createur::TITRE_MAX;
    limites.max_sous_titre = createur::SOUS_TITRE_MAX;
    limites.max_description = createur::limite_description();
    web::InfosPage infos;
    travailler("enregistrement de l'image impossible : ",
               [&] { infos = web::charger(url->get_ref<const std::string&>(), limites); });
    Json reponse = {{"ok", true}};
    fusionner(reponse, Json(infos));
    return reponse;
}

Reponse api_createur_image(Echange& echange) {
    auto octets = envoi_entier(echange, images::TAILLE_MAX, IMAGE_VIDE_OU_LOURDE);
    std::string adresse;
    // Rangée telle que reçue, sans être décodée : seule la page la dessine. Le corps lu, sous le
    // droit d'écrire : rien n'arrive dans le magasin qu'une restauration vient de poser.
    const base::Ecriture droit = base::droit_d_ecrire();
    travailler(PREFIXE_ENREGISTREMENT, [&] { adresse = images::enregistrer(octets); });
    return Json{{"ok", true}, {"url", adresse}};
}

Reponse api_createur_valider(Echange& echange) {
    auto demande = echange.json_du_corps(echange.longueur(), CORPS_CARTE_MAX);
    auto [carte, erreurs] = createur::valider(demande, createur::Mode::Strict);
    if (!carte) throw Refus(joindre(erreurs, " ; "), 400, {{"erreurs", erreurs}});
    std::int64_t identifiant = 0;
    std::int64_t total = 0;
    // `carte`, un nom lié, se capture par son initialisation : clang 14 (la vérification des
    // chemins) ne lit pas sa capture directe.
    travailler(PREFIXE_ENREGISTREMENT, [&, &carte = carte] {
        auto conn = base::connexion_rapide();
        identifiant = createur::creer(conn, *carte);
        total = base::compter(conn);
    });
    return Json{{"ok", true},
                {"id", identifiant},
                {"total", total},
                {"message", "Carte « " + carte->titre + " » ajoutée à ta collection."}};
}

Reponse api_booster_image(Echange& echange) {
    auto octets = envoi_entier(echange, images::TAILLE_MAX, IMAGE_VIDE_OU_LOURDE);
    images::ImagePaquet image;
    const base::Ecriture droit = base::droit_d_ecrire();
    travailler(PREFIXE_ENREGISTREMENT, [&] { image = images::enregistrer_paquet(octets); });
    Json reponse = {{"ok", true}};
    fusionner(reponse, Json(image));
    return reponse;
}

Reponse envoyer_image(Echange& echange) {
    // Le nom tel que reçu, ni décodé ni normalisé : seul un nom du magasin trouve un fichier.
    // Un fichier vide ou plus lourd que ce que le magasin range n'est pas servi.
    auto nom = std::string_view(echange.chemin()).substr(images::PREFIXE_ADRESSE.size());
    auto octets = images::lire(nom);
    if (!octets) throw Refus("image introuvable", 404);
    return Reponse::octets(200, std::move(*octets), images::type_mime(nom),
                           {{"Cache-Control", "private, max-age=31536000, immutable"}});
}

namespace {

constexpr Route ROUTES_CREATEUR[] = {
    {Methode::Get, "/createur", route_page_createur, Porte::Page},
    {Methode::Post, "/api/createur/apercu", api_createur_apercu, Porte::SansEcriture},
    {Methode::Post, "/api/createur/charger", api_createur_charger},
    envoi("/api/createur/image", api_createur_image, images::TAILLE_MAX, Porte::EnvoiImage),
    {Methode::Post, "/api/createur/valider", api_createur_valider},
    envoi("/api/booster/image", api_booster_image, images::TAILLE_MAX, Porte::EnvoiImage),
    {Methode::Get, "/image/", envoyer_image, Porte::EchecsJson, Correspondance::Prefixe},
};

}  // namespace

std::span<const Route> routes() {
    return ROUTES_CREATEUR;
}

}  // namespace tessilombe::createur
