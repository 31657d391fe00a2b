// Le modèle des fils du programme. Un travailleur de fond (pré-chargement de la réserve,
// statistiques des cartes) : un fil nommé qui commence après un délai de départ, dort entre deux
// tours sur un évènement de réveil, s'arrête sur un évènement d'arrêt, s'éloigne de Wikipédia
// après un échec pour une attente qui double et cède son tour tant qu'une action de
// l'utilisateur attend Wikipédia (son plafond horaire est tenu par le journal des requêtes de la
// base). Un groupe de fils de courte durée pour le reste. Tout fil a un propriétaire que l'arrêt
// ordonné rejoint ; aucun n'est détaché.
//
// Les attentes se mesurent sur l'horloge du programme (`horloge`) : sur l'horloge manuelle des
// tests, elles ne finissent que quand le test fait passer le temps.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tessilombe/commun/horloge.hpp"

namespace tessilombe::commun {

// Un évènement que n'importe quel fil lève ; un seul fil l'attend.
class Evenement {
  public:
    void lever();
    void baisser();
    bool est_leve() const;
    // Attend au plus `duree` de l'horloge du programme que l'évènement soit levé (tout de
    // suite s'il l'est déjà) ; rend vrai s'il l'est à la sortie. Ne le baisse pas.
    bool attendre(horloge::Secondes duree);
    // De même jusqu'à `echeance` de l'horloge monotone du programme.
    bool attendre_jusqua(horloge::Monotone echeance);
    // Une pause de `duree` (comme horloge::dormir : une horloge de test avance d'autant) que
    // l'évènement levé coupe ; rend vrai s'il l'est à la sortie.
    bool dormir(horloge::Secondes duree);

  private:
    mutable std::mutex verrou_;  // couvre leve_ ; celui de l'attente sur signal_
    std::condition_variable signal_;
    bool leve_ = false;
};

// Attente après `echecs` échecs d'affilée (au moins 1) : `base` × 2^(echecs − 1), au plus `maxi`,
// calculée sans débordement quelle que soit la longueur de la série.
horloge::Secondes attente_apres_echecs(std::int64_t echecs, horloge::Secondes base,
                                       horloge::Secondes maxi);
// L'attente d'un travailleur dont la pause d'échec finit à `fin` : ce qui en reste, entre 5 s
// et 10 min (il revient voir au moins toutes les 10 min) ; rien quand elle est finie.
std::optional<horloge::Secondes> attente_de_pause(horloge::Monotone fin);

// Les actions de l'utilisateur qui attendent Wikipédia : tant qu'il y en a, aucun travailleur de
// fond ne commence de travail. Le compte se lit sans verrou ; une valeur en retard ne décale
// qu'une attente.
class Priorite {
  public:
    // Chaque sortie appelle `a_la_sortie` (réveil du travailleur), hors de tout verrou.
    explicit Priorite(std::function<void()> a_la_sortie) : a_la_sortie_(std::move(a_la_sortie)) {}
    std::int64_t en_attente() const { return compte_.load(); }
    // Une action de plus, puis une de moins : à appeler par paires (objet RAII de l'appelant).
    void entrer() { ++compte_; }
    void sortir();

  private:
    std::atomic<std::int64_t> compte_{0};
    std::function<void()> a_la_sortie_;
};

// Ce qu'un module tient de son travailleur sans en posséder le fil : le réveil, la demande
// d'arrêt, le délai de départ et le fil en vie. Le fil lui-même appartient à la racine du
// programme (`Travailleur`).
class Commandes {
  public:
    explicit Commandes(horloge::Secondes delai_depart) : delai_depart_(delai_depart) {}
    Commandes(const Commandes&) = delete;
    Commandes& operator=(const Commandes&) = delete;

    // Depuis n'importe quel fil.
    void reveiller() { reveil_.lever(); }
    // Demande l'arrêt et rend la main aussitôt, sans attendre le fil.
    void arreter();
    bool vivant() const { return vivant_.load(); }
    bool arret_demande() const { return arret_.est_leve(); }
    // Ce qui reste du délai de départ ; zéro avant le premier démarrage.
    horloge::Secondes attente_depart() const;

    // Tests, fil arrêté : oublie le dernier délai de départ et la dernière demande d'arrêt.
    void reinitialiser();

    // Dans le fil : attend le délai de départ sur l'arrêt seul ; vrai si l'arrêt est venu.
    bool attendre_depart();
    // Dans le fil : dort `duree` au plus, réveil compris, puis baisse le réveil.
    void dormir(horloge::Secondes duree);

  private:
    friend class Travailleur;
    horloge::Secondes delai_depart_;
    Evenement reveil_;
    Evenement arret_;
    std::atomic<bool> vivant_{false};
    // Fin du délai de départ, posée au démarrage : l'attente du fil ne dépend pas de l'instant
    // où il commence à attendre.
    std::atomic<horloge::Monotone> demarrage_a_{horloge::Monotone{}};
};

// Le fil d'un travailleur, et son propriétaire. `demarrer` et `arreter` ne se font que depuis le
// fil de la boucle principale (la fermeture, de n'importe lequel) ; `reveiller` depuis n'importe
// quel fil.
class Travailleur {
  public:
    // Un travailleur qui tient lui-même ses commandes (essais).
    Travailleur(std::string nom, horloge::Secondes delai_depart);
    // Le travailleur d'un module : les commandes sont celles du module, `tour` son tour de
    // boucle (`demarrer_tours`).
    Travailleur(std::string nom, Commandes& commandes, std::function<horloge::Secondes()> tour);
    ~Travailleur();  // demande l'arrêt et rejoint le fil
    Travailleur(const Travailleur&) = delete;
    Travailleur& operator=(const Travailleur&) = delete;

    // Lance `corps` dans un nouveau fil ; ne fait rien (faux) tant que le fil d'avant vit, ni
    // une fois fermé. Un fil qui ne peut pas démarrer laisse tout comme avant et lève
    // std::system_error.
    bool demarrer(std::function<void()> corps);
    // Le corps commun des travailleurs de fond : le délai de départ, puis le tour à chaque tour
    // et, entre deux, la pause qu'il rend, que le réveil coupe, jusqu'à l'arrêt.
    bool demarrer_tours();
    // L'arrêt du programme : demande l'arrêt, puis rejoint le fil ; plus rien ne démarre
    // ensuite, même un démarrage qui croiserait l'arrêt depuis un autre fil.
    void fermer();
    void arreter() { commandes_.arreter(); }
    // Attend la fin du fil (arrêt du programme, tests).
    void rejoindre();
    void reveiller() { commandes_.reveiller(); }

    bool vivant() const { return commandes_.vivant(); }
    bool arret_demande() const { return commandes_.arret_demande(); }
    horloge::Secondes attente_depart() const { return commandes_.attente_depart(); }

    // Tests, fil arrêté : oublie le dernier délai de départ, la dernière demande d'arrêt et la
    // fermeture.
    void reinitialiser();

    bool attendre_depart() { return commandes_.attendre_depart(); }
    void dormir(horloge::Secondes duree) { commandes_.dormir(duree); }

  private:
    std::string nom_;
    Commandes propres_;
    Commandes& commandes_;
    std::function<horloge::Secondes()> tour_;
    std::mutex verrou_;  // couvre fil_ et ferme_ le temps d'un démarrage ou d'une fermeture
    std::thread fil_;
    bool ferme_ = false;
};

// Un nouveau fil nommé qui exécute `corps` ; std::system_error quand le système le refuse.
// Tous les fils du modèle naissent ici, et chacun y est compté jusqu'à la fin de son corps.
std::thread demarrer_fil(std::string nom, std::function<void()> corps);

// Les noms des fils nés de demarrer_fil dont le corps n'a pas fini, dans l'ordre de leur
// naissance. Vide à la fin de main : l'arrêt ordonné a tout rejoint.
std::vector<std::string> fils_vivants();

// Un groupe de fils de courte durée (statistiques d'un nouveau paquet, fils de la boucle du
// serveur) : chaque fil est lancé pour un travail et
// rejoint, jamais détaché ; ceux qui ont fini sont rejoints au lancement suivant, les autres
// par `rejoindre`, que l'arrêt ordonné du programme appelle. `arret` est levé par `arreter` :
// les attentes des fils s'y interrompent.
class GroupeFils {
  public:
    explicit GroupeFils(std::string nom);
    ~GroupeFils();  // arreter puis rejoindre
    GroupeFils(const GroupeFils&) = delete;
    GroupeFils& operator=(const GroupeFils&) = delete;

    // Lance `travail` dans un nouveau fil nommé ; faux, sans rien lancer, une fois le groupe
    // fermé. Un fil qui ne peut pas démarrer laisse le groupe comme avant et lève
    // std::system_error.
    bool lancer(std::function<void()> travail);
    // Lève l'arrêt et rend la main aussitôt.
    void arreter() { arret_.lever(); }
    // L'arrêt du programme : lève l'arrêt pour de bon et rend la main aussitôt. Aucun lancement
    // ne part plus, même un qui croiserait la fermeture depuis un autre fil : l'arrêt ordonné
    // qui rejoint ensuite le groupe n'y laisse aucun fil.
    void fermer();
    // Baisse l'arrêt d'une interruption (une commande relance le travail) ; faux, l'arrêt laissé
    // levé, une fois le groupe fermé.
    bool rouvrir();
    // Attend la fin de tous les fils lancés, ceux lancés pendant l'attente compris ; jamais
    // depuis un fil du groupe.
    void rejoindre();
    // Fils lancés qui n'ont pas encore fini.
    std::size_t en_cours() const;
    Evenement& arret() { return arret_; }

  private:
    struct Fil {
        std::thread fil;
        std::shared_ptr<std::atomic<bool>> fini;
    };
    std::string nom_;
    mutable std::mutex verrou_;  // couvre fils_, ferme_ et l'arrêt que ferme_ garde levé
    std::list<Fil> fils_;
    bool ferme_ = false;
    Evenement arret_;
};

}  // namespace tessilombe::commun
