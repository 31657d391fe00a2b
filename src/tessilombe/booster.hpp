// Catalogue du booster, le sachet cliquable de la page des paquets : ses styles, les formes,
// cadrages et contenus d'une image de paquet personnalisée, et ses animations d'ouverture. Les
// codes sont ceux des réglages BOOSTER_* ; les dessins et mouvements vivent dans la feuille de
// style et les scripts de la page.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessilombe::booster {

// Une table ordonnée code -> libellé ; l'ordre est celui des listes de choix.
using Libelles = std::vector<std::pair<std::string, std::string>>;

struct Style {
    std::string_view code;
    std::string_view libelle;
};

// Les dix styles prêts à l'emploi (réglage BOOSTER_THEME, attribut data-booster).
inline constexpr std::array<Style, 10> THEMES = {{
    {"classique", "Classique (violet)"},
    {"or", "Or"},
    {"nuit", "Nuit étoilée"},
    {"holo", "Holographique"},
    {"braise", "Braise"},
    {"ocean", "Océan"},
    {"foret", "Forêt"},
    {"bonbon", "Bonbon"},
    {"carbone", "Carbone"},
    {"cosmos", "Cosmos"},
}};

// Le onzième style : l'image téléversée par l'utilisateur.
inline constexpr std::string_view THEME_IMAGE = "image";

inline constexpr std::array<Style, 5> FORMES = {{
    {"image", "Les proportions de l'image (elle s'adapte)"},
    {"vertical", "Rectangle vertical"},
    {"carre", "Carré"},
    {"horizontal", "Rectangle horizontal"},
    {"rond", "Rond"},
}};

inline constexpr std::array<Style, 2> AJUSTEMENTS = {{
    {"recadrer", "Recadrer (l'image remplit la forme)"},
    {"entier", "Image entière (rien n'est coupé)"},
}};

inline constexpr std::array<Style, 3> CONTENUS = {{
    {"rien", "Rien (juste l'image)"},
    {"logo", "Le logo du jeu"},
    {"texte", "Le texte du booster"},
}};

// Une animation d'ouverture et ses durées en millisecondes.
struct Animation {
    std::string_view code;
    std::string_view libelle;
    int attente;
    int sortie;
};

inline constexpr std::array<Animation, 11> ANIMATIONS = {{
    {"secousse", "Secousse", 450, 300},
    {"flash", "Flash lumineux", 250, 350},
    {"rotation", "Rotation", 150, 500},
    {"envol", "Envol", 250, 450},
    {"dissolution", "Dissolution", 300, 400},
    {"rebond", "Rebond", 400, 400},
    {"tourbillon", "Tourbillon", 300, 500},
    {"explosion", "Explosion", 450, 350},
    {"chute", "Chute", 250, 450},
    {"battement", "Battement de cœur", 600, 400},
    {"aucune", "Aucune (instantané)", 0, 0},
}};

// Durée du retour (ms) de toute animation qui a une sortie.
inline constexpr int DUREE_RETOUR = 350;

// Les dix styles suivis de l'image personnalisée : les choix de BOOSTER_THEME.
Libelles choix_styles();
// Chaque animation vers son libellé : les choix de BOOSTER_ANIMATION.
Libelles choix_animations();

// Les durées de chaque animation en JSON compact, sans espace, pour les scripts de la page :
// {"secousse":{"attente":450,"sortie":300,"retour":350},...}.
std::string json_animations();
// Classe de taille du texte du booster selon sa longueur en points de code.
std::string_view classe_texte(std::string_view texte);
// Les 54 particules de l'éclat qui suivent chaque booster ; calculées une fois, identiques à
// chaque lancement (graine fixe).
const std::string& particules_html();

}  // namespace tessilombe::booster
