// Lignes du registre des sections « paquets », « raretes » et « collection ».
#include "tessilombe/booster.hpp"
#include "tessilombe/parametres/interne.hpp"
#include "tessilombe/parametres/verificateurs.hpp"
#include "tessilombe/theme.hpp"

namespace tessilombe::parametres::interne {

using namespace verificateurs;

// Builds the card pack settings as a vector, one Param per setting, in push order. A row ties a
// key and a section to a label, a Type, a verifier and optional extras given by name (decoder,
// aide, choix, maxi, erreur). choix_p and entier_p are shorter ways to write a row for a list of
// choices or a bounded integer. Several help texts point to a neighbour with « plus bas » or «
// ci-dessus », so moving a row can make the wording of another one false.
std::vector<Param> lignes_paquets() {
    // Rows are pushed one at a time from temporaries, which the vector can move from. A braced
    // initializer list would have to copy each Param, because its elements are const.
    std::vector<Param> lignes;
    // Les clés sont des entiers : la page envoie « 10 », le décodeur en fait 10.
    auto tailles = std::make_shared<const TableChoix>(TableChoix{
        {std::int64_t{5}, "5 cartes : 10 paquets prêts à ouvrir"},
        {std::int64_t{10}, "10 cartes : 3 paquets prêts à ouvrir"},
        {std::int64_t{20}, "20 cartes : 1 paquet prêt à ouvrir"},
    });
    // The help repeats the figures of the table above, so both change together. Its refill times
    // all come to one hour: 10 packs × 6 minutes, 3 × 20, 1 × 60. The decoder is needed because
    // the keys are std::int64_t: the text "10" sent by the page is not equal to the integer 10.
    // The table sits behind a shared pointer to const, so it can outlive this function along with
    // the row.
    lignes.push_back(Param(
        "NOMBRE_CARTES_PAQUET", "paquets", "Cartes par paquet", Type::Choix, taille_paquet,
        {.decoder = decoder_taille_paquet,
         .aide =
             "Le nombre de cartes de chaque paquet : 5, 10 ou 20. Il fixe aussi le stock de "
             "paquets prêts (10, 3 ou 1) : quand on les a tous ouverts, il se reconstitue peu à "
             "peu, un paquet à la fois, pour qu'il soit de nouveau plein en 1 heure (un paquet "
             "toutes les 6, 20 ou 60 minutes), sans jamais solliciter Wikipédia à l'excès. Le "
             "décompte indique l'attente.",
         .choix = tailles}));
    // The usual shape of an on/off row: Type::Bool with the booleen verifier, no decoder and no
    // choix. The duration is shown in the card window, so this setting goes together with
    // PAQUET_FENETRE further down.
    lignes.push_back(Param(
        "PAQUET_AFFICHER_DUREE", "paquets", "Afficher la durée d'ouverture d'un paquet", Type::Bool,
        booleen,
        {.aide = "La fenêtre des cartes d'un paquet indique en combien de secondes il s'est ouvert "
                 "(et combien de requêtes ça a demandé) : utile pour comprendre une lenteur. À "
                 "désactiver pour une démonstration."}));
    // Nothing here resets the other pack rows when the box is unticked. Style, effects and text
    // are separate keys, so ticking it again finds them as they were left.
    lignes.push_back(Param(
        "BOOSTER_AFFICHER", "paquets", "Afficher le paquet à ouvrir", Type::Bool, booleen,
        {.aide =
             "Décoché : le paquet disparaît de la page et les cartes de la collection remontent. "
             "Tu ne peux alors plus tirer de cartes au hasard (la page « Recherche » permet "
             "toujours d'en ajouter)."}));
    // The choices come from booster::choix_styles(), so a style added there reaches this row
    // without an edit here. The help text counts the styles by hand, however, and has to follow. «
    // Image personnalisée » is the choice that gives meaning to the image, shape, framing and
    // content rows below.
    lignes.push_back(choix_p(
        "BOOSTER_THEME", "paquets", "Style du booster", table_de(booster::choix_styles()),
        "L'apparence du sachet : 10 styles prêts à l'emploi, ou « Image personnalisée » pour "
        "utiliser ta propre image (à téléverser plus bas)."));
    // Uses the same table as EFFET_SURVOL, the setting for the cards. Adding or removing an effect
    // in theme::EFFETS_SURVOL() changes both lists, while the two chosen values stay independent.
    lignes.push_back(choix_p(
        "BOOSTER_SURVOL", "paquets", "Paquet : effet au passage de la souris",
        table_de(theme::EFFETS_SURVOL()),
        "Ce que fait le paquet quand la souris passe dessus : les mêmes effets que pour les "
        "cartes. L'effet se voit dans l'aperçu ci-dessous."));
    // Shares theme::ANIMATIONS_ZOOM() with the enlarged card. The labels were worded for that
    // card, which is why the help has to explain how « Suit la souris » looks on a pack when no
    // mouse is over it.
    lignes.push_back(choix_p(
        "BOOSTER_REPOS", "paquets", "Paquet : animation au repos",
        table_de(theme::ANIMATIONS_ZOOM()),
        "Une animation douce quand la souris n'est PAS sur le paquet : les mêmes que celles "
        "de la carte agrandie (« Suit la souris » devient un balancement 3D lent). « Aucune "
        "» : le paquet reste immobile."));
    // The value is the N of "1 in N", so a larger number means a rarer pack: 10 000 gives 0.01 %
    // per opening, and 1 gives a GOD PACK every time. The lower bound is 0 because 0 means never.
    // Code that uses this value must handle 0 as its own case before dividing or drawing from a
    // range of N.
    lignes.push_back(entier_p(
        "GODPACK_UN_SUR", "paquets", "GOD PACK : 1 chance sur", 0, 1000000,
        "À chaque ouverture, une chance sur ce nombre d'obtenir un GOD PACK : un paquet dont "
        "TOUTES les cartes sont légendaires, annoncé par un feu d'artifice, une fanfare et "
        "un message « GOD PACK !!! » sur lequel on clique pour ouvrir le paquet. 10 000 par "
        "défaut ; 0 : jamais. Le bouton ci-dessus montre l'animation.",
        "chance sur N"));
    lignes.push_back(Param(
        "PAQUET_FENETRE", "paquets", "Afficher les cartes d'un paquet dans une fenêtre", Type::Bool,
        booleen,
        {.aide =
             "À l'ouverture, les cartes apparaissent d'abord au milieu de l'écran, une à une : tu "
             "peux en retirer (elles sont alors supprimées tout de suite) puis cliquer sur « "
             "Ajouter à la collection »."}));
    // Has its own Type because the value comes from an upload button, not from a typed field or a
    // list.
    lignes.push_back(Param(
        "BOOSTER_IMAGE", "paquets", "Image du paquet personnalisé", Type::ImagePaquet,
        booster_image,
        {.aide =
             "L'image PNG ou JPEG de ton paquet (téléversée avec le bouton « Choisir une image » "
             "plus bas)."}));
    lignes.push_back(choix_p(
        "BOOSTER_FORME", "paquets", "Paquet personnalisé : forme", table_de(booster::FORMES),
        "La forme du paquet affiché : les proportions de l'image, un rectangle vertical ou "
        "horizontal, un carré ou un rond. Seulement avec le style « Image personnalisée »."));
    // Framing only shows when the shape has other proportions than the image. A landscape picture
    // in a square either loses its sides or is shown whole with space left over.
    lignes.push_back(choix_p(
        "BOOSTER_AJUSTEMENT", "paquets", "Paquet personnalisé : cadrage",
        table_de(booster::AJUSTEMENTS),
        "Recadrer : l'image remplit la forme (les bords peuvent être coupés). Image entière "
        ": rien n'est coupé."));
    lignes.push_back(choix_p(
        "BOOSTER_IMAGE_CONTENU", "paquets", "Paquet personnalisé : ce qu'on place dessus",
        table_de(booster::CONTENUS),
        "Rien (juste ton image), le logo du jeu, ou le texte du booster, centré sur l'image."));
    lignes.push_back(choix_p("BOOSTER_ANIMATION", "paquets", "Animation d'ouverture",
                             table_de(booster::choix_animations()),
                             "Courte (moins d'une seconde) et légère pour l'ordinateur."));
    // The limit of 40 appears four times in this row: in texte(1, 40), in the help, in maxi and in
    // erreur. Change them together, or the page announces one limit while the verifier applies
    // another. The minimum is 1, so an empty text is refused. The named extras must also keep
    // their order, since C++ requires designated initializers to follow the declaration order of
    // the fields.
    lignes.push_back(Param(
        "BOOSTER_TEXTE", "paquets", "Texte du booster (sans logo)", Type::Texte, texte(1, 40),
        {.decoder = rogner,
         .aide =
             "Un mot ou une phrase, affiché sur le booster seulement quand il n'y a pas de logo "
             "(40 caractères au maximum).",
         .maxi = 40,
         .erreur = "le texte doit faire de 1 à 40 caractères"}));
    lignes.push_back(Param(
        "BOOSTER_DECOMPTE", "paquets", "Décompte avant l'ouverture", Type::Bool, booleen,
        {.aide =
             "Affiche, pendant l'ouverture, les secondes restantes avant que le paquet s'ouvre. "
             "Il est calculé d'après la « Pause entre deux requêtes » (section Système) et "
             "corrigé en direct."}));
    lignes.push_back(Param("BOOSTER_LEGENDE", "paquets", "Légende sous le booster", Type::Bool,
                           booleen,
                           {.aide = "Affiche « Ouvrir un paquet · 5 cartes » sous le booster."}));
    return lignes;
}

// Builds the rows for the ranks. They are all Type::Special and each has its own verifier, since a
// value here is a structure or follows rules of its own instead of being a plain number, switch or
// choice. The first four rows describe the ranks, the last three the separate tier of custom
// cards.
std::vector<Param> lignes_raretes() {
    std::vector<Param> lignes;
    lignes.push_back(Param("PALIERS", "raretes", "Rangs, seuils et noms", Type::Special, paliers,
                           {.decoder = decoder_paliers}));
    // Kept apart from PALIERS, so the draw odds can change without touching the thresholds and
    // names. No decoder is given, unlike the row above.
    lignes.push_back(Param("POIDS", "raretes", "Probabilités de tirage", Type::Special, poids));
    lignes.push_back(Param("THEMES_PALIERS", "raretes", "Apparence des rangs", Type::Special,
                           themes, {.decoder = decoder_themes}));
    lignes.push_back(
        Param("SYMBOLES_PALIERS", "raretes", "Lettres des rangs", Type::Special, symboles));
    // Custom cards have a single tier, hence theme_unique and a decoder of its own, where
    // THEMES_PALIERS uses themes and decoder_themes for the ranks.
    lignes.push_back(Param("PERSO_THEME", "raretes",
                           "Apparence du palier des cartes personnalisées", Type::Special,
                           theme_unique, {.decoder = decoder_perso_theme}));
    lignes.push_back(Param("PERSO_SYMBOLE", "raretes",
                           "Lettres du palier des cartes personnalisées", Type::Special,
                           symbole_perso));
    lignes.push_back(Param("PERSO_NOM", "raretes", "Nom du palier des cartes personnalisées",
                           Type::Special, nom_perso, {.decoder = rogner}));
    return lignes;
}

// Builds the rows for the collection page: paging, category bands, automatic sorting by meta, then
// the automatic categories. Each of those has three rows, a switch (_ACTIFS or _ACTIF), a name
// (NOM_) and a band colour (_COULEUR), so a new one needs all three.
std::vector<Param> lignes_collection() {
    std::vector<Param> lignes;
    // The minimum of 5 also keeps zero out of any page count. With 500 cards, the bounds give from
    // 3 pages (200 per page) to 100 pages (5 per page).
    lignes.push_back(entier_p("CARTES_PAR_PAGE", "collection", "Cartes par page", 5, 200,
                              "Nombre de cartes affichées sur chaque page de la collection.",
                              "cartes"));
    lignes.push_back(entier_p(
        "CATEGORIE_LONGUEUR_MAX", "collection", "Longueur du nom d'une catégorie sur la carte", 4,
        40, "Au-delà, le nom est coupé et terminé par « … » (le nom complet s'affiche au survol).",
        "caractères"));
    // The limit counts the bands shown, not the categories a card may have. With a limit of 3, a
    // card in 5 categories shows 3 bands and « +2 ».
    lignes.push_back(
        entier_p("CATEGORIES_MAX_SUR_CARTE", "collection", "Bandeaux de catégorie par carte", 1, 6,
                 "Les catégories en trop sont résumées par « +2 », « +3 »...", "bandeaux"));
    // The help names the three « Meta : chercher dans… » rows that come next. Keep them right
    // after this one. They are independent switches, so turning all three off is an accepted
    // combination too.
    lignes.push_back(Param(
        "CATEGORIES_AUTO", "collection", "Classement automatique à l'ouverture d'un paquet",
        Type::Bool, booleen,
        {.aide =
             "Classe les nouvelles cartes d'après les meta des catégories (cherchées dans le "
             "titre, le sous-titre et les phrases d'introduction, selon les trois réglages « Meta "
             ": chercher dans… » ci-dessous)."}));
    lignes.push_back(Param(
        "META_DANS_TITRE", "collection", "Meta : chercher dans les titres", Type::Bool, booleen,
        {.aide =
             "Coché : les meta sont cherchées dans le titre de la carte (« Footballeur » dans un "
             "titre comme « Équipe de football »)."}));
    lignes.push_back(Param(
        "META_DANS_SOUS_TITRE", "collection", "Meta : chercher dans les sous-titres", Type::Bool,
        booleen,
        {.aide =
             "Coché : les meta sont cherchées dans le sous-titre, la courte ligne sous le titre "
             "(« actrice américaine »)."}));
    lignes.push_back(Param(
        "META_DANS_INTRO", "collection", "Meta : chercher aussi dans les phrases d'introduction",
        Type::Bool, booleen,
        {.aide = "Coché : les meta sont cherchées aussi dans les phrases de l'introduction (utile "
                 "quand une carte n'a pas de sous-titre). Décoché : seulement le titre et le "
                 "sous-titre."}));
    lignes.push_back(Param(
        "META_MOT_ENTIER", "collection", "Meta = mot entier", Type::Bool, booleen,
        {.aide =
             "Décoché : « foot » trouve aussi « footballeur ». Coché : la meta doit être un mot "
             "entier."}));
    lignes.push_back(Param(
        "STATS_CARTES", "collection", "Statistiques sous les cartes", Type::Bool, booleen,
        {.aide =
             "Affiche, sous chaque carte, les langues disponibles, les modifications de la page, "
             "les liens entrants et la taille de l'article. Les récupérer demande quelques "
             "requêtes à Wikipédia, faites poliment en arrière-plan."}));
    lignes.push_back(Param(
        "DOUBLONS_ACTIFS", "collection", "Catégorie automatique « Doublons »", Type::Bool, booleen,
        {.aide =
             "Marque d'un bandeau les cartes IDENTIQUES : même titre, même rang, même sous-titre, "
             "même description, même image et même taille et position de l'image. Si le rang ou "
             "l'image d'une des deux est différent, ou dimensionnée autrement, ce ne sont plus "
             "des doublons. Ajoute « Doublons » à la liste des catégories de la collection."}));
    // The three automatic names share the verifier nom_categorie_auto. They have to differ because
    // they appear in the same « Catégorie » list, where two equal names could not be told apart.
    lignes.push_back(Param(
        "NOM_DOUBLONS", "collection", "Nom de la catégorie automatique « Doublons »", Type::Texte,
        nom_categorie_auto,
        {.aide =
             "Le nom affiché dans la liste « Catégorie » (le bandeau des cartes en est la forme "
             "au singulier : « Doublon ×2 »). 1 à 30 caractères, différent des deux autres "
             "catégories automatiques."}));
    lignes.push_back(Param("DOUBLONS_COULEUR", "collection", "Couleur du bandeau « Doublon »",
                           Type::Couleur, couleur, {.decoder = minuscules}));
    lignes.push_back(Param(
        "SANS_ILLUSTRATION_ACTIF", "collection", "Catégorie automatique « Sans illustration »",
        Type::Bool, booleen,
        {.aide = "Marque d'un bandeau les cartes dont l'article n'a pas d'image sur Wikipédia et "
                 "ajoute « Sans illustration » à la liste des catégories de la collection."}));
    lignes.push_back(Param(
        "NOM_SANS_ILLUSTRATION", "collection",
        "Nom de la catégorie automatique « Sans illustration »", Type::Texte, nom_categorie_auto,
        {.aide = "Nom du bandeau et de l'entrée de la liste « Catégorie » (1 à 30 caractères)."}));
    lignes.push_back(Param("SANS_ILLUSTRATION_COULEUR", "collection",
                           "Couleur du bandeau « Sans illustration »", Type::Couleur, couleur,
                           {.decoder = minuscules}));
    lignes.push_back(Param(
        "CATEGORIES_DANS_EXPORT", "collection", "Catégories sur les images exportées", Type::Bool,
        booleen, {.aide = "Affiche les bandeaux de catégorie sur les PNG, PDF et Word."}));
    // Depends on a check of the file itself, since being a GIF is not enough: a GIF may hold a
    // single still image. That check runs in the background, so a band may appear some time after
    // the card does.
    lignes.push_back(Param(
        "ANIMEE_ACTIF", "collection", "Catégorie automatique « Animée »", Type::Bool, booleen,
        {.aide =
             "Les cartes dont l'illustration est un GIF RÉELLEMENT animé (un GIF fixe n'est pas "
             "classé : il est vérifié en arrière-plan) reçoivent automatiquement un bandeau « "
             "Animée » (ouverture d'un paquet, recherche, rapatriement) et la liste des "
             "catégories propose « Animée ». Activée par défaut."}));
    lignes.push_back(Param(
        "NOM_ANIMEE", "collection", "Nom de la catégorie automatique « Animée »", Type::Texte,
        nom_categorie_auto,
        {.aide = "Nom du bandeau et de l'entrée de la liste « Catégorie » (1 à 30 caractères)."}));
    lignes.push_back(Param("ANIMEE_COULEUR", "collection", "Couleur du bandeau « Animée »",
                           Type::Couleur, couleur,
                           {.aide = "La couleur du petit bandeau des cartes animées."}));
    return lignes;
}

}  // namespace tessilombe::parametres::interne
