// Le style d'une carte faite à la main et ses règles. `style_perso` est la porte par laquelle
// passe tout style stocké ou reçu d'un pair : chaque champ douteux y est remplacé par celui du
// style par défaut, si bien qu'aucune couleur, aucun code ni aucun texte non vérifié n'en sort.
// Les catalogues sont construits au premier appel (sans course entre fils) puis seulement lus.
#include "tessilombe/valeurs/style_perso.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "tessilombe/unicode.hpp"
#include "tessilombe/valeurs/caracteres_permis.hpp"

namespace tessilombe::valeurs {

namespace {

bool chiffre_hexadecimal(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

template <class Json>
void ecrire_style(Json& j, const StylePerso& s) {
    j = Json::object();
    j["motif"] = s.motif;
    j["couleurs"] = s.couleurs;
    j["reflet"] = s.reflet;
    j["symbole"] = s.symbole;
    j["palier"] = s.palier;
}

// Le texte est de l'UTF-8 valide et chacun de ses caractères est permis.
bool tout_permis(const std::string& texte) {
    if (!unicode::utf8_valide(texte)) return false;
    for (char32_t c : unicode::decoder(texte))
        if (!profil::caractere_permis(c)) return false;
    return true;
}

std::optional<std::vector<std::string>> couleurs_lues(const nlohmann::json& valeur) {
    if (!valeur.is_array() || valeur.size() != 3) return std::nullopt;
    std::vector<std::string> couleurs;
    for (const auto& couleur : valeur) {
        if (!couleur_valide(couleur)) return std::nullopt;
        std::string minuscules = couleur.get<std::string>();
        for (char& c : minuscules)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        couleurs.push_back(std::move(minuscules));
    }
    return couleurs;
}

std::optional<std::string> symbole_lu(const nlohmann::json& valeur) {
    if (!valeur.is_string()) return std::nullopt;
    const std::string& symbole = valeur.get_ref<const std::string&>();
    if (!tout_permis(symbole)) return std::nullopt;
    const std::size_t longueur = unicode::nombre_de_points(symbole);
    if (longueur < 1 || longueur > SYMBOLE_PERSO_MAX) return std::nullopt;
    if (symbole.find(' ') != std::string::npos) return std::nullopt;
    return symbole;
}

// Seules des espaces simples peuvent être rognées : aucun autre blanc n'est permis.
std::optional<std::string> palier_lu(const nlohmann::json& valeur) {
    if (!valeur.is_string()) return std::nullopt;
    const std::string& palier = valeur.get_ref<const std::string&>();
    if (!tout_permis(palier)) return std::nullopt;
    std::string rogne = unicode::rogner(palier);
    const std::size_t longueur = unicode::nombre_de_points(rogne);
    if (longueur < 1 || longueur > PALIER_PERSO_MAX) return std::nullopt;
    return rogne;
}

std::optional<std::string> code_lu(const nlohmann::json& valeur, const Catalogue& catalogue) {
    if (!valeur.is_string() || !catalogue.contient(valeur.get_ref<const std::string&>()))
        return std::nullopt;
    return valeur.get<std::string>();
}

const nlohmann::json& champ(const nlohmann::json& objet, const char* cle) {
    static const nlohmann::json absent;
    const auto trouve = objet.find(cle);
    return trouve == objet.end() ? absent : *trouve;
}

}  // namespace

const Catalogue& MOTIFS() {
    static const Catalogue table{{"aucun", "Aucun"},       {"vagues", "Vagues"},
                                 {"rayures", "Rayures"},   {"points", "Points"},
                                 {"losanges", "Losanges"}, {"rayons", "Rayons"}};
    return table;
}

// Pas de reflet : le code est « aucune », le libellé « Aucun ».
const Catalogue& REFLETS() {
    static const Catalogue table{{"aucune", "Aucun"},
                                 {"balayage", "Balayage"},
                                 {"pulsation", "Pulsation"},
                                 {"etincelles", "Étincelles"},
                                 {"arcenciel", "Arc-en-ciel"},
                                 {"montante", "Vague montante"},
                                 {"tournant", "Faisceau tournant"},
                                 {"croise", "Balayage croisé"},
                                 {"paillettes", "Paillettes scintillantes"},
                                 {"aurore", "Aurore"},
                                 {"neon", "Contour néon"}};
    return table;
}

const StylePerso& STYLE_PERSO_DEFAUT() {
    static const StylePerso style{
        "points", {"#5fd0c5", "#fff1c9", "#f08a5d"}, "balayage", "PERSO", "Personnalisée"};
    return style;
}

bool couleur_valide(std::string_view valeur) {
    if (valeur.size() != 7 || valeur[0] != '#') return false;
    for (char c : valeur.substr(1))
        if (!chiffre_hexadecimal(c)) return false;
    return true;
}

bool couleur_valide(const nlohmann::json& valeur) {
    return valeur.is_string() && couleur_valide(valeur.get_ref<const std::string&>());
}

void to_json(nlohmann::json& j, const StylePerso& s) {
    ecrire_style(j, s);
}
void to_json(nlohmann::ordered_json& j, const StylePerso& s) {
    ecrire_style(j, s);
}

void from_json(const nlohmann::json& j, StylePerso& s) {
    s.motif = j.at("motif").get<std::string>();
    s.couleurs = j.at("couleurs").get<std::vector<std::string>>();
    s.reflet = j.at("reflet").get<std::string>();
    s.symbole = j.at("symbole").get<std::string>();
    s.palier = j.at("palier").get<std::string>();
}

StylePerso style_perso(const nlohmann::json& brut) {
    const StylePerso& defaut = STYLE_PERSO_DEFAUT();
    nlohmann::json decode;
    const nlohmann::json* valeur = &brut;
    if (brut.is_string()) {
        decode = nlohmann::json::parse(brut.get_ref<const std::string&>(), nullptr, false);
        valeur = &decode;
    }
    if (!valeur->is_object()) return defaut;
    // Chaque champ est jugé seul : un champ fautif ne gâte pas les autres.
    return {code_lu(champ(*valeur, "motif"), MOTIFS()).value_or(defaut.motif),
            couleurs_lues(champ(*valeur, "couleurs")).value_or(defaut.couleurs),
            code_lu(champ(*valeur, "reflet"), REFLETS()).value_or(defaut.reflet),
            symbole_lu(champ(*valeur, "symbole")).value_or(defaut.symbole),
            palier_lu(champ(*valeur, "palier")).value_or(defaut.palier)};
}

}  // namespace tessilombe::valeurs
