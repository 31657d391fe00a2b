// Outils partagés des fichiers du client : les contrôles d'une valeur reçue, l'encodage des
// chemins et des adresses, et les caches gardés sous le verrou du module.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/p2p_client.hpp"

namespace tessilombe::p2p_client {

// --- Contrôles d'une valeur reçue (chacun lève DonneeInvalide au premier défaut) ---------------

enum class Vide { Permis, Refuse };
enum class Nul { Refuse, Permis };

// Le texte nettoyé : caractères normalisés, blancs resserrés, au plus `maxi` caractères affichés
// et 12 points de code par caractère affiché permis.
std::string texte(const Json& v, std::size_t maxi, std::string_view nom, Vide vide = Vide::Permis);
// Un entier JSON (jamais un booléen ni un réel) entre les bornes ; rien pour null si permis.
std::optional<std::int64_t> entier(const Json& v, std::int64_t mini, std::int64_t maxi,
                                   std::string_view nom, Nul nul = Nul::Refuse);
// Un nombre JSON (entier ou réel, jamais un booléen ni NaN) entre les bornes.
double reel(const Json& v, double mini, double maxi, std::string_view nom);
// "#rrggbb" en minuscules.
std::string couleur(const Json& v, std::string_view nom);
theme::ThemeRang theme_rang(const Json& d, std::string_view nom);
// Un code de rang : 1 à 6 lettres ou chiffres ASCII, rendu tel quel.
std::string code(const Json& v, std::string_view nom);

// Le membre `cle` d'un objet, null quand il manque ou que `d` n'est pas un objet.
const Json& membre(const Json& d, std::string_view cle);
// Vrai quand tout le texte est fait de 1 à `maxi` lettres ou chiffres ASCII.
bool alphanumerique(std::string_view texte, std::size_t maxi);

// --- Encodage ---------------------------------------------------------------------------------

enum class Barre { Gardee, Encodee };
// Encodage pour cent des octets UTF-8 : lettres, chiffres, « _ . - ~ » restent, « / » aussi avec
// Barre::Gardee ; le reste en « %XX » majuscules.
std::string encoder(std::string_view texte, Barre barre = Barre::Gardee);

// --- Appels en cours -------------------------------------------------------------------------

// Une place parmi les APPELS_SIMULTANES_MAX, prise pour le temps d'un appel réseau à un pair ;
// sans place libre, AppelsSatures aussitôt, sans attendre.
class PlaceAppel {
  public:
    PlaceAppel();
    ~PlaceAppel();
    PlaceAppel(const PlaceAppel&) = delete;
    PlaceAppel& operator=(const PlaceAppel&) = delete;
};

// --- Caches du module -------------------------------------------------------------------------

struct ReponseGardee {
    std::string identifiant;
    std::string chemin;
    horloge::Monotone rangee_le;
    std::shared_ptr<const Json> reponse;
    std::size_t poids = 0;  // mémoire estimée de la réponse
};

// Un cache d'octets : les entrées dans l'ordre de leur premier rangement, et leur poids total.
class CacheOctets {
  public:
    std::shared_ptr<const ImageRelayee> chercher(const std::string& cle) const;
    // Fait de la place (les plus anciennes partent d'abord) puis range ; une clé déjà là prend
    // la nouvelle valeur et garde sa place.
    void ranger(const std::string& cle, std::shared_ptr<const ImageRelayee> valeur);
    void vider();
    std::size_t octets() const { return octets_; }

  private:
    std::vector<std::pair<std::string, std::shared_ptr<const ImageRelayee>>> entrees_;
    std::size_t octets_ = 0;
};

struct Caches {
    std::vector<ReponseGardee> reponses;  // au plus CACHE_MAX, dans l'ordre de rangement
    std::size_t octets_reponses = 0;      // somme de leurs poids, au plus REPONSES_CACHE_OCTETS
    CacheOctets images;                   // images des cartes des pairs
    CacheOctets photos;                   // photos de profil
    CacheOctets calques;                  // calques full-art
};

// Les quatre caches, sous le verrou du module : tenu seulement pour lire ou écrire une table,
// jamais pendant un appel à un pair ni un accès à la base ; rien d'autre n'est pris dessous.
commun::SousVerrou<Caches>& caches();

}  // namespace tessilombe::p2p_client
