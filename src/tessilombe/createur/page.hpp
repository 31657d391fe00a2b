// La page du créateur de cartes et l'aperçu de la carte en cours, dessinés par les modèles du site
// : la carte dans la variante du créateur, le formulaire et ses limites.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tessilombe/createur.hpp"
#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::createur {

// L'aperçu d'une carte du créateur telle qu'elle sera, datée de maintenant : seule, sans lien,
// boutons, loupe, étoile ni case, son pied de carte faite à la main ; « carte.html » relu à chaque
// appel.
std::string html_apercu(const CartePerso& carte);

// `logo_src` : rien pour le logo des réglages, "" pour aucun logo, sinon cette adresse.
std::string page_createur(std::string_view jeton = "",
                          const std::optional<std::string>& logo_src = std::nullopt);

// GET /createur.
serveur::Reponse route_page_createur(serveur::Echange& echange);

}  // namespace tessilombe::createur
