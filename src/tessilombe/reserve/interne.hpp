// Pièces internes du pré-chargeur, partagées entre ses fichiers et ses tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessilombe/base/reserve.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/reserve.hpp"
#include "tessilombe/wikipedia/articles.hpp"

namespace tessilombe::base {
class Connexion;
}

namespace tessilombe::reserve::interne {

// L'état du pré-chargeur (en mémoire seulement, repart de zéro à chaque lancement).
struct Etat {
    bool en_cours = false;
    std::int64_t echecs = 0;
    horloge::Monotone pause_jusqu_a{};  // pas dans le futur : pas de pause
    std::string derniere_erreur;
    std::optional<horloge::Instant> dernier_remplissage;
    std::int64_t preparees_total = 0;
    bool demande = false;
};

// Le travail en cours (tirage de nouvelles cartes ou statistiques de cartes déjà là).
struct Travail {
    bool actif = false;
    std::string type;
    std::string phase;
    std::int64_t gain = 0;
    std::int64_t faites = 0;
    std::int64_t tirage_prevu = 0;
    std::int64_t ensuite = 0;
    std::vector<horloge::Monotone> instants;  // départs des dernières requêtes, 10 au plus
};

// Les statistiques d'une carte auxquelles Wikipédia a répondu 400, 403 ou 404 : « pas de
// valeur », réglées pour la réserve (gardées en mémoire, par titre, tant que la carte y est).
struct SansValeur {
    bool revisions = false;
    bool liens = false;
};
// Ce que le verrou du module couvre, et rien d'autre ; il n'est jamais tenu pendant une requête,
// un accès à la base, une ligne de journal, une attente ou l'appel d'une autre fonction du module.
struct Partage {
    Etat etat;
    Travail travail;
};

// L'état partagé du module. Le fil appartient à la racine du programme ; le module n'en tient que
// les commandes.
struct Module {
    commun::SousVerrou<Partage> partage;
    commun::Commandes commandes{DELAI_DEMARRAGE};
    commun::Priorite priorite{[] { Module::module().reveiller_le_fil(); }};
    // Pas mesuré des travaux finis, NaN tant qu'aucun n'a été mesuré ; remplacé d'un bloc.
    std::atomic<horloge::Secondes> pas_garde{PAS_INCONNU};
    // Les valeurs réglées « sans valeur », par titre de carte, sous leur propre verrou.
    commun::SousVerrou<std::map<std::string, SansValeur>> reglees;

    // Le réveil et la demande d'arrêt du fil, qu'il tourne ou non.
    void reveiller_le_fil() { commandes.reveiller(); }
    bool arret_demande() const { return commandes.arret_demande(); }

    static constexpr horloge::Secondes PAS_INCONNU{std::numeric_limits<double>::quiet_NaN()};
    static Module& module();
};
inline Module& module() {
    return Module::module();
}
inline Etat copie_etat() {
    return module().partage.copie(&Partage::etat);
}

// --- Tour de remplissage -------------------------------------------------------------------

enum class Forcer { Non, Oui };
std::int64_t cycle(Forcer forcer = Forcer::Non);
// Note l'échec d'un tour : compte, pause qui double, texte, ligne de journal.
void echec(const std::exception& erreur);
// Vrai pour les échecs qu'un tour note (requête, réponse de forme inattendue) ; les autres
// remontent à la boucle.
bool echec_de_travail(const std::exception& erreur);

// Un tour de la boucle du travailleur (tout sauf l'attente) : rend l'attente choisie.
horloge::Secondes tour_de_boucle();

// --- Préparation et statistiques -----------------------------------------------------------

std::int64_t preparer(std::int64_t nombre);
bool valider_article(const Carte& art);
bool texte_sain(std::string_view valeur, std::size_t maximum, bool vide_ok = false);
std::int64_t completer_stats_reserve(std::int64_t lot = LOT_MAX);
bool stats_voulues();

void noter_sans_valeur(const std::string& titre, SansValeur sans_valeur);
// Ce que ces valeurs réglées changent aux comptes de la base : valeurs qui manquent encore
// vraiment et cartes complètes de plus. Oublie les titres qui ne sont plus en attente.
struct Reglees {
    std::int64_t valeurs = 0;
    std::int64_t cartes = 0;
};
Reglees valeurs_reglees(base::Connexion& conn);
// Les statistiques manquantes des articles (à appeler en arrière-plan), sans redemander une valeur
// déjà réglée (`deja`, une entrée par article ou vide) ; rend, par article, les valeurs auxquelles
// Wikipédia vient de répondre 400, 403 ou 404.
std::vector<SansValeur> completer_stats_en_reglant(std::vector<Carte>& articles,
                                                   const std::vector<SansValeur>& deja = {});
// L'erreur que lève un travail une fois ses valeurs rangées : la dernière rencontrée, sauf quand
// c'est une réponse 400, 403 ou 404 d'une statistique (une valeur réglée, pas un échec) ; alors
// celle d'avant les statistiques.
std::exception_ptr erreur_a_lever(std::exception_ptr derniere, std::exception_ptr avant_stats);
std::int64_t manques_stats(base::Connexion& conn);  // 0 quand les statistiques ne sont pas voulues
std::int64_t completes_en_base(base::Connexion& conn);

// Le tirage des titres et son estimation de requêtes ; remplaçables dans les tests.
using Tirage = std::function<std::vector<wikipedia::TitreTire>(
    std::int64_t nombre, const std::set<std::string>& exclus)>;
using EstimationTirage = std::function<std::int64_t(std::int64_t nombre)>;
void remplacer_tirage(Tirage tirage, EstimationTirage estimation);
std::vector<wikipedia::TitreTire> tirer_titres(std::int64_t nombre,
                                               const std::set<std::string>& exclus);
std::int64_t estimer_requetes(std::int64_t nombre);

// --- Plafond horaire et départ -------------------------------------------------------------

base::Budget budget(base::Connexion& conn);
void avant_requete();
horloge::Secondes attente_depart();

// --- Avancement du travail -----------------------------------------------------------------

void travail_debut(std::string_view type, std::int64_t gain, std::int64_t tirage_prevu,
                   std::int64_t ensuite);
void travail_phase(std::string_view nom, std::int64_t restantes);
void travail_requete();
void travail_fin();
horloge::Secondes modele_pas();
horloge::Secondes pas_mesure();
Travail copie_travail();

// --- Simulation et estimations -------------------------------------------------------------

std::pair<std::int64_t, std::int64_t> requetes_nouvelles(std::int64_t nombre);
// Les instants des requêtes passées et la fin de la pause se comptent depuis l'instant présent
// (négatifs dans le passé) ; rend la durée jusqu'à la fin des requêtes simulées.
horloge::Secondes simuler(std::int64_t requetes, std::int64_t lots,
                          const std::vector<horloge::Secondes>& instants,
                          horloge::Secondes pause_jusqu_a);

struct Contexte {
    std::int64_t presentes = 0;
    std::int64_t completes = 0;
    std::int64_t manques = 0;
    std::vector<horloge::Secondes> instants;  // depuis `maintenant`
    horloge::Secondes pause{0};               // reste de la pause d'échec
};
Contexte contexte(horloge::InstantReel maintenant);

// Pour les tests : état, travail, pas gardé, sans-valeur et tirage reviennent au lancement (le
// fil doit être arrêté).
void remettre_a_zero();
// Donne une valeur à l'état (pause, échecs, demande...) sous le verrou.
inline void modifier_etat(const std::function<void(Etat&)>& modification) {
    module().partage.modifier(&Partage::etat, modification);
}

}  // namespace tessilombe::reserve::interne
