// Le registre des réglages modifiables depuis la page de configuration : un descripteur `Param`
// par réglage (section, libellé, genre, bornes, choix, vérificateur, décodeur, aide, phrase de
// refus), dans l'ordre de la page ; les tables qui rangent la page ; les préférences que les
// pages gardent pour elles ; le contrôle d'un lot de valeurs avant enregistrement.
//
// Tout ici est construit une fois, au premier usage, puis seulement lu, sans verrou, par tous
// les fils. Les valeurs elles-mêmes vivent dans `config` ; `config::appliquer` reste leur seul
// écrivain. Les vérificateurs un par un sont dans parametres/verificateurs.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "plateforme/plateforme.hpp"
#include "tessilombe/refus.hpp"

namespace tessilombe::parametres {

// Juge une valeur déjà décodée ; ne lève jamais, ne modifie rien.
using Verificateur = std::function<bool(const nlohmann::json&)>;
// Décodeur (valeur reçue -> valeur gardée) ou forme affichée dans le champ.
using Conversion = std::function<nlohmann::json(const nlohmann::json&)>;

// Borne ou pas d'un champ de nombre, entière ou réelle comme dans le registre : la phrase de
// refus l'écrit « 18 » ou « 2.0 » selon son genre.
using Nombre = std::variant<std::int64_t, double>;

// Clé d'un choix : un texte, ou un entier pour NOMBRE_CARTES_PAQUET.
using CleChoix = std::variant<std::int64_t, std::string>;
struct Choix {
    CleChoix cle;
    std::string libelle;
};
using TableChoix = std::vector<Choix>;

enum class Type {
    Entier,
    Nombre,
    Choix,
    Couleur,
    Bool,
    Texte,
    Zone,
    Son,
    Papier,
    ImagePaquet,
    Special
};

// Le nom du genre tel que la page le connaît : "entier", "bool", "image_paquet"...
std::string_view nom_du_type(Type type);

// Les champs facultatifs d'un descripteur, à donner par leur nom :
// Param(nom, groupe, libelle, Type::Texte, verif, {.decoder = ..., .aide = "..."}).
struct OptionsParam {
    Conversion decoder{};  // vide : identité
    std::string aide{};
    std::string unite{};
    std::optional<Nombre> mini{};
    std::optional<Nombre> maxi{};  // pour les textes : le plus long texte que prend le champ
    std::optional<Nombre> pas{};
    std::shared_ptr<const TableChoix> choix{};  // la même table que celle du vérificateur
    bool redemarrage = false;
    std::string erreur{};    // phrase de refus propre à la ligne
    Conversion affichage{};  // vide : identité
};

// Descripteur d'un réglage modifiable depuis la page.
struct Param {
    Param(std::string nom, std::string groupe, std::string libelle, Type type,
          Verificateur verifier, OptionsParam options = {});

    // La phrase montrée quand une valeur est refusée.
    std::string message() const;

    std::string nom;
    std::string groupe;
    std::string libelle;
    Type type;
    Verificateur verifier;
    Conversion decoder;
    std::string aide;
    std::string unite;
    std::optional<Nombre> mini;
    std::optional<Nombre> maxi;
    std::optional<Nombre> pas;
    std::shared_ptr<const TableChoix> choix;
    bool redemarrage;
    std::string erreur;
    Conversion affichage;
};

// Une valeur refusée ; `what()` est la phrase montrée telle quelle.
class ValeurInvalide : public Refus {
  public:
    using Refus::Refus;
};

// Plusieurs valeurs refusées d'un coup, une explication par réglage, dans l'ordre d'examen.
class ValeursInvalides : public ValeurInvalide {
  public:
    using Erreurs = std::vector<std::pair<std::string, std::string>>;
    explicit ValeursInvalides(Erreurs erreurs);
    // Pour une page qui n'a pas de place par réglage : « réglage refusé : nom (explication) ; … ».
    Refus refus_par_reglage() const;
    Erreurs erreurs;
};

// Un décodeur qui ne peut rien faire de la valeur reçue ; ses appelants la tiennent pour
// refusée. Toute autre exception d'un décodeur n'est pas un refus.
class ValeurIndecodable : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// Le registre : réglage -> descripteur, dans l'ordre de la page.
class Registre {
  public:
    explicit Registre(std::vector<Param> lignes);
    // nullptr pour un réglage qui n'est pas modifiable depuis la page.
    const Param* trouver(std::string_view nom) const;
    // Lève std::out_of_range pour un nom inconnu.
    const Param& operator[](std::string_view nom) const;
    bool contient(std::string_view nom) const { return trouver(nom) != nullptr; }
    std::size_t size() const { return lignes_.size(); }
    std::vector<Param>::const_iterator begin() const { return lignes_.begin(); }
    std::vector<Param>::const_iterator end() const { return lignes_.end(); }

  private:
    std::vector<Param> lignes_;
    std::unordered_map<std::string_view, std::size_t> index_;
};

// Les 152 lignes, neuves, dans l'ordre de la page.
std::vector<Param> liste_params();
// Le registre, construit une fois au premier appel.
const Registre& PARAMETRES();

// Le décodeur puis le vérificateur de la ligne : la valeur décodée quand elle est acceptée,
// rien quand elle est refusée ou ne se décode pas (ValeurIndecodable, mauvais type JSON, clé
// absente). Toute autre erreur passe à l'appelant.
std::optional<nlohmann::json> accepter(const Param& param, const nlohmann::json& brut);

// --- Rangement de la page de configuration ---------------------------------------------------

struct Libelle {
    std::string_view code;
    std::string_view texte;
};

// Les sections de la page, dans leur ordre, avec leur titre.
inline constexpr std::array<Libelle, 16> GROUPES = {{
    {"identite", "Identité du site : logo, titre et biographie"},
    {"apparence", "Apparence du site et des cartes"},
    {"disposition", "Disposition de la page : menu, barre d'outils et paquet"},
    {"paquets", "Paquets et booster"},
    {"raretes", "Raretés et apparence des cartes"},
    {"collection", "Collection, pagination et catégories"},
    {"recherche", "Recherche de cartes"},
    {"sensible", "Contenu sensible : flou des images"},
    {"profil", "Page de profil : les vitrines"},
    {"export", "Export et impression"},
    {"sons", "Sons et musique"},
    {"wikipedia", "Wikipédia et tirage"},
    {"reserve", "Réserve de cartes (pré-chargement)"},
    {"partage", "Partage entre collectionneurs (Hall des collections)"},
    {"reseau", "Accès depuis le réseau et l'extérieur"},
    {"systeme", "Système"},
}};

// Titres courts du menu des sections.
inline constexpr std::array<Libelle, 16> GROUPES_COURTS = {{
    {"identite", "Identité"},
    {"apparence", "Apparence"},
    {"disposition", "Disposition"},
    {"paquets", "Paquets"},
    {"raretes", "Raretés"},
    {"collection", "Collection"},
    {"recherche", "Recherche"},
    {"sensible", "Contenu sensible"},
    {"profil", "Profil"},
    {"export", "Export"},
    {"sons", "Sons"},
    {"wikipedia", "Wikipédia"},
    {"reserve", "Réserve"},
    {"partage", "Hall des collections"},
    {"reseau", "Accès réseau"},
    {"systeme", "Système"},
}};

// La phrase sous le titre de chaque section.
inline constexpr std::array<Libelle, 16> GROUPES_EXPLICATION = {{
    {"identite", "Le nom, la biographie et le logo affichés en haut des pages."},
    {"apparence", "Thème clair ou sombre, couleurs, tailles du titre et des cartes, effets."},
    {"disposition",
     "Où se placent le menu, la barre d'outils et le paquet : choisis ce qui laisse voir tes "
     "cartes tout de suite."},
    {"paquets", "Le paquet à ouvrir : nombre de cartes, style du sachet, animation d'ouverture."},
    {"raretes",
     "Les rangs des cartes (seuils, probabilités, noms, couleurs, reflets) et le palier "
     "« Personnalisée »."},
    {"collection",
     "Affichage de la collection, pagination et catégories (créées par toi ou automatiques)."},
    {"recherche",
     "Dans quels champs chaque recherche cherche-t-elle ? Titre et sous-titre par défaut ; "
     "coche « Description » pour chercher aussi dans le texte."},
    {"sensible",
     "Les images des cartes qui parlent d'anatomie ou de pratiques sexuelles sont floutées "
     "d'office : on garde la carte, seule l'image est cachée."},
    {"profil", "Les vitrines de ta page de profil."},
    {"export", "Exports en image, PDF et Word."},
    {"sons",
     "Un son pour chaque événement (ouverture du paquet, cartes, corbeille...) et une musique "
     "d'ambiance : tes fichiers audio."},
    {"wikipedia", "Réglages avancés : tirage aléatoire et politesse envers Wikipédia."},
    {"reserve", "Réglages avancés : cartes pré-chargées en arrière-plan."},
    {"partage",
     "Réglages avancés : partager ta collection avec d'autres collectionneurs (pair à pair, "
     "Tor). À lire avant de toucher. Attention : si Tor est lancé, il ne se fermera pas "
     "forcément à la fermeture du programme, et il faudra alors le fermer toi-même (voir "
     "« lancer Tor au démarrage du programme »)."},
    {"reseau",
     "Ouvrir le programme à d'autres appareils (téléphone, autre ordinateur, tunnel) : protégé "
     "par un code d'accès."},
    {"systeme",
     "Informations techniques en lecture seule : serveur local, dossiers, base de données."},
}};

// Les sections avancées : visibles et modifiables, tant que CONFIG_AVANCE_LOCAL est coché,
// depuis cet ordinateur et le réseau local seulement.
inline constexpr std::array<std::string_view, 5> GROUPES_AVANCES = {"wikipedia", "reserve",
                                                                    "partage", "reseau", "systeme"};
bool groupe_avance(std::string_view groupe);

// Les réglages que seul cet ordinateur change, par la page comme par une restauration : le
// programme Tor et ses deux adresses (un autre appareil y mettrait son propre relais), l'accès
// réseau et son code, et la porte des réglages avancés elle-même.
inline constexpr std::array<std::string_view, 6> RESERVES_A_CET_ORDINATEUR = {
    "P2P_TOR_EXECUTABLE", "P2P_TOR_SOCKS", "P2P_TOR_CONTROLE",
    "ACCES_RESEAU",       "ACCES_CODE",    "CONFIG_AVANCE_LOCAL"};
bool reserve_a_cet_ordinateur(std::string_view nom);

// Lignes montrées sans champ dans la section « systeme » : aucune n'est dans le registre.
inline constexpr std::array<Libelle, 5> LECTURE_SEULE = {{
    {"SERVEUR_LOCAL", "Serveur local (se règle dans les valeurs de départ)"},
    {"DOSSIER_EXPORT", "Dossier des cartes exportées"},
    {"DOSSIER_LOGO", "Dossier du logo"},
    {"FICHIER_BASE", "Base de données"},
    {"DOSSIER_SAUVEGARDES", "Sauvegardes de la base"},
}};

// Les pays des relais d'entrée de Tor, choix de TOR_PAYS : « auto » pour le pays de cet
// ordinateur, le texte vide pour aucune préférence.
inline constexpr std::array<Libelle, 22> PAYS_RELAIS = {{
    {"auto", "Automatique (le pays de cet ordinateur)"},
    {"", "Aucune préférence (choix habituel de Tor)"},
    {"fr", "France"},
    {"be", "Belgique"},
    {"ch", "Suisse"},
    {"lu", "Luxembourg"},
    {"de", "Allemagne"},
    {"nl", "Pays-Bas"},
    {"gb", "Royaume-Uni"},
    {"ie", "Irlande"},
    {"es", "Espagne"},
    {"pt", "Portugal"},
    {"it", "Italie"},
    {"at", "Autriche"},
    {"se", "Suède"},
    {"no", "Norvège"},
    {"dk", "Danemark"},
    {"fi", "Finlande"},
    {"pl", "Pologne"},
    {"cz", "Tchéquie"},
    {"ca", "Canada"},
    {"us", "États-Unis"},
}};

// Les quatre réglages de rang, acceptés ou refusés ensemble, dans l'ordre des arguments de
// `etat_coherent`.
inline constexpr std::array<std::string_view, 4> PARAMETRES_RANGS = {
    "PALIERS", "POIDS", "THEMES_PALIERS", "SYMBOLES_PALIERS"};

// Ce que les pages écrivent d'elles-mêmes, hors du formulaire : trois réglages, puis les cinq
// préférences de la page de la collection.
inline constexpr std::array<std::string_view, 8> MODIFIABLES_PAR_LA_PAGE = {
    "LARGEUR_CARTE",        "MUSIQUE_COUPEE",      "MUSIQUE_VOLUME", "ui.filtre_rangs",
    "ui.favoris_seulement", "ui.filtre_categorie", "ui.tri",         "ui.recherche"};

// --- Préférences des pages -------------------------------------------------------------------

struct Preference {
    std::string_view cle;
    Verificateur verifier;
};

// Les 14 clés de préférence et leur vérificateur, dans leur ordre.
const std::vector<Preference>& PREFERENCES();
// Le vérificateur d'une clé de préférence, ou nullptr.
const Verificateur* preference(std::string_view cle);

// Une valeur est-elle acceptable pour ce réglage (null : retour à la valeur de départ) ou pour
// cette préférence ? N'enregistre rien, ne lève pas pour une valeur refusée.
bool valide(std::string_view cle, const nlohmann::json& valeur);

// --- Règles qui lient plusieurs réglages -----------------------------------------------------

// Vrai quand les trois tables ont pour clés exactement les codes de l'échelle.
bool etat_coherent(const nlohmann::json& paliers, const nlohmann::json& poids,
                   const nlohmann::json& themes, const nlohmann::json& symboles);

// Un lot de valeurs par nom de réglage, dans l'ordre où il est donné.
using Lot = std::vector<std::pair<std::string, nlohmann::json>>;
// Valeur d'un réglage absent du lot, pour les règles qui lient plusieurs réglages.
using ValeurCourante = std::function<nlohmann::json(std::string_view nom)>;

// Contrôle un lot sans rien écrire : chaque valeur par sa ligne, puis, si rien n'est refusé, les
// rangs, les trois catégories automatiques et les tailles du titre et de la biographie. Un nom
// absent du lot y vaut `courante(nom)` (par défaut : sa valeur actuelle dans `config`). Lève
// ValeursInvalides avec une phrase par nom refusé ; rend les valeurs décodées.
Lot preparer(const Lot& valeurs, const ValeurCourante& courante = {});
// Les réglages qu'une règle commune juge avec `nom` (rangs, catégories automatiques, tailles du
// titre et de la biographie), `nom` compris ; vide pour un réglage qu'aucune règle ne lie.
std::vector<std::string_view> compagnons_du_controle(std::string_view nom);

// Les mots des lignes de Tor selon le système : sous Windows, le programme tor.exe du « Tor
// Expert Bundle » et le gestionnaire des tâches ; ailleurs, le programme tor des paquets du
// système.
std::string libelle_chemin_tor(plateforme::Systeme systeme);
std::string aide_chemin_tor(plateforme::Systeme systeme);
std::string aide_tor_auto(plateforme::Systeme systeme);

}  // namespace tessilombe::parametres
