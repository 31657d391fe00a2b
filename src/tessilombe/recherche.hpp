// La recherche de la page de recherche et le rapatriement de ses résultats. Le texte tapé part à
// Wikipédia en une requête ; les résultats reviennent filtrés par les champs choisis, classés par
// pertinence, avec le nombre d'exemplaires déjà dans la collection et les catégories qu'ils
// recevraient, sans rien enregistrer. Un moment après, la page demande leur complétion (vues,
// GIF) ; les résultats cochés sont relus et enregistrés en cartes.
//
// Une seule opération du module parle à Wikipédia à la fois (recherche, complétion ou
// rapatriement) : une seconde est refusée aussitôt, jamais mise en file ; et une seconde au moins
// sépare deux recherches.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessilombe/carte.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/serveur/routes.hpp"
#include "tessilombe/wikipedia/recherche.hpp"

namespace tessilombe::recherche {

inline constexpr std::size_t LONGUEUR_MAX = 100;  // caractères d'un texte, une fois resserré
inline constexpr std::size_t TITRES_MAX = 100;    // titres distincts d'une liste
inline constexpr std::size_t TITRE_MAX = 255;
inline constexpr std::int64_t DECALAGE_MAX = 1000;
inline constexpr horloge::Secondes INTERVALLE_MIN{1};  // entre deux recherches
inline constexpr std::size_t DERNIERS_MAX = 300;
inline constexpr std::size_t STATS_CARTES_RAPATRIEES = 12;

// Texte, position ou liste de titres refusés.
class RechercheInvalide : public Refus {
  public:
    explicit RechercheInvalide(const std::string& phrase) : Refus(phrase, 400) {}
};
// Une autre opération parle à Wikipédia, ou la recherche d'avant est trop proche.
class RechercheTropRapide : public Refus {
  public:
    explicit RechercheTropRapide(const std::string& phrase) : Refus(phrase, 429) {}
};
// Wikipédia injoignable, ou qui limite les requêtes.
class RechercheImpossible : public Refus {
  public:
    explicit RechercheImpossible(const std::string& phrase) : Refus(phrase, 502) {}
};

// --- Entrées de la page ----------------------------------------------------------------------

// Le texte resserré (une espace entre deux mots, rien aux bouts) ; lève RechercheInvalide.
std::string nettoyer_texte(const nlohmann::ordered_json& texte);
// Les titres sans répétition, dans l'ordre, tels que reçus ; lève RechercheInvalide.
std::vector<std::string> nettoyer_titres(const nlohmann::ordered_json& titres);

// --- Pertinence ------------------------------------------------------------------------------

// Mots en minuscules sans accents ni ponctuation, séparés d'une espace.
std::string norm(std::string_view texte);
// Plus c'est haut, plus le résultat répond au texte ; `rang_wikipedia` est sa place reçue.
double score_pertinence(const Carte& article, std::string_view texte,
                        std::int64_t rang_wikipedia = 0);

// Un résultat tel que la page le montre : la carte (sans `id`, catégories prévues comprises), sa
// pertinence, sa marque à compléter, et les exemplaires déjà dans la collection.
struct Resultat {
    wikipedia::ResultatRecherche resultat;
    std::int64_t possede = 0;
};

// Les résultats dans l'ordre de pertinence, `pertinence` numérotée depuis `decalage` (partie
// entière, au moins 0) ; à égalité, l'ordre reçu.
std::vector<Resultat> classer_par_pertinence(std::vector<Resultat> articles, std::string_view texte,
                                             double decalage = 0);

// --- Recherche, complétion, rapatriement -----------------------------------------------------

// Les champs où les mots doivent se trouver, d'après les réglages RECH_PAGE_* (« titre » seul
// quand aucun n'est coché).
std::vector<std::string> champs_page();

struct Recherche {
    std::vector<Resultat> resultats;
    std::int64_t masques = 0;  // résultats de cette recherche cachés par les champs choisis
};
// Lève RechercheInvalide, RechercheTropRapide, RechercheImpossible ; une erreur de la base passe.
Recherche chercher(const nlohmann::ordered_json& texte, const nlohmann::ordered_json& decalage);
// Les résultats cachés par la dernière recherche passée par Wikipédia.
std::int64_t masques();

// Les résultats récents de ces titres encore à compléter, complétés ; ceux qui ont changé.
std::vector<Resultat> completer(const nlohmann::ordered_json& titres);

struct Rapatriement {
    std::vector<std::pair<std::string, std::int64_t>> importes;  // titre -> cartes de l'article
    std::vector<std::string> introuvables;
    std::int64_t total = 0;
};
void to_json(nlohmann::ordered_json& j, const Rapatriement& r);
// Relit les titres chez Wikipédia et les range en cartes ; une erreur de la base passe.
Rapatriement rapatrier(const nlohmann::ordered_json& titres);

// --- Page et routes ---------------------------------------------------------------------------

// La page de la recherche ; ne lit rien de la base elle-même : une base illisible donne une
// corbeille de 0 dans le menu. `logo_src` : rien pour le logo des réglages, "" pour aucun logo.
std::string page_recherche(std::string_view jeton = "",
                           const std::optional<std::string>& logo_src = std::nullopt);
serveur::Reponse route_page(serveur::Echange& echange);  // GET /recherche

std::span<const serveur::Route> routes();

}  // namespace tessilombe::recherche
