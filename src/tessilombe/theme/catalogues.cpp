// Les catalogues fixes de l'apparence : leurs codes sont ce que stockent les réglages et ce que
// reçoit le navigateur, leurs libellés ce que montrent les listes de choix, dans cet ordre. Les
// couleurs et textes CSS des palettes sont recopiés caractère pour caractère dans la feuille de
// style générée. Chaque table est construite au premier appel (sans course entre fils) et n'est
// plus jamais modifiée.
#include <nlohmann/json.hpp>

#include "tessilombe/theme.hpp"

namespace tessilombe::theme {

// css_theme compares the stored code with "arrondis" and gives square corners for everything else,
// so a setting of "carres" and an unknown code both produce 0. Renaming "arrondis" here without
// changing that comparison would turn every rounded site square.
const Catalogue& ANGLES() {
    static const Catalogue table{{"arrondis", "Arrondis"}, {"carres", "Carrés (angle droit)"}};
    return table;
}

// Five codes (flottement, pivot, tilt, brillance, balancement) also exist in ANIMATIONS_ZOOM, with
// labels of their own. The two lists are still not interchangeable: "no effect" is "aucun" here
// and "aucune" there, so a code has to be looked up in the catalogue of its own setting.
const Catalogue& EFFETS_SURVOL() {
    static const Catalogue table{{"soulever", "Soulever"},
                                 {"incliner", "Incliner"},
                                 {"zoom", "Agrandir (zoom)"},
                                 {"flottement", "Flotter doucement"},
                                 {"ressort", "Ressort (rebond)"},
                                 {"pivot", "Pivot 3D"},
                                 {"tilt", "Suit la souris (3D)"},
                                 {"brillance", "Brillance (reflet qui passe)"},
                                 {"halo", "Halo lumineux"},
                                 {"balancement", "Balancer"},
                                 {"aucun", "Aucun"}};
    return table;
}

// Only "respiration" and "aucune" are particular to this list. The other five codes are shared
// with EFFETS_SURVOL, so renaming one of them here leaves the hover effect of the same name under
// its old code.
const Catalogue& ANIMATIONS_ZOOM() {
    static const Catalogue table{{"flottement", "Flottement léger"},
                                 {"balancement", "Balancement doux"},
                                 {"respiration", "Respiration (zoom léger)"},
                                 {"pivot", "Pivot 3D léger"},
                                 {"brillance", "Reflet qui passe"},
                                 {"tilt", "Suit la souris (3D)"},
                                 {"aucune", "Aucune"}};
    return table;
}

namespace {

// Une palette : libellé, mode, fond, texte, discret, erreur, lueur, accent, motif, taille.
PaletteSite palette(std::string libelle, std::string mode, std::string fond, std::string texte,
                    std::string discret, std::string erreur, std::string lueur,
                    std::optional<std::string> accent, std::optional<std::string> motif,
                    std::optional<std::string> taille) {
    // The values are matched to fields by position alone. The first seven are plain strings and
    // the last three optional strings, so two swapped neighbours still compile and only show up as
    // a wrong colour in the page. Parameters are taken by value and moved, which lets literals and
    // strings read from JSON go through the same path.
    return {std::move(libelle), std::move(mode),   std::move(fond),  std::move(texte),
            std::move(discret), std::move(erreur), std::move(lueur), std::move(accent),
            std::move(motif),   std::move(taille)};
}

// Marks a field the palette does not have. Without an accent, css_themes_site writes no
// data-accent rule for the palette; without a pattern, ajouter_regle_palette writes neither
// --motif-site nor --motif-taille; a pattern without a size gets "auto", as "crepuscule" does.
constexpr auto AUCUN = std::nullopt;

// A new entry has three rules to keep. Its code must fit [a-z0-9-]{1,20}, or css_themes_site skips
// it. Its mode must be exactly "sombre" to get the dark colour scheme and white veils, since any
// other text is treated as light. Its accent, when present, must be a "#rrggbb" colour, because it
// is split into components to write --accent-rgb and an invalid one throws; the rgba() form used
// for the glow would not do there.
Palettes construire_palettes() {
    // clang-format off
    return {
        {"sombre", palette("Sombre", "sombre", "#0e1016", "#e9ebf2", "#9aa0b4", "#ff7b7b",
            "rgba(120, 90, 255, .20)", AUCUN, AUCUN, AUCUN)},
        {"clair", palette("Clair", "clair", "#f2f3f8", "#15171e", "#5b6275", "#c62828",
            "rgba(120, 90, 255, .12)", AUCUN, AUCUN, AUCUN)},
        {"minuit", palette("Minuit étoilé", "sombre", "#0a1029", "#e6ebff", "#a3b3e3", "#ff8a8a",
            "rgba(80, 120, 255, .26)", "#8ab4ff",
            "radial-gradient(circle, rgba(255, 255, 255, .55) 0 1px, transparent 1.6px)",
            "83px 83px")},
        {"ocean", palette("Océan", "sombre", "#06202b", "#e4f6f8", "#8fc3cc", "#ff9b8a",
            "rgba(0, 190, 200, .24)", "#2ee6d6",
            "radial-gradient(circle at 50% 100%, transparent 0 14px, rgba(120, 230, 240, .08) 15px 16px, transparent 17px)",
            "40px 20px")},
        {"foret", palette("Forêt", "sombre", "#0f1c14", "#e8f3e4", "#9bbd9a", "#ff9a8a",
            "rgba(80, 200, 120, .22)", "#8fd16a",
            "radial-gradient(circle, rgba(160, 220, 140, .10) 0 3px, transparent 3.5px)",
            "36px 36px")},
        {"crepuscule", palette("Crépuscule", "sombre", "#1b1030", "#f6e9ff", "#c8b0e2", "#ff8a9a",
            "rgba(255, 120, 80, .26)", "#ff8a5c",
            "repeating-linear-gradient(135deg, rgba(255, 255, 255, .045) 0 2px, transparent 2px 14px)",
            AUCUN)},
        {"sakura", palette("Sakura", "clair", "#fff1f5", "#3a1522", "#82495d", "#c62828",
            "rgba(255, 120, 170, .24)", "#d6336c",
            "radial-gradient(circle, rgba(236, 72, 153, .10) 0 4px, transparent 5px)",
            "40px 40px")},
        {"parchemin", palette("Parchemin", "clair", "#f3e9d2", "#2e2415", "#65543a", "#a82020",
            "rgba(190, 140, 60, .22)", "#9a5b13",
            "repeating-linear-gradient(0deg, rgba(120, 90, 40, .06) 0 1px, transparent 1px 4px)",
            AUCUN)},
        {"neon", palette("Néon arcade", "sombre", "#07040f", "#f4eaff", "#b9a0d9", "#ff6b8a",
            "rgba(255, 0, 170, .26)", "#00f0ff",
            "conic-gradient(from 90deg at 1px 1px, transparent 90deg, rgba(255, 60, 200, .14) 0)",
            "34px 34px")},
        {"lavande", palette("Lavande", "clair", "#f1edff", "#1f1a3a", "#575083", "#c62828",
            "rgba(150, 120, 255, .24)", "#6d4aff",
            "repeating-conic-gradient(rgba(124, 92, 255, .06) 0 25%, transparent 0 50%)",
            "36px 36px")},
        {"graphite", palette("Graphite", "sombre", "#17181a", "#ececec", "#a3a3a3", "#ff8080",
            "rgba(255, 255, 255, .07)", "#c9d1d9",
            "repeating-linear-gradient(45deg, rgba(255, 255, 255, .03) 0 1px, transparent 1px 7px)",
            AUCUN)},
        {"braise", palette("Braise", "sombre", "#1d0c0a", "#fdeee8", "#d6aa9c", "#ff9a8a",
            "rgba(255, 90, 40, .26)", "#ff7a3d",
            "radial-gradient(circle, rgba(255, 140, 60, .14) 0 1.5px, transparent 2.5px)",
            "48px 48px")},
        {"menthe", palette("Menthe", "clair", "#ebf8f1", "#12301f", "#46705a", "#b3261e",
            "rgba(60, 200, 140, .22)", "#0e8a56",
            "conic-gradient(from 90deg at 1px 1px, transparent 90deg, rgba(20, 140, 90, .10) 0)",
            "30px 30px")},
        {"or-noir", palette("Or et noir", "sombre", "#0b0b0c", "#f3ecd6", "#bdae80", "#ff8a80",
            "rgba(212, 175, 55, .18)", "#d4af37",
            "repeating-linear-gradient(45deg, rgba(212, 175, 55, .07) 0 1px, transparent 1px 10px)",
            AUCUN)},
        {"contraste", palette("Contraste élevé", "sombre", "#000000", "#ffffff", "#e0e0e0", "#ff9a9a",
            "rgba(255, 255, 255, .0)", "#ffe600", AUCUN, AUCUN)},
        {"fluo-80", palette("Années 80-90 · fluo new age", "sombre", "#150433", "#fff4ff", "#d3a9ff",
            "#ff6f9c", "rgba(0, 255, 230, .30)", "#ff3df0",
            "linear-gradient(135deg, rgba(0, 255, 230, .13) 25%, transparent 25%)",
            "44px 44px")},
        {"arcade-8bit", palette("Arcade rétro · jeu vidéo 8 bits", "sombre", "#080c26", "#eaffea",
            "#8fd89a", "#ff5c5c", "rgba(57, 255, 20, .16)", "#39ff14",
            "conic-gradient(from 90deg at 2px 2px, transparent 90deg, rgba(57, 255, 20, .16) 0)",
            "16px 16px")},
        {"jeu-societe", palette("Jeu de société", "clair", "#fff4de", "#2b1a0b", "#7a5a3a", "#b3261e",
            "rgba(230, 90, 50, .20)", "#e4572e",
            "repeating-conic-gradient(rgba(228, 87, 46, .09) 0 25%, transparent 0 50%)",
            "56px 56px")},
        {"chic", palette("Chic tendance", "clair", "#f5f2ec", "#1b1a18", "#6d675c", "#a52a2a",
            "rgba(176, 141, 87, .18)", "#1f5c4d",
            "repeating-linear-gradient(90deg, rgba(27, 26, 24, .04) 0 1px, transparent 1px 72px)",
            AUCUN)},
        {"album", palette("Album de cartes à collectionner", "sombre", "#2a1d15", "#f7ebd9",
            "#d1b894", "#ff9a80", "rgba(224, 177, 90, .22)", "#e0b15a",
            "radial-gradient(circle, rgba(255, 232, 196, .08) 0 1px, transparent 1.6px)",
            "7px 7px")},
    };
    // clang-format on
}

}  // namespace

// css_themes_site() without argument writes its rules from this table, and THEMES_SITE takes its
// labels from it, so a palette added to construire_palettes reaches both the stylesheet and the
// list of choices.
const Palettes& PALETTES_SITE() {
    static const Palettes table = construire_palettes();
    return table;
}

const Catalogue& THEMES_SITE() {
    // The lambda runs once, on the first call, and its call to PALETTES_SITE() builds the palettes
    // first if nobody has asked for them yet. Whichever of the two functions is called first, the
    // labels are never read from an unbuilt table.
    static const Catalogue table = [] {
        Catalogue libelles;
        // Inside the loop, palette is the table entry and hides the function of the same name. The
        // entry "or-noir", for example, gives the pair "or-noir" and "Or et noir".
        for (const auto& [code, palette] : PALETTES_SITE()) libelles.ajouter(code, palette.libelle);
        return libelles;
    }();
    return table;
}

namespace {

// An absent value is written as null instead of dropping the key, so a reader finds the same ten
// keys for every palette. An empty string that is present stays "" and does not become null.
void ecrire_optionnel(nlohmann::json& j, const char* cle, const std::optional<std::string>& v) {
    // Both branches are wrapped in a json value because the conditional operator needs one common
    // type, which a string and nullptr do not have.
    j[cle] = v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

// A missing key and an explicit null both mean "no value", so this reads back what
// ecrire_optionnel writes and also accepts objects that leave the key out. A value of another
// type, such as a number, makes get throw.
std::optional<std::string> lire_optionnel(const nlohmann::json& j, const char* cle) {
    // contains has to come first: at throws on a missing key.
    if (!j.contains(cle) || j.at(cle).is_null()) return std::nullopt;
    return j.at(cle).get<std::string>();
}

}  // namespace

void to_json(nlohmann::json& j, const PaletteSite& p) {
    // Each inner pair starts with a string, so the library builds an object and not an array of
    // arrays. This assignment replaces the whole of j, which is why the three optional keys are
    // added after it.
    j = {{"libelle", p.libelle}, {"mode", p.mode},     {"fond", p.fond},  {"texte", p.texte},
         {"discret", p.discret}, {"erreur", p.erreur}, {"lueur", p.lueur}};
    ecrire_optionnel(j, "accent", p.accent);
    ecrire_optionnel(j, "motif", p.motif);
    ecrire_optionnel(j, "taille", p.taille);
}

void from_json(const nlohmann::json& j, PaletteSite& p) {
    // The order here must follow the parameters of palette, not the key names. The seven keys read
    // with at are required, and a missing one throws. All arguments are evaluated before the
    // assignment, so p keeps its former value when reading fails.
    p = palette(j.at("libelle").get<std::string>(), j.at("mode").get<std::string>(),
                j.at("fond").get<std::string>(), j.at("texte").get<std::string>(),
                j.at("discret").get<std::string>(), j.at("erreur").get<std::string>(),
                j.at("lueur").get<std::string>(), lire_optionnel(j, "accent"),
                lire_optionnel(j, "motif"), lire_optionnel(j, "taille"));
}

}  // namespace tessilombe::theme
