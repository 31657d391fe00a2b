// Calcul des vues et classement d'un article dans un palier de rareté. Fonctions pures : l'échelle
// est relue dans les réglages à chaque appel, si bien qu'une échelle enregistrée vaut aussitôt.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>

namespace tessilombe::config {
struct Rangs;
}

namespace tessilombe::classement {

// (code, nom) du premier palier de `config::PALIERS` dont le seuil est atteint par les vues
// moyennes par jour ; le dernier palier quand aucun ne l'est.
std::pair<std::string, std::string> classer(double vues_moyennes);
// Le même sur une échelle déjà lue : un travail qui classe beaucoup d'articles garde ainsi la même
// échelle du début à la fin.
std::pair<std::string, std::string> classer(const config::Rangs& rangs, double vues_moyennes);

// (total des vues, moyenne par jour) d'un relevé {"pageviews": {jour: vues ou null}} : les jours
// sans valeur ne comptent ni dans le total ni dans le nombre de jours. (0, 0.0) sans aucun jour.
// Lève std::invalid_argument pour un relevé mal formé.
std::pair<std::int64_t, double> calculer_vues(const nlohmann::json& page);
// Le compte d'un jour : un entier, ou un réel de valeur entière (3.0 est le nombre 3) ; rien pour
// tout le reste (null, texte, réel à virgule, booléen).
std::optional<std::int64_t> compte_du_jour(const nlohmann::json& vues);

}  // namespace tessilombe::classement
