// Le record d'une catégorie stockée en JSON, clés dans l'ordre où les pages les lisent.
#include <nlohmann/json.hpp>

#include "tessilombe/valeurs/categorie.hpp"

namespace tessilombe::valeurs {

namespace {

template <class Json>
Json en_json(const Categorie& c) {
    Json j = Json::object();
    j["id"] = c.id;
    j["nom"] = c.nom;
    j["cle"] = c.cle;
    j["couleur"] = c.couleur;
    j["metas"] = c.metas;
    j["nb_cartes"] = c.nb_cartes;
    return j;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Categorie& c) {
    j = en_json<nlohmann::ordered_json>(c);
}
void to_json(nlohmann::json& j, const Categorie& c) {
    j = en_json<nlohmann::json>(c);
}

}  // namespace tessilombe::valeurs
