// Construction du registre : chaque section fabrique ses lignes (lignes_*.cpp), puis le registre
// les range dans l'ordre de la page, qui entremêle les sections. Construit une fois, au premier
// appel, puis seulement lu : aucun verrou pour le lire.
#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>
#include <string>

#include "tessilombe/parametres/interne.hpp"

namespace tessilombe::parametres {

namespace {

// L'ordre des 152 lignes sur la page de configuration.
constexpr std::array<std::string_view, 152> ORDRE = {
    // identite
    "TITRE_SITE", "TITRE_TAILLE", "BIO_SITE", "BIO_TAILLE",
    // paquets
    "NOMBRE_CARTES_PAQUET",
    // reserve
    "RESERVE_ACTIVE", "STATS_REQUETES_HEURE",
    // sons
    "SONS_ACTIFS", "SONS_VOLUME", "SON_OUVERTURE", "SON_EFFET_PAQUET", "SON_EFFET_PAQUET_BOUCLE",
    "SON_CARTE_FENETRE", "SON_ARRIVEE", "SON_CORBEILLE", "SON_RETRAIT", "SON_RESTAURATION",
    "SON_SUPPRESSION", "MUSIQUE_ACTIVE", "MUSIQUE_FICHIER", "MUSIQUE_VOLUME", "MUSIQUE_COUPEE",
    "FENETRE_APPLICATION",
    // reserve
    "RESERVE_BLOQUER_OUVERTURE", "PAQUET_SIMULTANEES", "PAQUET_ECART", "STATS_ATTENTE_PAQUET",
    // paquets
    "PAQUET_AFFICHER_DUREE",
    // reserve
    "STATS_AVEC_PAQUET", "STATS_PAUSE_PAQUET", "RESERVE_VALIDITE_JOURS", "RESERVE_PAUSE",
    "RESERVE_REQUETES_HEURE",
    // paquets
    "BOOSTER_AFFICHER", "BOOSTER_THEME", "BOOSTER_SURVOL", "BOOSTER_REPOS", "GODPACK_UN_SUR",
    "PAQUET_FENETRE", "BOOSTER_IMAGE", "BOOSTER_FORME", "BOOSTER_AJUSTEMENT",
    "BOOSTER_IMAGE_CONTENU", "BOOSTER_ANIMATION", "BOOSTER_TEXTE", "BOOSTER_DECOMPTE",
    "BOOSTER_LEGENDE",
    // wikipedia
    "LANGUE", "RECHERCHE_MAX_RESULTATS", "NB_PHRASES", "JOURS_VUES", "TAILLE_MINIATURE",
    "SEUIL_TOP_UNIQUEMENT", "TAILLE_LOT", "MAX_LOTS",
    // raretes
    "PALIERS", "POIDS", "THEMES_PALIERS", "SYMBOLES_PALIERS", "PERSO_THEME", "PERSO_SYMBOLE",
    "PERSO_NOM",
    // partage
    "P2P_ACTIF", "P2P_PROFIL_PUBLIC", "P2P_COLLECTION_PUBLIQUE", "P2P_TRANSPORT", "TOR_PAYS",
    "P2P_PORT", "P2P_TOR_SOCKS", "P2P_TOR_EXECUTABLE", "P2P_TOR_AUTO", "P2P_TOR_CONTROLE",
    // collection
    "CARTES_PAR_PAGE", "CATEGORIE_LONGUEUR_MAX", "CATEGORIES_MAX_SUR_CARTE", "CATEGORIES_AUTO",
    "META_DANS_TITRE", "META_DANS_SOUS_TITRE", "META_DANS_INTRO", "META_MOT_ENTIER", "STATS_CARTES",
    // disposition
    "MENU_POSITION", "MENU_STYLE", "BARRE_OUTILS", "PAQUET_POSITION",
    // apparence
    "MOBILE_MODE", "MOBILE_ENTETE",
    // disposition
    "LOGO_ALIGNEMENT", "TITRE_ALIGNEMENT", "BIO_ALIGNEMENT", "INFOS_ALIGNEMENT",
    // apparence
    "MENTION_AFFICHER", "ACCUEIL_AFFICHER",
    // collection
    "DOUBLONS_ACTIFS", "NOM_DOUBLONS", "DOUBLONS_COULEUR", "SANS_ILLUSTRATION_ACTIF",
    "NOM_SANS_ILLUSTRATION", "SANS_ILLUSTRATION_COULEUR", "CATEGORIES_DANS_EXPORT",
    // apparence
    "THEME_SITE",
    // collection
    "ANIMEE_ACTIF", "NOM_ANIMEE", "ANIMEE_COULEUR",
    // apparence
    "COULEUR_ACCENT", "ACCENT_DU_THEME", "ANGLES_SITE", "ANGLES_CARTES", "EFFET_SURVOL",
    "ANIMATION_ZOOM", "ICONE_LIEN", "ICONE_RAFRAICHIR",
    // reseau
    "ACCES_RESEAU", "ACCES_CODE",
    // systeme
    "CONFIG_AVANCE_LOCAL",
    // recherche
    "RECH_COLL_TITRE", "RECH_COLL_SOUS_TITRE", "RECH_COLL_DESCRIPTION", "RECH_PAGE_TITRE",
    "RECH_PAGE_SOUS_TITRE", "RECH_PAGE_DESCRIPTION", "RECH_PROFIL_TITRE", "RECH_PROFIL_SOUS_TITRE",
    "RECH_PROFIL_DESCRIPTION",
    // sensible
    "FLOU_ACTIF", "FLOU_FORCE", "FLOU_ICONE", "FLOU_MOTS", "FLOU_EXCEPTIONS",
    // export
    "ICONE_PNG", "ICONE_PDF", "ICONE_WORD",
    // profil
    "PROFIL_VITRINES", "PROFIL_EMPLACEMENTS",
    // apparence
    "LARGEUR_CARTE", "LARGEUR_APERCU",
    // export
    "LARGEUR_EXPORT", "IMPRESSION_LARGEUR_MM", "IMPRESSION_DPI", "IMPRESSION_MARGE_MM",
    "IMPRESSION_REPERES", "IMPRESSION_QR_MM", "PAPIER_MM",
    // systeme
    "CONTACT", "PAUSE",
    // journal
    "JOURNAL_ACTIF",
    // systeme
    "LOT_PAUSE", "MAX_ESSAIS", "OUVRIR_NAVIGATEUR", "PORT_SERVEUR", "SAUVEGARDE_TOUS_LES_JOURS",
    "SAUVEGARDES_GARDEES"};

}  // namespace

namespace interne {

// Turns literal pairs into a table that owns its strings, keeping the order given. The keys are
// stored as text, so choix will match them only against JSON strings.
std::shared_ptr<const TableChoix> table(
    std::initializer_list<std::pair<std::string_view, std::string_view>> entrees) {
    auto choix = std::make_shared<TableChoix>();
    for (const auto& [code, libelle] : entrees)
        choix->push_back({std::string(code), std::string(libelle)});
    // The table is filled through a mutable pointer and becomes read-only on return, which lets a
    // verifier and its Param share it.
    return choix;
}

}  // namespace interne

// The rows move into lignes_ first, and the index is then built from lignes_, not from the emptied
// argument. It maps a name to a position, so the order of the rows is kept as received.
Registre::Registre(std::vector<Param> lignes) : lignes_(std::move(lignes)) {
    // emplace does not overwrite an existing entry, so a repeated name is noticed and stops
    // construction instead of hiding one of the two rows.
    for (std::size_t i = 0; i < lignes_.size(); ++i)
        if (!index_.emplace(lignes_[i].nom, i).second)
            throw std::logic_error("réglage en double dans le registre : " + lignes_[i].nom);
}

// Returns null for an unknown name. The pointer refers to an element of lignes_, so it must not
// outlive the registry.
const Param* Registre::trouver(std::string_view nom) const {
    auto trouve = index_.find(nom);
    return trouve == index_.end() ? nullptr : &lignes_[trouve->second];
}

// Same lookup for callers that consider the name certain: an unknown one raises out_of_range
// instead of returning null. Use trouver when absence is a normal case.
const Param& Registre::operator[](std::string_view nom) const {
    const Param* param = trouver(nom);
    if (!param) throw std::out_of_range("réglage inconnu : " + std::string(nom));
    return *param;
}

// Works in two passes: it gathers the rows of the sections by name, then takes them out one by one
// in the order of ORDRE. The two lists are checked against each other both ways, so adding or
// removing a setting means changing its section and ORDRE together; otherwise a logic_error is
// thrown.
std::vector<Param> liste_params() {
    using namespace interne;
    // The transparent comparator std::less<> lets find take the string_view names of ORDRE without
    // building a string for each lookup.
    std::map<std::string, Param, std::less<>> par_nom;
    for (auto section :
         {lignes_identite, lignes_apparence, lignes_disposition, lignes_paquets, lignes_raretes,
          lignes_collection, lignes_recherche, lignes_sensible, lignes_profil, lignes_export,
          lignes_sons, lignes_wikipedia, lignes_reserve, lignes_partage, lignes_reseau,
          lignes_systeme, lignes_journal})
        for (Param& param : section()) {
            // The name is copied before the row is moved: the same emplace call needs both, and
            // the error message still needs the name after param may have been emptied.
            std::string nom = param.nom;
            if (!par_nom.emplace(nom, std::move(param)).second)
                throw std::logic_error("réglage en double dans le registre : " + nom);
        }
    std::vector<Param> lignes;
    for (std::string_view nom : ORDRE) {
        auto trouve = par_nom.find(nom);
        if (trouve == par_nom.end())
            throw std::logic_error("réglage sans ligne dans le registre : " + std::string(nom));
        // The row is moved out before erase destroys its map node; the iterator is unusable
        // afterwards.
        lignes.push_back(std::move(trouve->second));
        // Removal serves both checks. A name written twice in ORDRE is no longer found the second
        // time and throws above, and whatever remains after the loop is a row that ORDRE does not
        // mention.
        par_nom.erase(trouve);
    }
    // The message gives only the first leftover in alphabetical order, so several forgotten rows
    // show up one at a time.
    if (!par_nom.empty())
        throw std::logic_error("ligne hors de l'ordre de la page : " + par_nom.begin()->first);
    return lignes;
}

const Registre& PARAMETRES() {
    // The language makes this initialisation happen once even if several threads arrive together.
    // If liste_params throws, the object is not considered built, and the next call tries again.
    static const Registre registre(liste_params());
    return registre;
}

// Exact comparison against a short constant list; an unknown group simply gives false.
bool groupe_avance(std::string_view groupe) {
    for (std::string_view avance : GROUPES_AVANCES)
        if (avance == groupe) return true;
    return false;
}

bool reserve_a_cet_ordinateur(std::string_view nom) {
    // Looks only at the name, not at the registry, so a name that matches no setting gives false
    // rather than an error.
    return std::ranges::find(RESERVES_A_CET_ORDINATEUR, nom) != RESERVES_A_CET_ORDINATEUR.end();
}

}  // namespace tessilombe::parametres
