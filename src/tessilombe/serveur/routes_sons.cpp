// L'ajout et la suppression d'un son du dossier sons, depuis la page de configuration. Toutes
// les vérifications du son (nom, taille, contenu, nombre de fichiers) sont celles du dossier ;
// la route borne l'envoi sur sa longueur annoncée avant d'en lire un octet, refuse un envoi
// coupé en chemin (jamais rangé comme s'il était complet) et rend la liste à jour.
#include <nlohmann/json.hpp>

#include <string>

#include "tessilombe/serveur/collection.hpp"
#include "tessilombe/serveur/outils.hpp"
#include "tessilombe/sons.hpp"

namespace tessilombe::serveur {

namespace {

void televerser(Echange& echange) {
    const std::string phrase = "fichier vide ou trop lourd (" +
                               std::to_string(sons::TAILLE_MAX / 1024 / 1024) + " Mo au maximum)";
    auto octets = lire_envoi(echange, sons::TAILLE_MAX, phrase);
    if (!octets) return;
    auto nom = parametre(echange.parametres(), "nom").value_or("");
    std::string enregistre;
    nlohmann::ordered_json liste;
    // Un son refusé (SonRefuse) passe à l'aiguillage, qui répond son statut et sa phrase.
    if (!travailler(echange, PREFIXE_ENREGISTREMENT, [&] {
            enregistre = sons::enregistrer(nom, *octets);
            liste = sons::lister();
        }))
        return;
    echange.repondre(200, {{"ok", true}, {"nom", enregistre}, {"sons", liste}});
}

void supprimer(Echange& echange) {
    auto demande = echange.lire_json(echange.longueur(), 2000);
    if (!demande) return;
    if (!demande->is_object()) return repondre_erreur(echange, 404, "introuvable");
    const auto* nom = champ(*demande, "nom");
    if (!nom || !nom->is_string() || !sons::nom_valide(nom->get_ref<const std::string&>()))
        return repondre_erreur(echange, 404, "son introuvable");
    bool supprime = false;
    nlohmann::ordered_json liste;
    // Un fichier ouvert ailleurs ou protégé : la page reçoit la raison, jamais le silence.
    bool fait = travailler(echange, PREFIXE_SUPPRESSION, [&] {
        supprime = sons::supprimer(nom->get_ref<const std::string&>());
        if (supprime) liste = sons::lister();
    });
    if (!fait) return;
    if (!supprime) return repondre_erreur(echange, 404, "son introuvable");
    echange.repondre(200, {{"ok", true}, {"sons", liste}});
}

}  // namespace

void api_sons(Echange& echange) {
    auto chemin = std::string_view(echange.chemin());
    if (chemin.substr(chemin.rfind('/') + 1) == "televerser") return televerser(echange);
    supprimer(echange);
}

}  // namespace tessilombe::serveur
