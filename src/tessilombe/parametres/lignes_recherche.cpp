// Lignes du registre des sections « recherche », « sensible », « profil », « export » et « sons ».
#include "tessilombe/parametres/interne.hpp"
#include "tessilombe/parametres/verificateurs.hpp"

namespace tessilombe::parametres::interne {

using namespace verificateurs;

// Builds the descriptors of five groups of settings, one function per group, each returning its
// own vector by value and sharing no state with the others. A descriptor ties a name, a group, a
// label and a type to a verifier, and may add options such as a help text or a unit. No value is
// judged here: accepter later runs the decoder and the verifier of the line, and preparer refuses
// a name that has no line. The order of the push_back calls matters to the reader, since several
// help texts point to the lines above or below.
std::vector<Param> lignes_recherche() {
    std::vector<Param> lignes;
    // The three boxes of a search are judged one by one and preparer has no rule that ties them,
    // so a lot that unchecks all three is accepted; the fallback to the title told in the help is
    // left to the code that searches. Adjacent string literals are joined as they stand, so each
    // piece has to carry its own space at the cut.
    lignes.push_back(Param("RECH_COLL_TITRE", "recherche",
                           "Page Collection : chercher dans le titre", Type::Bool, booleen,
                           {.aide = "Les trois cases de chaque recherche : si aucune n'est cochée, "
                                    "le titre est utilisé."}));
    lignes.push_back(Param("RECH_COLL_SOUS_TITRE", "recherche",
                           "Page Collection : chercher dans le sous-titre", Type::Bool, booleen));
    // According to its help this box serves two places, the Collection page and the visit of a
    // Hall collection, so a change of its meaning touches both.
    lignes.push_back(Param(
        "RECH_COLL_DESCRIPTION", "recherche", "Page Collection : chercher dans la description",
        Type::Bool, booleen,
        {.aide = "Le texte de la carte (introduction de l'article). Cela vaut aussi pour la visite "
                 "d'une collection du Hall."}));
    // The checked fields count together, as the help tells it: with the title alone checked, a
    // result that has one of two searched words only in its subtitle is counted as « masqué »;
    // checking the subtitle too brings it back.
    lignes.push_back(Param(
        "RECH_PAGE_TITRE", "recherche", "Page Recherche : mots dans le titre", Type::Bool, booleen,
        {.aide =
             "La page Recherche interroge Wikipédia puis garde les résultats dont TOUS les mots "
             "sont dans les champs cochés (les autres sont comptés comme « masqués »)."}));
    lignes.push_back(Param("RECH_PAGE_SOUS_TITRE", "recherche",
                           "Page Recherche : mots dans le sous-titre", Type::Bool, booleen));
    lignes.push_back(Param(
        "RECH_PAGE_DESCRIPTION", "recherche", "Page Recherche : mots dans la description",
        Type::Bool, booleen,
        {.aide = "Le début de l'article. Coche-la pour retrouver aussi ce qui ne figure ni dans le "
                 "titre ni dans le sous-titre."}));
    // These three lines pass no options, so their help stays empty and a refused value gets the
    // general Bool phrase from Param::message.
    lignes.push_back(Param("RECH_PROFIL_TITRE", "recherche",
                           "Page Profil (choix d'une carte) : titre", Type::Bool, booleen));
    lignes.push_back(Param("RECH_PROFIL_SOUS_TITRE", "recherche",
                           "Page Profil (choix d'une carte) : sous-titre", Type::Bool, booleen));
    lignes.push_back(Param("RECH_PROFIL_DESCRIPTION", "recherche",
                           "Page Profil (choix d'une carte) : description", Type::Bool, booleen));
    return lignes;
}

std::vector<Param> lignes_sensible() {
    std::vector<Param> lignes;
    lignes.push_back(Param(
        "FLOU_ACTIF", "sensible", "Flouter les images à contenu sensible", Type::Bool, booleen,
        {.aide =
             "Les cartes dont le titre, le sous-titre ou la description évoquent l'anatomie "
             "sexuelle (masculine ou féminine), des pratiques ou positions sexuelles, de la "
             "pornographie ou de l'érotisme — même dans un cadre médical — gardent leur texte "
             "mais leur image est floutée. Cela concerne aussi les collections que tu visites."}));
    // The bounds 4 and 40 are also written out in the help text, so a new range has to be entered
    // in both places.
    lignes.push_back(entier_p("FLOU_FORCE", "sensible", "Intensité du flou", 4, 40,
                              "De 4 (léger) à 40 (image illisible).", "px"));
    lignes.push_back(Param(
        "FLOU_ICONE", "sensible", "Icône « interdit aux moins de 18 ans » sur ces cartes",
        Type::Bool, booleen,
        {.aide =
             "Une petite icône 🔞 sous l'étoile des cartes concernées : un clic montre l'image, un "
             "autre la floute de nouveau."}));
    // C++20 wants designated initialisers in the order in which the fields are declared, hence
    // aide before maxi here and decoder before aide before unite in PAPIER_MM. accepter does not
    // read maxi: the verifier alone decides, and as a Zone has no phrase of its own, a refusal
    // says « valeur refusée ».
    lignes.push_back(Param(
        "FLOU_MOTS", "sensible", "Ta liste de mots et expressions à flouter", Type::Zone,
        liste_mots,
        {.aide =
             "AUCUNE liste n'est fournie : c'est toi qui décides de ce qui est sensible. Écris un "
             "mot ou une expression par ligne (ou séparés par des virgules) ; sans accents ni "
             "majuscules à respecter. Une carte dont le titre, le sous-titre ou la description "
             "contient l'un de ces mots (mot entier) voit son image floutée et reçoit l'icône "
             "+18. Une étoile à la fin trouve tous les mots qui commencent ainsi : « lingerie* » "
             "trouve lingeries... Liste vide : aucune carte n'est floutée, aucune icône +18.",
         .maxi = 20000}));
    // Shares the verifier and the maxi of FLOU_MOTS because the help promises the same way of
    // writing, so the two lines should change together. Each list is judged alone: a word present
    // in both is accepted, and by the help the exception then wins.
    lignes.push_back(Param(
        "FLOU_EXCEPTIONS", "sensible", "Mots qui écartent une carte (exceptions)", Type::Zone,
        liste_mots,
        {.aide =
             "Si le texte d'une carte contient l'un de ces mots, elle n'est jamais floutée, même "
             "si elle contient un mot de ta liste. Même écriture que ci-dessus.",
         .maxi = 20000}));
    return lignes;
}

std::vector<Param> lignes_profil() {
    std::vector<Param> lignes;
    lignes.push_back(entier_p(
        "PROFIL_VITRINES", "profil", "Nombre de vitrines", 0, 12,
        "Une vitrine est une ligne de cartes sur la page de profil. Les cartes et le titre "
        "de chaque vitrine se choisissent directement sur la page de profil.",
        "vitrines"));
    // At least one slot is required, whereas the number of showcases may be 0. With both settings
    // at their maximum the page holds 12 × 5 = 60 cards. The 5 is repeated in the help and has to
    // follow the bound.
    lignes.push_back(entier_p("PROFIL_EMPLACEMENTS", "profil", "Emplacements par vitrine", 1, 5,
                              "Nombre de cartes que peut contenir chaque vitrine (5 au maximum).",
                              "emplacements"));
    return lignes;
}

std::vector<Param> lignes_export() {
    std::vector<Param> lignes;
    // The three icon switches are independent of one another, so turning all of them off is
    // accepted.
    lignes.push_back(
        Param("ICONE_PNG", "export", "Icône : enregistrer en image (PNG)", Type::Bool, booleen));
    lignes.push_back(
        Param("ICONE_PDF", "export", "Icône : enregistrer en PDF", Type::Bool, booleen));
    lignes.push_back(
        Param("ICONE_WORD", "export", "Icône : enregistrer en document Word", Type::Bool, booleen));
    lignes.push_back(entier_p("LARGEUR_EXPORT", "export", "Largeur de l'image PNG exportée", 300,
                              1800, "Hauteur proportionnelle.", "px"));
    // After the label come the lower bound, the upper bound and the step, then the help and the
    // unit: 30 to 150 mm by 0.5. Only the width is a setting, so there is no height to keep in
    // agreement with it.
    lignes.push_back(nombre_p("IMPRESSION_LARGEUR_MM", "export", "Largeur de la carte imprimée", 30,
                              150, 0.5, "PDF et Word : la hauteur suit automatiquement.", "mm"));
    // Combines with the width in millimetres: at 25.4 mm to the inch, a card 150 mm wide at 600
    // dpi spans about 3543 dots, and one of 30 mm at 72 dpi about 85.
    lignes.push_back(entier_p("IMPRESSION_DPI", "export", "Finesse de l'impression", 72, 600,
                              "300 = qualité d'impression.", "dpi"));
    // The 5 mm of the help is advice, not a bound: the margin and IMPRESSION_REPERES are judged
    // separately, so 0 is accepted even with the crop marks on.
    lignes.push_back(nombre_p("IMPRESSION_MARGE_MM", "export", "Marge autour de la carte", 0, 30,
                              0.5, "Accueille les repères de coupe (5 mm ou plus).", "mm"));
    lignes.push_back(
        Param("IMPRESSION_REPERES", "export", "Repères de coupe", Type::Bool, booleen,
              {.aide = "Petits repères aux quatre coins de la carte, pour la découper."}));
    // The bounds are half of those of IMPRESSION_LARGEUR_MM, 30 / 2 = 15 and 150 / 2 = 75, so a
    // change to one range calls for the other.
    lignes.push_back(nombre_p("IMPRESSION_QR_MM", "export", "Taille du QR code (verso)", 15, 75,
                              0.5, "Au plus la moitié de la largeur de la carte.", "mm"));
    // The only line of these five functions with a decoder. accepter passes the raw value through
    // decoder_paire first, then papier judges the decoded value, which is also the one handed
    // back. Input that cannot be decoded is refused with the same « valeur refusée » as input that
    // papier rejects.
    lignes.push_back(Param("PAPIER_MM", "export", "Taille de la feuille", Type::Papier, papier,
                           {.decoder = decoder_paire,
                            .aide = "A4 : 210 × 297 mm. Lettre US : 215,9 × 279,4 mm.",
                            .unite = "mm"}));
    return lignes;
}

std::vector<Param> lignes_sons() {
    std::vector<Param> lignes;
    lignes.push_back(Param(
        "SONS_ACTIFS", "sons", "Jouer les sons des événements", Type::Bool, booleen,
        {.aide =
             "Interrupteur général des effets sonores. Chaque événement a son fichier ci-dessous "
             "(aucun son par défaut : dépose tes fichiers dans le dossier « sons » ou "
             "téléverse-les ici)."}));
    lignes.push_back(entier_p("SONS_VOLUME", "sons", "Volume des sons des événements", 0, 100,
                              "De 0 à 100.", "%"));
    // The help of SON_EFFET_PAQUET refers to this line as « ci-dessus », so it has to stay before
    // it.
    lignes.push_back(Param("SON_OUVERTURE", "sons", "Son : ouverture du paquet", Type::Son, son,
                           {.aide = "Joué au moment où le paquet disparaît."}));
    lignes.push_back(Param(
        "SON_EFFET_PAQUET", "sons", "Son : effet du paquet qui s'ouvre", Type::Son, son,
        {.aide =
             "Joué dès que tu cliques sur le paquet, avec son animation (secousse, éclair, "
             "rotation...), avant qu'il disparaisse. Le son « ouverture du paquet » ci-dessus est "
             "joué, lui, au moment où il disparaît."}));
    // A yes or no among the sound files, hence booleen instead of son. Its label quotes that of
    // SON_EFFET_PAQUET, so the two texts must be renamed together.
    lignes.push_back(Param(
        "SON_EFFET_PAQUET_BOUCLE", "sons", "Jouer en boucle le son « effet du paquet qui s'ouvre »",
        Type::Bool, booleen,
        {.aide =
             "Le son d'effet du paquet recommence tant que le paquet s'anime (secousse, "
             "rotation... pendant l'attente de Wikipédia) et s'arrête dès que le paquet s'ouvre. "
             "Ne concerne que ce son-là : tous les autres se jouent une seule fois."}));
    lignes.push_back(Param(
        "SON_CARTE_FENETRE", "sons", "Son : chaque carte du paquet", Type::Son, son,
        {.aide =
             "Joué pour CHAQUE carte qui apparaît, l'une après l'autre, dans la fenêtre du paquet "
             "(avant qu'elles n'arrivent dans la collection)."}));
    lignes.push_back(
        Param("SON_ARRIVEE", "sons", "Son : arrivée dans la collection", Type::Son, son,
              {.aide = "Joué quand les cartes du paquet arrivent dans la collection."}));
    lignes.push_back(
        Param("SON_CORBEILLE", "sons", "Son : cartes à la corbeille", Type::Son, son,
              {.aide = "Joué quand des cartes sont supprimées et vont à la corbeille."}));
    // Three kinds of removal have their own sound: SON_CORBEILLE for cards sent to the bin, this
    // one for a card withdrawn before it enters the collection, SON_SUPPRESSION for cards deleted
    // from the bin.
    lignes.push_back(Param(
        "SON_RETRAIT", "sons", "Son : carte retirée de la fenêtre du paquet", Type::Son, son,
        {.aide = "Joué quand tu retires une carte avec la petite croix ✕ de la fenêtre du paquet "
                 "(elle est supprimée avant d'entrer dans la collection)."}));
    lignes.push_back(Param("SON_RESTAURATION", "sons", "Son : restauration depuis la corbeille",
                           Type::Son, son,
                           {.aide = "Joué quand des cartes sont restaurées depuis la corbeille."}));
    lignes.push_back(Param(
        "SON_SUPPRESSION", "sons", "Son : suppression définitive", Type::Son, son,
        {.aide = "Joué quand des cartes de la corbeille sont supprimées pour de bon (vidage de la "
                 "corbeille)."}));
    lignes.push_back(Param(
        "MUSIQUE_ACTIVE", "sons", "Musique d'ambiance", Type::Bool, booleen,
        {.aide =
             "Une musique en boucle pendant que tu utilises le programme. Le navigateur peut "
             "attendre ton premier clic avant de la lancer ; un petit bouton 🔊 en bas à gauche la "
             "coupe ou la relance."}));
    lignes.push_back(Param("MUSIQUE_FICHIER", "sons", "Musique : fichier", Type::Son, son,
                           {.aide = "Le fichier de la musique d'ambiance."}));
    lignes.push_back(
        entier_p("MUSIQUE_VOLUME", "sons", "Musique : volume", 0, 100,
                 "De 0 à 100. Un petit curseur discret à côté du haut-parleur (en bas à gauche de "
                 "l'écran) le règle aussi.",
                 "%"));
    // The sense is inverted compared with MUSIQUE_ACTIVE: true means silence. The two are separate
    // settings, so music can be active and muted at once, and the mute lasts from one launch to
    // the next.
    lignes.push_back(Param(
        "MUSIQUE_COUPEE", "sons", "Musique : haut-parleur barré", Type::Bool, booleen,
        {.aide = "Coché : la musique est coupée (haut-parleur barré) et ne repart pas au prochain "
                 "lancement. Se règle aussi en cliquant sur le haut-parleur ; ton choix est gardé "
                 "d'un lancement à l'autre."}));
    // The only line here that sets redemarrage, in keeping with its help: the choice takes effect
    // at the next launch.
    lignes.push_back(Param(
        "FENETRE_APPLICATION", "sons", "Lancer dans une fenêtre d'application", Type::Bool, booleen,
        {.aide =
             "Ouvre le programme dans sa propre fenêtre (Edge ou Chrome, avec son profil à part) "
             "au lieu de ton navigateur habituel : la musique d'ambiance peut alors démarrer "
             "toute seule au lancement (un navigateur normal exige un premier clic). Au prochain "
             "lancement ; sans Edge ni Chrome, le navigateur habituel est utilisé.",
         .redemarrage = true}));
    return lignes;
}

}  // namespace tessilombe::parametres::interne
