// Vérification de ce qu'envoie la page du créateur. Les longueurs comptent les points de code du
// texte nettoyé, jamais les octets ni les caractères affichés ; un texte trop long est refusé,
// jamais coupé. Chaque refus est un message de la liste rendue, jamais une exception ; le mode
// indulgent (l'aperçu) les tait et laisse les champs refusés à leur valeur de départ.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "tessilombe/cadrage.hpp"
#include "tessilombe/commun/valeurs.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_raretes.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/createur.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/theme.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/unicode/texte.hpp"
#include "tessilombe/web.hpp"

namespace tessilombe::createur {

namespace {

using nlohmann::json;

// Bounds of limite_description, in code points: the share of each sentence, then the floor and
// ceiling of the result.
constexpr std::size_t DESCRIPTION_PAR_PHRASE = 250;
constexpr std::size_t DESCRIPTION_MIN = 250;
constexpr std::size_t DESCRIPTION_MAX = 1500;
// The zero-width joiner belongs to Unicode group C, yet composed emoji need it, so texte_sain lets
// it through.
constexpr char32_t JOINTURE = U'\u200D';

// A missing key yields a shared static null, so callers treat it exactly like an explicit null.
// Otherwise the reference points into `donnees` and lives no longer than it.
const json& champ_de(const json& donnees, std::string_view cle) {
    static const json rien;
    auto trouve = donnees.find(std::string(cle));
    return trouve == donnees.end() ? rien : *trouve;
}

// One key outside CHAMPS condemns the whole request, whatever its value; an empty object passes.
bool demande_valide(const json& donnees) {
    if (!donnees.is_object()) return false;
    return std::all_of(donnees.items().begin(), donnees.items().end(), [](const auto& item) {
        return std::find(CHAMPS.begin(), CHAMPS.end(), item.key()) != CHAMPS.end();
    });
}

std::string premiers(std::string_view texte, std::size_t n) {
    return std::string(unicode::premiers_points(texte, n));
}

theme::ThemesRangs themes_des_rangs() {
    try {
        return config::THEMES_PALIERS().get<theme::ThemesRangs>();
    } catch (const json::exception&) {
        // A setting of the wrong shape counts as no themes at all, so a style is still built from
        // the rank.
        return {};
    }
}

// Le style d'un rang de l'échelle : son apparence, ses lettres et son nom, coupés aux limites
// d'un palier fait à la main.
theme::StylePerso style_du_rang(const std::string& code) {
    theme::ThemeRang apparence = theme::theme_du_rang(themes_des_rangs(), code);
    return theme::StylePerso{apparence.motif, apparence.couleurs, apparence.reflet,
                             premiers(config::symbole(code), theme::SYMBOLE_PERSO_MAX),
                             premiers(config::nom_rang(code), theme::PALIER_PERSO_MAX)};
}

// Le style choisi par `theme_rang` ; rien pour un palier inconnu.
std::optional<theme::StylePerso> style_choisi(const json& theme_rang) {
    // This test precedes the type check, so an omitted tier means the base style and not an error.
    if (commun::vaut_faux(theme_rang)) return style_de_base();
    if (!theme_rang.is_string()) return std::nullopt;
    const std::string& code = theme_rang.get_ref<const std::string&>();
    // The handmade code is settled before the search in the scale, because it takes the base style
    // and not that of a rank.
    if (code == config::CODE_PERSO) return style_de_base();
    const auto& codes = config::rangs()->CODES;
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) return std::nullopt;
    return style_du_rang(code);
}

// Null and the empty string both mean "nothing chosen" and raise no message. Other values, such as
// 0 or false, count as present and must pass the field's own check.
bool absente(const json& valeur) {
    return valeur.is_null() || (valeur.is_string() && valeur.get_ref<const std::string&>().empty());
}

// Le cadrage demandé, complet et valide ; rien sinon (le ratio est exigé ici).
std::optional<cadrage::Cadrage> cadrage_valide(const json& valeur) {
    if (!valeur.is_object()) return std::nullopt;
    // An extra key refuses the framing; a missing one goes to cadrage::valider as null.
    for (const auto& item : valeur.items())
        if (item.key() != "zoom" && item.key() != "x" && item.key() != "y" && item.key() != "ratio")
            return std::nullopt;
    try {
        cadrage::Cadrage c = cadrage::valider(champ_de(valeur, "zoom"), champ_de(valeur, "x"),
                                              champ_de(valeur, "y"), champ_de(valeur, "ratio"));
        if (!c.ratio) return std::nullopt;
        return c;
    } catch (const Refus&) {
        // The detail of the refusal is dropped here; valider adds its own message instead.
        return std::nullopt;
    }
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const CartePerso& carte) {
    // The optional fields start as null so that all eight keys are present in a fixed order; the
    // assignments below replace values without moving keys.
    j = nlohmann::ordered_json{{"titre", carte.titre},
                               {"sous_titre", carte.sous_titre},
                               {"description", carte.description},
                               {"surnom", carte.surnom},
                               {"image", nullptr},
                               {"source", nullptr},
                               {"cadrage", nullptr},
                               {"style", carte.style}};
    if (carte.image) j["image"] = *carte.image;
    if (carte.source) j["source"] = *carte.source;
    if (carte.cadrage) j["cadrage"] = *carte.cadrage;
}

bool texte_sain(std::string_view texte) {
    // Group C covers control and format characters among others: U+200B, a zero-width space, makes
    // the text fail.
    for (char32_t point : unicode::decoder(texte))
        if (point != JOINTURE && unicode::groupe(point) == 'C') return false;
    return true;
}

// Returns either the cleaned text with an empty message, or no text with the reason. Null counts
// as empty text, which is valid unless the field is mandatory.
std::pair<std::optional<std::string>, std::string> nettoyer(const json& valeur, std::size_t maxi,
                                                            std::string_view nom,
                                                            bool obligatoire) {
    std::string texte;
    if (!valeur.is_null()) {
        if (!valeur.is_string())
            return {std::nullopt, std::string(nom) + " : du texte est attendu"};
        // Cleaning comes before the checks, so they judge the text that will be kept: a mandatory
        // field that cleaning empties is reported as missing.
        texte = unicode::resserrer(
            unicode::normaliser_caracteres(valeur.get_ref<const std::string&>()));
    }
    if (obligatoire && texte.empty()) return {std::nullopt, std::string(nom) + " : obligatoire"};
    std::size_t longueur = unicode::nombre_de_points(texte);
    if (longueur > maxi)
        return {std::nullopt, std::string(nom) + " : trop long (" + std::to_string(longueur) +
                                  " caractères, " + std::to_string(maxi) + " au maximum)"};
    if (!texte_sain(texte))
        return {std::nullopt,
                std::string(nom) + " : contient un caractère invisible ou de contrôle"};
    return {texte, ""};
}

std::size_t limite_description() {
    std::int64_t phrases = config::NB_PHRASES();
    // The sentence count is clamped before the multiplication, so a huge setting cannot overflow:
    // the product stays at or below 250 × 1500 = 375000.
    std::int64_t limite = static_cast<std::int64_t>(DESCRIPTION_PAR_PHRASE) *
                          std::clamp<std::int64_t>(phrases, 0, DESCRIPTION_MAX);
    // With 3 sentences the limit is 750; with 0 or a negative count it rises to 250; with 10, 2500
    // falls to 1500.
    return std::clamp<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(limite, 0)),
                                   DESCRIPTION_MIN, DESCRIPTION_MAX);
}

theme::StylePerso style_de_base() {
    json brut = config::PERSO_THEME();
    // Writing a key into a JSON string or number would throw, so a theme that is not an object is
    // replaced by an empty one. The symbol and name set next override any the theme carries.
    if (!brut.is_object()) brut = json::object();
    brut["symbole"] = config::PERSO_SYMBOLE();
    brut["palier"] = config::PERSO_NOM();
    return theme::style_perso(brut);
}

// Returns either a card with no messages, or no card with at least one message. Indulgent mode can
// still return no card, when the request is not an object or has an unknown key, so callers must
// test it in both modes.
std::pair<std::optional<CartePerso>, std::vector<std::string>> valider(const json& donnees,
                                                                       Mode mode) {
    if (!demande_valide(donnees)) return {std::nullopt, {"demande invalide"}};
    std::vector<std::string> messages;
    auto champ = [&](std::string_view cle, std::size_t maxi, std::string_view nom,
                     bool obligatoire = false) {
        // The title is mandatory only in strict mode, so a preview can be drawn before one is
        // typed.
        auto [texte, message] =
            nettoyer(champ_de(donnees, cle), maxi, nom, obligatoire && mode == Mode::Strict);
        if (!texte) messages.push_back(message);
        // A refused field becomes empty and checking goes on, which lets strict mode report every
        // faulty field in one answer.
        return texte.value_or("");
    };

    CartePerso carte;
    carte.titre = champ("titre", TITRE_MAX, "titre", true);
    carte.sous_titre = champ("sous_titre", SOUS_TITRE_MAX, "sous-titre");
    carte.description = champ("description", limite_description(), "description");
    carte.surnom = champ("surnom", SURNOM_MAX, "surnom");

    std::optional<theme::StylePerso> style = style_choisi(champ_de(donnees, "theme_rang"));
    if (!style) messages.push_back("palier inconnu");
    carte.style = style ? *style : style_de_base();
    // Only ASCII letters are lowered, whatever the locale: 'F' (70) becomes 70 - 65 + 97 = 102,
    // 'f'.
    for (std::string& couleur : carte.style.couleurs)
        for (char& c : couleur)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

    const json& image = champ_de(donnees, "image");
    if (!absente(image)) {
        // The type is tested first, since get_ref throws on a value that is not a string.
        if (image.is_string() && images::adresse_locale_valide(image.get_ref<const std::string&>()))
            carte.image = image.get<std::string>();
        else
            messages.push_back("image : fichier introuvable (téléverse-la à nouveau)");
    }

    const json& source = champ_de(donnees, "source");
    if (!absente(source)) {
        carte.source = web::url_http(source);
        if (!carte.source) messages.push_back("adresse source invalide");
    }

    const json& demande_cadrage = champ_de(donnees, "cadrage");
    if (!demande_cadrage.is_null()) {
        std::optional<cadrage::Cadrage> c = cadrage_valide(demande_cadrage);
        if (!c)
            messages.push_back("cadrage de l'image invalide");
        else if (!cadrage::est_defaut(c->zoom, c->x, c->y) && carte.image)
            carte.cadrage = c;
    }

    if (mode == Mode::Indulgent) return {carte, {}};
    if (!messages.empty()) return {std::nullopt, messages};
    return {carte, {}};
}

}  // namespace tessilombe::createur
