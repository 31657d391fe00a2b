// La ligne d'un réglage : étiquette, champ choisi par le genre du réglage, unité, bouton de retour
// à la valeur de départ, aide et place de l'erreur ; et les écritures que tous les blocs du
// formulaire partagent. La valeur montrée passe par la conversion d'affichage du réglage ; la
// forme gardée n'atteint jamais la page.
//
// Le code d'accès ne s'écrit jamais dans la page : son champ reste vide (vide garde le code) et
// une case à part demande de l'effacer. Les réglages réservés à cet ordinateur se montrent figés
// à un autre poste : le serveur refuserait de les changer.
#include <cmath>
#include <nlohmann/json.hpp>

#include "tessilombe/acces.hpp"
#include "tessilombe/commun/html.hpp"
#include "tessilombe/commun/json_canonique.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/commun/valeurs.hpp"
#include "tessilombe/formulaire.hpp"
#include "tessilombe/sons.hpp"

namespace tessilombe::formulaire {

namespace {

using Json = nlohmann::json;

// Names compared with param.nom to single out two settings. They must match the registry exactly:
// if CODE_ACCES stopped matching, saisie would treat the access code as ordinary text and write
// its value into the page.
constexpr std::string_view CODE_ACCES = "ACCES_CODE";
constexpr std::string_view ACCES_RESEAU = "ACCES_RESEAU";

// Writes a min, max or step according to the type it holds: the integer 5 gives 5, a real takes
// its shortest form.
std::string texte_borne(const parametres::Nombre& n) {
    if (const auto* entier = std::get_if<std::int64_t>(&n)) return std::to_string(*entier);
    return commun::reel_court(std::get<double>(n));
}

// A setting without a display conversion is shown exactly as it is kept.
Json afficher(const parametres::Param& param, const Json& valeur) {
    return param.affichage ? param.affichage(valeur) : valeur;
}

// Le plus long texte d'un champ : `maxi` du réglage, ou `defaut` sans borne.
std::int64_t limite(const parametres::Param& param, std::int64_t defaut) {
    if (!param.maxi) return defaut;
    // A real bound is cut to its integer part, so 12.9 allows 12 characters.
    const std::int64_t n = std::holds_alternative<std::int64_t>(*param.maxi)
                               ? std::get<std::int64_t>(*param.maxi)
                               : static_cast<std::int64_t>(std::get<double>(*param.maxi));
    // A bound of zero counts as no bound; taken literally, it would make the field impossible to
    // fill.
    return n == 0 ? defaut : n;
}

// Deux valeurs égales comme valeurs : 5 et 5.0 oui, un texte et un nombre jamais.
bool egales(const Json& a, const Json& b) {
    // Numbers are compared as reals whatever their storage. Any other pair needs the same type and
    // content, so 5 and "5" differ.
    if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
    return a == b;
}

// Offers the silent choice first, then the files in the order sons::lister() gives them. With an
// empty current value nothing is marked, and the browser settles on the first option, the silent
// one.
std::string liste_sons(const std::string& courant) {
    std::string html = "<option value=\"\">(aucun son)</option>";
    bool trouve = false;
    for (const std::string& nom : sons::lister()) {
        const bool choisi = nom == courant;
        trouve = trouve || choisi;
        html += "<option value=\"" + echapper_html(nom) + "\"" + (choisi ? " selected" : "") + ">" +
                echapper_html(nom) + "</option>";
    }
    // A sound that is set but missing from the folder keeps its own selected option. Without it
    // the browser would fall back to "(aucun son)", and saving the page would lose the setting.
    if (!courant.empty() && !trouve)
        html += "<option value=\"" + echapper_html(courant) + "\" selected>" +
                echapper_html(courant) + " (fichier introuvable)</option>";
    return html;
}

// Two number inputs under one parent that carries the name and the default; data-index tells width
// (0) from height (1). The name arrives already escaped by saisie. The value must be an array of
// at least two items, since at() throws otherwise. A side of 210.0 is shown as 210.
std::string papier(const std::string& nom, const Json& valeur, const Json& defaut) {
    Json paire = Json::array();
    for (const Json& cote : defaut) paire.push_back(cote);
    auto cote = [&](int index, const char* libelle) {
        return "<input type=\"number\" min=\"50\" max=\"1000\" step=\"0.1\" value=\"" +
               echapper_html(nombre(valeur.at(static_cast<std::size_t>(index)))) +
               "\" data-index=\"" + std::to_string(index) + "\" aria-label=\"" + libelle +
               "\" data-papier>";
    };
    return "<span class=\"champ__double\" id=\"p-" + nom + "\" data-param=\"" + nom +
           "\" data-type=\"papier\" data-defaut=\"" + json_attr(paire) + "\">" +
           cote(0, "Largeur de la feuille") + " × " + cote(1, "Hauteur de la feuille") + "</span>";
}

}  // namespace

// The order of the tests matters: text comes first so that it keeps no JSON quotes, and reals come
// before is_number(), which is true for them too. Lists and objects end up as JSON text.
std::string texte(const Json& valeur) {
    if (valeur.is_string()) return valeur.get<std::string>();
    if (valeur.is_boolean()) return valeur.get<bool>() ? "True" : "False";
    if (valeur.is_null()) return "None";
    if (valeur.is_number_float()) return commun::reel_court(valeur.get<double>());
    if (valeur.is_number()) return valeur.dump();
    return commun::json_ordonne(nlohmann::ordered_json(valeur), commun::Separateurs::Espaces,
                                commun::NonAscii::TelsQuels);
}

// The overloads for std::string and character pointers look redundant but are needed: JSON values
// build implicitly from either, so without an exact match such a call would be ambiguous between
// the JSON and text versions.
std::string echapper_html(const Json& valeur) {
    return commun::echapper_html(texte(valeur));
}

std::string echapper_html(std::string_view texte) {
    return commun::echapper_html(texte);
}

std::string echapper_html(const std::string& texte) {
    return commun::echapper_html(texte);
}

std::string echapper_html(const char* texte) {
    return commun::echapper_html(texte);
}

// Escaping comes after serialising: the JSON quotes become entities, and the browser hands the
// scripts the original JSON when they read the attribute.
std::string json_attr(const nlohmann::ordered_json& valeur) {
    return commun::echapper_html(
        commun::json_ordonne(valeur, commun::Separateurs::Espaces, commun::NonAscii::TelsQuels));
}

// 63.0 becomes 63, while 0.5, NaN and the infinities are returned untouched. The 9.0e18 limit
// stays under the largest 64-bit integer, about 9.22e18, because converting a real outside that
// range is undefined.
Json nombre(const Json& valeur) {
    if (!valeur.is_number_float()) return valeur;
    const double v = valeur.get<double>();
    if (!std::isfinite(v) || v != std::floor(v) || std::fabs(v) > 9.0e18) return valeur;
    return static_cast<std::int64_t>(v);
}

// Integer keys stay numbers and text keys stay text, because options() relies on the type to find
// the current one.
std::vector<Option> options_de(const parametres::TableChoix& table) {
    std::vector<Option> liste;
    for (const auto& choix : table) {
        Json cle = std::holds_alternative<std::int64_t>(choix.cle)
                       ? Json(std::get<std::int64_t>(choix.cle))
                       : Json(std::get<std::string>(choix.cle));
        liste.push_back({std::move(cle), choix.libelle});
    }
    return liste;
}

std::vector<Option> options_de(const theme::Catalogue& catalogue) {
    std::vector<Option> liste;
    for (const auto& [code, libelle] : catalogue) liste.push_back({Json(code), libelle});
    return liste;
}

// A current value missing from the table marks nothing, and the browser then displays the first
// option.
std::string options(const std::vector<Option>& table, const Json& courant) {
    std::string html;
    for (const Option& o : table)
        html += "<option value=\"" + echapper_html(o.cle) + "\"" +
                (egales(o.cle, courant) ? " selected" : "") + ">" + echapper_html(o.libelle) +
                "</option>";
    return html;
}

// Wording for people, used in the reset button's tooltip, hence oui and non instead of True and
// False. A list is joined with a cross after whole reals are simplified: [210.0, 297.0] reads "210
// × 297".
std::string texte_defaut(const Json& valeur) {
    if (valeur.is_boolean()) return valeur.get<bool>() ? "oui" : "non";
    if (valeur.is_array()) {
        std::string joint;
        for (const Json& item : valeur) joint += (joint.empty() ? "" : " × ") + texte(nombre(item));
        return joint;
    }
    return texte(nombre(valeur));
}

// Expects the default in its displayed form, which html_champ obtains through afficher(); passing
// the kept form would put it in the tooltip.
std::string bouton_reinit(std::string_view nom, const Json& defaut_affiche) {
    return "<button type=\"button\" class=\"champ__reinit\" data-reinit=\"" + echapper_html(nom) +
           "\" title=\"Valeur de config : " + echapper_html(texte_defaut(defaut_affiche)) +
           "\" aria-label=\"Rétablir la valeur de config\">↺</button>";
}

namespace {

// Shared by saisie, which locks the control, and html_champ, which drops the reset button and adds
// the note, so the three always agree.
bool fige(const parametres::Param& param, Poste poste) {
    return poste == Poste::Autre && parametres::reserve_a_cet_ordinateur(param.nom);
}

}  // namespace

// Chooses the control from the setting's type. The kept value is converted for display first;
// beyond that it serves only to tell whether an access code exists. Types without their own case
// end in the text input at the bottom.
std::string saisie(const parametres::Param& param, const Json& valeur_gardee,
                   const Json& defaut_garde, Poste poste) {
    const Json valeur = afficher(param, valeur_gardee);
    const Json defaut = afficher(param, defaut_garde);
    const std::string nom = echapper_html(param.nom);
    const std::string type = echapper_html(parametres::nom_du_type(param.type));
    // Un texte figé se lit encore (readonly) ; un choix ou une case n'a que disabled.
    const bool reserve = fige(param, poste);
    const std::string lecture = reserve ? " readonly" : "";
    // Attributes the scripts rely on, shared by most controls below; papier() writes its own set
    // on its parent element.
    const std::string base = "id=\"p-" + nom + "\" data-param=\"" + nom + "\" data-type=\"" + type +
                             "\" data-defaut=\"" + json_attr(nlohmann::ordered_json(defaut)) +
                             "\"" +
                             (reserve && param.type != parametres::Type::Texte ? " disabled" : "");
    using parametres::Type;
    // Number, list and colour cases return directly, so what follows the switch deals with text
    // alone.
    switch (param.type) {
        case Type::Entier:
        case Type::Nombre:
            // A missing bound leaves its attribute empty, which the browser reads as no limit; an
            // empty step falls back to whole steps.
            return "<input type=\"number\" inputmode=\"decimal\" min=\"" +
                   (param.mini ? texte_borne(*param.mini) : "") + "\" max=\"" +
                   (param.maxi ? texte_borne(*param.maxi) : "") + "\" step=\"" +
                   (param.pas ? texte_borne(*param.pas) : "") + "\" value=\"" +
                   echapper_html(nombre(valeur)) + "\" " + base + ">";
        case Type::Bool:
            return std::string("<input type=\"checkbox\" ") +
                   (commun::vaut_faux(valeur) ? "" : "checked ") + base + ">";
        case Type::Choix:
            return "<select " + base + ">" +
                   (param.choix ? options(options_de(*param.choix), valeur) : "") + "</select>";
        case Type::Couleur:
            return "<input type=\"color\" value=\"" + echapper_html(valeur) + "\" " + base + ">";
        case Type::Papier:
            return papier(nom, valeur, defaut);
        case Type::Son:
            // A value that is not text is treated as no sound. The button's data-essai repeats the
            // setting's name so that the script can find the list to play from.
            return "<span class=\"champ__son\"><select " + base + ">" +
                   liste_sons(valeur.is_string() ? valeur.get<std::string>() : "") +
                   "</select><button type=\"button\" class=\"bouton-son-essai\" data-essai=\"" +
                   nom + "\" aria-label=\"Écouter ce son\" title=\"Écouter\">▶</button></span>";
        case Type::ImagePaquet:
            // The picture is chosen elsewhere in the page; this hidden input merely carries its
            // value, and html_champ gives it no label or help.
            return "<input type=\"hidden\" value=\"" + echapper_html(valeur) + "\" " + base + ">";
        case Type::Zone:
            return "<textarea rows=\"8\" maxlength=\"" + std::to_string(limite(param, 20000)) +
                   "\" spellcheck=\"false\" autocomplete=\"off\" class=\"champ__zone\" " + base +
                   ">" + echapper_html(valeur) + "</textarea>";
        default:
            break;
    }
    // These two settings get a field 14 times longer than their limit: without a maximum, 100
    // becomes 1400. For other settings the factor of 1 changes nothing.
    const std::int64_t facteur = param.nom == "TITRE_SITE" || param.nom == "BIO_SITE" ? 14 : 1;
    const std::string maxlength = std::to_string(limite(param, 100) * facteur);
    // Le code d'accès n'est jamais renvoyé : le champ vide le garde.
    if (param.nom == CODE_ACCES)
        return "<input type=\"password\" maxlength=\"" + maxlength +
               "\" value=\"\" autocomplete=\"new-password\" placeholder=\"" +
               (commun::vaut_faux(valeur_gardee) ? "Aucun code défini"
                                                 : "Code défini : laisser vide pour le garder") +
               "\"" + lecture + " " + base + ">";
    return "<input type=\"text\" maxlength=\"" + maxlength + "\" value=\"" + echapper_html(valeur) +
           "\"" + lecture + " " + base + ">";
}

// Surrounds the control from saisie with its label, unit, reset button, help, note and error
// place. The label's for and the control's id are both p- plus the name, and data-erreur repeats
// that name, so the three must stay in step.
std::string html_champ(const parametres::Param& param, const Json& valeur, const Json& defaut,
                       Poste poste) {
    const std::string controle = saisie(param, valeur, defaut, poste);
    if (param.type == parametres::Type::ImagePaquet) return "<div hidden>" + controle + "</div>";
    const std::string nom = echapper_html(param.nom);
    const std::string unite = param.unite.empty() ? ""
                                                  : "<span class=\"champ__unite\">" +
                                                        echapper_html(param.unite) + "</span>";
    // The restart notice follows the help text, with a space between them only if there is help.
    // It is added after escaping because it contains markup.
    std::string aide = echapper_html(param.aide);
    if (param.redemarrage)
        aide += std::string(aide.empty() ? "" : " ") +
                "<em>(pris en compte au prochain lancement)</em>";
    // Ce qui s'ajoute à l'aide : un réglage figé pour ce poste, la case qui efface le code
    // d'accès, le code qu'attend le mode réseau.
    std::string note;
    // At most one note is shown, and the frozen case wins: a setting locked for this viewer must
    // not offer the box that erases the code.
    if (fige(param, poste)) {
        note = "<p class=\"champ__note\">Ce réglage ne se change que depuis cet ordinateur.</p>";
    } else if (param.nom == CODE_ACCES) {
        note =
            "<label class=\"champ__effacer\"><input type=\"checkbox\" "
            "data-effacer-code> Effacer le code d'accès à l'enregistrement</label>";
    } else if (param.nom == ACCES_RESEAU && acces::mode_reseau() && !acces::exige_code()) {
        // Shown when network mode is on but no code is required yet.
        note =
            "<p class=\"champ__note\">Le mode réseau attend un code d'accès : tant qu'aucun "
            "code n'est défini, le programme reste sur cet ordinateur (127.0.0.1).</p>";
    }
    // The reset button receives the converted default, the same form saisie writes in data-defaut,
    // and is left out when the field is frozen. The error paragraph is written empty and hidden,
    // ready for the page's validation.
    return "<div class=\"champ champ--" + echapper_html(parametres::nom_du_type(param.type)) +
           "\" data-champ=\"" + nom + "\"><label for=\"p-" + nom + "\">" +
           echapper_html(param.libelle) + "</label><div class=\"champ__saisie\">" + controle +
           unite + (fige(param, poste) ? "" : bouton_reinit(param.nom, afficher(param, defaut))) +
           "</div><p class=\"champ__aide\">" + aide + "</p>" + note +
           "<p class=\"champ__erreur\" data-erreur=\"" + nom +
           "\" role=\"alert\" hidden></p></div>";
}

}  // namespace tessilombe::formulaire
