// Le partage entre ses fichiers (et pour ses essais) : contrôle des pastilles, entier borné reçu
// d'un visiteur, test de visibilité d'une carte, carte publique d'une liste entière.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessilombe/base/collection.hpp"
#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/partage.hpp"

namespace tessilombe {
struct Carte;
}

namespace tessilombe::partage::interne {

// Lève Refuse(quoi) quand la pastille que nomme `quoi` ("profil" : P, "collection" : C) est
// rouge ; tout autre mot passe.
void exiger(std::string_view quoi);
// `valeur` lue comme un entier (texte décimal signé, blancs autour permis ; nombre tronqué vers
// zéro) et ramené entre `mini` et `maxi` ; `defaut` tel quel quand elle ne se lit pas.
std::int64_t entier(const nlohmann::json& valeur, std::int64_t defaut, std::int64_t mini,
                    std::int64_t maxi);
// Une carte visible des visiteurs remplit-elle `condition_carte` (expression SQL sur l'alias
// `c`, avec ses « ? » liés à `parametres`) ? Par la collection (C verte, hors cartes faites à la
// main), sinon par les vitrines montrées (P verte). Jamais plus d'une ligne lue par requête.
bool carte_visible(base::Connexion& conn, std::string_view condition_carte,
                   const std::vector<base::Valeur>& parametres);

// Les noms de calques de ce nœud, lus une fois pour toute une liste de cartes (et seulement
// quand une carte de la liste est full-art).
class CalquesDuNoeud {
  public:
    const std::vector<std::string>& noms(std::string_view genre);

  private:
    std::optional<std::vector<std::string>> zuul_;
    std::optional<std::vector<std::string>> gozer_;
};

// Les filtres de la collection et le code du tri tirés des paramètres d'un visiteur.
std::pair<base::FiltresCollection, std::string> filtres(const Parametres& params,
                                                        base::Connexion& conn);

// La carte publique, les calques listés par `calques`.
nlohmann::ordered_json carte_publique(const Carte& carte, CalquesDuNoeud& calques);
// Les cartes publiques d'une liste, dans son ordre.
nlohmann::ordered_json cartes_publiques(const std::vector<Carte>& cartes);

}  // namespace tessilombe::partage::interne
