// Les routes de la collection, du profil et des réglages : fichiers de l'utilisateur (icône,
// logo, sons), préférences des pages, enregistrement de la configuration, vitrines du profil,
// catégories et corbeille. Chaque gestionnaire lit sa demande, la vérifie en entier avant de
// toucher à quoi que ce soit, appelle les services qui possèdent les données et répond une fois.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::serveur {

// Fichiers de l'utilisateur.
void envoyer_favicon(Echange& echange);  // GET /favicon, /favicon.ico
void envoyer_logo(Echange& echange);     // GET /logo?fichier=
void envoyer_son(Echange& echange);      // GET /son?fichier=, avec Range
void api_sons(Echange& echange);         // POST /api/sons/televerser, /api/sons/supprimer

// Plage d'octets demandée par l'en-tête Range, telle qu'écrite (nombres saturés à 2^64 - 1).
struct Plage {
    std::optional<std::uint64_t> debut;
    std::optional<std::uint64_t> fin;  // sans début : les `fin` derniers octets
};
// « bytes=a-b », « bytes=a- » ou « bytes=-n », rien d'autre ; rien : la plage est ignorée.
std::optional<Plage> lire_plage(std::string_view entete);
// Les octets servis, bornes comprises, d'un fichier de `taille` octets ; rien : 416.
struct Octets {
    std::uint64_t debut = 0;
    std::uint64_t fin = 0;
};
std::optional<Octets> octets_de_la_plage(const Plage& plage, std::uint64_t taille);

// Réglages.
void api_preferences(Echange& echange);    // POST /api/preferences
void api_configuration(Echange& echange);  // POST /api/configuration
// Le nœud pair dit ici comment reprendre ses réglages (sans lui : rien) ; appelé quand un
// enregistrement de la configuration nomme un réglage « P2P_ ».
void brancher_reglages_du_partage(void (*appliquer_reglages)());

// Vitrines du profil.
void envoyer_cartes_a_exposer(Echange& echange);  // GET /api/profil/cartes
void api_profil_titre(Echange& echange);          // POST /api/profil/titre
void api_profil_carte(Echange& echange);          // POST /api/profil/carte

// Catégories et corbeille.
void api_assigner(Echange& echange);   // POST /api/categories/assigner
void api_reclasser(Echange& echange);  // POST /api/categories/reclasser
void api_corbeille(Echange& echange);  // POST /api/corbeille/{mettre,restaurer,supprimer}

// Les lignes de ces routes dans la table du serveur.
std::span<const Route> routes_de_la_collection();

}  // namespace tessilombe::serveur
