// Un faux Wikipédia/Wikimedia pour les tests : TLS sur 127.0.0.1, avec un certificat fabriqué au
// démarrage pour les hôtes de langue de Wikipédia, l'hôte REST de Wikimedia et l'hôte d'upload.
// Le vrai client HTTPS du programme y arrive par TESSILOMBE_CONNECT_TO et TESSILOMBE_CA.
//
// Il répond d'après un modèle (des pages, des vues, des listes des plus vus, des fichiers) sous
// les formes des vrais services : API Action (query.pages indexé par id, missing/invalid,
// normalized, redirects, continue, l'erreur maxlag en HTTP 200, les vues de 5 pages au plus par
// réponse puis « pvipcontinue », comme le vrai service), services REST des vues (listes
// top, vues quotidiennes, 404 pour un mois pas encore publié), comptes de modifications, fichiers.
// Des réponses scriptées par route passent avant le modèle (statut, en-têtes, corps, délai, corps
// lent, longueur déclarée). Chaque requête est notée : hôte, chemin, requête décodée, en-têtes,
// heures de début et de fin, et le plus grand nombre de requêtes en vol.
//
// Modèle (JSON, fichier « wikipedia.json » d'un dossier de fixtures, ou donné en code) :
//   { "wikis": { "fr": {
//       "pages": [ { "title": "Paris", "pageid": 681159, "description": "...", "extract": "...",
//                    "length": 123, "original": "https://upload.wikimedia.org/...",
//                    "thumbnail": "https://...", "fullurl": "https://...",
//                    "pageviews": { "2025-03-01": 10, "2025-03-02": null },  // ou :
//                    "vues_par_jour": 1200,        // mêmes vues chaque jour jusqu'à hier
//                    "langlinks": 250, "edits": 12000, "edits_limit": false,
//                    "backlinks": 5000, "disambiguation": true, "ns": 0,
//                    "redirect": true } ],   // la page d'une redirection, lue sans
//                                            // « redirects » (ses vues sont les siennes)
//       "redirects": { "Ville Lumière": "Paris" },
//       "top": { "2025/02": [ { "article": "Paris", "views": 31000 } ] },
//       "accueil": "Wikipédia:Accueil principal" } },   // page d'accueil (meta=siteinfo)
//     "limite_langlinks": 500 }
// Les fichiers du sous-dossier « fichiers/ » des fixtures sont servis par upload.wikimedia.org
// au même chemin.
//
// Images des articles (une page peut porter en plus) :
//   "html": "<p>...</p>"                     // action=parse, sous text.* ; avec "html_en_texte":
//                                            // true, text est le texte lui-même
//   "images": ["Fichier:A.jpg", ...]          // prop=images ; le wiki peut donner
//                                            // "images_par_reponse": 2 (suite par imcontinue)
//   "media": [{"title": "File:A.jpg", "type": "image"}]  // /api/rest_v1/page/media-list/
// et le wiki, ses pages de fichiers (« File: » et « Image: » normalisés en « Fichier: » en
// français ; les « redirects » valent aussi pour elles) :
//   "fichiers": { "Fichier:A.jpg": { "url": ..., "thumburl": ..., "width": 800, "height": 600,
//                                    "mime": "image/jpeg", "metadata": [...] },
//                 "Fichier:Sans info.jpg": null } // page sans imageinfo
// Les octets d'un fichier peuvent aussi venir du modèle, par chemin sur l'hôte d'upload :
//   "televersements": { "/wikipedia/commons/a/ab/A.gif": <binaire ou texte> }
// Un fichier servi honore « Range: bytes=A-B » (206, ou 416 au-delà de sa fin).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessilombe/commun/horloge.hpp"

namespace tests {

using Paires = std::vector<std::pair<std::string, std::string>>;

struct ReponseScriptee {
    enum class Longueur { Juste, Absente, Declaree };

    int statut = 200;
    Paires entetes;  // Retry-After, Location... (Content-Type par défaut : JSON)
    std::string corps;
    // Attente avant les en-têtes, par l'horloge du programme (une horloge manuelle l'avance).
    double delai = 0;
    // Corps lent, en temps réel : `morceau_lent` octets toutes les `intervalle_lent` secondes.
    std::size_t morceau_lent = 0;
    double intervalle_lent = 0;
    Longueur longueur = Longueur::Juste;
    std::int64_t longueur_declaree = 0;  // avec Longueur::Declaree
    // Avant la réponse, attend (dix secondes au plus, en temps réel) que tant de requêtes aient
    // été en vol ensemble : un essai du parallélisme ne dépend plus de la vitesse de la machine.
    std::size_t attendre_en_vol = 0;

    static ReponseScriptee json(int statut, const nlohmann::ordered_json& corps);
    static ReponseScriptee texte(int statut, std::string corps);
    ReponseScriptee& avec(std::string nom, std::string valeur);
};

// Hôte vide : tout hôte. Un chemin qui finit par « * » est un préfixe.
struct Route {
    std::string hote;
    std::string chemin;
};

struct RequeteRecue {
    std::string hote;    // sans port
    std::string chemin;  // tel que reçu (encodé), sans la requête
    Paires requete;      // paramètres décodés, dans l'ordre
    Paires entetes;
    tessilombe::horloge::Monotone debut;  // requête lue
    tessilombe::horloge::Monotone fin;    // juste avant l'envoi des derniers octets

    std::optional<std::string> parametre(std::string_view nom) const;
    std::optional<std::string> entete(std::string_view nom) const;
};

class FauxWikipedia {
  public:
    // Port 0 : un port libre. Sans dossier, le modèle est vide.
    explicit FauxWikipedia(std::filesystem::path fixtures = {}, std::uint16_t port = 0,
                           std::filesystem::path fichier_ca = {});
    ~FauxWikipedia();
    FauxWikipedia(const FauxWikipedia&) = delete;
    FauxWikipedia& operator=(const FauxWikipedia&) = delete;

    std::uint16_t port() const;
    const std::filesystem::path& fichier_ca() const;
    // La valeur de TESSILOMBE_CONNECT_TO qui mène tous les hôtes ici.
    std::string connect_to() const;
    // Pose TESSILOMBE_CONNECT_TO et TESSILOMBE_CA pour ce processus.
    void installer_environnement() const;

    // Le modèle : remplacé d'un bloc.
    void definir_modele(nlohmann::ordered_json modele);
    nlohmann::ordered_json modele() const;
    // Avec un retard, toute requête de l'API Action qui porte « maxlag » reçoit l'erreur maxlag.
    void definir_retard(std::optional<double> secondes);

    // Réponses servies dans l'ordre, une par requête de la route ; ensuite le modèle reprend.
    void scripter(Route route, std::vector<ReponseScriptee> reponses);
    void toujours(Route route, ReponseScriptee reponse);
    // Rien rendu : la requête passe au script suivant, puis au modèle.
    void traiter(Route route,
                 std::function<std::optional<ReponseScriptee>(const RequeteRecue&)> fonction);
    void oublier_scripts();

    // Les requêtes reçues jusqu'ici (attend un instant la fin de celles en cours).
    std::vector<RequeteRecue> requetes() const;
    std::size_t max_en_vol() const;
    void vider_journal();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Les %XX décodés ; dans une chaîne de requête, « + » vaut aussi une espace.
std::string decoder_pourcents(std::string_view texte, bool plus_en_espace);

// Réponse du modèle à une requête (hors scripts). `tirage` fait tourner les lots aléatoires.
ReponseScriptee repondre_selon_modele(const nlohmann::ordered_json& modele,
                                      std::optional<double> retard,
                                      const std::filesystem::path& fixtures, std::uint64_t tirage,
                                      const RequeteRecue& requete);

}  // namespace tests
