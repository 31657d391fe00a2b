// Ce que les fichiers du module lot partagent : l'état du module (verrou des commandes, fil en
// vie, relevé en direct), la ligne de tâche et ses colonnes, et les étapes du fil de travail.
// Les tests s'en servent aussi, pour les étapes qu'aucune route ne montre seule.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/lot.hpp"
#include "tessilombe/wikipedia/articles.hpp"

namespace tessilombe::lot::interne {

// Le relevé en direct du fil : une valeur immuable remplacée d'un bloc, si bien qu'un lecteur
// voit toujours tous les champs d'une même écriture.
struct Vivant {
    std::string phase;
    std::string message;
    horloge::Monotone attente_jusqua{};  // l'origine : pas d'attente
    std::optional<horloge::Secondes> cycle;
    std::optional<horloge::Secondes> pause;
    horloge::Monotone debut{};           // au départ du fil ; l'origine : pas parti
    horloge::Monotone requete_depuis{};  // départ de la requête en vol ; l'origine : aucune
};
std::shared_ptr<const Vivant> vivant();
// Change les champs que `changer` touche, les autres gardent leur valeur.
void vivant_maj(const std::function<void(Vivant&)>& changer);
void vivant_remplacer(Vivant nouveau);

// Verrou des commandes qui créent, reprennent ou effacent une importation (jamais réentrant).
std::mutex& verrou();

// La ligne de tâche (id 1), ou rien.
struct Tache {
    std::string nom;
    std::string etat;
    std::string message;
    horloge::Secondes pause{2};
    bool ignorer_possedes = true;
    horloge::Secondes duree_active{0};
    std::int64_t requetes = 0;
    std::int64_t ralentissements = 0;
    std::int64_t sans_vues = 0;
};
std::optional<Tache> ligne_tache(base::Connexion& conn);
// Nombre de titres par état, les six états toujours présents.
std::map<int, std::int64_t> compteurs(base::Connexion& conn);

// Colonnes de la tâche que les commandes règlent ; leurs noms sont fixés ici, jamais reçus.
enum class Colonne { Etat, Message };
using Reglage = std::pair<Colonne, std::string>;
// Les valeurs dans l'ordre donné, dans une transaction : toutes ou aucune.
void regler(const std::vector<Reglage>& valeurs);

// Le prochain lot : au plus TAILLE_LOT titres à faire, par rang croissant.
using Lot = std::vector<std::pair<std::int64_t, std::string>>;
Lot prochains();
// Range la réponse d'un lot : cartes, états des titres et compteurs de la tâche dans une seule
// transaction, puis les catégories automatiques, puis la ligne du journal.
void enregistrer(const Lot& lot, const wikipedia::DetailsParTitre& resultat, bool ignorer_possedes);

// Attente coupée par `arret` (celui du groupe du fil), par tranches de 0,5 s au plus : vrai si
// l'arrêt est demandé.
bool attendre(commun::Evenement& arret, horloge::Secondes duree);
// La boucle des lots d'une course, qui s'arrête sur `arret` ; finit toujours par `terminer` (ou
// lève).
void travailler(commun::Evenement& arret);
// Écrit la fin d'une course (base, relevé, journal) puis réveille les travailleurs de fond.
void terminer(const std::string& etat_final, const std::string& message);
// Lance le fil dans `fils` ; l'appelant tient le verrou, a vérifié qu'aucun fil ne vit et a réglé
// la tâche. Le fil écrit `ligne_de_depart` au journal (rien quand elle est vide), le verrou rendu.
void lancer_fil(FilsImportation& fils, std::string ligne_de_depart = {});

namespace essais {
// Appelée au début de chaque attente (la durée demandée, le relevé du moment), puis avant
// chaque tranche (sa durée) ; vide : rien.
void espionner(std::function<void(horloge::Secondes, const Vivant&)> attente,
               std::function<void(horloge::Secondes)> tranche = {});
// Fil de `fils` arrêté et rejoint : relevé remis à son état du démarrage, arrêt baissé (sauf
// `fils` fermé), espions retirés.
void remettre_a_zero(FilsImportation& fils);
}  // namespace essais

}  // namespace tessilombe::lot::interne
