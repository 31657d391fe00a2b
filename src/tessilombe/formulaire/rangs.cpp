// L'éditeur des rangs : un bloc par barreau de l'échelle, du plus rare au plus commun (seuil,
// probabilité, nom, lettres, motif, reflet, trois couleurs, à côté d'une carte d'exemple), puis le
// palier des cartes faites à la main, qui n'est jamais tiré (ni seuil ni probabilité). Chaque
// bloc porte les valeurs de départ que son bouton de retour rétablit. Une entrée qui manque à une
// table n'est pas une faute : poids 0, lettres du code, apparence neutre.
#include <nlohmann/json.hpp>

#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/formulaire.hpp"

namespace tessilombe::formulaire {

namespace {

using Json = nlohmann::json;

// Holds one rung of the ladder with its fallbacks already applied, so html_rang only has to
// assemble text. seuil and poids stay as JSON values, which keeps whole and decimal numbers as
// they were entered until nombre formats them.
struct Rang {
    std::string code;
    Json seuil;
    std::string nom;
    Json poids;
    std::string part;
    theme::ThemeRang theme;
    theme::ThemeRang defaut_theme;
    bool dernier = false;
    std::string apercu;
    std::string symbole;
    std::string defaut_symbole;
};

// Anything other than a JSON object leaves the table empty, without calling from_json. Ranks then
// get the neutral look from theme_du_rang.
theme::ThemesRangs themes_de(const Json& table) {
    theme::ThemesRangs themes;
    if (table.is_object()) theme::from_json(table, themes);
    return themes;
}

// Returns the letters stored for a code, or the code itself if the table is not an object, has no
// such key or holds something other than a string. The contains test must come before the
// indexing: on a const JSON object, operator[] with an absent key is undefined behaviour.
std::string lettres(const Json& symboles, const std::string& code) {
    if (symboles.is_object() && symboles.contains(code) && symboles[code].is_string())
        return symboles[code].get<std::string>();
    return code;
}

// ordered_json keeps the keys in the order to_json inserts them, where the plain type would sort
// them by name. json_attr then makes the text fit for an HTML attribute.
std::string attr_theme(const theme::ThemeRang& t) {
    nlohmann::ordered_json j;
    theme::to_json(j, t);
    return json_attr(j);
}

// A theme with fewer than three colours gives an empty string for the missing ones instead of
// reading past the end. A browser shows a colour input with an empty value as black.
std::string couleur(const theme::ThemeRang& t, std::size_t i) {
    return i < t.couleurs.size() ? t.couleurs[i] : std::string();
}

// Motif, reflet et couleurs, puis le bouton de retour : communs aux rangs et au palier perso.
std::string apparence(const theme::ThemeRang& t, const std::string& code, std::string_view reinit) {
    // The index picks the colour in the theme and champ names it for the script, so the two must
    // stay paired: 0 with c1, 1 with c2, 2 with c3.
    auto champ_couleur = [&](const char* libelle, std::size_t i, const char* champ) {
        return std::string("<label>") + libelle + "<input type=\"color\" value=\"" +
               echapper_html(couleur(t, i)) + "\" data-palier-champ=\"" + champ + "\"></label>";
    };
    return "<div class=\"palier__ligne\"><label>Motif <select data-palier-champ=\"motif\">" +
           options(options_de(theme::MOTIFS()), t.motif) +
           "</select></label><label>Reflet animé <select data-palier-champ=\"reflet\">" +
           options(options_de(theme::REFLETS()), t.reflet) +
           "</select></label></div><div class=\"palier__ligne palier__couleurs\">" +
           champ_couleur("Fond (haut) ", 0, "c1") + champ_couleur("Fond (bas) ", 1, "c2") +
           champ_couleur("Accent ", 2, "c3") +
           "</div><button type=\"button\" class=\"palier__reinit\" data-palier-reinit=\"" +
           echapper_html(code) + "\">" + std::string(reinit) + "</button>";
}

// Current values go into the inputs, starting values into the data-defaut attributes of the
// article, where the return button finds them. r.apercu is inserted as it is because it is already
// markup, and r.part because it is built here from digits and a percent sign; names, letters and
// codes are escaped.
std::string html_rang(const Rang& r) {
    const std::string code = echapper_html(r.code);
    // The last rung must accept everything the others refuse, so its threshold is shown as 0
    // whatever the stored value, and its input is read-only. With a stored 3 on the last rung, the
    // field still reads 0.
    const std::string seuil = r.dernier ? "0" : echapper_html(nombre(r.seuil));
    return "<article class=\"palier\" data-palier=\"" + code + "\" data-rarete=\"" + code +
           "\" data-defaut-theme=\"" + attr_theme(r.defaut_theme) + "\" data-defaut-symbole=\"" +
           echapper_html(r.defaut_symbole) +
           "\"><div class=\"palier__apercu\" aria-label=\"Aperçu du rang " + code + "\">" +
           r.apercu +
           "</div><div class=\"palier__champs\"><div class=\"palier__titre\"><span "
           "class=\"palier__code\" data-palier-code>" +
           echapper_html(r.symbole) +
           "</span><label class=\"palier__symbole-etiquette\">Lettres <input type=\"text\" "
           "class=\"palier__symbole\" maxlength=\"3\" value=\"" +
           echapper_html(r.symbole) +
           "\" size=\"4\" data-palier-champ=\"symbole\" aria-label=\"Lettres du rang " + code +
           " (3 au maximum)\" autocomplete=\"off\" spellcheck=\"false\"></label><input "
           "type=\"text\" class=\"palier__nom\" maxlength=\"40\" value=\"" +
           echapper_html(r.nom) + "\" data-palier-champ=\"nom\" aria-label=\"Nom du rang " + code +
           "\"></div><div class=\"palier__ligne\"><label>Seuil <input type=\"number\" min=\"0\" "
           "step=\"1\" value=\"" +
           seuil + "\"" + (r.dernier ? " readonly" : "") +
           " data-palier-champ=\"seuil\" aria-label=\"Seuil du rang " + code +
           "\"> <span class=\"champ__unite\">vues/jour</span>" +
           (r.dernier ? " <small>(dernier rang : toujours 0)</small>" : "") +
           "</label><label>Probabilité <input type=\"number\" min=\"0\" step=\"0.5\" value=\"" +
           echapper_html(nombre(r.poids)) +
           "\" data-palier-champ=\"poids\"> <output class=\"palier__part\" data-palier-part>" +
           r.part + "</output></label></div>" +
           apparence(r.theme, r.code, "↺ Apparence de départ de ce rang") + "</div></article>";
}

// Follows the structure of html_rang so that the same data-palier-champ names work, but leaves out
// threshold and weight. It also carries data-defaut-nom, which the ordinary rungs do not have.
std::string html_rang_perso(const ValeursReglages& valeurs, const ValeursReglages& defauts,
                            const std::string& apercu) {
    const std::string code = echapper_html(config::CODE_PERSO);
    // Two themes are read: courant fills the controls, while depart goes only into
    // data-defaut-theme. Swapping them would make the return button restore the current look.
    theme::ThemeRang courant;
    theme::ThemeRang depart;
    theme::from_json(valeurs.at("PERSO_THEME"), courant);
    theme::from_json(defauts.at("PERSO_THEME"), depart);
    // The same limit feeds maxlength and the spoken label, so the two cannot drift apart. The
    // ordinary rungs use a literal 3 instead, written in both places.
    const std::string max = std::to_string(theme::SYMBOLE_PERSO_MAX);
    return "<article class=\"palier palier--perso\" data-palier=\"" + code + "\" data-rarete=\"" +
           code + "\" data-defaut-theme=\"" + attr_theme(depart) + "\" data-defaut-symbole=\"" +
           echapper_html(defauts.at("PERSO_SYMBOLE")) + "\" data-defaut-nom=\"" +
           echapper_html(defauts.at("PERSO_NOM")) +
           "\"><div class=\"palier__apercu\" aria-label=\"Aperçu du palier des cartes "
           "personnalisées\">" +
           apercu +
           "</div><div class=\"palier__champs\"><div class=\"palier__titre\"><span "
           "class=\"palier__code\" data-palier-code>" +
           echapper_html(valeurs.at("PERSO_SYMBOLE")) +
           "</span><label class=\"palier__symbole-etiquette\">Lettres <input type=\"text\" "
           "class=\"palier__symbole\" maxlength=\"" +
           max + "\" value=\"" + echapper_html(valeurs.at("PERSO_SYMBOLE")) +
           "\" size=\"6\" data-palier-champ=\"symbole\" aria-label=\"Lettres du palier des "
           "cartes personnalisées (" +
           max +
           " au maximum)\" autocomplete=\"off\" spellcheck=\"false\"></label><input type=\"text\" "
           "class=\"palier__nom\" maxlength=\"" +
           std::to_string(theme::PALIER_PERSO_MAX) + "\" value=\"" +
           echapper_html(valeurs.at("PERSO_NOM")) +
           "\" data-palier-champ=\"nom\" aria-label=\"Nom du palier des cartes "
           "personnalisées\"></div><p class=\"palier__note\"><strong>Cartes "
           "personnalisées</strong> (page « Créateur de cartes ») : c'est le thème de base d'une "
           "nouvelle carte créée. Pas de seuil ni de probabilité : ce palier n'est jamais tiré au "
           "hasard. Dans le Créateur, on peut aussi appliquer le thème des autres rangs.</p>" +
           apparence(courant, std::string(config::CODE_PERSO),
                     "↺ Apparence de départ de ce palier") +
           "</div></article>";
}

}  // namespace

// Reads the tables, computes the total weight, then makes one block per rung in the order of
// PALIERS and adds the custom block last. The settings are fetched with at(), so a missing name
// throws rather than giving a half-empty editor. The apercu callback is called once per rung and
// once for the custom code.
std::string html_editeur_rangs(const ValeursReglages& valeurs, const ValeursReglages& defauts,
                               const Apercu& apercu) {
    const Json& paliers = valeurs.at("PALIERS");
    const Json& poids = valeurs.at("POIDS");
    const theme::ThemesRangs themes = themes_de(valeurs.at("THEMES_PALIERS"));
    const theme::ThemesRangs themes_depart = themes_de(defauts.at("THEMES_PALIERS"));
    const Json& symboles = valeurs.at("SYMBOLES_PALIERS");
    const Json& symboles_depart = defauts.at("SYMBOLES_PALIERS");

    // The total must be known before the first block, since each share depends on it. It adds up
    // the numeric entries of the whole weight table and skips the others, in line with the 0 used
    // for them in the share below.
    double total = 0;
    if (poids.is_object())
        for (const Json& p : poids)
            if (p.is_number()) total += p.get<double>();
    // With no weight at all, dividing by 1 gives each rung 0 % instead of a division of zero by
    // zero.
    if (total == 0) total = 1;

    std::string blocs;
    // Each rung is an array read by position: code, threshold, name. at() throws if one is too
    // short, and an empty ladder skips the loop, leaving just the custom block.
    for (std::size_t i = 0; i < paliers.size(); ++i) {
        Rang r;
        r.code = paliers[i].at(0).get<std::string>();
        r.seuil = paliers[i].at(1);
        r.nom = paliers[i].at(2).get<std::string>();
        // The same guard as in lettres: the key is checked before it is read, and a rung without a
        // weight gets 0.
        r.poids = poids.is_object() && poids.contains(r.code) ? poids[r.code] : Json(0);
        // Weights are relative: 1 and 4 total 5, so the shares are 20 % and 80 %. Each share is
        // rounded on its own, so the displayed figures may not add up to 100: three equal weights
        // give 33 % each.
        r.part = std::to_string(commun::entier_arrondi_pair(
                     (r.poids.is_number() ? r.poids.get<double>() : 0.0) / total * 100)) +
                 " %";
        r.theme = theme::theme_du_rang(themes, r.code);
        r.defaut_theme = theme::theme_du_rang(themes_depart, r.code);
        // Position alone decides which rung is last, not its code or threshold: with five rungs,
        // it is the one at index 4. Reordering PALIERS therefore moves the fixed threshold of 0 to
        // another rung.
        r.dernier = i + 1 == paliers.size();
        r.apercu = apercu(r.code);
        r.symbole = lettres(symboles, r.code);
        r.defaut_symbole = lettres(symboles_depart, r.code);
        blocs += html_rang(r);
    }
    blocs += html_rang_perso(valeurs, defauts, apercu(config::CODE_PERSO));
    // The limits quoted in this text, 3 letters for a rank and 5 for the custom one, are plain
    // words. They do not follow the maxlength values or SYMBOLE_PERSO_MAX, so a change there has
    // to be repeated here.
    return "<p class=\"panneau__intro\">Chaque rang a un <strong>seuil</strong> (vues par jour "
           "minimum), une <strong>probabilité</strong> (valeurs relatives : 1 et 4 donnent 20 % et "
           "80 %) et sa propre apparence : un <strong>motif</strong>, trois "
           "<strong>couleurs</strong> et un <strong>reflet animé</strong>. Les "
           "<strong>lettres</strong> (3 au maximum) sont celles affichées en haut à gauche des "
           "cartes, sur les boutons de filtre et dans les noms de fichiers exportés. Le "
           "<strong>dernier palier de la liste, « Personnalisée »</strong>, est le thème de base "
           "des cartes créées dans le Créateur de cartes (lettres jusqu'à 5 caractères, nom, "
           "motif, couleurs, reflet) : il n'a ni seuil ni probabilité. L'aperçu se met à jour en "
           "direct.</p><div class=\"paliers\">" +
           blocs + "</div>";
}

}  // namespace tessilombe::formulaire
