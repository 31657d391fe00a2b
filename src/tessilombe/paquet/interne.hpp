// Ce que les fichiers du module paquet se partagent (et que leurs tests regardent) : l'état de
// l'ouverture, le dernier paquet, le calibrage du compte à rebours, le paquet divin, les
// statistiques d'un nouveau paquet, les données de la page et les modules voisins.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/carte.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/paquet.hpp"
#include "tessilombe/tirage.hpp"
#include "tessilombe/valeurs/categorie.hpp"
#include "tessilombe/wikipedia/articles.hpp"

namespace tessilombe::paquet {

// --- État de l'ouverture ----------------------------------------------------------------------

void ouverture_debut();
void ouverture_duree(horloge::Secondes duree);
void ouverture_fin(std::optional<nlohmann::ordered_json> donnees,
                   std::optional<std::string> erreur);

// --- Dernier paquet ---------------------------------------------------------------------------

struct Dernier {
    std::vector<std::int64_t> ids;
    horloge::Instant instant{};  // l'heure de son ouverture ; l'origine : aucun paquet
};
Dernier dernier();
void noter_dernier(std::vector<std::int64_t> ids, horloge::Instant instant);
// Remplace les ids seulement si le dernier paquet est toujours celui de `instant` : un retrait
// n'écrase jamais le paquet ouvert entre-temps.
void remplacer_ids_dernier(horloge::Instant instant, std::vector<std::int64_t> ids);
// Remet l'état du module à celui du lancement (tests).
void reinitialiser_etat();

// --- Calibrage ----------------------------------------------------------------------------------

double calibrage_lire(const std::string& mode, double defaut);
void calibrage_ecrire(const std::string& mode, double k);
std::optional<double> latence_lire();

// --- Paquet divin -----------------------------------------------------------------------------

bool godpack_tire();
std::vector<Carte> composer_godpack(std::vector<Carte> articles, std::size_t nombre);

// --- Statistiques d'un nouveau paquet ---------------------------------------------------------

// Rang d'une carte dans l'ordre du paquet : la position de son code dans `ordre`, ou la taille
// de `ordre` pour un code inconnu (après tous les autres).
std::size_t cle_rang(const Carte& carte, const std::map<std::string, std::size_t>& ordre);
void completer_stats_du_paquet(std::vector<Carte>& articles, Annonceur* annonceur);
// Lance le fil « stats-paquet » dans `fils` ; rien, sa suite fermée, une fois `fils` arrêté.
void stats_en_fond(FilsStats& fils, std::vector<Carte> articles,
                   std::map<std::string, std::int64_t> ids_par_titre,
                   std::unique_ptr<wikipedia::SuiteStats> suite, horloge::Monotone debut);
// Le corps du fil « stats-paquet », dans le fil appelant : ses écritures n'ont lieu que sous
// `epoque` (base/ecritures.hpp), celle du cycle de la requête qui a lu les identifiants ; par
// défaut, celle du cycle de l'appelant.
void travail_stats(std::vector<Carte>& articles,
                   const std::map<std::string, std::int64_t>& ids_par_titre,
                   std::unique_ptr<wikipedia::SuiteStats> suite, horloge::Monotone debut,
                   base::Epoque epoque = base::epoque_de_ce_fil());

// --- Données de la page -----------------------------------------------------------------------

using Comptes = std::map<std::string, std::int64_t>;
nlohmann::ordered_json donnees_collection(const std::vector<Carte>& nouvelles,
                                          const Comptes& comptes, std::int64_t nb_favoris,
                                          std::int64_t total, std::int64_t doublons,
                                          const nlohmann::ordered_json& compteurs,
                                          const nlohmann::ordered_json& bandeaux);

// Les chiffres de la collection après un paquet ou un retrait, lus dans cet ordre : rangs,
// favoris, total, doublons, compteurs des catégories, bandeaux des cartes du même titre que
// `nouvelles` (hors `exclure`). Les compteurs des catégories viennent de `categories` quand
// l'appelant vient de les lire (et de les tenir à jour) dans sa transaction.
struct Figures {
    Comptes comptes;
    std::int64_t nb_favoris = 0;
    std::int64_t total = 0;
    std::int64_t doublons = 0;
    nlohmann::ordered_json compteurs;
    nlohmann::ordered_json bandeaux;
};
Figures lire_figures(base::Connexion& conn, const std::vector<Carte>& nouvelles,
                     const std::vector<std::int64_t>& exclure,
                     const std::vector<categories::Categorie>* categories = nullptr);
nlohmann::ordered_json donnees_collection(const std::vector<Carte>& nouvelles, const Figures& f);

// --- Modules voisins --------------------------------------------------------------------------

// Le tirage préparé d'avance : le rang de chaque carte et les lots aléatoires qu'il demandera.
using tirage::PlanTirage;

// Les services du tirage, de la réserve et des travailleurs de fond dont l'ouverture se sert.
// Chaque membre a sa valeur par défaut ; les tests en remplacent.
struct Voisins {
    std::function<std::vector<wikipedia::TitreTire>(int nombre, Annonceur* annonceur)>
        tirer_godpack;
    std::function<PlanTirage(int nombre)> preparer;
    std::function<int()> requetes_finales;
    // Avec le plan de la promesse quand il y en a une : ses rangs, ses lots et pas un de plus.
    std::function<std::vector<wikipedia::TitreTire>(int nombre, Annonceur* annonceur,
                                                    const PlanTirage* plan)>
        tirer_titres;
    // Dans le groupe que l'ouverture a reçu de sa route.
    std::function<void(tirage::FilsCandidats& fils, horloge::Secondes delai)> remplir_pool_en_fond;
    // Prend dans la transaction ouverte sur `conn` quand il y en a une.
    std::function<std::vector<Carte>(base::Connexion& conn, int nombre)> prelever;
    std::function<void(const std::vector<Carte>& cartes)> rendre;
    // Oublie les cartes prises une fois rangées : appelé dans la transaction qui range le paquet.
    std::function<void(base::Connexion& conn, const std::vector<Carte>& cartes)> prises_rangees;
    // Ouvre la portée de priorité de l'utilisateur ; elle se ferme avec le jeton rendu.
    std::function<std::shared_ptr<void>()> priorite_utilisateur;
    // Dans la transaction qui range le paquet, sur sa connexion.
    std::function<void(base::Connexion& conn)> consommer_jeton;
    std::function<void()> reveiller_stats;
    std::function<void()> reveiller_gifs;
    std::function<void(std::vector<Carte>& articles)> marquer_gifs;
    // L'état d'ouverture de la réserve (StatutOuverture) : `bloque`, `texte`, `minutes`...
    std::function<nlohmann::ordered_json()> statut_ouverture;
};
Voisins voisins_par_defaut();
// Le bloc en place ; celui qu'on tient reste valable même s'il est remplacé entre-temps.
std::shared_ptr<const Voisins> voisins();
// Remplace les voisins (avant toute ouverture ; tests).
void brancher_voisins(Voisins nouveaux);

// La portée de priorité de l'utilisateur de la réserve, le temps d'un bloc.
class PrioriteUtilisateur {
  public:
    PrioriteUtilisateur() : portee_(voisins()->priorite_utilisateur()) {}
    PrioriteUtilisateur(const PrioriteUtilisateur&) = delete;
    PrioriteUtilisateur& operator=(const PrioriteUtilisateur&) = delete;

  private:
    std::shared_ptr<void> portee_;
};

}  // namespace tessilombe::paquet
