// Petite couche HTTP du programme, au-dessus de Boost.Beast : une requête lue avec ses limites,
// une réponse HTTP/1.0 écrite, un délai pour toute la requête (tête et corps) et pour chaque
// écriture, et un serveur à une boucle d'évènements partagée et un groupe fixe de fils de
// requête. Le serveur local s'en sert ; le serveur et le client pair aussi. Aucun type de Beast
// ne sort d'ici.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessilombe::http {

using Entetes = std::vector<std::pair<std::string, std::string>>;

// Deux noms (d'en-tête, de cookie...) égaux sans égard à la casse ASCII.
bool egal_sans_casse(std::string_view a, std::string_view b);
// Valeur du premier en-tête de ce nom (casse indifférente).
std::optional<std::string> entete(const Entetes& entetes, std::string_view nom);

// Le pair est parti, la connexion a été coupée ou un délai est passé : il n'y a plus personne à
// qui répondre, et ce n'est pas une erreur du programme.
class ConnexionPerdue : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Ce qui est arrivé n'est pas une requête HTTP lisible (ou ses en-têtes passent la limite).
class RequeteInvalide : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Le corps s'est arrêté avant la longueur annoncée : il n'est jamais traité comme complet.
class CorpsIncomplet : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Limites {
    std::size_t entetes = 16 * 1024;  // ligne de requête et en-têtes ensemble
    std::size_t corps = 1024 * 1024;  // plus grand corps que lire_corps accepte
    // Pour la tête et le corps de la requête ensemble, compté depuis l'acceptation ; puis pour
    // chaque écriture de la réponse.
    std::chrono::milliseconds delai{30000};
    // Débit le plus bas d'un corps, en octets par seconde, passé un temps de grâce compté depuis
    // l'acceptation : chaque octet reçu repousse l'échéance du suivant du temps qu'il vaut à ce
    // débit, mais jamais à plus de `fenetre_debit` de l'instant où il arrive. Un corps envoyé au
    // goutte-à-goutte est ainsi coupé bien avant son délai, et un corps qui se tait, même après
    // une rafale, l'est au plus une fenêtre après son dernier octet ; qu'il soit lu par la boucle
    // ou par le fil de sa requête. 0 : pas de débit minimum.
    std::size_t debit_minimum = 0;
    std::chrono::milliseconds grace_debit{10000};
    std::chrono::milliseconds fenetre_debit{10000};
    // Connexions ouvertes au plus (moins si les descripteurs du processus ne suffisent pas) ;
    // au-delà, la plus ancienne qui attend encore sa requête, ou qui ne fait plus que vider un
    // corps après sa réponse, fait place ; sinon un court 503.
    std::size_t connexions = 10000;
    std::size_t fils = 32;  // fils du groupe (boucles et requêtes), créés une fois pour toutes
    // Sans préparation, un corps annoncé jusqu'à cette taille est lu par la boucle, sous le délai
    // de la requête, avant que la requête s'exécute : il n'occupe aucun fil tant qu'il arrive.
    // Avec une préparation, c'est elle qui dit, tête vue, quels corps la boucle lit.
    std::size_t prelecture = 64 * 1024;
    // Plus grands corps que les boucles lisent d'avance, ensemble, chacun sur sa part : les
    // envois (au-delà, un envoi est lu par le fil de sa requête, comme sans préparation) et les
    // corps courts, petits compris, que les envois ne touchent jamais (au-delà, personne ne lit un
    // corps court : voir LectureCorps::court).
    std::size_t prelecture_totale = 256 * 1024 * 1024;
    std::size_t prelecture_courts = 64 * 1024 * 1024;
    // Les corps courts des requêtes qui ne tiennent aucun droit (voir LectureCorps::sans_droit) :
    // une petite part à eux, que ni les envois ni les autres corps courts ne partagent.
    std::size_t prelecture_sans_droit = 1024 * 1024;
    // Après la réponse, la vidange de ce que le pair envoie encore dure au plus ceci.
    std::chrono::milliseconds duree_vidange{1000};
    // Connexions que le système garde en attente d'acceptation ; 0 : le maximum du système.
    int file_attente = 0;
    // Le nom du serveur dans l'en-tête Server de chaque réponse ; vide : pas d'en-tête Server.
    // L'en-tête Date, lui, part toujours. Une constante du programme : les limites restent une
    // valeur littérale (des tailles s'en déduisent à la compilation).
    std::string_view produit{};
};

struct Requete {
    std::string methode;
    std::string cible;        // chemin et requête, tels que reçus
    std::string chemin;       // la cible sans sa requête, ni décodée ni normalisée
    std::string requete_url;  // ce qui suit le premier « ? », vide sans requête
    Entetes entetes;          // dans l'ordre reçu

    // Valeur du premier en-tête de ce nom (casse indifférente).
    std::optional<std::string> entete(std::string_view nom) const;
    std::size_t nombre_entetes(std::string_view nom) const;
};

// Une connexion TCP acceptée, vue du fil de sa requête : lectures et écritures bloquantes,
// bornées par les délais des limites.
class Connexion {
  public:
    ~Connexion();
    Connexion(const Connexion&) = delete;
    Connexion& operator=(const Connexion&) = delete;

    // Ligne de requête et en-têtes (déjà reçus quand le fil de requête commence) ; le corps
    // reste à lire.
    Requete lire_requete();
    // Au plus `taille` octets du corps ; moins seulement quand la connexion se termine. Un corps
    // court que la boucle n'a pas eu la place de lire n'est pas lu ici non plus : Refus 503.
    std::size_t lire(char* tampon, std::size_t taille);
    // Exactement `longueur` octets ; CorpsIncomplet si la connexion finit avant,
    // std::length_error au-delà de la limite du corps.
    std::string lire_corps(std::size_t longueur);
    void ecrire(std::string_view octets);
    // La tête et le corps ont jusqu'à `delai` depuis l'acceptation, si c'est plus tard que
    // l'échéance en cours (un envoi que l'on sait long) ; les écritures gardent leur délai.
    void prolonger_delai(std::chrono::milliseconds delai);
    // Ligne d'état « HTTP/1.0 », Server (le produit des limites) et Date, puis `entetes` ; une
    // valeur qui contient un saut de ligne est refusée. Ils partent avec la première écriture qui
    // suit, ou à la fin de la requête.
    void ecrire_entete_reponse(int statut, const Entetes& entetes);

    std::string adresse_distante() const;
    const Limites& limites() const;
    // Vrai quand le client a fermé sa connexion (fin ou remise à zéro déjà reçue) : ce qui lui
    // est écrit ne lui parviendra pas, même si l'écriture a réussi. Ne consomme rien.
    bool fermee_par_le_client();

    struct Etat;

  private:
    friend class Serveur;
    explicit Connexion(std::shared_ptr<Etat> etat);
    std::shared_ptr<Etat> etat_;
};

// Ce que la boucle fait du corps d'une requête dont la tête vient d'arriver, quand le serveur a
// une préparation.
struct LectureCorps {
    // Un corps annoncé jusqu'à cette taille est lu par la boucle avant que la requête s'exécute ;
    // plus grand, la requête part sans lui à son fil, qui le refuse sans le lire. 0 : la tête ne
    // passe pas ce qui la refuserait sans son corps, aucun octet n'en est lu d'avance.
    std::size_t corps = 0;
    // La tête et le corps ont jusqu'à ce délai depuis l'acceptation, si c'est plus tard que le
    // délai commun ; 0 : le délai commun.
    std::chrono::milliseconds delai{0};
    // Un corps court (une requête qui n'est pas un envoi) prend sa part sur la prélecture des
    // corps courts, que les envois n'entament jamais ; quand elle est pleine, la requête part sans
    // son corps, et son fil ne l'attend pas : lire lève un Refus 503. Aucun fil n'attend ainsi un
    // corps court, ni ne reste sans lui parce que des envois lents occupent les boucles. Un envoi
    // (faux) sans part de la sienne est lu par le fil de sa requête.
    bool court = false;
    // Un corps court d'une requête qui ne tient aucun droit (ni jeton de page ni session) prend
    // sa part sur la prélecture des requêtes sans droit : une inondation de connexions sans droit
    // ne laisse jamais sans place les corps courts de ceux qui en ont un.
    bool sans_droit = false;
    // La part est aussi comptée par adresse de client : une adresse n'en prend qu'un quart au
    // plus, et une seule ne la remplit jamais.
    bool par_adresse = false;
};

// Texte de la ligne d'état : « 200 OK », « 404 Not Found »...
std::string ligne_etat(int statut);
// Date d'un en-tête HTTP, en temps universel : « Thu, 17 Dec 2026 06:49:03 GMT ».
std::string date_http(std::chrono::system_clock::time_point instant);

// Aucun des ports essayés n'a pu être ouvert.
class PortsOccupes : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Serveur : des boucles d'évènements (acceptation, lecture des têtes et des corps admis, vidange
// après la réponse) que fait tourner un groupe fixe de fils ; chaque requête s'exécute,
// bloquante, sur un fil du groupe à elle. Tous les fils sont rejoints à l'arrêt (jamais détachés).
class Serveur {
  public:
    using Traitement = std::function<void(Connexion&)>;
    // Appelée par une boucle sur la tête seule (et l'adresse du pair), pour tout corps annoncé
    // qui n'est pas déjà arrivé avec elle : elle ne doit ni attendre ni durer, et ne rien lever.
    using Preparation = std::function<LectureCorps(const Requete&, const std::string& adresse)>;

    // Écoute sur `adresse` au premier port libre de `premier_port` à
    // `premier_port + nombre_de_ports - 1` ; lève PortsOccupes sinon. Sans préparation, les
    // boucles lisent les corps jusqu'à `limites.prelecture`, sur la part des corps courts.
    Serveur(const std::string& adresse, std::uint16_t premier_port, int nombre_de_ports,
            Limites limites, Traitement traitement, Preparation preparation = {});
    ~Serveur();
    Serveur(const Serveur&) = delete;
    Serveur& operator=(const Serveur&) = delete;

    std::uint16_t port() const;
    // Sert jusqu'à `arreter` ou `fermer`, le fil appelant attendant l'arrêt : l'écoute se ferme,
    // les connexions encore ouvertes sont coupées et chaque fil est rejoint.
    void servir();
    // Depuis n'importe quel fil, autant de fois qu'on veut : tout est coupé sans attendre.
    void arreter();
    // L'arrêt qui laisse finir : l'écoute se ferme et les connexions sans requête en traitement
    // aussi, puis les requêtes en traitement ont `delai` au plus pour finir leur réponse ; celles
    // qui n'ont pas fini sont alors coupées. Rend la main une fois la coupure faite (tout de
    // suite si `servir` ne tourne pas), sans attendre la fin des fils des requêtes coupées, que
    // `servir` rejoint avant de rendre la main.
    void fermer(std::chrono::milliseconds delai);

  private:
    struct Interne;
    std::unique_ptr<Interne> interne_;
};

}  // namespace tessilombe::http
