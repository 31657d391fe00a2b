// Pièces communes des gestionnaires du Hall : lecture indulgente des champs d'une demande.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tessilombe/p2p_erreurs.hpp"
#include "tessilombe/reponse.hpp"

namespace tessilombe::hall_api::interne {

using Json = nlohmann::ordered_json;

// La valeur de `cle` d'une demande qui est un objet ; null sinon, et pour une clé absente.
Json valeur(const Json& demande, std::string_view cle);
// Vrai seulement pour le booléen JSON true lui-même.
bool vrai(const Json& demande, std::string_view cle);

// Un entier lu avec indulgence : un entier tel quel, un réel tronqué vers zéro, un texte d'entier
// décimal signé (blancs autour permis). Toute autre valeur lève ValeurInvalide.
std::int64_t entier_indulgent(const Json& valeur);
// Vrai pour null, false, 0, "", [] et {}.
bool comme_faux(const Json& valeur);
// Un texte tel quel coupé à ses `maxi` premiers caractères ; une autre valeur donne le texte vide
// (les pages n'envoient que des textes).
std::string texte_coupe(const Json& valeur, std::size_t maxi);

// Vrai quand `identifiant` est un identifiant de pair canonique.
bool identifiant_valide(std::string_view identifiant);
// L'identifiant de pair `pair` de la demande quand il est canonique ; rien sinon.
std::optional<std::string> pair_de(const Json& demande);

}  // namespace tessilombe::hall_api::interne

namespace tessilombe::hall_api::interne {

// Après une réinitialisation : la prochaine identité sera notée à son tour.
void oublier_identite_suivie();

}  // namespace tessilombe::hall_api::interne
