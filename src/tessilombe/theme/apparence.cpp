// L'apparence d'un rang, en JSON et par code de rang. Le style d'une carte faite à la main et sa
// porte `style_perso` sont au socle (valeurs/style_perso.cpp).
#include <nlohmann/json.hpp>

#include "tessilombe/theme.hpp"

namespace tessilombe::theme {

namespace {

template <class Json>
void ecrire_theme(Json& j, const ThemeRang& t) {
    j = Json::object();
    j["motif"] = t.motif;
    j["couleurs"] = t.couleurs;
    j["reflet"] = t.reflet;
}

template <class Json>
void lire_theme(const Json& j, ThemeRang& t) {
    t.motif = j.value("motif", std::string());
    t.couleurs = j.value("couleurs", std::vector<std::string>());
    t.reflet = j.value("reflet", std::string());
}

template <class Json>
void lire_themes(const Json& j, ThemesRangs& themes) {
    themes = ThemesRangs();
    for (const auto& [code, theme] : j.items()) {
        ThemeRang lu;
        lire_theme(theme, lu);
        themes.ajouter(code, std::move(lu));
    }
}

}  // namespace

void to_json(nlohmann::json& j, const ThemeRang& t) {
    ecrire_theme(j, t);
}
void to_json(nlohmann::ordered_json& j, const ThemeRang& t) {
    ecrire_theme(j, t);
}

void from_json(const nlohmann::json& j, ThemeRang& t) {
    lire_theme(j, t);
}
void from_json(const nlohmann::ordered_json& j, ThemeRang& t) {
    lire_theme(j, t);
}
void from_json(const nlohmann::json& j, ThemesRangs& themes) {
    lire_themes(j, themes);
}
void from_json(const nlohmann::ordered_json& j, ThemesRangs& themes) {
    lire_themes(j, themes);
}

// Une copie, jamais une référence dans la table : les réglages peuvent être remplacés pendant
// que l'appelant s'en sert.
ThemeRang theme_du_rang(const ThemesRangs& themes, std::string_view code) {
    const ThemeRang* theme = themes.chercher(code);
    if (theme != nullptr && !theme->empty()) return *theme;
    return {std::string(MOTIF_PAR_DEFAUT),
            {std::string(COULEURS_PAR_DEFAUT[0]), std::string(COULEURS_PAR_DEFAUT[1]),
             std::string(COULEURS_PAR_DEFAUT[2])},
            std::string(REFLET_PAR_DEFAUT)};
}

}  // namespace tessilombe::theme
