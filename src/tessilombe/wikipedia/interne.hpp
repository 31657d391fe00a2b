// L'état que partagent les fichiers de la couche de requêtes ; rien ici ne sort du module.
//
// Ordre des verrous : réseau, puis mesures, puis celui du journal. Le verrou des départs n'est
// jamais tenu avec un autre verrou du module ; aucun code ne prend le verrou réseau ou celui
// des départs en tenant celui des mesures.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/commun/instant_atomique.hpp"
#include "tessilombe/https.hpp"
#include "tessilombe/wikipedia.hpp"

namespace tessilombe::wikipedia {

// Le client HTTPS sert toute la couche de requêtes.
using https::adresse_avec_requete;
using https::ClientHttps;
using https::EnTetes;
using https::genre_echec;
using https::OptionsEchange;
using https::Reponse;
using https::resoudre_reference;
using https::Suite;

}  // namespace tessilombe::wikipedia

namespace tessilombe::wikipedia::interne {

using horloge::InstantAtomique;

// L'instant partagé, JAMAIS tant qu'aucun n'y est écrit.
inline horloge::Monotone lu(const InstantAtomique& instant) {
    return instant.lire().value_or(JAMAIS);
}

ClientHttps& session();

// Une requête série ou un téléchargement à la fois, pause comprise.
std::mutex& verrou_reseau();
// Couvre `dernier_depart` : les départs du mode parallèle s'espacent dessous.
std::mutex& verrou_departs();
// Le verrou des mesures, avec les compteurs et le cache des vues qu'il couvre :
// `mesures_partagees` (wikipedia/etat_mesures.hpp).

// Attente de `duree` par l'horloge du programme ; une durée nulle, négative ou NaN n'attend pas.
// Une pause du réseau, coupée par l'arrêt du programme (couper_les_requetes).
void dormir(horloge::Secondes duree);
// Vrai une fois l'arrêt du programme commencé.
bool requetes_coupees();
// Commence cet arrêt (couper_les_requetes).
void couper();

// Arrivée de la dernière réponse (série, parallèle ou téléchargement).
InstantAtomique& derniere_requete();
// Note la fin d'une réponse. L'instant ne recule jamais : une réponse parallèle notée après une
// réponse série plus récente ne la fait pas oublier.
void noter_reponse(horloge::Monotone fin);
// Sous le verrou réseau : attend que `pause` soit passée depuis la fin de la dernière réponse.
void attendre_la_pause(horloge::Secondes pause);

// Note, en quittant sa portée, la fin d'une réponse lue en flux dès que ses en-têtes sont
// arrivés, même quand la lecture du corps s'arrête sur un échec. À déclarer après le verrou
// réseau, pour écrire avant de le rendre.
class FinDeReponse {
  public:
    FinDeReponse() = default;
    FinDeReponse(const FinDeReponse&) = delete;
    FinDeReponse& operator=(const FinDeReponse&) = delete;
    ~FinDeReponse() {
        if (arrivee_) noter_reponse(horloge::monotone());
    }
    void entetes_arrives() { arrivee_ = true; }

  private:
    bool arrivee_ = false;
};

// Départ de la dernière requête parallèle.
InstantAtomique& dernier_depart();
// Instant avant lequel aucune tentative de premier plan ne part ; jamais baissé.
InstantAtomique& pause_imposee();
void imposer_pause_jusqu_a(horloge::Monotone instant);

// Tenue des mesures (wikipedia/mesures.cpp).
void requete_partie();
void requete_finie(horloge::Secondes duree);
void mettre_a_jour_latence(horloge::Secondes duree);
void remettre_mesures();

// Oublie les hôtes retenus par un « Retry-After » (wikipedia/requete.cpp).
void oublier_retenues();

// Vrai quand un import en lot tourne et que ce fil n'est pas le sien.
bool refuse_par_lot();
// L'écouteur des ralentissements tel qu'il est à cet instant (lu une fois, puis appelé).
std::shared_ptr<const EcouteurRalentissement> ecouteur_ralentissement();

// Délai en secondes entières, moitié vers le pair (2,5 s -> "2").
std::string texte_delai(horloge::Secondes delai);

OptionsEchange options_requete();
OptionsEchange options_telechargement();

// Lignes du journal d'activité.
void journal_reseau(const std::string& url, const Parametres& params, long statut,
                    horloge::Secondes duree);
void journal_erreur(const std::string& texte);
void journal_logiciel(const std::string& texte);

// Les lignes notées sous le verrou réseau, écrites à la destruction, une fois le verrou rendu :
// à déclarer avant le verrou, que la fin de la portée rend le premier.
class LignesApresVerrou {
  public:
    LignesApresVerrou() = default;
    ~LignesApresVerrou();
    LignesApresVerrou(const LignesApresVerrou&) = delete;
    LignesApresVerrou& operator=(const LignesApresVerrou&) = delete;

    void reseau(const std::string& url, const Parametres& params, long statut,
                horloge::Secondes duree);
    void erreur(std::string texte);

  private:
    std::vector<std::function<void()>> lignes_;
};

// Les caches reviennent vides (wikipedia/caches.cpp), listes d'images comprises
// (wikipedia/images_liste.cpp).
void vider_caches();
void vider_images();
// Le coût du dernier lot au hasard est oublié (wikipedia/vues.cpp).
void oublier_lots();

}  // namespace tessilombe::wikipedia::interne
