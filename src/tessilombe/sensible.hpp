// Contenu sensible : décider, d'après les listes de mots de l'utilisateur (FLOU_MOTS, et
// FLOU_EXCEPTIONS qui l'emporte), si l'image d'une carte se floute, et retenir d'un lancement à
// l'autre les images que l'utilisateur a choisi de montrer malgré tout.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tessilombe/carte.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/refus.hpp"

namespace tessilombe::sensible {

// --- Filtre -----------------------------------------------------------------------------------

// Les mots et expressions d'un texte de réglage (séparés par virgules, points-virgules ou
// retours à la ligne), rognés, 5000 au plus.
std::vector<std::string> mots_de_la_liste(std::string_view texte);

// Une carte de ces trois textes est-elle sensible ? Un texte absent (rien) ne compte pas ; les
// textes "no-description" et "no-intro" non plus.
bool est_sensible(std::optional<std::string_view> titre = std::string_view(),
                  std::optional<std::string_view> sous_titre = std::string_view(),
                  std::optional<std::string_view> description = std::string_view());

// La même décision pour une carte entière : `titre`, `description` comme sous-titre, `intro`
// comme description ; une carte faite à la main ne l'est jamais.
bool carte_sensible(const Carte& art);

// --- Images révélées --------------------------------------------------------------------------

inline constexpr std::string_view CLE_REVELES = "ui.flou_reveles";
inline constexpr std::size_t MAX_REVELEES = 2000;

using Adresses = std::unordered_set<std::string>;

// Un texte de 1 à 500 caractères qui commence par "http://" ou "https://", sans caractère de
// contrôle ASCII.
bool adresse_valide(std::string_view url);

// Les adresses dont l'utilisateur a choisi de montrer l'image ; relues en base au plus une fois
// par seconde. L'ensemble rendu ne change jamais : on le garde sans verrou.
std::shared_ptr<const Adresses> reveles(std::optional<horloge::Monotone> maintenant = std::nullopt);

// Retient (ou oublie) que l'image de l'article `url` est montrée, stocke la liste et rend son
// nombre d'adresses. Lève `Refus` pour une adresse invalide ; une erreur de lecture ou
// d'écriture de la base passe à l'appelant sans rien changer.
std::size_t definir_revelee(std::string_view url, bool revelee);

}  // namespace tessilombe::sensible
