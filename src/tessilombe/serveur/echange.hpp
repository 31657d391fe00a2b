// Une requête du serveur local et sa réponse : l'objet que reçoit chaque gestionnaire de route.
// La requête est lue une fois (ligne et en-têtes) ; le corps reste à lire par le gestionnaire,
// qui donne sa propre limite à `json_du_corps` ou lit le flux brut. Le gestionnaire rend sa réponse
// (Reponse) : seul le serveur l'envoie, avec ses en-têtes communs.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/http.hpp"
#include "tessilombe/reponse.hpp"
#include "tessilombe/serveur/politique.hpp"

namespace tessilombe::serveur {

class TableRoutes;  // serveur/routes.hpp
class Gestion;      // serveur/routes.hpp

using tessilombe::Reponse;
using tessilombe::TYPE_HTML;
using tessilombe::TYPE_JSON;

// Paramètres d'un formulaire ou d'une requête d'adresse : nom → valeurs dans l'ordre, échappements
// décodés en UTF-8, « + » lu comme une espace, valeurs vides laissées de côté.
using Parametres = std::map<std::string, std::vector<std::string>>;
Parametres decoder_formulaire(std::string_view texte);
// Un morceau de chemin : échappements décodés, « + » gardé tel quel.
std::string decoder_chemin(std::string_view morceau);

// Content-Length de la requête en entier ; 0 quand il manque ou n'est pas un entier.
std::int64_t longueur_annoncee(const http::Requete& requete);

// Réglages avancés permis à ce client : CONFIG_AVANCE_LOCAL éteint, ou client de cet ordinateur
// ou du réseau local.
bool avance_permise(std::string_view adresse_client, const http::Entetes& entetes);

// Ce que chaque requête sait du serveur qui la reçoit.
struct ContexteServeur {
    std::string jeton;           // jeton de page du lancement
    bool reseau_ouvert = false;  // écoute de tout le réseau (mode réseau avec un code d'accès)
    std::uint16_t port = 0;      // port ouvert
    // L'époque des écritures à l'ouverture : le jeton du lancement vaut pour elle (jeton.cpp).
    std::uint64_t epoque_du_lancement = base::epoque_des_ecritures();
};

// Le jeton de page qu'une page construite maintenant porte : il change avec la collection, à
// chaque restauration (jeton.cpp).
std::string jeton_de_page(const ContexteServeur& serveur);
// L'époque des écritures dont `recu` est le jeton de page, quand il passe la porte : celle de la
// collection en place, ou celle d'avant tant qu'une restauration se fait ; rien sinon.
std::optional<std::uint64_t> epoque_du_jeton(std::string_view recu, const ContexteServeur& serveur);

// Ce sur quoi passe un échange : la connexion acceptée dans le programme, une requête en mémoire
// dans les essais. Mêmes promesses que http::Connexion (ConnexionPerdue, CorpsIncomplet).
class Transport {
  public:
    virtual ~Transport() = default;
    // Au plus `taille` octets du corps ; moins seulement à la fin de la connexion.
    virtual std::size_t lire(char* tampon, std::size_t taille) = 0;
    // Exactement `longueur` octets ; http::CorpsIncomplet si le corps s'arrête avant.
    virtual std::string lire_corps(std::size_t longueur) = 0;
    virtual void ecrire(std::string_view octets) = 0;
    virtual void ecrire_entete_reponse(int statut, const http::Entetes& entetes) = 0;
    virtual std::string adresse_distante() const = 0;
    // Le client a fermé sa connexion (voir http::Connexion::fermee_par_le_client).
    virtual bool client_parti() { return false; }
    // Voir http::Connexion::prolonger_delai ; une requête en mémoire n'a pas de délai.
    virtual void prolonger_delai(std::chrono::milliseconds) {}
};

// Les en-têtes de toute réponse du serveur local, que seul le serveur écrit, dans cet ordre
// après Server et Date, que la couche HTTP met sous chaque ligne d'état : Content-Type,
// Content-Length (`longueur`, celle d'une réponse entière ; un flux donne la sienne), ce que le
// gestionnaire dit de son corps (Accept-Ranges, Content-Range, Content-Disposition), Cache-Control
// ("no-store" sauf celui du gestionnaire), X-Content-Type-Options "nosniff",
// Content-Security-Policy (celle de la page pour du HTML, aucune pour du JSON, celle que donne le
// gestionnaire ou CSP_FICHIER pour un autre corps, aucune quand il donne SANS_POLITIQUE), puis ses
// autres en-têtes. Une réponse sans
// type n'a pas de contenu (une plage hors du fichier) : elle n'a que ses propres en-têtes.
http::Entetes entetes_de_reponse(std::string_view type, std::optional<std::size_t> longueur,
                                 const http::Entetes& donnes, const ScriptsPermis& scripts);

// Le refus d'un réglage avancé à un client qui n'y a pas droit.
inline constexpr std::string_view AVANCE_RESERVE =
    "réglage avancé : réservé à cet ordinateur et au réseau local";

class Echange final : public Sortie {
  public:
    Echange(Transport& transport, http::Requete requete, const ContexteServeur& contexte);
    ~Echange() override;
    Echange(const Echange&) = delete;
    Echange& operator=(const Echange&) = delete;

    const http::Requete& requete() const { return requete_; }
    const std::string& methode() const { return requete_.methode; }
    const std::string& chemin() const { return requete_.chemin; }
    const std::string& cible() const { return requete_.cible; }
    const std::string& requete_url() const { return requete_.requete_url; }
    // Valeur de l'en-tête, le texte vide quand il manque.
    std::string entete(std::string_view nom) const;
    std::string adresse_client() const { return transport_.adresse_distante(); }
    // Content-Length en entier ; 0 quand il manque.
    std::int64_t longueur() const;
    Parametres parametres() const { return decoder_formulaire(requete_.requete_url); }
    std::string jeton() const { return jeton_de_page(contexte_); }
    const ContexteServeur& serveur() const { return contexte_; }

    // Tant que la musique joue, un GET d'une adresse de ce site ouvert comme document entier
    // (Sec-Fetch-Dest « document ») : sa page, si elle répond 200, part remplacée par celle du
    // lecteur, qui la montre dans son cadre.
    bool sous_le_lecteur() const;
    // La page du lecteur pour l'adresse de cette requête. Elle remplace la page déjà construite :
    // seuls ses propres scripts sont permis dans sa réponse.
    Reponse page_du_lecteur();

    // Lit et décode le corps JSON. Hors de 1..maximum : Refus 400 "corps invalide" sans rien lire ;
    // pas de l'UTF-8 ou pas du JSON : Refus 400 "JSON invalide" ; arrêté avant sa longueur : Refus
    // 400 "corps incomplet".
    nlohmann::ordered_json json_du_corps(std::int64_t longueur, std::int64_t maximum);
    // Garde les champs de la demande pour la ligne de journal (formulaires lus autrement).
    void noter_demande(const nlohmann::ordered_json& demande);

    // Réglages avancés permis à ce client (avance_permise).
    bool avance_visible() const;

    // Le corps d'une réponse en flux, après ses en-têtes. Une écriture vers un navigateur parti
    // lève http::ConnexionPerdue.
    void ecrire(std::string_view octets) override;
    // Au plus `taille` octets du corps ; moins seulement à la fin de la connexion.
    std::size_t lire(char* tampon, std::size_t taille);
    // Exactement `longueur` octets du corps ; http::CorpsIncomplet s'il s'arrête avant.
    std::string lire_corps(std::size_t longueur);
    // Vrai quand le client a fermé sa connexion : une écriture réussie ne dit pas qu'il l'a lue.
    bool client_parti() override { return transport_.client_parti(); }
    void prolonger_delai(std::chrono::milliseconds delai) { transport_.prolonger_delai(delai); }

    // Vrai dès que la ligne d'état et les en-têtes sont partis (ou en partance) : plus rien d'autre
    // ne peut être répondu.
    bool entete_envoye() const { return entete_envoye_; }

    // Le temps passé depuis le début du traitement de la requête.
    std::chrono::nanoseconds duree() const;

  private:
    // Seuls l'aiguillage et le relais d'un gestionnaire seul des essais (serveur/essais.hpp)
    // envoient.
    friend void aiguiller(Echange& echange, const TableRoutes& routes);
    friend void servir(Echange& echange, const Gestion& gestion);

    // La réponse changée en octets, sous les en-têtes communs (entetes_de_reponse). Une réponse
    // entière écrit ensuite la ligne de journal de la requête ; un flux écrit son corps par son
    // écrivain, sans ligne de journal.
    void envoyer(const Reponse& reponse);

    void journaliser(int statut, std::string_view type_contenu);

    void envoyer_entete_reponse(int statut, const http::Entetes& entetes);

    Transport& transport_;
    http::Requete requete_;
    const ContexteServeur& contexte_;
    horloge::Monotone debut_;
    std::unique_ptr<nlohmann::ordered_json> demande_;
    // Les scripts que le programme écrit dans les pages construites pour cette requête : seuls
    // eux s'exécutent dans sa réponse HTML.
    std::unique_ptr<ScriptsPermis> scripts_;
    int statut_envoye_ = 0;
    bool entete_envoye_ = false;
};

}  // namespace tessilombe::serveur
