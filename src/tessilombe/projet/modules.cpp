// Les crochets de démarrage et d'arrêt des modules, inscrits ici à raison d'une ligne par
// crochet (projet::au_demarrage, projet::a_l_arret), dans l'ordre où ils doivent passer au sein
// de leur étape.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>

#include "plateforme/plateforme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/export.hpp"
#include "tessilombe/favicon.hpp"
#include "tessilombe/gifs.hpp"
#include "tessilombe/hall_api.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/logo.hpp"
#include "tessilombe/lot.hpp"
#include "tessilombe/p2p_client.hpp"
#include "tessilombe/p2p_identite.hpp"
#include "tessilombe/p2p_service.hpp"
#include "tessilombe/p2p_tor.hpp"
#include "tessilombe/paquet.hpp"
#include "tessilombe/photo.hpp"
#include "tessilombe/projet/cycle.hpp"
#include "tessilombe/projet/fils.hpp"
#include "tessilombe/reclassement.hpp"
#include "tessilombe/rendu.hpp"
#include "tessilombe/rendu/page_collection.hpp"
#include "tessilombe/reserve.hpp"
#include "tessilombe/sauvegardes.hpp"
#include "tessilombe/serveur.hpp"
#include "tessilombe/stats.hpp"
#include "tessilombe/tirage.hpp"
#include "tessilombe/wikipedia/articles.hpp"
#include "tessilombe/wikipedia/images.hpp"

namespace tessilombe::projet {

namespace {

// L'identifiant du nœud, quand il en a un, est noté dans l'annuaire : s'il a changé depuis le
// dernier lancement (clé effacée ou remplacée), l'ancien est oublié pour de bon. Un fichier de
// clé illisible n'empêche pas le programme de démarrer ; le partage le dira.
void suivre_identite_du_noeud() {
    try {
        hall_api::suivre_identite(hall_api::identite());
    } catch (const p2p_identite::IdentiteIllisible& erreur) {
        std::cout << "Partage : " << erreur.what() << std::endl;
    }
}

}  // namespace

void inscrire_modules(FilsDuProgramme& fils) {
    au_demarrage(Etape::Dossiers, "dossiers de l'utilisateur", export_::preparer_dossiers);
    // Avant toute requête : pendant une importation en lot, rien d'autre ne part vers Wikipédia.
    au_demarrage(Etape::Dossiers, "importation en lot", [] {
        wikipedia::remplacer_bloque_par_lot(lot::actif);
        serveur::brancher_importation(lot::actif);
    });
    // Les GIF des cartes tirées se vérifient dès la première ouverture ; le réveil des
    // statistiques réveille aussi le travailleur des GIF.
    au_demarrage(Etape::Dossiers, "vérification des GIF animés", [] {
        wikipedia::remplacer_marqueur_gifs(wikipedia::marquer_gifs_des_cartes);
        stats::brancher_reveil_gifs(gifs::reveiller);
    });
    // Des cartes copiées chez un pair sans toutes leurs statistiques réveillent le travailleur
    // des statistiques.
    au_demarrage(Etape::Dossiers, "statistiques des cartes copiées",
                 [] { p2p_client::brancher_statistiques_a_completer(stats::reveiller); });
    // Une fiche d'annuaire restaurée d'une sauvegarde passe le même contrôle qu'une fiche reçue.
    au_demarrage(Etape::Dossiers, "contrôle des fiches restaurées", [] {
        sauvegardes::brancher_verification_fiche(
            [](const std::string& identifiant, const std::string& fiche_json) {
                return p2p_identite::fiche_gardee_valide(identifiant, fiche_json);
            });
    });
    // Une restauration qui change les réglages du partage fait repartir le nœud, comme la page
    // des réglages.
    au_demarrage(Etape::Dossiers, "reprise du partage restauré", [&fils] {
        sauvegardes::brancher_reprise_du_partage([&fils] { fils.noeud().appliquer_reglages(); });
    });
    // Avant que le serveur n'ouvre : les fichiers posés par une restauration tuée avant sa
    // validation se retirent avant qu'un envoi des mêmes octets ne reprenne leur nom.
    au_demarrage(Etape::Restes, "restes des sauvegardes", sauvegardes::purger_restes);
    au_demarrage(Etape::Purges, "importation laissée en cours", lot::initialiser);
    au_demarrage(Etape::Purges, "restes d'une copie interrompue",
                 p2p_client::nettoyer_copies_interrompues);
    au_demarrage(Etape::Purges, "images orphelines", images::purger_au_demarrage);
    au_demarrage(Etape::Purges, "aperçu de photo périmé", [] { photo::purger_apercu_ancien(); });
    au_demarrage(Etape::FichiersUtilisateur, "logo", [] {
        auto chemin = logo::trouver();
        std::cout << (chemin ? "Logo : " + plateforme::texte_utf8(logo::dossier().filename()) +
                                   "/" + plateforme::texte_utf8(chemin->filename())
                             : std::string("Pas de logo : dépose un fichier logo.png (ou .jpg, "
                                           ".webp, .gif, .svg…) dans le dossier logo/."))
                  << std::endl;
    });
    au_demarrage(Etape::FichiersUtilisateur, "favicon",
                 [] { std::cout << favicon::diagnostic() << std::endl; });
    au_demarrage(Etape::FichiersUtilisateur, "lecteur de musique", rendu::brancher_lecteur);
    // Le jeton de page ne quitte jamais le programme : la copie de secours en porte un vide.
    au_demarrage(Etape::PageStatique, "copie de secours de la page des paquets",
                 [] { rendu::ecrire_page_collection(); });
    // La liste des plus vus, puis les candidats des rangs modestes, pour que le premier paquet
    // n'attende pas Wikipédia.
    au_demarrage(Etape::IdentitePair, "identité du nœud", suivre_identite_du_noeud);
    au_demarrage(Etape::Travailleurs, "liste des plus vus",
                 [&fils] { wikipedia::prechauffer_top(fils.prechauffage()); });
    au_demarrage(Etape::Travailleurs, "candidats du tirage", [&fils] {
        tirage::remplir_pool_en_fond(fils.candidats(), std::chrono::seconds(12));
    });
    au_demarrage(Etape::Travailleurs, "pré-chargement de la réserve",
                 [&fils] { reserve::demarrer_avec_le_serveur(fils.reserve()); });
    au_demarrage(Etape::Travailleurs, "statistiques des cartes",
                 [&fils] { fils.statistiques().demarrer_tours(); });
    au_demarrage(Etape::Travailleurs, "GIF animés", [&fils] { fils.gifs().demarrer_tours(); });
    // Tor quand on le demande, puis le nœud, sur leur propre fil : le serveur local n'attend pas.
    au_demarrage(Etape::Travailleurs, "partage", [&fils] { fils.noeud().lancer_au_demarrage(); });
    // Avant que le serveur local ne laisse leur délai aux requêtes en cours (boucle.cpp, inscrit
    // après) : une création ou une restauration de sauvegarde s'interrompt à son prochain pas,
    // sans rien changer, et sa requête a sa réponse dans ce délai.
    a_l_arret(Arret::Serveur, "sauvegardes en cours", [] {
        sauvegardes::annoncer_arret();
        // Une écriture de fond qui attend l'issue d'une restauration n'attend plus.
        base::annoncer_l_arret_aux_ecritures();
    });
    // L'importation en lot l'apprend au même moment et s'arrête pour de bon (une création ou une
    // reprise qui arriverait pendant l'arrêt ne lance plus le fil) ; sa requête en vol partage le
    // délai des requêtes du serveur pour ranger sa réponse, qui court donc pendant que le serveur
    // finit les siennes : l'arrêt tient dans les cinq secondes de Windows. La course finit
    // « interrompu » ; son fil est rejoint plus bas.
    auto fin_de_l_importation = std::make_shared<std::chrono::steady_clock::time_point>();
    a_l_arret(Arret::Serveur, "importation en lot", [&fils, fin_de_l_importation] {
        *fin_de_l_importation = std::chrono::steady_clock::now() + FIN_DES_REQUETES;
        lot::arreter(fils.lot());
    });
    a_l_arret(Arret::Importation, "importation en lot", [fin_de_l_importation] {
        const auto reste = *fin_de_l_importation - std::chrono::steady_clock::now();
        lot::attendre_la_fin(std::max(horloge::Secondes(reste), horloge::Secondes::zero()));
    });
    // Les requêtes vers Wikipédia sont coupées ensuite : une série en cours s'arrête à son
    // prochain pas, une requête coupée par le serveur finit, et aucun fil rejoint plus loin
    // n'attend une réponse lente.
    a_l_arret(Arret::Wikipedia, "requêtes vers Wikipédia", wikipedia::couper_les_requetes);
    // Le nœud s'arrête le premier (son service oignon vit sur la connexion à Tor), puis Tor.
    a_l_arret(Arret::NoeudPair, "nœud du partage", [&fils] { fils.noeud().clore(); });
    // Un seul nettoyage sert à Ctrl+C et à la fenêtre de commandes fermée, que Windows ne laisse
    // vivre que cinq secondes en tout : deux secondes d'attente du Tor lancé par le programme.
    a_l_arret(Arret::Tor, "Tor", [] { p2p_tor::arreter(p2p_tor::Secondes(2)); });
    // Chaque travailleur est fermé une fois, à sa place : un démarrage qui croiserait l'arrêt
    // (Ctrl+C pendant le démarrage) ne le relance plus.
    a_l_arret(Arret::Reserve, "pré-chargement de la réserve", [&fils] { fils.reserve().fermer(); });
    a_l_arret(Arret::Statistiques, "statistiques des cartes",
              [&fils] { fils.statistiques().fermer(); });
    // Un paquet qui finit ensuite ne lance plus ses statistiques en fond : le travailleur des
    // statistiques les reprendra au prochain lancement.
    a_l_arret(Arret::Statistiques, "stats-paquet", [&fils] {
        fils.stats_paquet().fermer();
        fils.stats_paquet().rejoindre();
    });
    a_l_arret(Arret::GifsAnimes, "GIF animés", [&fils] { fils.gifs().fermer(); });
    // Les fils des requêtes sont rejoints (boucle.cpp). Chaque groupe est fermé (un lancement qui
    // le croiserait ne part plus) puis rejoint, une fois ; tous le sont avant la fin de main. Le
    // fil de l'importation, fermé plus haut, a rangé sa requête en vol ou l'a vue coupée.
    a_l_arret(Arret::Fils, "importation en lot", [&fils] { fils.lot().rejoindre(); });
    // Celui du préchauffage en vol finit sa requête (bornée).
    a_l_arret(Arret::Fils, "liste des plus vus", [&fils] {
        fils.prechauffage().fermer();
        fils.prechauffage().rejoindre();
    });
    // Un remplissage demandé ensuite ne lance plus de fil ; celui qui attend s'arrête aussitôt.
    a_l_arret(Arret::Fils, "candidats du tirage", [&fils] {
        fils.candidats().fermer();
        fils.candidats().rejoindre();
    });
    a_l_arret(Arret::Fils, "recalcul des rangs",
              [&fils] { reclassement::arreter(fils.raretes()); });
    a_l_arret(Arret::Fils, "actualisation du Hall",
              [&fils] { fils.noeud().arreter_actualisation(); });
    a_l_arret(Arret::Fils, "nœud du partage", [&fils] { fils.noeud().rejoindre(); });
    a_l_arret(Arret::Fils, "connexion de veille de la base", base::fermer_connexion_de_veille);
}

}  // namespace tessilombe::projet
