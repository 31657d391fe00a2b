// La zone des boutons en haut à droite de chaque page : la bascule du menu, un lien par page du
// site et l'icône de la corbeille avec sa petite fenêtre. Ajouter un bouton, c'est ajouter une
// ligne à BOUTONS_ENTETE. Fonctions pures : ni verrou ni base.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessilombe::navigation {

struct BoutonEntete {
    std::string_view id;  // la page du bouton
    std::string_view libelle;
    std::string_view icone;
    std::string_view url;
    std::vector<std::string_view> pages;  // les pages où il se montre
};

extern const std::vector<BoutonEntete> BOUTONS_ENTETE;
extern const std::string_view ICONE_CORBEILLE;
extern const std::string_view ICONE_VALIDE;

std::string texte_corbeille(std::int64_t nombre);
std::string html_corbeille(std::int64_t nombre, std::string_view page_courante = "");
std::string html_actions(std::string_view page_courante, std::int64_t corbeille = 0);

}  // namespace tessilombe::navigation
