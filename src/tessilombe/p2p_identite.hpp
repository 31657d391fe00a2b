// Identité du nœud dans le réseau de partage : une paire de clés Ed25519 faite sur la machine de
// l'utilisateur, sans inscription ni mot de passe. L'identifiant de pair est la clé publique en
// Base32 (52 caractères) ; la même clé donne l'adresse oignon du nœud. Ce module signe les fiches
// d'annuaire et les réponses du serveur de pairs, et vérifie celles des autres nœuds.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tessilombe/commun/horloge.hpp"

#include "tessilombe/commun/secret.hpp"
#include "tessilombe/p2p_erreurs.hpp"

namespace tessilombe::p2p_identite {

using p2p::FicheInvalide;
using p2p::IdentifiantInvalide;
using p2p::IdentiteIllisible;
using p2p::P2PIndisponible;
using p2p::PseudoInvalide;
using p2p::SignatureMalFormee;
using p2p::ValeurInvalide;

inline constexpr int VERSION_FICHE = 1;
inline constexpr int PSEUDO_MIN = 3;
inline constexpr int PSEUDO_MAX = 24;
inline constexpr int COLLECTION_MAX = 60;
// 60 jours : âge maximal d'une fiche (l'annuaire oublie aussi les fiches plus vieilles).
inline constexpr long long AGE_MAX_FICHE = 5184000;
// Une heure : avance maximale de l'heure d'une fiche sur la nôtre.
inline constexpr long long AVANCE_MAX = 3600;
inline constexpr std::array<std::string_view, 3> TRANSPORTS = {"tor", "direct", "local"};

// Vrai quand la signature Ed25519 est offerte (décidé une fois) ; sans elle, le partage est
// impossible mais les fonctions pures de ce module marchent.
bool disponible();
// Lève P2PIndisponible quand la signature Ed25519 manque.
void exiger();

// La paire de clés du nœud, faite d'une graine de 32 octets ; immuable, partagée par tous les fils.
class Identite {
  public:
    // Lève P2PIndisponible sans Ed25519 (avant toute autre chose).
    explicit Identite(std::string graine);

    const std::string& graine() const { return graine_; }
    const std::string& pub() const { return cle_.publique(); }
    const std::string& id() const { return id_; }
    const std::string& onion() const { return onion_; }

    // Les 64 octets de la signature Ed25519 de `octets`.
    std::string signer(std::string_view octets) const;
    // La clé secrète étendue que prend la commande ADD_ONION de Tor.
    std::string cle_etendue_tor() const;

  private:
    std::string graine_;
    commun::CleEd25519 cle_;
    std::string id_;
    std::string onion_;
};

// --- Fichier de clé ---

// Le fichier de clé : « identite_p2p.key » du dossier des données (réglage relu à chaque appel).
std::filesystem::path chemin_cle();
// Vrai quand quelque chose se trouve au chemin du fichier de clé.
bool existe();

enum class Creation { Non, Oui };
// L'identité du nœud, lue une fois par chemin puis gardée ; sans fichier, créée avec
// Creation::Oui, sinon rien. P2PIndisponible sans Ed25519 ; IdentiteIllisible pour un fichier
// présent mais inutilisable (jamais écrasé) ; std::system_error quand l'écriture échoue.
std::shared_ptr<const Identite> charger_ou_creer(Creation creer);
// Efface le fichier de clé et oublie l'identité gardée : la prochaine création tire une nouvelle
// graine, donc un nouvel identifiant.
void supprimer_identite();

// --- Fiche d'annuaire ---

// La fiche signée d'un nœud : douze clés, types stricts. `adresse` est absente en mode Tor.
// Chaque membre a sa valeur par défaut : une fiche provisoire (le temps qu'un pair donne la
// sienne) ne nomme que son `id`, son `transport` et son `adresse`.
struct Fiche {
    std::int64_t v = VERSION_FICHE;
    std::string id{};
    std::optional<std::string> pseudo{};
    std::string collection{};
    std::int64_t cartes = 0;
    bool p = false;
    bool c = false;
    std::string transport{};
    std::optional<std::string> adresse{};
    std::int64_t t = 0;
    std::int64_t depuis = 0;
    std::string sig{};
};
// Les douze clés en JSON, et les onze signées (sans `sig`).
nlohmann::json corps_signe(const Fiche& fiche);
void to_json(nlohmann::json& json, const Fiche& fiche);

struct ValeursFiche {
    std::optional<std::string> pseudo;
    std::int64_t depuis = 0;
    std::string collection;
    std::int64_t cartes = 0;
    bool profil = false;
    bool collection_ok = false;
    std::string transport;
    std::optional<std::string> adresse;
    // Sans heure donnée, l'heure courante.
    std::optional<std::int64_t> t;
};
// La fiche signée du nœud ; ne contrôle aucune valeur (le récepteur le fait).
Fiche creer_fiche(const Identite& identite, const ValeursFiche& valeurs);

// Rend `valeur` inchangée quand c'est un texte propre d'au plus `maxi` caractères affichés ;
// sinon FicheInvalide « <nom> invalide ».
const std::string& texte_propre(const nlohmann::json& valeur, std::size_t maxi,
                                std::string_view nom);

// Contrôle d'une fiche reçue, dans l'ordre des vérifications (forme, version, identifiant, pair
// attendu, pseudo, collection, cartes, pastilles, transport, adresse, dates, signature) ; la
// première qui échoue donne le message de FicheInvalide. P2PIndisponible avant tout sans Ed25519.
Fiche verifier_fiche(const nlohmann::json& donnees,
                     std::optional<horloge::Instant> maintenant = std::nullopt,
                     std::optional<std::string_view> id_attendu = std::nullopt);

// Vrai quand `fiche_json`, texte d'une ligne d'annuaire venue d'ailleurs (une sauvegarde), est
// une fiche que `verifier_fiche` accepte maintenant et dont l'identifiant est `identifiant`.
bool fiche_gardee_valide(std::string_view identifiant, std::string_view fiche_json);

// Le port d'une adresse « hôte:port » de fiche ou d'invitation (1 à 100 caractères d'hôte parmi
// [A-Za-z0-9._-[]:], « : », 1 à 5 chiffres décimaux de toute écriture), sans contrôle de plage ;
// rien pour une autre forme.
std::optional<int> port_adresse(std::string_view adresse);

// Le texte gardé en base d'une fiche : clés triées, ", " et ": ", non ASCII tel quel.
std::string fiche_json(const Fiche& fiche);
// La fiche d'un texte gardé, relue sans contrôle de signature (elle l'a passé avant d'entrer) ;
// FicheInvalide pour un texte qui n'a pas les douze clés de leurs types.
Fiche lire_fiche_gardee(std::string_view texte);

// --- Pseudos ---

// Le pseudo nettoyé (rogné, NFC) ; PseudoInvalide avec la raison sinon.
std::string valider_pseudo(const nlohmann::json& pseudo);
// Clé d'unicité : deux pseudos de même clé sont le même pseudo.
std::string cle_pseudo(std::string_view pseudo);
// Les 4 premiers caractères de l'identifiant, en capitales.
std::string repere(std::string_view identifiant);
// « Pseudo·REPR », ou « (REPR) » sans pseudo.
std::string etiquette(const std::optional<std::string>& pseudo, std::string_view identifiant);

// --- Formes signées ---

// Texte JSON canonique : clés triées par point de code, aucun blanc, non ASCII tel quel, seuls
// échappements \" \\ \b \f \n \r \t et \u00xx pour les autres caractères de contrôle.
std::string canonique(const nlohmann::json& objet);
std::string canonique(const nlohmann::ordered_json& objet);

// Base64 sûre sans « = ».
std::string b64(std::string_view octets);
// L'inverse ; SignatureMalFormee pour un texte hors de [A-Za-z0-9_-]{1,200} ou de longueur
// impossible.
std::string de_b64(std::string_view texte);
// Base32 en minuscules sans « = ».
std::string b32(std::string_view octets);

// Les octets signés d'une réponse : "qx1|" + nonce + "|" + chemin + "|" + SHA-256 brut du corps.
// ValeurInvalide pour un nonce qui n'est pas de l'ASCII.
std::string message_reponse(std::string_view nonce_hex, std::string_view chemin,
                            std::string_view corps);
// La valeur de l'en-tête X-QX-Sig : 86 caractères.
std::string signer_reponse(const Identite& identite, std::string_view nonce_hex,
                           std::string_view chemin, std::string_view corps);
// Vrai quand `signature` est la signature par le pair `identifiant` de la réponse ; faux pour un
// identifiant, une signature ou un nonce mal formés. P2PIndisponible sans Ed25519.
bool verifier_reponse(std::string_view identifiant, std::string_view nonce_hex,
                      std::string_view chemin, std::string_view corps, std::string_view signature);

// --- Identifiants et adresses ---

// IdentifiantInvalide « clé publique invalide » pour une clé qui n'a pas 32 octets.
std::string id_depuis_pub(std::string_view pub);
// IdentifiantInvalide « identifiant pair invalide » hors de [a-z2-7]{52}, « identifiant pair non
// canonique » quand le texte ne réécrit pas la clé qu'il donne.
std::string pub_depuis_id(std::string_view identifiant);
// Adresse oignon version 3 d'une clé publique de 32 octets : 62 caractères.
std::string adresse_onion(std::string_view pub);
// Adresse oignon d'un identifiant de pair (erreurs de pub_depuis_id).
std::string adresse_onion_de(std::string_view identifiant);
// Clé secrète étendue (64 octets) d'une graine : scalaire borné puis seconde moitié du SHA-512.
std::string cle_etendue_tor(std::string_view graine);

}  // namespace tessilombe::p2p_identite
