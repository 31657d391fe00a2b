// Ce que partagent les fichiers des requêtes d'articles ; rien ici ne sort du module.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessilombe/wikipedia/articles.hpp"
#include "tessilombe/wikipedia/interne.hpp"
#include "tessilombe/wikipedia/parallele.hpp"

namespace tessilombe::wikipedia::interne {

// Caractères gardés tels quels, en plus des lettres et chiffres ASCII, dans un titre encodé.
inline constexpr std::string_view NON_RESERVES = "-._~";
inline constexpr std::string_view NON_RESERVES_ET_BARRE = "-._~/";

// Le titre, espaces en soulignés, encodé en pourcentages (octets UTF-8, hexadécimal en
// majuscules) sauf les lettres et chiffres ASCII et `gardes`.
std::string encoder_titre(std::string_view titre, std::string_view gardes);

// Le texte avec chaque « _ » changé en espace.
std::string espaces_pour_soulignes(std::string texte);

// La date locale du jour, par l'horloge du programme.
std::chrono::year_month_day aujourd_hui();

// Le statut d'une réponse HTTP d'erreur, rien pour un autre échec.
std::optional<long> statut_http(const std::exception& erreur);

// Les titres de `debut` à `debut + nombre` (au plus), joints par « | » comme l'API les attend.
std::string joindre_titres(const std::vector<std::string>& titres, std::size_t debut = 0,
                           std::size_t nombre = std::string::npos);

// Les paramètres de la requête suivante d'une réponse de l'API Action continuée (les membres de
// « continue » ajoutés ou remplacés), ou rien quand la réponse est complète.
std::optional<Parametres> suite_de(const nlohmann::ordered_json& reponse, Parametres params);

// Une requête de l'API Action et ses suites (MAX_SUITES requêtes au plus) en une seule réponse :
// les pages des réponses suivantes complètent celles de la première, champ par champ (les vues
// d'une page s'ajoutent jour par jour). `verifier` voit chaque réponse avant qu'on la range.
nlohmann::ordered_json reponse_suivie(
    Parametres params, const std::function<void(const nlohmann::ordered_json&)>& verifier = {});

// Paramètres d'un lot de détails : ceux de `params_details`, puis `titles` et `redirects` (un
// titre tiré peut être une redirection : la carte est celle de l'article visé).
Parametres params_lot_de_details(const std::vector<std::string>& titres, std::size_t debut);

// Où mènent les titres demandés : normalisations, puis redirections (« from » -> « to »).
struct Destinations {
    std::map<std::string, std::string> normalises;
    std::map<std::string, std::string> redirections;
    // Le titre de la page où mène `titre` (lui-même sans normalisation ni redirection).
    std::string de(std::string titre) const;
    // Le titre où mènent les seules redirections de `titre`, tel qu'il est écrit.
    std::string par_redirection(std::string titre) const;
};

// Ajoute aux destinations les normalisations et redirections d'une réponse de l'API Action.
void noter_destinations(const nlohmann::ordered_json& reponse, Destinations& destinations);
// Range les pages d'une réponse entière (`ranger_pages`) et note ses destinations.
void ranger_reponse(const nlohmann::ordered_json& reponse, nlohmann::ordered_json& par_titre,
                    Destinations& destinations);

// Range les pages d'une réponse sous leur titre (objet ordonné : un titre revu garde sa place et
// prend la nouvelle page). Une page « missing » ou « invalid » n'est pas rangée ; une page sans
// titre fait échouer l'appel.
void ranger_pages(const nlohmann::ordered_json& pages, nlohmann::ordered_json& par_titre);

// Les titres des tirages, dans l'ordre, doublons gardés.
std::vector<std::string> titres_des(const std::vector<TitreTire>& tirages);

// Une carte par tirage dont le titre, ou l'article où sa redirection mène, est exactement celui
// d'une page rangée.
std::vector<Carte> cartes_des_tirages(const std::vector<TitreTire>& tirages,
                                      const nlohmann::ordered_json& par_titre,
                                      const Destinations& destinations = {});

// Échec d'une requête ou réponse illisible (clé manquante, valeur invalide, type inattendu) :
// ce qu'un appelant qui peut continuer sans la réponse laisse de côté ; le reste passe.
bool echec_de_reponse(const std::exception& erreur);

// La valeur d'une tâche du pool, ou rien quand elle a échoué, a été annulée ou n'a pas fini.
template <class R>
std::optional<R> valeur_ou_rien(const Resultat<R>& futur) {
    try {
        return futur.obtenir();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Soumet au pool, en priorité des statistiques, les comptes demandés pour un titre.
StatsEnAttente soumettre_stats(Parallele& pool, const std::string& titre, bool modifications,
                               bool liens);
// Soumet les statistiques qui manquent à la carte ; lève Refus pour une carte sans titre.
StatsEnAttente soumettre_stats(Parallele& pool, const Carte& carte);

// (total, moyenne par jour) des vues d'une page. Seuls les jours chiffrés d'un entier comptent :
// une valeur d'une autre sorte dans un relevé reçu ne fait pas échouer la carte.
std::pair<std::int64_t, double> vues_de(const nlohmann::ordered_json& page);

// Le relevé de vues d'une page en JSON (« jour : vues »).
nlohmann::ordered_json en_releve(const VuesParJour& vues);

}  // namespace tessilombe::wikipedia::interne
