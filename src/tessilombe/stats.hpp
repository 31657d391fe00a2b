// Les statistiques de fond des cartes : un travailleur (« statistiques ») complète peu à peu le
// nombre de langues, la taille, le nombre de modifications et les liens entrants des cartes de la
// collection, et relit les vues des cartes arrivées sans aucune. Un travail à la fois, sous son
// propre plafond horaire de requêtes compté en base, en cédant toujours le passage à
// l'utilisateur et en s'éloignant de Wikipédia après un échec.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "tessilombe/commun/horloge.hpp"

namespace tessilombe::commun {
class Travailleur;
}

namespace tessilombe::stats {

// --- Le travailleur ----------------------------------------------------------------------------

inline constexpr horloge::Secondes DELAI_DEMARRAGE{20};  // du démarrage au premier tour

// Le travailleur « statistiques », que la racine du programme possède, démarre (avec le serveur
// local) et ferme : son fil fait les tours du module.
commun::Travailleur travailleur();
// Demande l'arrêt et rend la main aussitôt ; un travail en cours finit d'abord.
void arreter();
// Réveille ce travailleur et celui des GIF animés, que le fil tourne ou non.
void reveiller();
// Le réveil du travailleur des GIF animés que `reveiller` appelle ; vide : rien.
void brancher_reveil_gifs(std::function<void()> reveil);

// --- État ----------------------------------------------------------------------------------------

struct EtatStats {
    bool actif = false;
    std::int64_t restantes = 0;
    std::int64_t sans_vues = 0;
    std::int64_t sans_vues_a_relire = 0;
    std::int64_t budget_utilise = 0;
    std::int64_t budget_max = 0;
    std::int64_t budget_attente = 0;
    std::int64_t pause = 0;
    std::int64_t echecs = 0;
    std::string derniere_erreur;
    bool en_cours = false;
    bool fil_actif = false;
};
// Les clés dans l'ordre des champs.
void to_json(nlohmann::ordered_json& j, const EtatStats& e);
// L'état du moment, lu sur une connexion à lui ; une erreur de la base remonte.
EtatStats etat();

}  // namespace tessilombe::stats
