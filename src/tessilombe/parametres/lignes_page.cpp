// Lignes du registre des sections « identite », « apparence » et « disposition ».
#include "tessilombe/parametres/interne.hpp"
#include "tessilombe/parametres/verificateurs.hpp"
#include "tessilombe/theme.hpp"

namespace tessilombe::parametres::interne {

using namespace verificateurs;

// Builds the title and biography rows. Each text is followed by its size in pixels, and the two
// texts follow the same pattern: rogner as decoder, texte_affiche as verifier, and an error
// message of their own that states the limit.
std::vector<Param> lignes_identite() {
    std::vector<Param> lignes;
    // The limit of 60 is written in texte_affiche(1, 60), in the help, in maxi and in erreur, and
    // all four must agree. It counts characters as the user sees them, one per emoji, so a byte
    // count would be wrong here: a single emoji takes several bytes in UTF-8.
    lignes.push_back(Param(
        "TITRE_SITE", "identite", "Titre", Type::Texte, texte_affiche(1, 60),
        {.decoder = rogner,
         .aide = "Le titre de la page : par exemple le nom de ta collection (60 caractères au "
                 "maximum). Les emojis sont permis 🎴✨ (chacun compte pour un caractère).",
         .maxi = 60,
         .erreur = "le titre doit faire de 1 à 60 caractères (emojis permis)"}));
    // The help is an empty string because the unit comes after it in the argument list. Leaving it
    // out would make "px" the help text.
    lignes.push_back(entier_p("TITRE_TAILLE", "identite", "Taille du titre", 18, 80, "", "px"));
    // The minimum is 0, where the title has 1: an empty biography is a valid value and means that
    // no line is shown.
    lignes.push_back(Param(
        "BIO_SITE", "identite", "Courte biographie", Type::Texte, texte_affiche(0, 160),
        {.decoder = rogner,
         .aide =
             "Une ligne sous le titre, en plus petit. Laisse vide pour ne rien afficher (160 "
             "caractères au maximum). Les emojis sont permis 😀📚 (chacun compte pour un caractère).",
         .maxi = 160,
         .erreur = "la biographie fait 160 caractères au maximum (emojis permis)"}));
    // The two size ranges, 10 to 40 here and 18 to 80 for the title, overlap between 18 and 40.
    // Keeping the biography smaller is therefore a relation between two settings, which the bounds
    // of this row alone do not express.
    lignes.push_back(entier_p("BIO_TAILLE", "identite", "Taille de la biographie", 10, 40,
                              "Toujours plus petite que la taille du titre.", "px"));
    return lignes;
}

// Builds the rows for the look of the site and the cards. Short lists of choices are written in
// place with table(), while those shared with other code come from theme:: through table_de(), so
// they are edited there.
std::vector<Param> lignes_apparence() {
    std::vector<Param> lignes;
    // In each pair the first string is the key, which is the value of the setting, and the second
    // is the label shown. A label can be reworded freely, but a renamed key no longer matches a
    // value already chosen. "auto" decides by screen width or touch, so a narrow window on a
    // computer counts as a phone too.
    lignes.push_back(choix_p(
        "MOBILE_MODE", "apparence", "Affichage sur téléphone",
        table(
            {{"auto", "Automatique : optimisé dès que l'écran est étroit ou tactile (recommandé)"},
             {"toujours", "Toujours optimisé (même sur un écran d'ordinateur)"},
             {"jamais", "Jamais : le même affichage que sur ordinateur"}}),
        "Sur un téléphone, le programme reprend la mise en page pour tenir sur un petit "
        "écran : menu réduit à ses icônes, filtres et tri repliés derrière un bouton « "
        "Filtres », cartes sur deux colonnes (la taille se règle toute seule), mise en page "
        "de la Configuration allégée. La détection se fait d'après la largeur de l'écran, "
        "pas d'après la marque de l'appareil : une fenêtre étroite sur ordinateur est aussi "
        "optimisée."));
    // Applies only while the phone layout is active. With MOBILE_MODE on "jamais", this choice has
    // no visible effect.
    lignes.push_back(choix_p(
        "MOBILE_ENTETE", "apparence", "Téléphone : en-tête",
        table({{"compact", "Compact : logo, titre court et menu (biographie et infos masquées)"},
               {"minimal", "Minimal : logo et menu seulement"},
               {"complet", "Complet : logo, titre, biographie et infos"}}),
        "Ce qu'on garde en haut des pages quand l'affichage téléphone est actif. Les filtres "
        "et le tri restent accessibles derrière le bouton « Filtres »."));
    lignes.push_back(Param(
        "MENTION_AFFICHER", "apparence", "Mention en bas de page", Type::Bool, booleen,
        {.aide = "Affiche la mention d'auteur et de licence, centrée, en bas de chaque page (son "
                 "texte est fixe)."}));
    lignes.push_back(Param(
        "ACCUEIL_AFFICHER", "apparence", "Message de bienvenue au démarrage", Type::Bool, booleen,
        {.aide =
             "Affiche, une fois à chaque lancement du programme, un petit message de bienvenue. "
             "Il propose lui-même de ne plus l'afficher : recoche cette case pour le revoir."}));
    // The help argument is left out here, which choix_p allows.
    lignes.push_back(
        choix_p("THEME_SITE", "apparence", "Thème du site", table_de(theme::THEMES_SITE())));
    // Works as a pair with ACCENT_DU_THEME just below, and each help text points to the other by
    // position, so the two rows must stay in this order. With the box ticked, this colour serves
    // only the « sombre » and « clair » themes. Unticked, it serves every theme.
    lignes.push_back(Param(
        "COULEUR_ACCENT", "apparence", "Couleur d'accent du site", Type::Couleur, couleur,
        {.decoder = minuscules,
         .aide = "Curseurs, boutons actifs, paquet de cartes... Pour « sombre » et « clair » ; les "
                 "autres thèmes ont la leur (sauf si la case ci-dessous est décochée)."}));
    lignes.push_back(Param(
        "ACCENT_DU_THEME", "apparence", "Couleur d'accent propre au thème", Type::Bool, booleen,
        {.aide = "Coché : chaque thème utilise sa couleur d'accent. Décoché : la couleur d'accent "
                 "ci-dessus est utilisée pour tous les thèmes."}));
    // theme::ANGLES() feeds this row and the next one, so site and cards offer the same list but
    // keep separate values. Square cards on a rounded site are possible.
    lignes.push_back(choix_p("ANGLES_SITE", "apparence", "Angles du site",
                             table_de(theme::ANGLES()),
                             "Boutons, panneaux et pastilles de la page."));
    lignes.push_back(choix_p("ANGLES_CARTES", "apparence", "Angles des cartes",
                             table_de(theme::ANGLES()),
                             "Coins des cartes (page, aperçu, images, PDF et Word)."));
    lignes.push_back(choix_p("EFFET_SURVOL", "apparence", "Effet des cartes au survol",
                             table_de(theme::EFFETS_SURVOL())));
    lignes.push_back(choix_p(
        "ANIMATION_ZOOM", "apparence", "Animation de la carte agrandie",
        table_de(theme::ANIMATIONS_ZOOM()),
        "Léger mouvement de la carte quand tu cliques dessus pour l'agrandir : visible, mais "
        "sans gêner la lecture. Coupé si ton ordinateur demande moins de mouvements."));
    lignes.push_back(Param("ICONE_LIEN", "apparence", "Icône : ouvrir l'article sur Wikipédia",
                           Type::Bool, booleen,
                           {.aide = "Les icônes en haut à droite de chaque carte (l'étoile des "
                                    "favoris est toujours là)."}));
    // Removing the illustration is a choice of its own, separate from picking another image, so a
    // card without an image may be intended and not the result of a failed fetch.
    lignes.push_back(Param(
        "ICONE_RAFRAICHIR", "apparence", "Icône : choisir l'illustration de la carte", Type::Bool,
        booleen,
        {.aide =
             "Ajoute, sous l'étoile, une icône ⟳ qui liste TOUTES les images de l'article sur "
             "Wikipédia : tu choisis l'illustration de la carte (puis tu valides), ou tu la "
             "retires pour que la carte n'en ait pas ; tu peux en remettre une quand tu veux. "
             "Indisponible sur les cartes full-art (leur illustration est définitive) et sur les "
             "cartes personnalisées."}));
    // The slider on the collection page sets this same value. Keep its range in line with 120 to
    // 700, or it could offer widths that this row refuses.
    lignes.push_back(entier_p(
        "LARGEUR_CARTE", "apparence", "Largeur des cartes", 120, 700,
        "Taille des cartes sur la page (le curseur de la page règle la même valeur).", "px"));
    // The bounds are separate from those of LARGEUR_CARTE, and neither row refers to the other.
    lignes.push_back(
        entier_p("LARGEUR_APERCU", "apparence", "Largeur de la carte agrandie", 240, 900,
                 "Taille de la carte affichée au milieu de l'écran quand on clique dessus.", "px"));
    return lignes;
}

// Builds the rows for the placement of the menu, toolbar, pack, logo and texts. All are choix_p
// rows with tables written in place. Keys are plain ASCII without accents ("centree", "icones"),
// while the labels carry the full French spelling.
std::vector<Param> lignes_disposition() {
    std::vector<Param> lignes;
    // "lateral" needs a wide screen and falls back to the centred menu otherwise. The stored
    // choice and the layout on screen can thus differ, and code that depends on the side column
    // must look at both.
    lignes.push_back(
        choix_p("MENU_POSITION", "disposition", "Menu de navigation : emplacement",
                table({{"centre", "Centré sous le titre (gagne de la place en hauteur)"},
                       {"droite", "À droite du titre (disposition d'origine)"},
                       {"lateral", "Colonne à gauche de l'écran (écrans larges ; sinon centré)"}}),
                "Où se place la ligne de boutons Collection, Profil, Créateur, Recherche, Hall, "
                "Configuration. L'effet se voit tout de suite sur cette page."));
    // Style is independent of MENU_POSITION: 3 positions and 4 styles give 12 combinations, and a
    // change to one menu layout has to hold for all of them.
    lignes.push_back(
        choix_p("MENU_STYLE", "disposition", "Menu de navigation : taille des boutons",
                table({{"complet", "Complet (icône et texte)"},
                       {"compact", "Compact (boutons plus petits)"},
                       {"icones", "Icônes seules (le nom s'affiche au survol)"},
                       {"replie", "Replié (un seul bouton « ☰ Menu » qui déroule les autres)"}}),
                "Pour réduire la place prise par le menu : des boutons plus petits, des icônes "
                "seules, ou un menu replié."));
    // The keys are feminine here ("compacte", "centree") while the menu rows use "compact" and
    // "centre". They are compared as text, so one cannot stand in for the other.
    lignes.push_back(choix_p(
        "BARRE_OUTILS", "disposition",
        "Barre d'outils de la collection (rangs, recherche, catégorie, tri, taille)",
        table({{"compacte",
                "Compacte (centrée, étiquettes masquées, éléments plus petits : tient sur une "
                "ligne)"},
               {"centree", "Centrée (avec les étiquettes)"},
               {"gauche", "À gauche (disposition d'origine)"},
               {"repliable", "Repliable (un bouton « Filtres, tri et taille » la déroule)"}}),
        "La zone sous le titre de la collection : boutons de rang, recherche, catégorie, "
        "tri, sélection, taille des cartes."));
    // Go by the keys, not the labels: "mini" is shown as « Compacte » and "compact" as « Très
    // compact ». From "normal" to "compact", two things vary, the size of the pack and whether the
    // text sits below or beside it.
    lignes.push_back(choix_p(
        "PAQUET_POSITION", "disposition", "Paquet à ouvrir : place dans la page",
        table({{"normal", "Normal (grand sachet, texte en dessous)"},
               {"remonte",
                "Remonté (sachet plus petit, texte à côté : les cartes se voient tout de suite)"},
               {"mini", "Compacte (petit sachet, texte en dessous)"},
               {"compact", "Très compact (tout petit sachet, texte à côté)"}}),
        "Plus le paquet est haut et petit, plus la première rangée de cartes se voit sans "
        "défiler."));
    // "gauche" and "gauche-centre" both put the logo left of the title. The first pushes the pair
    // against the edge, the second centres it as one block, and the right side works the same way.
    // "menu" relies on MENU_POSITION being "lateral" on a wide screen. Without that column the
    // logo goes back to the left of the title.
    lignes.push_back(choix_p(
        "LOGO_ALIGNEMENT", "disposition", "Logo : alignement",
        table({{"gauche", "À gauche du titre (le tout contre le bord gauche)"},
               {"gauche-centre", "Centré, à gauche du titre (logo et titre centrés ensemble)"},
               {"centre", "Au milieu, au-dessus du titre"},
               {"droite-centre", "Centré, à droite du titre (logo et titre centrés ensemble)"},
               {"droite", "À droite du titre (le tout contre le bord droit)"},
               {"menu", "Au-dessus du menu (quand le menu est en colonne à gauche)"}}),
        "Où se place le logo dans l'en-tête de toutes les pages. « Au-dessus du menu » : le "
        "logo se pose en haut de la colonne de gauche, au-dessus des boutons (menu en "
        "colonne à gauche, écran large) ; sinon il reste à gauche du titre. « Centré » : le "
        "logo et le titre forment un seul bloc placé au milieu de la page. L'effet se voit "
        "tout de suite sur cette page."));
    // Title, biography and info line each have their own alignment with the same three keys, so
    // they can be placed differently from one another and from the logo.
    lignes.push_back(choix_p(
        "TITRE_ALIGNEMENT", "disposition", "Titre de la collection : alignement",
        table({{"gauche", "À gauche"}, {"centre", "Au milieu (centré)"}, {"droite", "À droite"}}),
        "Où se place le titre dans l'en-tête de toutes les pages. L'effet se voit tout de "
        "suite sur cette page."));
    lignes.push_back(choix_p(
        "BIO_ALIGNEMENT", "disposition", "Biographie : alignement",
        table({{"gauche", "À gauche"}, {"centre", "Au milieu (centrée)"}, {"droite", "À droite"}}),
        "Où se place la courte biographie sous le titre."));
    lignes.push_back(choix_p(
        "INFOS_ALIGNEMENT", "disposition", "Ligne d'infos : alignement",
        table({{"gauche", "À gauche"}, {"centre", "Au milieu (centrée)"}, {"droite", "À droite"}}),
        "La ligne « 44 cartes dans la collection · Wikipédia (fr) · page du… » sous la "
        "biographie."));
    return lignes;
}

}  // namespace tessilombe::parametres::interne
