// Secrets gardés sous forme hachée (le code d'accès du mode réseau) : jamais en clair dans la
// base, les copies ou les sauvegardes. PBKDF2-HMAC-SHA256 d'OpenSSL, sel tiré de la source
// cryptographique ; le texte gardé porte le nombre d'itérations et le sel, de sorte qu'un
// réglage plus lent plus tard n'invalide pas les codes déjà enregistrés.
#pragma once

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

// Égalité de deux textes dont le temps ne dépend pas de la position de la première différence.
bool egaux_temps_constant(std::string_view a, std::string_view b);

}  // namespace tessilombe::commun
