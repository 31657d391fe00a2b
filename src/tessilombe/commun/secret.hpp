// Le seul endroit qui appelle les condensés et les signatures d'OpenSSL : secrets gardés sous
// forme hachée (le code d'accès du mode réseau, jamais en clair dans la base, les copies ou les
// sauvegardes : PBKDF2-HMAC-SHA256, sel tiré de la source cryptographique, le texte gardé portant
// le nombre d'itérations et le sel, de sorte qu'un réglage plus lent plus tard n'invalide pas les
// codes déjà enregistrés), SHA-256, SHA-512, SHA3-256 et signatures Ed25519 (RFC 8032, clés
// brutes).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tessilombe::commun {

// Forme du texte gardé : "pbkdf2-sha256$<itérations>$<sel>$<empreinte>", sel (16 octets) et
// empreinte (32 octets) en hexadécimal minuscule.
std::string hacher_secret(std::string_view secret);

// Vrai quand `texte` a exactement cette forme, avec un nombre d'itérations admis.
bool secret_hache_valide(std::string_view texte);

// Vrai quand `secret` tapé correspond au texte gardé ; comparaison en temps constant, faux pour
// un texte gardé mal formé.
bool secret_correspond(std::string_view secret, std::string_view hache);

// Les 32 octets bruts du SHA-256 de `octets`.
std::string sha256(std::string_view octets);

// Les 64 octets bruts du SHA-512 de `octets`.
std::string sha512(std::string_view octets);

// Les 32 octets bruts du SHA3-256 de `octets`.
std::string sha3_256(std::string_view octets);

// Vrai quand OpenSSL sait faire des clés Ed25519 (un fournisseur restreint peut ne pas les offrir)
// ; essayé une fois.
bool ed25519_disponible();

// Clé privée Ed25519 faite d'une graine de 32 octets (la graine est la clé privée de la RFC 8032).
// Immuable une fois faite : `signer` peut être appelé de plusieurs fils à la fois.
class CleEd25519 {
  public:
    // Lève std::invalid_argument pour une graine d'une autre taille, std::runtime_error quand
    // OpenSSL refuse la clé.
    explicit CleEd25519(std::string_view graine);
    ~CleEd25519();
    CleEd25519(CleEd25519&&) noexcept;
    CleEd25519& operator=(CleEd25519&&) noexcept;

    // Les 32 octets bruts de la clé publique.
    const std::string& publique() const { return publique_; }
    // Les 64 octets de la signature de `message`, toujours la même pour le même message.
    std::string signer(std::string_view message) const;

  private:
    struct Cle;
    std::unique_ptr<Cle> cle_;
    std::string publique_;
};

// Vrai quand `signature` (64 octets) est une signature Ed25519 valide de `message` par la clé
// publique brute `publique` (32 octets) ; faux pour toute autre taille ou une clé refusée.
bool verifier_ed25519(std::string_view publique, std::string_view message,
                      std::string_view signature);

// Égalité de deux textes dont le temps ne dépend pas de la position de la première différence.
bool egaux_temps_constant(std::string_view a, std::string_view b);

// Les 32 octets bruts du HMAC-SHA256 de `message` sous la clé `cle`.
std::string hmac_sha256(std::string_view cle, std::string_view message);

}  // namespace tessilombe::commun
