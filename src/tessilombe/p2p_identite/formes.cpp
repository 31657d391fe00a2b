// Les formes textuelles de l'identité : identifiants de pairs, adresses oignon, Base64 des
// signatures, texte canonique des fiches et message signé des réponses. Fonctions pures, sans état,
// appelées de tous les fils ; les octets qu'elles rendent sont ceux que signent et vérifient tous
// les nœuds du réseau, à l'octet près.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "tessilombe/commun/encodages.hpp"
#include "tessilombe/commun/json_canonique.hpp"
#include "tessilombe/p2p_identite.hpp"

namespace tessilombe::p2p_identite {

namespace {

constexpr std::size_t TAILLE_CLE = 32;
constexpr std::size_t TAILLE_ID = 52;
constexpr std::size_t B64_MAX = 200;

bool alphabet_b64(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

bool alphabet_b32(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7');
}

}  // namespace

std::string canonique(const nlohmann::json& objet) {
    return commun::json_canonique_serre(objet);
}

std::string canonique(const nlohmann::ordered_json& objet) {
    return commun::json_canonique_serre(objet);
}

std::string b64(std::string_view octets) {
    return commun::base64_url(octets);
}

std::string de_b64(std::string_view texte) {
    if (texte.empty() || texte.size() > B64_MAX ||
        !std::all_of(texte.begin(), texte.end(), alphabet_b64))
        throw SignatureMalFormee("signature mal formée");
    auto octets = commun::octets_base64_url(texte);
    if (!octets) throw SignatureMalFormee("signature mal formée");
    return *octets;
}

std::string b32(std::string_view octets) {
    return commun::base32(octets);
}

std::string id_depuis_pub(std::string_view pub) {
    if (pub.size() != TAILLE_CLE) throw IdentifiantInvalide("clé publique invalide");
    return b32(pub);
}

std::string pub_depuis_id(std::string_view identifiant) {
    if (identifiant.size() != TAILLE_ID ||
        !std::all_of(identifiant.begin(), identifiant.end(), alphabet_b32))
        throw IdentifiantInvalide("identifiant pair invalide");
    // Le décodeur ignore les quatre bits inutilisés du dernier caractère : seul le texte qui
    // réécrit exactement la clé est un identifiant.
    auto pub = commun::octets_base32(identifiant);
    if (!pub || pub->size() != TAILLE_CLE || id_depuis_pub(*pub) != identifiant)
        throw IdentifiantInvalide("identifiant pair non canonique");
    return *pub;
}

std::string adresse_onion(std::string_view pub) {
    const std::string version(1, '\x03');
    const std::string controle =
        commun::sha3_256(".onion checksum" + std::string(pub) + version).substr(0, 2);
    return b32(std::string(pub) + controle + version) + ".onion";
}

std::string adresse_onion_de(std::string_view identifiant) {
    return adresse_onion(pub_depuis_id(identifiant));
}

std::string cle_etendue_tor(std::string_view graine) {
    std::string h = commun::sha512(graine);
    h[0] = static_cast<char>(static_cast<unsigned char>(h[0]) & 248);
    h[31] = static_cast<char>((static_cast<unsigned char>(h[31]) & 127) | 64);
    return h;
}

std::string message_reponse(std::string_view nonce_hex, std::string_view chemin,
                            std::string_view corps) {
    if (std::any_of(nonce_hex.begin(), nonce_hex.end(),
                    [](char c) { return static_cast<unsigned char>(c) > 0x7F; }))
        throw ValeurInvalide("nonce non ASCII");
    std::string message;
    message.reserve(4 + nonce_hex.size() + 1 + chemin.size() + 1 + 32);
    message += "qx1|";
    message += nonce_hex;
    message += '|';
    message += chemin;
    message += '|';
    message += commun::sha256(corps);
    return message;
}

}  // namespace tessilombe::p2p_identite
