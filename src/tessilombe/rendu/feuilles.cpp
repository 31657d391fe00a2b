// La feuille de style et les scripts écrits dans chaque page, chacune ne prenant que ce qu'elle
// emploie : une page enregistrée dans un fichier se déplace ou s'ouvre sans le serveur telle
// quelle. Tout est regardé à chaque page
// (voir `lire`).
#include <nlohmann/json.hpp>

#include <algorithm>

#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_apparence.hpp"
#include "tessilombe/config/reglages_raretes.hpp"
#include "tessilombe/rendu.hpp"
#include "tessilombe/theme.hpp"

namespace tessilombe::rendu {

namespace {

// Les apparences des rangs dans l'ordre de l'échelle, puis les codes qu'elle ne connaît pas.
theme::ThemesRangs themes_des_rangs() {
    nlohmann::json brut = config::THEMES_PALIERS();
    theme::ThemesRangs themes;
    if (!brut.is_object()) return themes;
    auto rangs = config::rangs();
    for (const std::string& code : rangs->CODES)
        if (brut.contains(code)) themes.ajouter(code, brut.at(code).get<theme::ThemeRang>());
    for (auto it = brut.begin(); it != brut.end(); ++it)
        if (!themes.contient(it.key())) themes.ajouter(it.key(), it->get<theme::ThemeRang>());
    return themes;
}

// Les fichiers sont lus avant d'être mis bout à bout : une page en porte plusieurs centaines de
// kilo-octets, qu'une chaîne laissée grandir recopierait à chaque doublement.
std::size_t taille_des(const std::vector<std::shared_ptr<const std::string>>& textes) {
    std::size_t taille = 0;
    for (const auto& texte : textes) taille += texte->size();
    return taille;
}
// La place des apparences du site et des rangs, écrites après les fichiers.
constexpr std::size_t MARGE_APPARENCES = 64 * 1024;

std::optional<theme::ThemeRang> theme_perso() {
    nlohmann::json brut = config::PERSO_THEME();
    if (!brut.is_object()) return std::nullopt;
    return brut.get<theme::ThemeRang>();
}

}  // namespace

std::string css_complet(const std::vector<std::string_view>& feuilles, PalettesSite palettes) {
    const auto dossier = config::dossiers()->DOSSIER_STATIC;
    std::vector<std::shared_ptr<const std::string>> fichiers{lire_partage(dossier, "cartes.css")};
    for (std::string_view feuille : feuilles) fichiers.push_back(lire_partage(dossier, feuille));
    std::string css;
    css.reserve(taille_des(fichiers) + MARGE_APPARENCES);
    for (const auto& fichier : fichiers) {
        css += *fichier;
        css += '\n';
    }
    if (palettes == PalettesSite::Toutes) {
        css += theme::css_themes_site();
    } else {
        theme::Palettes choisie;
        const std::string code = config::THEME_SITE();
        if (const auto* palette = theme::PALETTES_SITE().chercher(code))
            choisie.ajouter(code, *palette);
        css += theme::css_themes_site(choisie);
    }
    css += '\n';
    css += theme::css_theme(themes_des_rangs(), config::ANGLES_CARTES(), config::ANGLES_SITE(),
                            config::COULEUR_ACCENT(), theme_perso());
    return css;
}

std::string accent_mode() {
    return config::ACCENT_DU_THEME() ? "theme" : "perso";
}

std::string js(const std::vector<std::string_view>& fichiers) {
    auto parmi = [](const auto& liste, std::string_view nom) {
        return std::find(std::begin(liste), std::end(liste), nom) != std::end(liste);
    };
    std::vector<std::string_view> liste;
    for (std::string_view nom : ORDRE_DES_SCRIPTS)
        if (parmi(SCRIPTS_COMMUNS, nom) || parmi(fichiers, nom)) liste.push_back(nom);
    for (std::string_view nom : fichiers)
        if (!parmi(ORDRE_DES_SCRIPTS, nom)) liste.push_back(nom);
    const auto dossier = config::dossiers()->DOSSIER_STATIC;
    std::vector<std::shared_ptr<const std::string>> textes;
    for (std::string_view nom : liste) textes.push_back(lire_partage(dossier, nom));
    std::string texte;
    texte.reserve(taille_des(textes) + textes.size());
    for (std::size_t i = 0; i < textes.size(); ++i) {
        if (i > 0) texte += '\n';
        texte += *textes[i];
    }
    return texte;
}

}  // namespace tessilombe::rendu
