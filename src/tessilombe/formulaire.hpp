// Le formulaire de la page de configuration : une ligne par réglage du registre (son champ, sa
// valeur de départ, son bouton de retour, son aide et sa place d'erreur), les sections et leur
// menu, et les blocs fixes (éditeur des rangs, thèmes du site, maquette de la disposition,
// catégories, réglages en lecture seule, journal, import en lot, sauvegardes, essai du GOD PACK,
// état de la réserve, accès réseau, fichiers sons).
//
// Tout ici écrit du HTML et rien d'autre : les identifiants, classes et attributs data-* sont le
// contrat avec les scripts de la page, qui valident, rétablissent et enregistrent. Chaque texte
// venu d'un réglage, d'une table ou de la base est échappé, guillemets compris. Aucun état ;
// plusieurs fils peuvent construire la page en même temps.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plateforme/plateforme.hpp"
#include "tessilombe/categories.hpp"
#include "tessilombe/parametres.hpp"
#include "tessilombe/reserve.hpp"
#include "tessilombe/stats.hpp"
#include "tessilombe/theme.hpp"

namespace tessilombe::formulaire {

// Réglage -> valeur (copies des valeurs en vigueur, ou valeurs de départ).
using ValeursReglages = std::map<std::string, nlohmann::json, std::less<>>;
// Code de rang -> HTML d'une carte d'exemple de ce rang (CODE_PERSO : le palier personnalisé).
using Apercu = std::function<std::string(std::string_view code)>;

// Qui regarde la page : un réglage qui désigne un programme à lancer ne se change que depuis
// cet ordinateur.
enum class Poste { CetOrdinateur, Autre };

// --- Écritures partagées ------------------------------------------------------------------------

// Forme texte d'une valeur : un texte tel quel, un entier en décimal, un réel au plus court
// (« 63.0 », « 1e-05 »), « True », « False », « None ».
std::string texte(const nlohmann::json& valeur);
// Forme texte échappée pour le HTML (contenu et attributs).
std::string echapper_html(const nlohmann::json& valeur);
std::string echapper_html(std::string_view texte);
std::string echapper_html(const std::string& texte);
std::string echapper_html(const char* texte);
// Texte JSON (séparateurs « , » et « : » suivis d'une espace, non ASCII tel quel), échappé.
std::string json_attr(const nlohmann::ordered_json& valeur);
// Un réel entier devient l'entier égal ; toute autre valeur reste telle quelle.
nlohmann::json nombre(const nlohmann::json& valeur);

struct Option {
    nlohmann::json cle;
    std::string libelle;
};
std::vector<Option> options_de(const parametres::TableChoix& table);
std::vector<Option> options_de(const theme::Catalogue& catalogue);
// Les <option> de la table, dans son ordre ; est marquée chaque clé égale à la valeur courante
// (5 et 5.0 sont égaux, un texte n'égale jamais un nombre).
std::string options(const std::vector<Option>& table, const nlohmann::json& courant);

// --- Ligne d'un réglage -------------------------------------------------------------------------

// Valeur et défaut sous leur forme gardée ; la forme montrée vient de `affichage`.
std::string html_champ(const parametres::Param& param, const nlohmann::json& valeur,
                       const nlohmann::json& defaut, Poste poste = Poste::CetOrdinateur);
std::string saisie(const parametres::Param& param, const nlohmann::json& valeur,
                   const nlohmann::json& defaut, Poste poste = Poste::CetOrdinateur);
std::string bouton_reinit(std::string_view nom, const nlohmann::json& defaut_affiche);
std::string texte_defaut(const nlohmann::json& valeur);

// L'état des deux travailleurs de fond que montre le panneau de la réserve.
struct EtatPrechargement {
    reserve::EtatReserve reserve;
    stats::EtatStats stats;
};

// --- Sections et menu ---------------------------------------------------------------------------

struct Sections {
    const ValeursReglages& valeurs;
    const ValeursReglages& defauts;
    Apercu apercu;
    std::vector<categories::Categorie> categories{};
    std::string apercu_booster{};
    std::optional<EtatPrechargement> etat_reserve{};
    bool avance_visible = true;
    Poste poste = Poste::CetOrdinateur;
};
std::string html_sections(const Sections& s);
std::string html_navigation_sections(bool avance_visible = true);

// --- Blocs --------------------------------------------------------------------------------------

std::string html_editeur_rangs(const ValeursReglages& valeurs, const ValeursReglages& defauts,
                               const Apercu& apercu);
std::string html_themes_site(const nlohmann::json& courant, const nlohmann::json& accent_perso);
std::string html_apercu_disposition();
std::string html_editeur_categories(const std::vector<categories::Categorie>& liste);
// Un bloc de catégorie ; sans catégorie, le modèle vierge que la page copie.
std::string html_categorie(const std::optional<categories::Categorie>& c = std::nullopt);
std::string lecture_seule();
// Le bloc du journal ; son bouton nomme l'application qui ouvre le fichier sur ce système.
std::string html_journal(plateforme::Systeme systeme = plateforme::SYSTEME);
std::string html_lot();
std::string html_sauvegardes();
std::string html_godpack();
std::string html_reserve(const EtatPrechargement& etat);
std::string html_acces();
std::string html_sons();
std::string ligne_son(const std::string& nom);

}  // namespace tessilombe::formulaire
