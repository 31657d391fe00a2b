// Identité du nœud dans le réseau de partage : une paire de clés Ed25519 faite sur la machine de
// l'utilisateur, sans inscription ni mot de passe. L'identifiant de pair est la clé publique en
// Base32 (52 caractères) ; la même clé donne l'adresse oignon du nœud. Ce module signe les fiches
// d'annuaire et les réponses du serveur de pairs, et vérifie celles des autres nœuds.
#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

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
