// La politique de sécurité du contenu des pages. Les pages mettent leurs scripts en ligne : chaque
// réponse HTML reçoit l'empreinte de ses propres blocs <script>, calculée sur le texte envoyé, si
// bien qu'un script ou un attribut d'événement glissé dans une valeur rangée (le dessin d'un QR
// code, un titre) ne s'exécute pas. Les styles en ligne (attributs style, propriétés
// personnalisées) sont permis : les pages en vivent, et un style ne lance rien.
#include "tessilombe/serveur/politique.hpp"

#include "tessilombe/commun/encodages.hpp"
#include "tessilombe/commun/secret.hpp"

namespace tessilombe::serveur {

namespace {

// Les hôtes des images des cartes (ceux que garde le nettoyage des adresses).
constexpr std::string_view WIKIMEDIA = " https://*.wikimedia.org https://*.wikipedia.org";

// Base64 ordinaire avec son remplissage, la seule forme d'empreinte que tout navigateur relit.
std::string base64(std::string_view octets) {
    std::string texte = commun::base64_url(octets);
    for (char& c : texte) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    while (texte.size() % 4 != 0) texte += '=';
    return texte;
}

// Le texte du script tel que le navigateur l'empreinte : fins de ligne CR LF et CR lues en LF.
std::string texte_lu(std::string_view brut) {
    std::string texte;
    texte.reserve(brut.size());
    for (std::size_t i = 0; i < brut.size(); ++i) {
        if (brut[i] != '\r') {
            texte += brut[i];
            continue;
        }
        texte += '\n';
        if (i + 1 < brut.size() && brut[i + 1] == '\n') ++i;
    }
    return texte;
}

// Les empreintes des blocs <script> sans « src » de la page, dans l'ordre.
std::string empreintes(std::string_view page) {
    std::string sources;
    constexpr std::string_view OUVERTURE = "<script";
    constexpr std::string_view FERMETURE = "</script>";
    for (std::size_t debut = page.find(OUVERTURE); debut != std::string_view::npos;
         debut = page.find(OUVERTURE, debut)) {
        std::size_t fin_balise = page.find('>', debut);
        if (fin_balise == std::string_view::npos) break;
        std::string_view balise = page.substr(debut, fin_balise - debut);
        std::size_t fin = page.find(FERMETURE, fin_balise);
        if (fin == std::string_view::npos) break;
        char suivant = balise.size() > OUVERTURE.size() ? balise[OUVERTURE.size()] : ' ';
        if ((suivant == ' ' || suivant == '\n' || suivant == '\t') &&
            balise.find(" src=") == std::string_view::npos) {
            // Chaque page passe ici : sans CR, le texte envoyé est celui qu'on empreinte.
            std::string_view brut = page.substr(fin_balise + 1, fin - fin_balise - 1);
            std::string empreinte = brut.find('\r') == std::string_view::npos
                                        ? commun::sha256(brut)
                                        : commun::sha256(texte_lu(brut));
            sources += " 'sha256-" + base64(empreinte) + "'";
        }
        debut = fin + FERMETURE.size();
    }
    return sources;
}

}  // namespace

std::string politique_de_page(std::string_view page) {
    return "default-src 'self'; script-src 'self'" + empreintes(page) +
           "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:" +
           std::string(WIKIMEDIA) + "; connect-src 'self'" + std::string(WIKIMEDIA) +
           "; media-src 'self' blob:; font-src 'self' data:; frame-src 'self'; "
           "frame-ancestors 'self'; object-src 'none'; base-uri 'none'; form-action 'self'";
}

}  // namespace tessilombe::serveur
