// Décodeurs propres à quelques lignes du registre : ce qu'une valeur reçue de la page ou relue de
// la base devient avant d'être jugée puis gardée. Un décodeur qui ne peut rien faire d'une
// valeur lève ValeurIndecodable, que ses appelants tiennent pour un refus.
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "tessilombe/commun/secret.hpp"
#include "tessilombe/commun/valeurs.hpp"
#include "tessilombe/parametres/interne.hpp"
#include "tessilombe/parametres/verificateurs.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::parametres::interne {

std::optional<std::u32string> points_de(const json& v) {
    if (!v.is_string()) return std::nullopt;
    const std::string& s = v.get_ref<const std::string&>();
    if (!unicode::utf8_valide(s)) return std::nullopt;
    return unicode::decoder(s);
}

std::u32string_view sans_blancs(std::u32string_view points) {
    while (!points.empty() && unicode::espace_blanc(points.front())) points.remove_prefix(1);
    while (!points.empty() && unicode::espace_blanc(points.back())) points.remove_suffix(1);
    return points;
}

std::optional<std::int64_t> entier_de(const json& v) {
    return commun::entier_strict(v);
}

json rogner(const json& v) {
    if (!points_de(v)) return v;
    return unicode::rogner(v.get_ref<const std::string&>());
}

json minuscules(const json& v) {
    if (!v.is_string()) return v;
    std::string texte = v.get<std::string>();
    for (char& c : texte)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return texte;
}

json decoder_taille_paquet(const json& v) {
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        if (s == "5" || s == "10" || s == "20") return std::stoi(s);
    }
    return v;
}

bool taille_paquet(const json& v) {
    auto n = entier_de(v);
    return n && (*n == 5 || *n == 10 || *n == 20);
}

json decoder_paliers(const json& v) {
    if (!v.is_array()) throw ValeurIndecodable("l'échelle des rangs n'est pas une liste");
    for (const json& barreau : v)
        if (!barreau.is_array()) throw ValeurIndecodable("un palier n'est pas une suite");
    return v;
}

json apparence_decodee(const json& t, Couleurs couleurs) {
    if (!t.is_object()) throw ValeurIndecodable("l'apparence n'est pas une table");
    if (!t.contains("couleurs") && couleurs == Couleurs::Requises)
        throw ValeurIndecodable("l'apparence n'a pas de couleurs");
    json copie = t;
    copie["couleurs"] = json::array();
    if (t.contains("couleurs")) {
        const json& liste = t["couleurs"];
        if (!liste.is_array()) throw ValeurIndecodable("les couleurs ne sont pas une liste");
        for (const json& couleur : liste) copie["couleurs"].push_back(minuscules(couleur));
    }
    return copie;
}

json decoder_perso_theme(const json& v) {
    return apparence_decodee(v, Couleurs::Facultatives);
}

json decoder_paire(const json& v) {
    if (!v.is_array()) throw ValeurIndecodable("la taille de la feuille n'est pas une paire");
    return v;
}

json decoder_code_acces(const json& v) {
    if (!v.is_string()) throw ValeurIndecodable("le code d'accès n'est pas un texte");
    const std::string& s = v.get_ref<const std::string&>();
    // Déjà haché (relu de la base ou d'une sauvegarde) : gardé tel quel ; un code tapé fait au
    // plus 64 caractères, bien moins qu'un texte haché, les deux ne se confondent pas.
    if (s.empty() || commun::secret_hache_valide(s)) return v;
    if (!verificateurs::code_acces(v)) throw ValeurIndecodable("code d'accès refusé");
    return commun::hacher_secret(s);
}

bool code_acces_garde(const json& v) {
    if (!v.is_string()) return false;
    const std::string& s = v.get_ref<const std::string&>();
    return s.empty() || commun::secret_hache_valide(s);
}

json afficher_code_acces(const json&) {
    return std::string();
}

}  // namespace tessilombe::parametres::interne
