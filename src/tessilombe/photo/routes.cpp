// Les routes de la photo de profil : les deux fichiers servis (la photo et l'image mise de côté,
// jamais un nom venu de la requête) et les sept actions de la page. Un envoi brut est jugé sur sa
// longueur déclarée avant toute lecture ; chaque action qui touche la base ouvre sa propre
// connexion courte, et aucune n'est tenue pendant le téléchargement de l'image d'une carte.
#include <functional>
#include <nlohmann/json.hpp>

#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/carte.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/photo.hpp"
#include "tessilombe/photo/interne.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/serveur/outils.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::photo {

namespace {

std::string phrase_taille(std::size_t maximum, std::size_t unite, std::string_view nom_unite) {
    return "image vide ou trop lourde (" + std::to_string(maximum / unite) + " " +
           std::string(nom_unite) + " au maximum)";
}

nlohmann::ordered_json apercu_json(const InfosApercu& infos) {
    nlohmann::ordered_json apercu = infos;
    apercu["url"] = "/profil-photo/apercu?v=" + std::to_string(infos.version);
    return apercu;
}

// Le travail d'une action : une erreur du système ou de la base sort en échec du stockage,
// « enregistrement impossible : » ; un refus de la photo passe tel quel à l'aiguillage.
void garder(const std::function<void()>& travail) {
    serveur::travailler(serveur::PREFIXE_ENREGISTREMENT, travail);
}

serveur::Reponse televerser(serveur::Echange& echange) {
    auto octets =
        serveur::envoi_entier(echange, TAILLE_MAX, phrase_taille(TAILLE_MAX, 1048576, "Mo"));
    nlohmann::ordered_json apercu;
    // Le corps lu, la photo se pose sous le droit d'écrire, jamais dans un dossier restauré
    // pendant l'envoi.
    const base::Ecriture droit = base::droit_d_ecrire();
    garder([&] { apercu = apercu_json(mettre_de_cote(octets)); });
    return nlohmann::ordered_json{{"ok", true}, {"apercu", apercu}};
}

serveur::Reponse partage(serveur::Echange& echange) {
    std::string phrase = phrase_taille(PARTAGE_MAX, 1024, "Ko");
    serveur::exiger_longueur(echange, PARTAGE_MAX, phrase);
    // Le corps se lit avant le droit d'écrire, jamais sous lui.
    const std::string octets = serveur::envoi_entier(echange, PARTAGE_MAX, phrase);
    const base::Ecriture droit = base::droit_d_ecrire();
    garder([&] {
        base::Connexion conn = base::connexion_rapide();
        enregistrer_partage(conn, octets);
    });
    return nlohmann::ordered_json{{"ok", true}};
}

// La carte, hors de la corbeille ; un Refus sans elle.
Carte carte_demandee(const nlohmann::ordered_json& demande) {
    auto identifiant = serveur::entier_du_champ(demande, "id");
    if (!identifiant) throw Refus(std::string(serveur::CARTE_INVALIDE));
    std::vector<Carte> cartes;
    std::optional<bool> a_la_corbeille;
    serveur::travailler(serveur::PREFIXE_LECTURE, [&] {
        base::Connexion conn = base::connexion_rapide();
        cartes = base::cartes_par_identifiants(conn, {*identifiant});
        auto requete = conn.preparer("SELECT supprime_le IS NOT NULL FROM cartes WHERE id = ?");
        requete.lier_tout(*identifiant);
        if (requete.avancer()) a_la_corbeille = requete.entier(0) != 0;
    });
    if (cartes.empty() || !a_la_corbeille || *a_la_corbeille) throw Refus("carte inconnue", 404);
    return cartes.front();
}

serveur::Reponse depuis_carte(const nlohmann::ordered_json& demande) {
    const Carte carte = carte_demandee(demande);
    InfosApercu infos;
    // L'image se télécharge avant le droit d'écrire, et se pose sous lui.
    std::string octets;
    garder([&] { octets = octets_de_carte(carte); });
    const base::Ecriture droit = base::droit_d_ecrire();
    garder([&] {
        infos = mettre_de_cote(octets);
        std::u32string titre = unicode::decoder(carte.titre);
        journal::logiciel("Photo de profil : image de la carte « " +
                          unicode::encoder(titre.substr(0, 50)) +
                          " » téléchargée dans le dossier profil/ (en attente d'enregistrement)");
    });
    return nlohmann::ordered_json{
        {"ok", true}, {"titre", carte.titre}, {"apercu", apercu_json(infos)}};
}

// Une action qui change l'état de la photo, puis sa réponse : l'état et l'avatar redessiné.
serveur::Reponse etat_change(const std::function<EtatPhoto(base::Connexion&)>& action) {
    nlohmann::ordered_json reponse = {{"ok", true}};
    // Le fichier déplacé et sa ligne, sous un même droit d'écrire.
    const base::Ecriture droit = base::droit_d_ecrire();
    garder([&] {
        base::Connexion conn = base::connexion_rapide();
        EtatPhoto etat = action(conn);
        nlohmann::ordered_json champs = etat;
        for (const auto& [cle, valeur] : champs.items()) reponse[cle] = valeur;
        reponse["html"] = html_avatar(conn);
    });
    return reponse;
}

// Le corps JSON facultatif d'une action : un objet, vide sans corps.
nlohmann::ordered_json demande_facultative(serveur::Echange& echange) {
    if (echange.longueur() <= 0) return nlohmann::ordered_json::object();
    return serveur::objet_du_corps(echange, 2000);
}

serveur::Reponse api_carte(serveur::Echange& echange) {
    return depuis_carte(demande_facultative(echange));
}

serveur::Reponse api_enregistrer(serveur::Echange& echange) {
    auto demande = demande_facultative(echange);
    return etat_change([&](base::Connexion& conn) { return enregistrer(conn, demande); });
}

serveur::Reponse api_recadrer(serveur::Echange& echange) {
    auto demande = demande_facultative(echange);
    return etat_change([&](base::Connexion& conn) { return recadrer(conn, demande); });
}

serveur::Reponse api_supprimer(serveur::Echange& echange) {
    // Sans rien à y lire, le corps envoyé reste jugé comme celui des autres actions.
    demande_facultative(echange);
    return etat_change([](base::Connexion& conn) { return supprimer(conn); });
}

serveur::Reponse api_abandonner(serveur::Echange& echange) {
    demande_facultative(echange);
    return etat_change([](base::Connexion& conn) {
        abandonner();
        return reglages(conn);
    });
}

}  // namespace

serveur::Reponse envoyer_photo(serveur::Echange& echange) {
    bool apercu = echange.chemin().ends_with("/apercu");
    auto fichier = apercu ? trouver_apercu() : trouver();
    if (!fichier) throw Refus("aucune photo", 404);
    auto octets = serveur::lire_fichier(*fichier);
    if (!octets) throw Refus("photo illisible", 404);
    return serveur::Reponse::octets(200, std::move(*octets), type_mime(*fichier),
                                    {{"Content-Security-Policy", std::string(serveur::CSP_IMAGE)}});
}

namespace {

constexpr serveur::Route ROUTES_PHOTO[] = {
    {serveur::Methode::Get, "/profil-photo", envoyer_photo, serveur::Porte::EchecsJson},
    {serveur::Methode::Get, "/profil-photo/apercu", envoyer_photo, serveur::Porte::EchecsJson},
    serveur::envoi("/api/profil/photo/televerser", televerser, TAILLE_MAX,
                   serveur::Porte::EnvoiPhoto),
    {serveur::Methode::Post, "/api/profil/photo/carte", api_carte, serveur::Porte::Wikipedia},
    {serveur::Methode::Post, "/api/profil/photo/enregistrer", api_enregistrer},
    {serveur::Methode::Post, "/api/profil/photo/recadrer", api_recadrer},
    {serveur::Methode::Post, "/api/profil/photo/supprimer", api_supprimer},
    serveur::envoi("/api/profil/photo/partage", partage, PARTAGE_MAX, serveur::Porte::EnvoiPhoto),
    {serveur::Methode::Post, "/api/profil/photo/abandonner", api_abandonner},
};

}  // namespace

std::span<const serveur::Route> routes() {
    return ROUTES_PHOTO;
}

}  // namespace tessilombe::photo
