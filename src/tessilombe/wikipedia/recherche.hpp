// La recherche de la page de recherche : le texte tapé envoyé à la Wikipédia de la langue LANGUE,
// chaque résultat revenant en carte (détails et vues de la même requête), dans l'ordre de
// pertinence de Wikipédia. Sur la première page de résultats, la recherche par début de titre
// part en même temps et ajoute à la fin les articles que le texte intégral n'a pas rendus.
//
// Un résultat dont les vues ou la vérification du GIF manquent encore est marqué `a_completer` :
// la page demande aussitôt sa complétion (`completer_resultats`), qui relit ses vues, refait son
// rang et vérifie les GIF. Rien n'est enregistré : un résultat n'entre dans la collection que
// quand l'utilisateur le prend.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "tessilombe/carte.hpp"
#include "tessilombe/wikipedia/articles.hpp"

namespace tessilombe::wikipedia {

// Un résultat de recherche : une carte sans `id`, rangée d'après ses vues.
struct ResultatRecherche {
    Carte carte;
    // Place dans le classement de Wikipédia, comptée depuis le décalage de la page de résultats.
    std::int64_t pertinence = 0;
    // Vrai tant que ses vues ou la vérification de son GIF manquent.
    bool a_completer = false;
    // Vrai quand la vérification des GIF a été demandée : `gif_anime` figure alors dans le JSON
    // même sans verdict.
    bool gif_demande = false;
};

// Les clés de la carte, puis `pertinence` et `a_completer` ; `gif_anime` seulement une fois la
// vérification demandée ou un verdict rendu.
void to_json(nlohmann::ordered_json& j, const ResultatRecherche& resultat);

enum class RelectureVues : bool { Sans, Avec };

inline constexpr int PREFIXE_LIMITE = 6;            // résultats par début de titre
inline constexpr int RELECTURES_PREFIXE = 3;        // relectures de vues de `rechercher_prefixe`
inline constexpr std::size_t COMPLETIONS_MAX = 12;  // relectures de vues par complétion

// Les résultats de `texte` (tel quel), `limite` ramené entre 1 et 20, après `decalage` résultats
// déjà vus (0 quand négatif ; seul 0 ajoute la recherche par début de titre). Avec la relecture,
// les vues manquantes des premiers résultats sont relues et les GIF vérifiés avant de répondre.
// Lève l'échec de la requête du texte intégral, une fois le mode parallèle refermé.
std::vector<ResultatRecherche> rechercher(const std::string& texte, std::int64_t limite,
                                          std::int64_t decalage = 0,
                                          RelectureVues relecture = RelectureVues::Avec);

// Les pages dont le titre commence par `texte` (`limite` ramené entre 1 et 10), dans l'ordre de
// la recherche ; une requête.
std::vector<PageWiki> pages_prefixe(const std::string& texte, std::int64_t limite = PREFIXE_LIMITE);

// Vrai quand le résultat attend encore ses vues, ou le verdict de son illustration GIF.
bool a_completer(const Carte& article, const PageWiki& page);

// Les cartes des pages de `pages_prefixe`, leurs vues manquantes relues (3 au plus).
std::vector<Carte> rechercher_prefixe(const std::string& texte,
                                      std::int64_t limite = PREFIXE_LIMITE);

// Complète les résultats marqués : vues relues (les 12 premiers sans vue), rang refait, GIF
// vérifiés, tout à la fois en mode parallèle. Rend les résultats changés (ceux de `resultats`, pas
// des copies) : d'abord ceux dont les vues sont arrivées, puis les autres marqués qui ont reçu un
// verdict. Toutes les marques retombent ensuite. L'échec d'une relecture ou de la vérification
// n'en est pas un ; un résultat sans titre fait échouer l'appel avant toute requête.
std::vector<ResultatRecherche*> completer_resultats(
    const std::vector<ResultatRecherche*>& resultats);

}  // namespace tessilombe::wikipedia
