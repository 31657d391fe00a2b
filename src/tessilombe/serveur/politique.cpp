// La politique de sécurité du contenu des pages. Les pages mettent leurs scripts en ligne ; chaque
// réponse HTML permet l'empreinte SHA-256 des seuls blocs que le programme a déclarés en les
// écrivant (voir politique.hpp), jamais celle d'un bloc trouvé dans la page finie : un script ou
// un attribut d'événement glissé dans une valeur rangée (le dessin d'un QR code, un titre) ne
// s'exécute pas. Les styles en ligne (attributs style, propriétés personnalisées) sont permis :
// les pages en vivent, et un style ne lance rien.
//
// Le recueil ouvert d'un fil est une chaîne propre à ce fil : aucun verrou, et un recueil fermé
// hors de l'ordre d'ouverture s'en retire quand même proprement.
#include "tessilombe/serveur/politique.hpp"

#include <deque>
#include <optional>
#include <utility>

#include "tessilombe/commun/encodages.hpp"
#include "tessilombe/commun/secret.hpp"
#include "tessilombe/commun/sous_verrou.hpp"

namespace tessilombe::serveur {

namespace {

// Les hôtes des images des cartes (ceux que garde le nettoyage des adresses).
constexpr std::string_view WIKIMEDIA = " https://*.wikimedia.org https://*.wikipedia.org";

// Le plus récent des recueils ouverts sur ce fil.
thread_local ScriptsPermis* recueil_du_fil = nullptr;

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

// Le morceau de politique d'un script, tiré de son empreinte.
std::string source_du_script(std::string_view texte) {
    // Les fichiers des scripts sont lus sans CR : le texte écrit est d'ordinaire celui qu'on
    // empreinte.
    std::string empreinte = texte.find('\r') == std::string_view::npos
                                ? commun::sha256(texte)
                                : commun::sha256(texte_lu(texte));
    return " 'sha256-" + base64(empreinte) + "'";
}

// Les grands scripts (ceux des fichiers, mis bout à bout) reviennent les mêmes à chaque page :
// les comparer coûte bien moins que les empreinter de nouveau. Les plus récents seulement.
constexpr std::size_t TAILLE_GARDEE = 4096;
constexpr std::size_t SCRIPTS_GARDES = 32;
commun::SousVerrouPartage<std::deque<std::pair<std::string, std::string>>> empreints;

std::string source_gardee(std::string_view texte) {
    if (texte.size() < TAILLE_GARDEE) return source_du_script(texte);
    auto deja = empreints.lire([&](const auto& gardes) -> std::optional<std::string> {
        for (const auto& [script, source] : gardes)
            if (script == texte) return source;
        return std::nullopt;
    });
    if (deja) return *deja;
    std::pair<std::string, std::string> garde{texte, source_du_script(texte)};
    std::string source = garde.second;
    empreints.modifier([&](auto& gardes) {
        if (gardes.size() >= SCRIPTS_GARDES) gardes.pop_back();
        gardes.push_front(std::move(garde));
    });
    return source;
}

}  // namespace

ScriptsPermis::ScriptsPermis() : precedent_(recueil_du_fil) {
    if (precedent_) precedent_->suivant_ = this;
    recueil_du_fil = this;
}

ScriptsPermis::~ScriptsPermis() {
    if (precedent_) precedent_->suivant_ = suivant_;
    if (suivant_)
        suivant_->precedent_ = precedent_;
    else
        recueil_du_fil = precedent_;
}

void ScriptsPermis::ajouter(std::string_view texte) {
    std::string source = source_gardee(texte);
    if (sources_.find(source) == std::string::npos) sources_ += source;
}

void permettre_script(std::string_view texte) {
    if (recueil_du_fil) recueil_du_fil->ajouter(texte);
}

std::string politique_de_page(const ScriptsPermis& scripts) {
    return "default-src 'self'; script-src 'self'" + scripts.sources() +
           "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:" +
           std::string(WIKIMEDIA) + "; connect-src 'self'" + std::string(WIKIMEDIA) +
           "; media-src 'self' blob:; font-src 'self' data:; frame-src 'self'; "
           "frame-ancestors 'self'; object-src 'none'; base-uri 'none'; form-action 'self'";
}

}  // namespace tessilombe::serveur
