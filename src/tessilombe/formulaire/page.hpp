// La page de configuration : chaque réglage modifiable avec sa valeur, rangé par sections, avec
// l'éditeur des rangs et ses cartes d'exemple, les thèmes du site, l'aperçu du paquet, la
// maquette de la disposition, les catégories et l'état des travailleurs de fond. La page n'écrit
// rien : la route de la configuration enregistre, les scripts lisent ce que porte le formulaire.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tessilombe/carte.hpp"
#include "tessilombe/formulaire.hpp"
#include "tessilombe/serveur/routes.hpp"
#include "tessilombe/valeurs/style_perso.hpp"

namespace tessilombe::formulaire {

// Toute la page, modèles, base et réglages relus à chaque appel. `logo_src` : rien pour le logo
// des réglages, "" pour aucun, sinon cette adresse. Une base ou un modèle illisible ne donne
// aucune page : l'erreur remonte.
std::string page_configuration(std::string_view jeton = "",
                               const std::optional<std::string>& logo_src = std::nullopt,
                               bool avance_visible = true, Poste poste = Poste::CetOrdinateur);

// Les cartes d'exemple, jamais rangées : celle d'un rang, celle du palier personnalisé (sans
// style : celui des réglages du moment).
Carte article_apercu(std::string_view code);
Carte article_apercu_perso(const std::optional<theme::StylePerso>& style = std::nullopt);

// GET /configuration : la page pour le poste qui la demande ; sa ligne est dans la table du
// module (formulaire/routes.cpp).
serveur::Reponse page_configuration_route(serveur::Echange& echange);

}  // namespace tessilombe::formulaire
