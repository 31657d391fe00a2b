// Lecture de la cible d'une requête de pair : chemin et requête découpés sans rien décoder (par
// http::decouper_cible), puis la requête lue comme un formulaire (champs de http, noms et valeurs
// vus en Latin-1 et rendus en UTF-8). Tout ce qui vient d'ici est une valeur de visiteur : une
// valeur inutilisable est laissée de côté par la route qui la lit, jamais une erreur ; seule une
// requête de plus de 12 champs n'est pas lue du tout (le travail qu'elle coûte est borné avant).
#include "tessilombe/commun/html.hpp"
#include "tessilombe/p2p_serveur/interne.hpp"

namespace tessilombe::p2p_serveur {

std::string latin1_vers_utf8(std::string_view octets) {
    std::string texte;
    texte.reserve(octets.size());
    for (char c : octets) {
        const auto octet = static_cast<unsigned char>(c);
        if (octet < 0x80) {
            texte += c;
        } else {
            texte += static_cast<char>(0xC0 | (octet >> 6));
            texte += static_cast<char>(0x80 | (octet & 0x3F));
        }
    }
    return texte;
}

std::string decoder_segment(std::string_view segment) {
    return commun::decoder_pourcent(latin1_vers_utf8(segment));
}

std::optional<Parametres> lire_formulaire(std::string_view requete) {
    if (http::nombre_de_champs(requete) > CHAMPS_MAX) return std::nullopt;
    const auto decoder = [](std::string_view texte) {
        return commun::decoder_pourcent(latin1_vers_utf8(texte), commun::Plus::Espace);
    };
    Parametres parametres;
    for (const auto& champ : http::champs_formulaire(requete))
        parametres.emplace(decoder(champ.nom), decoder(champ.valeur));
    return parametres;
}

}  // namespace tessilombe::p2p_serveur
