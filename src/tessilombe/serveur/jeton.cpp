// Le jeton de page suit la collection en place. Une page porte les identifiants des cartes
// qu'elle montre : après une restauration, la carte 9 qu'elle croit toucher est une autre carte.
// Le jeton change donc à chaque restauration, et la page d'avant reçoit « jeton invalide », que
// ses scripts remplacent par la phrase qui dit de la recharger.
//
// Le jeton du lancement sert tant qu'aucune restauration n'est venue depuis l'ouverture du
// serveur ; celui d'une époque suivante en est tiré par HMAC, si bien que, comme lui, il ne
// quitte jamais le programme en marche sinon dans ses pages. Pendant une restauration, le jeton
// d'avant passe encore la porte (ses écritures reçoivent le 409 des restaurations), et une page
// construite pendant ce temps, qui peut montrer la collection d'avant, reçoit celui-là : il ne
// vaut plus rien une fois passée la restauration qui a changé la collection, et reste bon après
// une restauration qui a renoncé.
#include <string>

#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/commun/encodages.hpp"
#include "tessilombe/commun/secret.hpp"
#include "tessilombe/serveur/echange.hpp"

namespace tessilombe::serveur {

namespace {

constexpr std::size_t OCTETS_JETON = 16;  // 22 caractères de base64 sûre, comme celui du lancement

std::string jeton_de_l_epoque(const ContexteServeur& serveur, std::uint64_t epoque) {
    if (epoque == serveur.epoque_du_lancement) return serveur.jeton;
    const std::string empreinte =
        commun::hmac_sha256(serveur.jeton, "jeton de page " + std::to_string(epoque));
    return commun::base64_url(empreinte.substr(0, OCTETS_JETON));
}

bool ascii(std::string_view texte) {
    for (char c : texte)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

std::string jeton_de_page(const ContexteServeur& serveur) {
    return jeton_de_l_epoque(serveur, base::epoque_d_avant_la_restauration());
}

std::optional<std::uint64_t> epoque_du_jeton(std::string_view recu,
                                             const ContexteServeur& serveur) {
    if (!ascii(recu)) return std::nullopt;
    const std::uint64_t epoque = base::epoque_des_ecritures();
    if (commun::egaux_temps_constant(recu, jeton_de_l_epoque(serveur, epoque))) return epoque;
    const std::uint64_t avant = base::epoque_d_avant_la_restauration();
    if (avant != epoque && commun::egaux_temps_constant(recu, jeton_de_l_epoque(serveur, avant)))
        return avant;
    return std::nullopt;
}

}  // namespace tessilombe::serveur
