// L'habillage des pages et les pièces des cartes : modèles à « $ », cadre commun de chaque page
// (attributs de disposition, ligne du nom de la page, icône et scripts en tête), réglages des
// sons, page du lecteur de musique, feuille de style et scripts écrits dans la page, pièces de
// l'en-tête et du pied, nombres et statistiques des cartes, image et boutons d'une carte.
//
// Modèles, feuille de style et scripts sont regardés à chaque page (un fichier changé sur le
// disque se voit à la page suivante : voir `lire`), les réglages lus au moment de l'appel. Tout
// s'appelle de plusieurs fils à la fois.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessilombe/carte.hpp"
#include "tessilombe/commun/html.hpp"
#include "tessilombe/favicon.hpp"

namespace tessilombe::rendu {

// --- Modèles ---

// Un modèle qui ne se remplit pas : clé sans valeur (nommée) ou « $ » isolé (ligne et colonne).
class ErreurModele : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Du HTML fait par le programme : le modèle l'insère tel quel. Seul le code qui le fabrique (et
// qui en a échappé chaque morceau de texte) le marque ainsi.
struct Html {
    std::string code;
};
// Un texte : le modèle l'échappe pour le HTML (contenu comme attribut entre guillemets).
struct Texte {
    std::string texte;
};

// Un drapeau : il n'écrit rien, il dit si une section du modèle se montre (voir `Modele`).
struct Drapeau {
    bool allume = false;
};

// Une valeur donnée au modèle. Un texte nu est un `Texte` : ce qui n'est pas marqué comme du
// `Html` est échappé, de sorte qu'un oubli montre des balises au lieu d'en injecter.
class Valeur {
  public:
    Valeur() = default;
    Valeur(Drapeau drapeau) : drapeau_(drapeau.allume) {}
    Valeur(Html html) : rendu_(std::move(html.code)) {}
    Valeur(const Texte& texte) : Valeur(std::string_view(texte.texte)) {}
    Valeur(std::string_view texte);
    Valeur(const std::string& texte) : Valeur(std::string_view(texte)) {}
    Valeur(const char* texte) : Valeur(std::string_view(texte)) {}
    // Ce que le modèle écrit à la place de la clé.
    const std::string& html() const { return rendu_; }
    // L'état d'un drapeau ; rien pour une valeur à écrire.
    std::optional<bool> drapeau() const { return drapeau_; }

  private:
    std::string rendu_;
    std::optional<bool> drapeau_;
};

using Valeurs = std::map<std::string, Valeur, std::less<>>;

// Une valeur qui s'écrit d'elle-même à sa place dans la sortie, sans texte intermédiaire (les
// cartes d'une page) ; `taille` est la place qu'elle prévoit, comptée dans la réservation.
struct Ecrivain {
    std::size_t taille = 0;
    std::function<void(std::string& sortie)> ecrire;
};
using Ecrivains = std::map<std::string, Ecrivain, std::less<>>;

// Les valeurs d'un modèle rempli à la chaîne (chaque carte d'une page) : une liste plate, sans
// nœud ni clé copiée. Comme dans `Valeurs`, ce qui n'est pas marqué comme du HTML est un texte,
// échappé quand il s'écrit dans la sortie ; une vue (`texte`, `html_vue`) doit durer jusqu'au
// remplissage. Chaque clé se donne une fois ; données dans l'ordre du modèle, elles se trouvent
// sans recherche.
class ValeursPlates {
  public:
    ValeursPlates() { entrees_.reserve(64); }
    void drapeau(std::string_view cle, bool allume) {
        entrees_.push_back({cle, Sorte::Drapeau, allume, {}, {}});
    }
    void texte(std::string_view cle, std::string_view vue) {
        entrees_.push_back({cle, Sorte::Texte, false, vue, {}});
    }
    void texte_garde(std::string_view cle, std::string texte) {
        entrees_.push_back({cle, Sorte::Texte, true, {}, std::move(texte)});
    }
    void html(std::string_view cle, std::string code) {
        entrees_.push_back({cle, Sorte::Html, true, {}, std::move(code)});
    }
    void html_vue(std::string_view cle, std::string_view vue) {
        entrees_.push_back({cle, Sorte::Html, false, vue, {}});
    }
    // Les mêmes valeurs en dictionnaire (pour dire la faute d'un modèle comme `Modele::remplir`).
    Valeurs en_valeurs() const;

  private:
    friend class Modele;
    enum class Sorte : std::uint8_t { Drapeau, Texte, Html };
    struct Entree {
        std::string_view cle;
        Sorte sorte;
        bool garde;  // le contenu est `gardee` (un drapeau : son état)
        std::string_view vue;
        std::string gardee;
        std::string_view contenu() const { return garde ? std::string_view(gardee) : vue; }
    };
    // L'entrée de `cle`, cherchée depuis `suivante` (puis avancée après elle) ; nulle si absente.
    const Entree* trouver(std::string_view cle, std::size_t& suivante) const;
    std::vector<Entree> entrees_;
};

// Texte à « $cle » ou « ${cle} » (une lettre ASCII ou « _ », puis lettres, chiffres, « _ ») ;
// « $$ » donne un « $ ». Une section « ${#cle}…${/cle} » ne se montre que si le drapeau `cle` est
// allumé, « ${^cle}…${/cle} » que s'il est éteint ; les sections s'emboîtent, et rien n'est
// cherché dans une section cachée. Le remplissage se fait en une passe : une valeur insérée n'est
// jamais relue, une clé en trop est ignorée. Une clé sans valeur, un drapeau écrit comme une
// valeur (ou l'inverse), une section mal fermée ou un « $ » isolé lèvent `ErreurModele`.
//
// Le texte est découpé une fois, à la construction (un modèle sert à toutes les cartes d'une
// page) ; une faute d'écriture du modèle ne lève qu'au remplissage, comme une clé sans valeur.
class Modele {
  public:
    explicit Modele(std::string texte);
    // Une valeur de `nommees` l'emporte sur celle de `valeurs` pour la même clé, et un écrivain
    // sur les deux.
    std::string remplir(const Valeurs& valeurs, const Valeurs& nommees = {},
                        const Ecrivains& ecrivains = {}) const;
    // Le même remplissage, écrit à la suite de `sortie` ; une faute lève la même erreur que
    // `remplir` et laisse `sortie` comme elle était.
    void remplir_dans(std::string& sortie, const ValeursPlates& valeurs) const;
    const std::string& texte() const { return texte_; }

  protected:
    // Des positions du texte du modèle, dans l'ordre, et où chacune tombe dans la sortie d'un
    // remplissage (npos pour une position d'une section cachée).
    struct Reperes {
        const std::vector<std::size_t>& dans_le_modele;
        std::vector<std::size_t> dans_la_sortie{};
    };

    // Le remplissage de `remplir`, les valeurs de `cadre` passant avant toutes les autres ; avec
    // `reperes`, la place de chacun dans la sortie y est notée.
    std::string remplir_avec_cadre(const Valeurs& valeurs, const Valeurs& nommees,
                                   const Ecrivains& ecrivains, const Valeurs& cadre,
                                   Reperes* reperes = nullptr) const;

  private:
    // Le parcours des morceaux, seul pour les deux remplissages : `ecrire(cle)` écrit la valeur
    // d'une clé, `drapeau(cle, position)` rend l'état du drapeau d'une section ; chacun lève la
    // faute de son remplissage.
    template <class Ecrire, class Drapeau>
    void parcourir(std::string& sortie, Ecrire&& ecrire, Drapeau&& drapeau,
                   Reperes* reperes = nullptr) const;

    // Un texte tel quel, une clé, le début d'une section (montrée si le drapeau est allumé, ou
    // s'il est éteint) ou sa fin.
    enum class Genre : std::uint8_t { Texte, Cle, Si, SiNon, Fin };
    struct Morceau {
        Genre genre;
        std::size_t debut;  // dans `texte_` : le texte ou le nom de la clé
        std::size_t taille;
        std::size_t apres;     // d'une section : le morceau qui suit sa fin
        std::size_t position;  // le « $ », pour dire où est la faute
    };
    std::string texte_;
    std::vector<Morceau> morceaux_;
    std::string faute_;  // vide quand le modèle est bien écrit
};

// La fenêtre de l'importation en lot : la page qui pilote les importations l'a toujours, les
// autres seulement pendant une importation (elle couvre alors la page).
enum class FenetreLot { PendantUneImportation, Toujours };

// Le modèle d'une page entière. Le cadre remplit lui-même quatre clés, que le modèle place où il
// veut : « cadre_disposition » (les attributs de disposition de l'élément html),
// « cadre_tete » (l'icône et les deux scripts de disposition), « cadre_nom_de_page » (la ligne
// du nom de la page, vide pour une page sans nom) et « cadre_scripts » (les scripts que ces
// attributs appellent : le message de bienvenue, la fenêtre de l'importation). Le nom de la page
// vient des classes `page--…` de l'élément `<main class="page …">` du modèle. La page prend
// l'accueil du lancement (voir `prendre_accueil`).
class Page : public Modele {
  public:
    explicit Page(std::string texte, FenetreLot lot = FenetreLot::PendantUneImportation,
                  favicon::Adresse icone = favicon::Adresse::Serveur);
    std::string remplir(const Valeurs& valeurs, const Valeurs& nommees = {},
                        const Ecrivains& ecrivains = {}) const;

  private:
    FenetreLot lot_;
    favicon::Adresse icone_;
    // Début et fin du texte de chaque bloc <script> du modèle lui-même, par paires : le texte
    // rempli de chacun est un script que la page permet (voir serveur/politique.hpp).
    std::vector<std::size_t> scripts_;
    // Les classes de l'élément main, clés comprises ; rien sans `<main class="page …">`.
    std::optional<Modele> classes_;
};

// Le fichier entier, en UTF-8 strict, fins de ligne ramenées à "\n" ; lève std::system_error
// s'il manque ou ne se lit pas, ErreurModele s'il n'est pas de l'UTF-8. Le texte d'un fichier
// déjà lu se garde : il n'est relu que quand sa date ou sa taille a changé, ou que sa date est
// trop récente pour le prouver.
std::string lire(const std::filesystem::path& dossier, std::string_view nom);
// Le même texte, sans copie : celui que garde la lecture quand il est gardé.
std::shared_ptr<const std::string> lire_partage(const std::filesystem::path& dossier,
                                                std::string_view nom);

// --- Cadre des pages ---

// Classe `page--…` de l'élément main -> nom montré sous le titre.
extern const std::vector<std::pair<std::string_view, std::string_view>> TITRES_DE_PAGE;
extern const std::string_view SCRIPT_MOBILE;
extern const std::string_view SCRIPT_ECHELLE;

enum class Accueil { Non, Oui };
std::string attributs_disposition(Accueil accueil = Accueil::Non);
// Les mêmes, `importation` disant si une importation en lot travaille (data-lot).
std::string attributs_disposition(Accueil accueil, bool importation);
// La ligne du nom de la page que disent les classes de son élément main, ou le texte vide.
std::string ligne_nom_de_page(std::string_view classes);

// --- Sons de la page ---

struct MusiqueSons {
    bool actif = false;
    std::string fichier;
    std::int64_t volume = 40;
    bool coupee = false;
};

struct ReglagesSons {
    bool actifs = true;
    std::int64_t volume = 70;
    std::vector<std::pair<std::string, std::string>> evenements;  // évènement -> fichier
    bool boucle_effet = false;
    MusiqueSons musique;
};
void to_json(nlohmann::ordered_json& j, const ReglagesSons& reglages);

ReglagesSons reglages_sons();

// --- Lecteur de musique ---

// La musique est allumée et son fichier est dans le dossier des sons.
bool musique_dans_le_lecteur();
// La page qui joue la musique et montre `adresse` dans un cadre plein écran.
std::string page_lecteur(std::string_view adresse, std::string_view jeton = "");
// Branche le lecteur sur la réponse du serveur local (au démarrage).
void brancher_lecteur();

// --- Feuille de style et scripts ---

// Les scripts que toute page fait tourner (outils.js d'abord : les autres s'en servent dès leur
// chargement) ; une page ajoute les siens, et seulement ceux qu'elle emploie.
// Le message de bienvenue et la fenêtre de l'importation viennent avec les attributs qui les
// appellent (voir `Page`).
inline constexpr std::string_view SCRIPTS_COMMUNS[] = {"outils.js", "sons.js"};
// L'ordre des scripts partagés par plusieurs pages, communs compris : une page qui en prend
// plusieurs les reçoit dans cet ordre, avant ses scripts propres.
inline constexpr std::string_view ORDRE_DES_SCRIPTS[] = {
    "outils.js",  "sons.js",    "defilement.js", "sensible.js", "disposition.js",
    "godpack.js", "cadrage.js", "accueil.js",    "lot.js",      "journal.js"};

// Les palettes du site écrites dans la page : celle du réglage, ou toutes pour la page qui en
// change sur place.
enum class PalettesSite { Choisie, Toutes };
// La feuille commune et celle des cartes full-art, puis chaque feuille donnée (les règles de
// quelques pages, puis celles de la page) dans l'ordre donné, puis les apparences du site et des
// rangs.
std::string css_complet(const std::vector<std::string_view>& feuilles = {},
                        PalettesSite palettes = PalettesSite::Choisie);
std::string accent_mode();
// Les scripts communs et les partagés demandés (dans l'ordre des partagés), puis chaque autre
// script donné, dans l'ordre donné.
std::string js(const std::vector<std::string_view>& fichiers = {});

// --- En-tête et pied ---

std::pair<std::int64_t, std::int64_t> tailles_titre();
std::string style_entete();
// Sans valeur : le logo des réglages ; texte vide : aucun logo ; autre texte : tel quel.
std::optional<std::string> source_logo(const std::optional<std::string>& logo_src);
std::string html_logo_entete(const std::optional<std::string>& logo_src);
std::string html_bio();
std::string html_pied_page();
// Cartes à la corbeille ; 0 quand la base ne répond pas.
std::int64_t nb_corbeille();

struct ReglagesImpression {
    double largeur_mm = 63;
    std::int64_t dpi = 300;
    double marge_mm = 5;
    bool reperes = true;
    double qr_mm = 26;
};
void to_json(nlohmann::ordered_json& j, const ReglagesImpression& reglages);
ReglagesImpression impression();
// Le texte du marque-substitut `impression` : JSON standard, non ASCII échappé, puis échappé HTML.
std::string impression_html();
std::string html_demo(const nlohmann::ordered_json& demo);

// --- Nombres et statistiques d'une carte ---

inline constexpr std::string_view ESPACE_MILLIERS = "\u202F";

using commun::echapper_html;
std::string echapper_html(std::int64_t nombre);
std::string nombre(double valeur);
std::string nombre_compact(double valeur);
std::string vues_carte(double vues_par_jour);

// langues, revisions, liens, taille, horloge -> icône SVG.
extern const std::map<std::string_view, std::string_view, std::less<>> ICONES_STATS;
std::string stat(std::string_view genre, const std::optional<std::string>& texte,
                 std::string_view titre);
bool stats_completes(const Carte& carte);

// --- Image et boutons d'une carte ---

// (élément image ou vide, " hidden" ou vide) ; lève std::invalid_argument sans miniature.
std::pair<std::string, std::string> html_image(const Carte& carte);

extern const std::string_view BOUTON_SENSIBLE;
extern const std::string_view BOUTON_RAFRAICHIR;
extern const std::string_view BOUTON_PNG;
extern const std::string_view BOUTON_PDF;
extern const std::string_view BOUTON_WORD;
std::string bouton_place(std::string html, std::string_view classe, std::int64_t rang);

}  // namespace tessilombe::rendu
