// Les requêtes de la collection : filtres et tris communs à toutes ses listes, pages de cartes,
// vitrines du profil et leur sélecteur, corbeille et favoris. Chaque fonction reçoit la connexion
// ouverte de l'appelant et n'en ouvre jamais ; les écritures se font dans `transaction`.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/base/tris.hpp"
#include "tessilombe/carte.hpp"

namespace tessilombe::base {

// --- Filtres ----------------------------------------------------------------------------------

// Codes du filtre de catégorie ; un entier positif est l'id d'une catégorie de l'utilisateur.
inline constexpr std::int64_t CATEGORIE_AUCUNE = -1;
inline constexpr std::int64_t CATEGORIE_DOUBLONS = -2;
inline constexpr std::int64_t CATEGORIE_SANS_ILLUSTRATION = -3;
inline constexpr std::int64_t CATEGORIE_ANIMEE = -4;

// Un champ absent (ou faux, ou vide) ne filtre rien.
struct FiltresCollection {
    std::vector<std::string> rangs{};
    bool favoris = false;
    bool sans_personnalisees = false;
    bool avec_image = false;
    std::optional<std::string> recherche{};
    // Colonnes cherchées, parmi titre, description et intro ; vide : celles de la collection.
    std::vector<std::string> champs{};
    std::optional<std::int64_t> categorie{};
};

// Condition « WHERE c.supprime_le IS NULL AND ... » pour « FROM cartes c », et ses paramètres
// dans l'ordre des « ? ». Avec `conn`, la liste des doublons de la connexion sert. Lève
// std::invalid_argument pour un nom de `champs` hors des trois colonnes permises : ces noms
// entrent dans le texte SQL.
std::pair<std::string, std::vector<Valeur>> filtre_sql(const FiltresCollection& filtres,
                                                       Connexion* conn = nullptr);
// Motif LIKE d'un mot cherché n'importe où : antislash doublé, « % » et « _ » protégés.
std::string motif_like(std::string_view mot);
// Colonnes dont le réglage RECH_<prefixe>_... est allumé ; `titre` seul quand aucun ne l'est.
std::vector<std::string> champs_recherche(std::string_view prefixe);
// Condition sans paramètre : ni catégorie de l'utilisateur ni bandeau automatique allumé.
std::string sql_sans_categorie(Connexion* conn = nullptr);

// Les codes que propose le sélecteur de cartes des vitrines (pas de tri par vues).
inline constexpr std::array<std::string_view, 4> TRIS_SELECTEUR = {"date-desc", "date-asc",
                                                                   "titre-asc", "titre-desc"};
// Le ORDER BY d'un code, celui de TRI_DEFAUT pour un code inconnu.
std::string_view ordre_sql(std::string_view code);

// --- Pages ------------------------------------------------------------------------------------

struct PageCartes {
    std::vector<Carte> cartes;
    std::int64_t page = 1;
    std::int64_t pages = 1;
    std::int64_t par_page = 1;
    std::int64_t total_filtre = 0;
    std::int64_t total = 0;
};

// Une page de la collection filtrée et triée ; page et taille ramenées dans leurs bornes.
PageCartes lister_cartes_page(Connexion& conn, const FiltresCollection& filtres, std::int64_t page,
                              std::int64_t par_page, std::string_view tri = TRI_DEFAUT);
// Les seuls comptes et bornes de cette page, sans ses cartes (`cartes` vide) : ce qu'il faut à
// la pagination et à la phrase sous le titre.
PageCartes pagination_filtree(Connexion& conn, const FiltresCollection& filtres, std::int64_t page,
                              std::int64_t par_page);

// --- Vitrines ---------------------------------------------------------------------------------

using Emplacement = std::pair<std::int64_t, std::int64_t>;  // (vitrine, emplacement)

std::map<std::int64_t, std::string> titres_vitrines(Connexion& conn);
// Le titre est déjà nettoyé par l'appelant ; un titre vide efface sans retirer la ligne.
void definir_titre_vitrine(Connexion& conn, std::int64_t position, std::string_view titre);
// Les emplacements remplis dans les bornes, par des cartes hors corbeille.
std::map<Emplacement, Carte> cartes_des_vitrines(Connexion& conn, std::int64_t nb_vitrines,
                                                 std::int64_t nb_emplacements);
// Rien (et rien d'écrit) quand la carte n'existe pas ou est à la corbeille.
std::optional<std::vector<Emplacement>> placer_carte(Connexion& conn, std::int64_t vitrine,
                                                     std::int64_t emplacement,
                                                     std::int64_t carte_id);
std::int64_t retirer_carte_vitrine(Connexion& conn, std::int64_t vitrine, std::int64_t emplacement);
std::int64_t compter_carte_exposees(Connexion& conn);

// Une ligne du sélecteur : les valeurs stockées telles quelles, sans conversion en carte.
struct CarteAExposer {
    std::int64_t id = 0;
    std::string titre;
    std::optional<std::string> description;
    std::optional<std::string> intro;
    std::string url_article;
    std::int64_t personnalisee = 0;
    std::string rarete;
    std::optional<std::string> url_miniature;
    std::optional<std::string> url_image;
    std::int64_t placee = 0;
};
struct PageAExposer {
    std::vector<CarteAExposer> cartes;
    std::int64_t page = 1;
    std::int64_t pages = 1;
    std::int64_t total = 0;
};
void to_json(nlohmann::ordered_json& j, const CarteAExposer& ligne);

// Un tri hors TRIS_SELECTEUR (le vide compris) range d'abord les titres qui tiennent tous les mots.
PageAExposer cartes_a_exposer(Connexion& conn, std::string_view recherche = "",
                              std::int64_t page = 1, std::int64_t par_page = 24,
                              const std::vector<std::string>& rangs = {}, std::string_view tri = "",
                              bool avec_image = false);

// --- Corbeille et favoris ---------------------------------------------------------------------

// Sans liste (std::nullopt) : toute la corbeille ; une liste vide : rien.
using Identifiants = std::optional<std::vector<std::int64_t>>;

std::int64_t mettre_a_la_corbeille(Connexion& conn, const std::vector<std::int64_t>& ids);
std::int64_t restaurer_cartes(Connexion& conn, const Identifiants& ids = std::nullopt);
std::int64_t supprimer_definitivement(Connexion& conn, const Identifiants& ids = std::nullopt);
// La plus récemment jetée d'abord ; jamais de bandeau de doublon.
PageCartes lister_corbeille_page(Connexion& conn, std::int64_t page, std::int64_t par_page);
// Vrai quand la carte existe (corbeille comprise).
bool definir_favori(Connexion& conn, std::int64_t identifiant, bool favori);

}  // namespace tessilombe::base
