// L'aperçu du créateur de cartes : la carte faite à la main dans sa forme d'affichage, dessinée
// par le même modèle que la collection dans sa variante du créateur.
#include "tessilombe/config.hpp"
#include "tessilombe/createur.hpp"
#include "tessilombe/rendu/carte.hpp"

namespace tessilombe::rendu {

std::string html_apercu_createur(const createur::CartePerso& carte) {
    const Modele modele(lire(config::dossiers()->DOSSIER_TEMPLATES, "carte.html"));
    Affichage affichage;
    affichage.createur = true;
    return html_carte(createur::article_pour_affichage(carte), modele, affichage);
}

}  // namespace tessilombe::rendu
