// La carte telle que tout le programme se la passe : un article tiré, une carte faite à la main,
// une carte copiée d'un autre collectionneur ou une carte relue de la collection.
//
// Une valeur absente (std::nullopt), un texte vide et les textes bouche-trou "no-description",
// "no-intro" et "no-image" restent distincts en mémoire ; le magasin écrit NULL pour chacun et,
// à la relecture, rend le bouche-trou. Les dates sont des textes ISO 8601 à la seconde, avec le
// décalage UTC quand la date en a un ("2026-12-14T17:05:09+01:00").
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessilombe/valeurs/regles_cadrage.hpp"
#include "tessilombe/valeurs/style_perso.hpp"

namespace tessilombe {

inline constexpr std::string_view SANS_DESCRIPTION = "no-description";
inline constexpr std::string_view SANS_INTRO = "no-intro";
inline constexpr std::string_view SANS_IMAGE = "no-image";

// Calques full-art enregistrés d'une carte ; `pair` seulement pour une carte d'un autre nœud.
struct CalquesFullart {
    std::string zuul;  // nom du calque, vide pour aucun
    std::string gozer;
    std::vector<std::string> effets;
    std::optional<std::string> pair;
    bool operator==(const CalquesFullart&) const = default;
};

// Une entrée de `categories` d'une carte : un bandeau automatique (id 0 doublons, -3 sans
// illustration, -4 animée, avec son info-bulle) ou une catégorie de l'utilisateur (id positif).
struct Bandeau {
    std::int64_t id = 0;
    std::string nom;
    std::string couleur;  // "#rrggbb"
    bool automatique = false;
    std::string info;  // bandeaux automatiques seulement
    bool operator==(const Bandeau&) const = default;
};

struct Carte {
    std::optional<std::int64_t> id;  // absent d'un article tiré
    std::string titre;
    std::optional<std::string> description;  // ou "no-description"
    std::optional<std::string> intro;        // ou "no-intro"
    std::string rarete;                      // code du rang actuel, ou "PERSO"
    std::string rarete_nom;                  // calculé à chaque lecture, jamais stocké
    std::string rarete_tiree;                // vide : celui de `rarete`
    std::string tire_le;
    std::optional<std::string> stats_maj_le;
    double vues_moyenne = 0;
    std::int64_t vues_total = 0;
    std::string url;
    std::optional<std::string> image;      // ou "no-image"
    std::optional<std::string> miniature;  // ou "no-image"
    std::string qr_svg;                    // vide : calculé à l'enregistrement
    std::string langue;                    // vide : la langue des réglages
    bool favori = false;
    std::vector<Bandeau> categories;
    std::optional<std::int64_t> nb_langues;
    std::optional<std::int64_t> taille_octets;
    std::optional<std::int64_t> nb_revisions;
    bool revisions_plafonnees = false;
    std::optional<std::int64_t> nb_liens_entrants;
    bool personnalisee = false;
    std::optional<int> gif_anime;  // 1 animé, 0 fixe, rien : pas encore de réponse
    std::string surnom;
    std::optional<theme::StylePerso> style;  // carte perso seulement ; complet à la relecture
    std::optional<std::string> supprime_le;
    std::optional<CalquesFullart> fullart;
    std::optional<cadrage::Cadrage> cadrage;
};

// Une image d'un article, telle que la liste le sélecteur d'illustration ; les trois marques
// s'ajoutent dans la liste finale du sélecteur.
struct ImageArticle {
    std::string nom;  // vide : la clé du fichier
    std::string image;
    std::string miniature;     // vide : l'image
    std::int64_t largeur = 0;  // 0 : taille inconnue
    std::int64_t hauteur = 0;
    bool mineure = false;  // icône ou pictogramme, cachée d'abord
    bool actuelle = false;
    bool principale = false;
    bool precedente = false;
    bool operator==(const ImageArticle&) const = default;
};

// JSON des pages et des échanges : les clés dans l'ordre de la carte (sans `id` pour un article
// tiré).
void to_json(nlohmann::ordered_json& j, const Carte& carte);
void to_json(nlohmann::ordered_json& j, const Bandeau& bandeau);
void to_json(nlohmann::ordered_json& j, const CalquesFullart& calques);
// Les six clés, puis chaque marque vraie.
void to_json(nlohmann::ordered_json& j, const ImageArticle& image);

// Une carte reçue en JSON (pair, import) : `titre`, `rarete`, `tire_le`, `vues_moyenne` et
// `vues_total` sont obligatoires ; les statistiques suivent la règle d'`entier_ou_rien`. Lève
// Refus pour une clé obligatoire absente ou des vues illisibles.
void from_json(const nlohmann::json& j, Carte& carte);
void from_json(const nlohmann::ordered_json& j, Carte& carte);

// Une statistique en entier d'au moins 0, ou rien quand elle manque : null et booléens -> rien ;
// entier -> lui-même ; réel -> tronqué vers zéro ; texte d'un entier décimal (blancs autour
// permis) -> cet entier ; tout autre valeur ou un résultat négatif -> rien.
std::optional<std::int64_t> entier_ou_rien(const nlohmann::json& valeur);

// Rien pour un texte absent, vide ou égal à son bouche-trou ; sinon le texte.
std::optional<std::string> texte_ou_rien(const std::optional<std::string>& valeur,
                                         std::string_view bouche_trou);

// Une date lue ou reçue, réécrite à la seconde ("AAAA-MM-JJTHH:MM:SS" et son décalage, "Z"
// devenant "+00:00") ; la fraction est coupée, une espace à la place du T acceptée. Lève Refus
// pour un texte qui n'est pas une date ISO 8601 : aucune ligne illisible n'entre en base.
std::string date_carte(std::string_view texte);

}  // namespace tessilombe
