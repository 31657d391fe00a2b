// Rangs des cartes stockées face à un changement d'échelle : ce qui décide du rang (signature),
// les différences à montrer avant de confirmer, l'aperçu des cartes touchées, puis le recalcul en
// arrière-plan (fil "raretes", un seul à la fois) dont la page de configuration suit l'avancée.
//
// Les cartes faites à la main et les cartes full-art gardent leur rang pour toujours ; celles de
// la corbeille sont recalculées comme les autres ; la réserve est refaite entière (rang et rang
// tiré). Le rang tiré d'une carte stockée ne change jamais.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/config.hpp"

namespace tessilombe::base {
class Connexion;
}

namespace tessilombe::reclassement {

// Cartes lues et reclassées par lot.
inline constexpr std::int64_t LOT = 500;
// Les cartes (alias `c`) dont le rang peut être recalculé.
inline constexpr std::string_view CONCERNEES =
    "c.personnalisee = 0 AND NOT EXISTS (SELECT 1 FROM fullart f WHERE f.carte_id = c.id)";

// Le code du rang de ces vues moyennes sur cette échelle (comme classement::classer, mais pour des
// paliers donnés) ; le dernier palier quand aucun seuil n'est atteint.
std::string classer_avec(const std::vector<config::Palier>& paliers, double vues_moyennes);
// Place d'un code dans l'échelle, à partir de 0 ; la longueur de l'échelle pour un code absent.
std::size_t position(const std::vector<config::Palier>& paliers, std::string_view code);

// --- Aperçu d'un changement d'échelle (échelles en JSON, comme le réglage PALIERS) ----------

// Ce qui décide du rang : la suite des (code, seuil), dans l'ordre ; les noms ne comptent pas.
// Lève std::invalid_argument pour une échelle mal formée.
std::vector<std::pair<std::string, double>> signature(const nlohmann::json& paliers);

struct ChangementRang {
    std::string code;
    std::string nom;
    std::string genre;  // "ajoute", "modifie", "supprime" ou "ordre"
    std::optional<double> avant;
    std::optional<double> apres;
    bool operator==(const ChangementRang&) const = default;
};
void to_json(nlohmann::ordered_json& j, const ChangementRang& changement);

// Ajouts et modifications dans l'ordre de la nouvelle échelle, puis suppressions dans l'ordre de
// l'ancienne ; une seule entrée "ordre" quand seul l'ordre diffère.
std::vector<ChangementRang> changements(const nlohmann::json& anciens,
                                        const nlohmann::json& nouveaux);

struct SimulationRangs {
    std::int64_t cartes = 0;
    std::int64_t changent = 0;
    std::int64_t montent = 0;
    std::int64_t descendent = 0;
    std::int64_t reserve = 0;
    bool operator==(const SimulationRangs&) const = default;
};
void to_json(nlohmann::ordered_json& j, const SimulationRangs& simulation);

// Ce que donnerait le recalcul avec `nouveaux`, sans rien écrire ; `anciens` : l'échelle des
// réglages quand il manque.
SimulationRangs simuler(base::Connexion& conn, const nlohmann::json& nouveaux,
                        const nlohmann::json* anciens = nullptr);

// --- Recalcul en arrière-plan ----------------------------------------------------------------

// Avancée du recalcul en cours ou du dernier : compteurs de la dernière passe, dates murales
// (l'époque Unix : pas encore posée), `erreur` vide sauf échec.
struct EtatRecalcul {
    bool actif = false;
    bool termine = false;
    std::int64_t total = 0;
    std::int64_t faits = 0;
    std::int64_t changees = 0;
    std::int64_t montees = 0;
    std::int64_t descendues = 0;
    std::int64_t reserve = 0;
    horloge::InstantReel debut{};
    horloge::InstantReel fin{};
    std::string erreur;
    std::int64_t pourcentage = 0;
    horloge::Secondes duree{0};  // au dixième ; l'entier 0 tant que `debut` n'est pas posé
};
void to_json(nlohmann::ordered_json& j, const EtatRecalcul& etat);

// Le groupe du fil du recalcul, que la racine du programme possède et prête aux requêtes ; son
// arrêt fait quitter le fil au lot suivant.
class FilsRaretes : public commun::GroupeFils {
  public:
    FilsRaretes() : GroupeFils("raretes") {}
};

// Lance dans `fils` le recalcul de toutes les cartes concernées et de la réserve avec l'échelle
// des réglages au début de chaque passe. Vrai s'il a lancé un fil ; faux quand un fil tourne
// déjà, qui fera alors une passe de plus, ou quand le groupe est arrêté (rien ne change alors).
// Quand le fil ne peut pas démarrer, l'état redevient ce qu'il était, l'erreur va au journal et
// repart vers l'appelant.
bool demarrer(FilsRaretes& fils);
// Arrêt du programme : le fil quitte au lot suivant sans rien écrire de plus et il est rejoint ;
// une course demandée ensuite ne lance plus rien.
void arreter(FilsRaretes& fils);
// Copie de l'avancée ; ne lève jamais.
EtatRecalcul etat();

}  // namespace tessilombe::reclassement
