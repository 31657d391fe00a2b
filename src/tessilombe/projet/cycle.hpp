// Cycle de vie du programme : les étapes du démarrage où les modules branchent leurs crochets,
// l'arrêt ordonné qui ne passe qu'une fois, et la demande d'arrêt (Ctrl+C, signal, fenêtre de
// commandes fermée) qui réveille la boucle principale.
//
// Un module inscrit ses crochets depuis `inscrire_modules` (modules.cpp), une ligne par crochet :
// la séquence de démarrage ne change pas quand un module s'ajoute.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::projet {

// Étapes du démarrage, dans l'ordre où elles passent.
enum class Etape {
    Dossiers,             // dossiers du programme
    FichiersUtilisateur,  // logo et favicon trouvés, ou comment les ajouter
    Restes,               // base ouverte, serveur pas encore : ce qu'un arrêt brutal a laissé
    PageStatique,         // copie de secours en lecture seule de la page des paquets
    Purges,               // serveur ouvert : images orphelines, aperçus de photo périmés
    IdentitePair,         // l'identité du nœud dans l'annuaire des pairs
    Travailleurs,         // tâches de fond
};

// Ce qui s'arrête, dans l'ordre de l'arrêt : l'ordre des valeurs est celui où passent leurs
// crochets. La porte se ferme d'abord : plus aucune requête n'est acceptée, celles en
// traitement ont un temps borné pour répondre avant d'être coupées ; l'importation apprend l'arrêt
// au même moment, et sa requête en vol a ce même temps pour ranger sa réponse, avant que les
// requêtes vers Wikipédia ne soient coupées ; ferment ensuite les autres, dans cet ordre. Chaque
// groupe et chaque travailleur est fermé (plus aucun lancement ne part) à sa place ; `Requetes`
// rejoint les fils des requêtes coupées, `Fils` tous les fils de fond, avant la fin de main.
enum class Arret {
    Serveur,       // la porte du serveur local, les requêtes en traitement
    Importation,   // l'importation en lot, sa requête en vol
    Wikipedia,     // les requêtes vers Wikipédia
    NoeudPair,     // le nœud du partage, dont le service oignon vit sur la connexion à Tor
    Tor,           // le Tor lancé par le programme
    Reserve,       // le pré-chargement de la réserve
    Statistiques,  // les statistiques des cartes et celles des paquets
    GifsAnimes,    // la vérification des GIF animés
    Requetes,      // les fils du serveur local, qui ont fini leurs requêtes
    Fils,          // les autres fils de fond et la connexion de veille de la base
};

// Le temps laissé à ce qui est en vol quand le programme s'arrête, compté du début de l'arrêt :
// les requêtes en traitement du serveur local et celle de l'importation, ensemble. Windows ne
// laisse que cinq secondes en tout à une fenêtre de commandes fermée : deux ici, deux pour Tor.
inline constexpr std::chrono::milliseconds FIN_DES_REQUETES{2000};

void au_demarrage(Etape etape, std::string nom, std::function<void()> crochet);
void a_l_arret(Arret arret, std::string nom, std::function<void()> crochet);

class FilsDuProgramme;

// Inscrit les crochets de tous les modules ; appelé une fois, au début du programme. `fils` vit
// jusqu'après l'arrêt ordonné, dont les crochets s'en servent.
void inscrire_modules(FilsDuProgramme& fils);

// Lance les crochets de l'étape dans l'ordre d'inscription. Un crochet qui échoue est signalé
// (ligne en retrait dans la console, ligne d'erreur au journal) et le démarrage continue.
void passer_etape(Etape etape);

// Depuis n'importe quel fil : réveille `attendre_arret`.
void demander_arret();
void attendre_arret();

// Nettoyage final, une seule fois par processus : ligne de journal, puis les crochets d'arrêt
// dans l'ordre de `Arret`, et dans celui de leur inscription au sein d'une même valeur. Un second
// appel, même concurrent, attend la fin du premier.
void arreter_tout();

// Après l'arrêt, à la fin de main : un fil du programme encore en vie (un crochet d'arrêt qui
// manque) est signalé dans la console et au journal ; rend faux dans ce cas.
bool verifier_fils_rejoints();

// Ouvre l'adresse : dans une fenêtre d'application d'Edge ou de Chrome, avec son propre profil
// dans data/navigateur, quand FENETRE_APPLICATION le demande et qu'il y en a un ; sinon dans le
// navigateur par défaut. Toujours sans shell ; lève std::system_error en cas d'échec.
void ouvrir_navigateur(const std::string& adresse);

// Boucle principale : ouvre le serveur, affiche son adresse, ouvre le navigateur si on le
// demande, passe les étapes qui suivent l'ouverture (purges, identité, tâches de fond), sert
// jusqu'à la demande d'arrêt, puis fait l'arrêt ordonné.
void servir(serveur::TableRoutes routes);

// Échec d'une tâche de fond ou d'une étape : une ligne en retrait dans la console et une ligne
// d'erreur au journal, jamais rien dans la page de l'utilisateur.
void signaler_echec(const std::string& quoi, const std::exception& erreur);

}  // namespace tessilombe::projet
