#include "tessilombe/commun/valeurs.hpp"

#include <nlohmann/json.hpp>

namespace tessilombe::commun {

bool vaut_faux(const nlohmann::json& valeur) {
    switch (valeur.type()) {
        case nlohmann::json::value_t::null:
            return true;
        case nlohmann::json::value_t::boolean:
            return !valeur.get<bool>();
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            return valeur.get<double>() == 0.0;
        case nlohmann::json::value_t::string:
            return valeur.get_ref<const std::string&>().empty();
        case nlohmann::json::value_t::array:
        case nlohmann::json::value_t::object:
            return valeur.empty();
        default:
            return false;
    }
}

}  // namespace tessilombe::commun
