// Valeurs d'un lancement : identifiant, jeton de page et accueil. Elles sont tirées au premier
// usage ; la séquence de démarrage les demande tôt, si bien qu'elles existent avant la première
// page.
#include <mutex>

#include "tessilombe/commun/aleatoire.hpp"
#include "tessilombe/commun/encodages.hpp"
#include "tessilombe/commun/html.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/identite.hpp"
#include "tessilombe/identite/essais.hpp"

namespace tessilombe::identite {

namespace {

// Vrai une fois le message de bienvenue montré.
commun::SousVerrou<bool> accueil_pris{false};

// Le plus récent des blocs sans_consommer_accueil ouverts sur ce fil.
thread_local SansConsommerAccueil* bloc_du_fil = nullptr;

}  // namespace

const std::string& DEMARRAGE() {
    static const std::string valeur = commun::hexadecimal(commun::octets_aleatoires(6));
    return valeur;
}

const std::string& jeton() {
    static const std::string valeur = commun::base64_url(commun::octets_aleatoires(16));
    return valeur;
}

bool prendre_accueil() {
    if (!bloc_du_fil)
        return accueil_pris.avec([](bool& pris) { return !std::exchange(pris, true); });
    const bool libre = !*accueil_pris.verrouiller();
    if (libre) bloc_du_fil->recu_ = true;
    return libre;
}

SansConsommerAccueil::SansConsommerAccueil() : precedent_(bloc_du_fil) {
    bloc_du_fil = this;
}

SansConsommerAccueil::~SansConsommerAccueil() {
    bloc_du_fil = precedent_;
}

void SansConsommerAccueil::garder() {
    if (recu_) *accueil_pris.verrouiller() = true;
}

void essais::rendre_accueil() {
    *accueil_pris.verrouiller() = false;
}

std::string lien(std::string_view adresse, std::string_view texte,
                 std::optional<std::string_view> titre) {
    std::string html = "<a href=\"";
    html += commun::echapper_html(adresse);
    html += "\" target=\"_blank\" rel=\"noopener noreferrer\"";
    if (titre) html.append(" title=\"").append(commun::echapper_html(*titre)).append("\"");
    html.append(">").append(commun::echapper_html(texte)).append("</a>");
    return html;
}

}  // namespace tessilombe::identite
