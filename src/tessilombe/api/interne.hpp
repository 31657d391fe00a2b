// L'état que partagent les fichiers de la couche de requêtes ; rien ici ne sort du module.
//
// Ordre des verrous : réseau, puis mesures, puis celui du journal. Le verrou des départs n'est
// jamais tenu avec un autre verrou du module ; aucun code ne prend le verrou réseau ou celui
// des départs en tenant celui des mesures.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>

#include "tessilombe/api.hpp"
#include "tessilombe/api/client_https.hpp"

namespace tessilombe::api::interne {

// Un instant « jamais » : plus loin dans le passé que toute pause ou tout écart.
inline constexpr double JAMAIS = -std::numeric_limits<double>::infinity();

ClientHttps& session();

// Une requête série ou un téléchargement à la fois, pause comprise.
std::mutex& verrou_reseau();
// Couvre `dernier_depart` : les départs du mode parallèle s'espacent dessous.
std::mutex& verrou_departs();
// Couvre les compteurs de mesures, les écritures du cache des vues et la tenue des comptes
// d'une requête parallèle après sa réponse.
std::mutex& verrou_mesures();

// Secondes de l'horloge monotone du programme, et attente par la même horloge.
double maintenant();
void dormir(double secondes);

// Arrivée de la dernière réponse (série, parallèle ou téléchargement).
std::atomic<double>& derniere_requete();
// Départ de la dernière requête parallèle.
std::atomic<double>& dernier_depart();
// Instant avant lequel aucune tentative de premier plan ne part ; jamais baissé.
std::atomic<double>& pause_imposee();
void imposer_pause_jusqu_a(double instant);

// Tenue des mesures (api/mesures.cpp).
void requete_partie();
void requete_finie(double duree);
void mettre_a_jour_latence(double duree);
void remettre_mesures();

// Oublie les hôtes retenus par un « Retry-After » (api/requete.cpp).
void oublier_retenues();

// Vrai quand un import en lot tourne et que ce fil n'est pas le sien.
bool refuse_par_lot();
// L'écouteur des ralentissements tel qu'il est à cet instant (lu une fois, puis appelé).
std::shared_ptr<const std::function<void(double)>> ecouteur_ralentissement();

// Délai en secondes écrit sans décimale, moitié vers le pair (2.5 -> "2").
std::string texte_delai(double delai);

OptionsEchange options_requete();
OptionsEchange options_telechargement();

// Lignes du journal d'activité.
void journal_reseau(const std::string& url, const Parametres& params, long statut, double duree_s);
void journal_erreur(const std::string& texte);
void journal_logiciel(const std::string& texte);

// Les caches reviennent vides (api/caches.cpp), listes d'images comprises (api/images_liste.cpp).
void vider_caches();
void vider_images();
// Le coût du dernier lot au hasard est oublié (api/vues.cpp).
void oublier_lots();

}  // namespace tessilombe::api::interne
