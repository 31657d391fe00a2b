// Pièces internes du travailleur des statistiques, partagées entre ses fichiers et ses tests.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "tessilombe/base/memoire.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/stats.hpp"

namespace tessilombe::stats::interne {

inline constexpr std::int64_t REQUETES_MIN = 2;  // places libres avant un travail de complétion
inline constexpr horloge::Secondes ATTENTE_ECHEC_BASE{300};
inline constexpr horloge::Secondes ATTENTE_ECHEC_MAX{14400};
inline constexpr std::int64_t LOT_BASE = 20;
inline constexpr horloge::Secondes ATTENTE_REPOS{20};

// L'état du travailleur (en mémoire seulement, repart de zéro à chaque lancement).
struct Etat {
    bool en_cours = false;
    std::int64_t echecs = 0;
    horloge::Monotone pause_jusqu_a{};  // pas dans le futur : pas de pause
    std::string derniere_erreur;
};

// Les cartes à 0 vue déjà relues pendant ce lancement, dans la collection où elles ont été lues
// (base/memoire.hpp) : après une restauration, leurs numéros sont ceux d'autres cartes, et il n'y
// en a plus aucune de relue.
class Verifiees {
  public:
    // Les cartes relues de la collection en place.
    std::set<std::int64_t> valables() const {
        return base::souvenir_valable(epoque_) ? ids_ : std::set<std::int64_t>{};
    }
    std::size_t nombre() const { return base::souvenir_valable(epoque_) ? ids_.size() : 0; }
    // Note `carte`, lue à `epoque` ; rien quand la collection a changé depuis sa lecture.
    void noter(std::int64_t carte, std::optional<std::uint64_t> epoque) {
        if (!base::souvenir_valable(epoque)) return;
        if (epoque != epoque_) {
            ids_.clear();
            epoque_ = epoque;
        }
        ids_.insert(carte);
    }

  private:
    std::set<std::int64_t> ids_;
    std::optional<std::uint64_t> epoque_;
};

// Ce que le verrou du module couvre, et rien d'autre ; il n'est jamais tenu pendant une requête,
// un accès à la base ou une attente.
struct Partage {
    Etat etat;
    Verifiees verifiees;
};

// L'état partagé du module. Le fil appartient à la racine du programme ; le module n'en tient que
// les commandes.
struct Module {
    commun::SousVerrou<Partage> partage;
    commun::Commandes commandes{DELAI_DEMARRAGE};
    commun::SousVerrou<std::function<void()>> reveil_gifs;

    static Module& module();
};
inline Module& module() {
    return Module::module();
}
inline Etat copie_etat() {
    return module().partage.copie(&Partage::etat);
}
inline void modifier_etat(const std::function<void(Etat&)>& modification) {
    module().partage.modifier(&Partage::etat, modification);
}

// --- Plafond horaire et échecs -------------------------------------------------------------

base::Budget budget(base::Connexion& conn);
// Crochet d'avant-requête : note la requête sous la source « stats », ou refuse au plafond.
void avant_requete();
// Compte l'échec d'un travail et pose la pause qui double (plafond horaire : 60 s, sans compter).
void echec(const std::exception& erreur);

// --- Cycle et travaux ------------------------------------------------------------------------

// Un travail au plus ; vrai quand il y avait à faire et que c'est fait.
bool cycle();
// Relit les vues d'une carte à 0 vue ; faux quand il n'y en a plus à relire.
bool reverifier_vues();
// Langues et taille d'un lot des cartes les plus récentes qui en manquent.
void completer_base();
// Modifications et liens entrants d'une carte.
void completer_page(const base::CarteACompleter& carte);

// Un tour de la boucle (tout sauf l'attente) : rend l'attente choisie.
horloge::Secondes tour_de_boucle();

// Pour les tests (fil arrêté) : état, cartes relues, réveil des GIF et fil reviennent au lancement.
void remettre_a_zero();

}  // namespace tessilombe::stats::interne
