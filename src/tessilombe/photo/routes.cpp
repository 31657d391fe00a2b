// Les routes de la photo de profil : les deux fichiers servis (la photo et l'image mise de côté,
// jamais un nom venu de la requête) et les sept actions de la page. Un envoi brut est jugé sur sa
// longueur déclarée avant toute lecture ; chaque action qui touche la base ouvre sa propre
// connexion courte, et aucune n'est tenue pendant le téléchargement de l'image d'une carte.
#include <nlohmann/json.hpp>
#include <system_error>

#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/carte.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/photo.hpp"
#include "tessilombe/photo/interne.hpp"
#include "tessilombe/serveur/outils.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::photo {

namespace {

using serveur::repondre_erreur;
using serveur::repondre_stockage;

std::string phrase_taille(std::size_t maximum, std::size_t unite, std::string_view nom_unite) {
    return "image vide ou trop lourde (" + std::to_string(maximum / unite) + " " +
           std::string(nom_unite) + " au maximum)";
}

nlohmann::ordered_json apercu_json(const InfosApercu& infos) {
    nlohmann::ordered_json apercu = infos;
    apercu["url"] = "/profil-photo/apercu?v=" + std::to_string(infos.version);
    return apercu;
}

// Le travail d'une action, ses refus et ses échecs du système ou de la base changés en réponse.
template <class Travail>
void garder(serveur::Echange& echange, Travail&& travail) {
    try {
        travail();
    } catch (const PhotoRefusee& refus) {
        repondre_erreur(echange, 400, refus.what());
    } catch (const std::system_error& erreur) {
        repondre_stockage(echange, serveur::PREFIXE_ENREGISTREMENT, erreur);
    } catch (const base::ErreurBase& erreur) {
        repondre_stockage(echange, serveur::PREFIXE_ENREGISTREMENT, erreur);
    }
}

void televerser(serveur::Echange& echange) {
    auto octets =
        serveur::lire_envoi(echange, TAILLE_MAX, phrase_taille(TAILLE_MAX, 1048576, "Mo"));
    if (!octets) return;
    garder(echange, [&] {
        echange.repondre(200, {{"ok", true}, {"apercu", apercu_json(mettre_de_cote(*octets))}});
    });
}

void partage(serveur::Echange& echange) {
    std::string phrase = phrase_taille(PARTAGE_MAX, 1024, "Ko");
    if (!serveur::longueur_admise(echange, PARTAGE_MAX, phrase)) return;
    garder(echange, [&] {
        base::Connexion conn = base::connexion_rapide();
        auto octets = serveur::lire_envoi(echange, PARTAGE_MAX, phrase);
        if (!octets) return;
        enregistrer_partage(conn, *octets);
        echange.repondre(200, {{"ok", true}});
    });
}

// La carte, hors de la corbeille ; rien quand la réponse est partie.
std::optional<Carte> carte_demandee(serveur::Echange& echange,
                                    const nlohmann::ordered_json& demande) {
    auto identifiant = serveur::entier_du_champ(demande, "id");
    if (!identifiant) {
        repondre_erreur(echange, 400, serveur::CARTE_INVALIDE);
        return std::nullopt;
    }
    std::vector<Carte> cartes;
    std::optional<bool> a_la_corbeille;
    try {
        base::Connexion conn = base::connexion_rapide();
        cartes = base::cartes_par_identifiants(conn, {*identifiant});
        auto requete = conn.preparer("SELECT supprime_le IS NOT NULL FROM cartes WHERE id = ?");
        requete.lier_tout(*identifiant);
        if (requete.avancer()) a_la_corbeille = requete.entier(0) != 0;
    } catch (const base::ErreurBase& erreur) {
        repondre_stockage(echange, serveur::PREFIXE_LECTURE, erreur);
        return std::nullopt;
    }
    if (cartes.empty() || !a_la_corbeille || *a_la_corbeille) {
        repondre_erreur(echange, 404, "carte inconnue");
        return std::nullopt;
    }
    return cartes.front();
}

void depuis_carte(serveur::Echange& echange, const nlohmann::ordered_json& demande) {
    auto carte = carte_demandee(echange, demande);
    if (!carte) return;
    garder(echange, [&] {
        InfosApercu infos = mettre_de_cote(octets_de_carte(*carte));
        std::u32string titre = unicode::decoder(carte->titre);
        journal::logiciel("Photo de profil : image de la carte « " +
                          unicode::encoder(titre.substr(0, 50)) +
                          " » téléchargée dans le dossier profil/ (en attente d'enregistrement)");
        echange.repondre(200,
                         {{"ok", true}, {"titre", carte->titre}, {"apercu", apercu_json(infos)}});
    });
}

void action_etat(serveur::Echange& echange, std::string_view action,
                 const nlohmann::ordered_json& demande) {
    garder(echange, [&] {
        base::Connexion conn = base::connexion_rapide();
        EtatPhoto etat;
        if (action == "enregistrer")
            etat = enregistrer(conn, demande);
        else if (action == "recadrer")
            etat = recadrer(conn, demande);
        else if (action == "supprimer")
            etat = supprimer(conn);
        else {
            abandonner();
            etat = reglages(conn);
        }
        nlohmann::ordered_json reponse = {{"ok", true}};
        nlohmann::ordered_json champs = etat;
        for (const auto& [cle, valeur] : champs.items()) reponse[cle] = valeur;
        reponse["html"] = html_avatar(conn);
        echange.repondre(200, reponse);
    });
}

}  // namespace

void envoyer_photo(serveur::Echange& echange) {
    bool apercu = echange.chemin().ends_with("/apercu");
    auto fichier = apercu ? trouver_apercu() : trouver();
    if (!fichier) return repondre_erreur(echange, 404, "aucune photo");
    std::string octets;
    try {
        octets = interne::lire_tout(*fichier);
    } catch (const std::system_error&) {
        return repondre_erreur(echange, 404, "photo illisible");
    }
    echange.repondre(200, octets, type_mime(*fichier),
                     {{"Content-Security-Policy", std::string(serveur::CSP_IMAGE)}});
}

void api_photo(serveur::Echange& echange) {
    std::string_view chemin = echange.chemin();
    std::string_view action = chemin.substr(chemin.rfind('/') + 1);
    if (action == "televerser") return televerser(echange);
    if (action == "partage") return partage(echange);
    nlohmann::ordered_json demande = nlohmann::ordered_json::object();
    if (echange.longueur() > 0) {
        auto lue = echange.lire_json(echange.longueur(), 2000);
        if (!lue) return;
        if (!lue->is_object()) return repondre_erreur(echange, 400, serveur::DEMANDE_INVALIDE);
        demande = std::move(*lue);
    }
    if (action == "carte") return depuis_carte(echange, demande);
    if (action == "enregistrer" || action == "recadrer" || action == "supprimer" ||
        action == "abandonner")
        return action_etat(echange, action, demande);
    repondre_erreur(echange, 404, "introuvable");
}

namespace {

constexpr serveur::Route ROUTES_PHOTO[] = {
    {serveur::Methode::Get, "/profil-photo", envoyer_photo},
    {serveur::Methode::Get, "/profil-photo/apercu", envoyer_photo},
    serveur::envoi("/api/profil/photo/televerser", api_photo, TAILLE_MAX),
    {serveur::Methode::Post, "/api/profil/photo/carte", api_photo, serveur::Porte::Wikipedia},
    {serveur::Methode::Post, "/api/profil/photo/enregistrer", api_photo},
    {serveur::Methode::Post, "/api/profil/photo/recadrer", api_photo},
    {serveur::Methode::Post, "/api/profil/photo/supprimer", api_photo},
    serveur::envoi("/api/profil/photo/partage", api_photo, PARTAGE_MAX),
    {serveur::Methode::Post, "/api/profil/photo/abandonner", api_photo},
};

}  // namespace

std::span<const serveur::Route> routes() {
    return ROUTES_PHOTO;
}

}  // namespace tessilombe::photo
