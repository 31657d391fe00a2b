// Lecture des champs des demandes du Hall. Les pages envoient des valeurs propres ; une valeur
// d'une autre forme reçoit le refus de la route, jamais une exception de JSON.
#include <cmath>
#include <limits>

#include "tessilombe/commun/ascii.hpp"
#include "tessilombe/commun/valeurs.hpp"
#include "tessilombe/hall_api/interne.hpp"
#include "tessilombe/p2p_identite.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::hall_api::interne {

// Returns its own copy, so callers may keep references into the result for as long as they hold
// it. An absent key and an explicit null look the same to them.
Json valeur(const Json& demande, std::string_view cle) {
    if (!demande.is_object()) return nullptr;
    auto trouve = demande.find(cle);
    return trouve == demande.end() ? Json(nullptr) : *trouve;
}

// The text "true" and the number 1 both give false, so a confirmation must be sent as a real
// boolean.
bool vrai(const Json& demande, std::string_view cle) {
    const Json v = valeur(demande, cle);
    return v.is_boolean() && v.get<bool>();
}

namespace {

std::int64_t entier_du_texte(std::string_view texte) {
    auto lu = commun::entier_decimal(commun::sans_blancs_ascii(texte), commun::Signe::Permis);
    if (!lu) throw p2p::ValeurInvalide("valeurs invalides");
    return *lu;
}

}  // namespace

std::int64_t entier_indulgent(const Json& v) {
    if (v.is_number_integer()) {
        // is_number_integer also accepts unsigned values. Above the int64_t maximum, a plain
        // conversion would wrap, 18446744073709551615 becoming -1, so the result is held at the
        // maximum.
        if (v.is_number_unsigned() &&
            v.get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::numeric_limits<std::int64_t>::max();
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        const double d = std::trunc(v.get<double>());
        if (!std::isfinite(d)) throw p2p::ValeurInvalide("valeurs invalides");
        // Just under 2^63, about 9.22e18, because casting a double outside the int64_t range is
        // undefined. 1e300 therefore gives 9000000000000000000.
        constexpr double BORNE = 9.0e18;
        return static_cast<std::int64_t>(std::clamp(d, -BORNE, BORNE));
    }
    if (v.is_string()) return entier_du_texte(v.get_ref<const std::string&>());
    // Reached by null, booleans, arrays and objects. liste tests comme_faux first, so null and
    // false take its default there, while true is refused.
    throw p2p::ValeurInvalide("valeurs invalides");
}

bool comme_faux(const Json& v) {
    if (v.is_null()) return true;
    if (v.is_boolean()) return !v.get<bool>();
    if (v.is_number()) return v == 0;
    // The text "0" is not empty, so it does not count as false, unlike the number 0.
    if (v.is_string() || v.is_array() || v.is_object()) return v.empty();
    return false;
}

std::string texte_coupe(const Json& v, std::size_t maxi) {
    if (!v.is_string()) return "";
    return std::string(unicode::premiers_points(v.get_ref<const std::string&>(), maxi));
}

// Validity is settled by trying to decode the public key and dropping the result. An exception
// other than ValeurInvalide still reaches the caller.
bool identifiant_valide(std::string_view identifiant) {
    try {
        p2p_identite::pub_depuis_id(identifiant);
        return true;
    } catch (const p2p::ValeurInvalide&) {
        return false;
    }
}

std::optional<std::string> pair_de(const Json& demande) {
    const Json v = valeur(demande, "pair");
    if (!v.is_string() || !identifiant_valide(v.get_ref<const std::string&>())) return std::nullopt;
    return v.get<std::string>();
}

}  // namespace tessilombe::hall_api::interne
