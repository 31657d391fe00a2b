// L'intérieur du nœud, partagé par les fichiers du module (vie du nœud, fiche, fil du nœud).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/p2p_service.hpp"
#include "tessilombe/p2p_transport.hpp"

namespace tessilombe::p2p_service {

// Le serveur de pairs du programme (`p2p_serveur`), pour ce nœud.
std::unique_ptr<ServeurPairs> serveur_de_pairs(Service& service, const std::string& hote,
                                               std::uint16_t port);

// Une course du nœud, d'un `demarrer` qui a réussi à l'`arreter` suivant. Le fil du nœud garde la
// sienne : une fois finie, elle ne redevient jamais active, si bien qu'un fil en retard (qui a
// passé le délai d'arrêt) sait que son tour est passé, même quand une course nouvelle a commencé.
struct Course {
    std::atomic<bool> finie{false};
    std::atomic<bool> fil_vivant{false};
    // Coupe l'attente entre deux passes ; baissé au début de chaque passe, sous le verrou du nœud.
    commun::Evenement signal;
    // Coupe les requêtes aux pairs et la connexion de contrôle que la course a en vol.
    p2p_transport::Abandon abandon;
    // Levé quand le fil de la course a fini.
    commun::Evenement fin_du_fil;
    // Levé par `demarrer` une fois « demarrage » noté : la première note du fil vient après.
    commun::Evenement depart;
};

// Un serveur de pairs et la fin de sa boucle, que l'arrêt attend avant de le lâcher.
struct ServeurLance {
    std::unique_ptr<ServeurPairs> serveur;
    commun::Evenement boucle_finie;
    // Arrête la boucle et attend qu'elle ait rendu la main (ses requêtes rejointes).
    void fermer();
};

// Les champs de l'état tenu que change une transition ; un champ absent garde sa valeur.
struct Champs {
    std::optional<std::optional<std::string>> onion = std::nullopt;
    std::optional<std::optional<std::string>> adresse = std::nullopt;
    std::optional<std::optional<std::int64_t>> port = std::nullopt;
    std::optional<std::optional<std::int64_t>> bootstrap = std::nullopt;
    std::optional<std::optional<horloge::InstantReel>> publie_le = std::nullopt;
};

// L'état tenu du nœud et ce qui suit sa course ; jamais tenu pendant l'attente du réseau, de Tor,
// de la base ou d'un fil.
struct Tenu {
    std::shared_ptr<Course> course;
    // Republication et bouche-à-oreille demandés : levé par `reveiller` et `arreter`, pris et
    // baissé par le fil du nœud au début d'une passe.
    bool reveil = false;
    std::shared_ptr<ServeurLance> serveur;
    std::shared_ptr<p2p_transport::TorControle> tor;
    EtatNoeud etat;  // les sept premières clés seulement
    std::optional<horloge::Monotone> dernier_essai_tor;
    FabriqueServeur fabrique = serveur_de_pairs;
    bool clos = false;        // arrêt du programme commencé : plus aucun démarrage
    std::int64_t passes = 0;  // passes finies, pour les essais
    // Transitions faites, et celles dont la ligne est déjà au journal : un état n'est atteint
    // pour qui l'attend qu'une fois sa ligne écrite.
    std::uint64_t transitions = 0;
    std::uint64_t annoncees = 0;

    bool en_cours(const Course& c) const { return course.get() == &c && !c.finie.load(); }
    // Une transition : l'état et les champs nommés ; rend la ligne du journal, à écrire une fois
    // le verrou rendu.
    std::string noter(Etat nouvel, const std::string& message, const Champs& champs = {});
};

// La fiche du nœud gardée 30 s, et l'heure `t` de la dernière faite. La fiche dit le pseudo et le
// nombre de cartes de la collection lue à `epoque` (base/memoire.hpp) : après une restauration,
// elle est refaite.
struct CacheFiche {
    horloge::InstantReel fait_a{};  // heure murale de la fiche en cache
    std::optional<Fiche> fiche;
    std::optional<std::uint64_t> epoque;
    std::int64_t dernier_t = 0;
};

struct Service::Interne {
    explicit Interne(Service& service) : service(service) {}
    Service& service;

    commun::SousVerrou<Tenu> tenu;
    // Tenu pendant toute la fabrication d'une fiche (base et signature comprises) : une seule se
    // fait à la fois. Pris avant `tenu` quand il faut les deux, jamais après.
    commun::SousVerrou<CacheFiche> cache;
    // Coupe, à l'arrêt du programme, les requêtes d'un bouche-à-oreille demandé d'ailleurs que du
    // fil du nœud (l'actualisation du Hall) : l'arrêt n'attend pas leurs délais.
    p2p_transport::Abandon fermeture;
    // Signalée à chaque transition et à chaque fin de passe (essais).
    std::condition_variable changement;

    // Les fils du nœud, de son serveur et du lancement ; rejoints par `rejoindre` (arrêt du
    // programme).
    commun::GroupeFils fils{"p2p"};
    commun::GroupeFils fils_serveur{"p2p-serveur"};
    commun::GroupeFils fils_lancement{"partage-demarrage"};
    commun::GroupeFils fils_actualisation{"hall-actualisation"};
    // Vrai du lancement d'une actualisation à la fin de son travail.
    std::atomic<bool> actualisation_en_cours{false};
    std::atomic<std::int64_t> actualisations{0};
    std::atomic<std::int64_t> reprises_des_reglages{0};

    // Transition sous le verrou, puis la ligne du journal.
    void noter(Etat nouvel, const std::string& message, const Champs& champs = {});
    // La même, seulement si `course` est encore la course en cours : un fil en retard ne change
    // plus rien. Vrai quand la note a été faite.
    bool noter_pour(const Course& course, Etat nouvel, const std::string& message,
                    const Champs& champs = {});
    bool en_cours(const Course& course) const;
    // Écrit la ligne d'une transition (verrou rendu) et réveille ceux qui attendent un état.
    void annoncer(const std::string& ligne);

    // Le corps du fil du nœud, pour sa course.
    void travailler(std::shared_ptr<Course> course);
};

// L'intérieur d'un nœud, pour les fichiers du module.
struct Acces {
    static Service::Interne& de(const Service& service) { return *service.interne_; }
};

// Une passe de bouche-à-oreille ; `abandon` coupe ses requêtes en vol (arrêt du nœud), et la passe
// s'arrête alors sans marquer le pair.
std::int64_t decouvrir_avec(Service& service, std::int64_t n, p2p_transport::Abandon* abandon);

// L'adresse publiée hors du mode Tor, d'après les réglages et le port d'écoute noté.
std::optional<std::string> adresse_publiee(std::optional<std::int64_t> port_ecoute);

}  // namespace tessilombe::p2p_service
