// Fonctions de texte partagées par tout ce qui mesure ou nettoie un texte tapé par l'utilisateur
// ou reçu de l'extérieur. Les textes sont en UTF-8 ; les longueurs et les positions comptent des
// points de code, jamais des octets. Un texte absent se passe comme le texte vide. Fonctions
// pures, sans état : appelables de n'importe quel fil.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tessilombe::web {

// La longueur vue par le lecteur : un emoji composé (famille, drapeau, teinte de peau, touche de
// clavier, cœur avec son sélecteur) compte un seul caractère.
std::size_t longueur_affichee(std::string_view texte);

// Le plus long début de `texte` dont la longueur affichée ne dépasse pas `maxi`, sans rien
// ajouter ; un emoji composé n'est jamais coupé en deux.
std::string tronquer_affichage(std::string_view texte, std::int64_t maxi);

// Retire ce qui n'est pas du vrai texte : mise en NFC, espaces spéciales et sauts de ligne changés
// en espace simple, caractères invisibles, de direction et de contrôle retirés ; les jointures
// des emoji composés restent.
std::string normaliser_caracteres(std::string_view texte);

// --- Adresses web ----------------------------------------------------------------------------

inline constexpr std::size_t LONGUEUR_ADRESSE_MIN = 8;  // « http://a »
inline constexpr std::size_t LONGUEUR_ADRESSE_MAX = 2000;

// Test de forme d'une adresse http ou https venue de l'extérieur, sans réseau : blancs des deux
// bouts retirés, 8 à 2000 points de code, ni blanc ni caractère invisible ou de contrôle, un
// hôte, un port 80 ou 443 s'il y en a un. Rend l'adresse sans ses blancs, sinon rien ; une valeur
// JSON qui n'est pas un texte ne passe pas. Ne lève jamais.
std::optional<std::string> url_http(std::string_view adresse);
std::optional<std::string> url_http(const nlohmann::json& adresse);
inline std::optional<std::string> url_http(const std::string& adresse) {
    return url_http(std::string_view(adresse));
}
inline std::optional<std::string> url_http(const char* adresse) {
    return url_http(std::string_view(adresse));
}

// La phrase qui dit pourquoi `url_http` a refusé l'adresse. Ne lève jamais.
std::string motif_refus(std::string_view adresse);
std::string motif_refus(const nlohmann::json& adresse);
inline std::string motif_refus(const std::string& adresse) {
    return motif_refus(std::string_view(adresse));
}
inline std::string motif_refus(const char* adresse) {
    return motif_refus(std::string_view(adresse));
}

}  // namespace tessilombe::web
