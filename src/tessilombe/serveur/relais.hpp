// Les lignes du serveur d'une table de routes JSON (journal, importation en lot) : une ligne POST
// par entrée de la table, dont le gestionnaire appelle l'entrée elle-même et envoie sa réponse
// telle quelle. Le relais ne valide aucun champ : chaque table valide les siens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "tessilombe/reponse_route.hpp"
#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::serveur {

// Corps d'au plus `maximum` octets, lu seulement quand sa longueur est positive (sinon un objet
// vide), refusé s'il n'est pas un objet JSON ; puis `appel` et sa réponse.
void relayer(Echange& echange, AppelRoute appel, std::int64_t maximum);

namespace relais {

template <const auto& TABLE, std::size_t ENTREE, std::int64_t MAXIMUM>
void relayer_entree(Echange& echange) {
    relayer(echange, TABLE[ENTREE].appel, MAXIMUM);
}

template <const auto& TABLE, std::int64_t MAXIMUM, std::size_t... ENTREES>
std::vector<Route> lignes(std::index_sequence<ENTREES...>) {
    return {envoi(TABLE[ENTREES].chemin, relayer_entree<TABLE, ENTREES, MAXIMUM>,
                  static_cast<std::size_t>(MAXIMUM))...};
}

}  // namespace relais

// Les lignes de `TABLE` (un std::array de RouteJson), corps de `MAXIMUM` octets au plus.
template <const auto& TABLE, std::int64_t MAXIMUM>
std::span<const Route> lignes_relayees() {
    constexpr std::size_t TAILLE = std::tuple_size_v<std::remove_cvref_t<decltype(TABLE)>>;
    static const std::vector<Route> lignes =
        relais::lignes<TABLE, MAXIMUM>(std::make_index_sequence<TAILLE>{});
    return lignes;
}

}  // namespace tessilombe::serveur
