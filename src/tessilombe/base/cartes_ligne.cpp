// Conversion entre une carte et une ligne de `cartes`, et JSON des cartes.
//
// Garantie : ce qui est écrit se relit. Les dates sont vérifiées et réécrites à la seconde avant
// d'entrer en base, si bien qu'une ligne ne fait jamais échouer une liste entière ; les trois
// bouche-trous deviennent NULL à l'écriture et reviennent à la lecture.
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/cartes_interne.hpp"
#include "tessilombe/commun/ascii.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/commun/valeurs.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/valeurs/regles_cadrage.hpp"
#include "tessilombe/valeurs/style_perso.hpp"

namespace tessilombe {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Truth as loose JSON means it: a number other than 0 or a non-empty string or array counts, so
// the texts "0" and "false" are both true. Null and objects, even filled ones, give false.
template <class Json>
bool vrai(const Json& valeur) {
    if (valeur.is_boolean()) return valeur.template get<bool>();
    if (valeur.is_number()) return valeur.template get<double>() != 0;
    if (valeur.is_string() || valeur.is_array()) return !valeur.empty();
    return false;
}

// An absent key gives a reference to one shared null instead of an exception, so calls can be
// nested on optional parts. A found value is returned by reference into `j`, which must therefore
// outlive the result.
template <class Json>
const Json& cle(const Json& j, const char* nom) {
    static const Json rien;
    auto it = j.find(nom);
    return it == j.end() ? rien : *it;
}

// Only the absence of the key is refused here. A key present with null passes, and the conversion
// applied next decides: `texte` turns it into "", while the two view readers refuse it.
template <class Json>
const Json& obligatoire(const Json& j, const char* nom) {
    auto it = j.find(nom);
    if (it == j.end()) throw Refus(std::string("clé manquante : ") + nom);
    return *it;
}

template <class Json>
std::optional<std::string> texte_optionnel(const Json& valeur) {
    if (valeur.is_string()) return valeur.template get<std::string>();
    return std::nullopt;
}

// Never refuses a type: a value that is neither text nor null is kept as its JSON form, so 12
// becomes "12" and true becomes "true".
template <class Json>
std::string texte(const Json& valeur) {
    if (valeur.is_string()) return valeur.template get<std::string>();
    if (valeur.is_null()) return "";
    return valeur.dump();
}

// Entier décimal éventuellement signé, blancs autour permis ; hors de 64 bits, rien.
std::optional<std::int64_t> entier_de_texte(std::string_view t) {
    return commun::entier_decimal(commun::sans_blancs_ascii(t), commun::Signe::Permis);
}

// Drops the fraction towards zero: 12.9 gives 12 and -2.7 gives -2. The bound sits just under 2^63
// (about 9.223e18) because converting a double outside the 64-bit range is undefined behaviour;
// NaN and infinities are stopped for the same reason.
std::optional<std::int64_t> tronquer(double reel) {
    if (!std::isfinite(reel) || std::fabs(reel) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(reel));
}

// Booleans are ruled out first so that true is not taken for 1. The strict reading comes before
// the floating one, which keeps large integers from losing digits by passing through a double.
// Nothing is thrown: an unusable value gives nothing, and the caller chooses between refusal and
// default.
template <class Json>
std::optional<std::int64_t> entier_souple(const Json& valeur) {
    if (valeur.is_null() || valeur.is_boolean()) return std::nullopt;
    if (auto entier = commun::entier_strict(valeur)) return entier;
    if (valeur.is_number_float()) return tronquer(valeur.template get<double>());
    if (valeur.is_string()) return entier_de_texte(valeur.template get<std::string>());
    return std::nullopt;
}

// Text must be a number from end to end, blanks aside: "12.5 " gives 12.5, but "12x" leaves a
// remainder and is refused.
template <class Json>
double vues_moyenne_de(const Json& valeur) {
    if (valeur.is_number()) return valeur.template get<double>();
    if (valeur.is_string()) {
        std::string t = valeur.template get<std::string>();
        char* fin = nullptr;
        double v = std::strtod(t.c_str(), &fin);
        while (fin && (*fin == ' ' || (*fin >= '\t' && *fin <= '\r'))) ++fin;
        // `fin` still at the start means that strtod read no number, as with an empty text. The
        // finite test is needed because strtod also accepts "inf" and "nan".
        if (fin != t.c_str() && fin && *fin == '\0' && std::isfinite(v)) return v;
    }
    throw Refus("vues moyennes invalides");
}

// Unlike the optional counters, an unreadable total refuses the whole card. A real number is
// truncated, so 3.5 gives 3, and a negative total is let through.
template <class Json>
std::int64_t vues_total_de(const Json& valeur) {
    std::optional<std::int64_t> n;
    if (valeur.is_number_integer() || valeur.is_number_float() || valeur.is_string())
        n = entier_souple(valeur);
    if (!n) throw Refus("vues totales invalides");
    return *n;
}

// Null and empty text both mean no date. The form is not checked at this point: a non-empty text
// is kept as it came.
template <class Json>
std::optional<std::string> date_optionnelle(const Json& valeur) {
    if (valeur.is_null()) return std::nullopt;
    std::string t = texte(valeur);
    if (t.empty()) return std::nullopt;
    return t;
}

// Shared body of both `from_json` overloads. The five mandatory fields are read first and throw
// `Refus` when missing; the two view counts also throw when unreadable. The other fields go
// through `cle` and mostly fall back to an empty value. A refusal after the reset leaves `carte`
// partly filled, so the caller must not use it.
template <class Json>
void lire_json(const Json& j, Carte& carte) {
    if (!j.is_object()) throw Refus("carte invalide");
    // Starts from a blank card so that no field of a reused object survives when its key is
    // absent.
    carte = Carte{};
    carte.titre = texte(obligatoire(j, "titre"));
    carte.rarete = texte(obligatoire(j, "rarete"));
    carte.tire_le = texte(obligatoire(j, "tire_le"));
    carte.vues_moyenne = vues_moyenne_de(obligatoire(j, "vues_moyenne"));
    carte.vues_total = vues_total_de(obligatoire(j, "vues_total"));

    carte.id = entier_souple(cle(j, "id"));
    carte.description = texte_optionnel(cle(j, "description"));
    carte.intro = texte_optionnel(cle(j, "intro"));
    carte.rarete_nom = texte(cle(j, "rarete_nom"));
    // The truth test comes before the conversion because `texte` alone would turn false into the
    // text "false" and 0 into "0"; here both give "".
    carte.rarete_tiree = vrai(cle(j, "rarete_tiree")) ? texte(cle(j, "rarete_tiree")) : "";
    carte.stats_maj_le = date_optionnelle(cle(j, "stats_maj_le"));
    carte.supprime_le = date_optionnelle(cle(j, "supprime_le"));
    carte.url = texte(cle(j, "url"));
    carte.image = texte_optionnel(cle(j, "image"));
    carte.miniature = texte_optionnel(cle(j, "miniature"));
    carte.qr_svg = cle(j, "qr_svg").is_string() ? texte(cle(j, "qr_svg")) : "";
    carte.langue = vrai(cle(j, "langue")) ? texte(cle(j, "langue")) : "";
    carte.favori = vrai(cle(j, "favori"));
    // The copy into `json` is needed because `entier_ou_rien` takes that type, while `Json` may
    // also be `ordered_json`.
    carte.nb_langues = entier_ou_rien(json(cle(j, "nb_langues")));
    carte.taille_octets = entier_ou_rien(json(cle(j, "taille_octets")));
    carte.nb_revisions = entier_ou_rien(json(cle(j, "nb_revisions")));
    carte.revisions_plafonnees = vrai(cle(j, "revisions_plafonnees"));
    carte.nb_liens_entrants = entier_ou_rien(json(cle(j, "nb_liens_entrants")));
    carte.personnalisee = vrai(cle(j, "personnalisee"));
    // Accepts true and false as well as the integers 1 and 0. Another value, such as 2 or "1",
    // leaves the field as the blank card had it.
    const Json& gif = cle(j, "gif_anime");
    if (gif.is_boolean())
        carte.gif_anime = gif.template get<bool>() ? 1 : 0;
    else if (gif.is_number_integer() && (gif == 0 || gif == 1))
        carte.gif_anime = gif.template get<int>();
    carte.surnom = cle(j, "surnom").is_string() ? texte(cle(j, "surnom")) : "";
    const Json& style = cle(j, "style");
    // Text is accepted as well as an object, since the style is stored as JSON text. With another
    // type the card keeps no style.
    if (style.is_object() || style.is_string()) carte.style = theme::style_perso(json(style));
    carte.cadrage = cadrage::propre(json(cle(j, "cadrage")));
    const Json& fullart = cle(j, "fullart");
    if (fullart.is_object()) {
        CalquesFullart calques{texte(cle(fullart, "zuul")), texte(cle(fullart, "gozer")), {}, {}};
        // Iterating over the shared null runs zero times, so an absent list needs no test. Entries
        // that are not text are skipped.
        for (const auto& effet : cle(fullart, "effets"))
            if (effet.is_string()) calques.effets.push_back(effet.template get<std::string>());
        calques.pair = texte_optionnel(cle(fullart, "pair"));
        carte.fullart = calques;
    }
    // An entry that is not an object is dropped without refusing the card; an unreadable
    // identifier inside an object becomes 0.
    for (const auto& entree : cle(j, "categories")) {
        if (!entree.is_object()) continue;
        Bandeau b;
        b.id = entier_souple(cle(entree, "id")).value_or(0);
        b.nom = texte(cle(entree, "nom"));
        b.couleur = texte(cle(entree, "couleur"));
        b.automatique = vrai(cle(entree, "automatique"));
        b.info = texte(cle(entree, "info"));
        carte.categories.push_back(std::move(b));
    }
}

ordered_json rien_ou(const std::optional<std::string>& valeur) {
    return valeur ? ordered_json(*valeur) : ordered_json();
}

template <class T>
ordered_json rien_ou_nombre(const std::optional<T>& valeur) {
    return valeur ? ordered_json(*valeur) : ordered_json();
}

}  // namespace

// The two automatic fields are written only for an automatic banner. `lire_json` gives false and
// "" for the absent keys, so the value survives the round trip.
void to_json(ordered_json& j, const Bandeau& b) {
    j = ordered_json::object();
    j["id"] = b.id;
    j["nom"] = b.nom;
    j["couleur"] = b.couleur;
    if (b.automatique) {
        j["automatique"] = true;
        j["info"] = b.info;
    }
}

void to_json(ordered_json& j, const CalquesFullart& c) {
    j = ordered_json{{"zuul", c.zuul}, {"gozer", c.gozer}, {"effets", c.effets}};
    if (c.pair) j["pair"] = *c.pair;
}

// The last three flags appear only when true: a reader must take an absent key as false.
void to_json(ordered_json& j, const ImageArticle& i) {
    j = ordered_json{{"nom", i.nom},         {"image", i.image},     {"miniature", i.miniature},
                     {"largeur", i.largeur}, {"hauteur", i.hauteur}, {"mineure", i.mineure}};
    if (i.actuelle) j["actuelle"] = true;
    if (i.principale) j["principale"] = true;
    if (i.precedente) j["precedente"] = true;
}

// The keys match those `lire_json` looks up, so a new field has to be added on both sides. A card
// without an identifier has no "id" key at all, whereas the other absent values are written as
// null.
void to_json(ordered_json& j, const Carte& c) {
    j = ordered_json::object();
    if (c.id) j["id"] = *c.id;
    j["titre"] = c.titre;
    j["description"] = rien_ou(c.description);
    j["intro"] = rien_ou(c.intro);
    j["rarete"] = c.rarete;
    j["rarete_nom"] = c.rarete_nom;
    j["rarete_tiree"] = c.rarete_tiree;
    j["tire_le"] = c.tire_le;
    j["stats_maj_le"] = rien_ou(c.stats_maj_le);
    j["vues_moyenne"] = c.vues_moyenne;
    j["vues_total"] = c.vues_total;
    j["url"] = c.url;
    j["image"] = rien_ou(c.image);
    j["miniature"] = rien_ou(c.miniature);
    j["qr_svg"] = c.qr_svg;
    j["langue"] = c.langue;
    j["favori"] = c.favori;
    j["categories"] = c.categories;
    j["nb_langues"] = rien_ou_nombre(c.nb_langues);
    j["taille_octets"] = rien_ou_nombre(c.taille_octets);
    j["nb_revisions"] = rien_ou_nombre(c.nb_revisions);
    j["revisions_plafonnees"] = c.revisions_plafonnees;
    j["nb_liens_entrants"] = rien_ou_nombre(c.nb_liens_entrants);
    j["personnalisee"] = c.personnalisee;
    j["gif_anime"] = rien_ou_nombre(c.gif_anime);
    j["surnom"] = c.surnom;
    j["style"] = c.style ? ordered_json(*c.style) : ordered_json();
    j["supprime_le"] = rien_ou(c.supprime_le);
    j["fullart"] = c.fullart ? ordered_json(*c.fullart) : ordered_json();
    j["cadrage"] = c.cadrage ? ordered_json(*c.cadrage) : ordered_json();
}

void from_json(const json& j, Carte& carte) {
    lire_json(j, carte);
}
void from_json(const ordered_json& j, Carte& carte) {
    lire_json(j, carte);
}

// For counters, where a negative number has no meaning: "12" gives 12 and -1 gives nothing. The
// sign is tested after truncation, so -0.5 becomes 0 and is accepted.
std::optional<std::int64_t> entier_ou_rien(const json& valeur) {
    auto n = entier_souple(valeur);
    if (!n || *n < 0) return std::nullopt;
    return n;
}

// Write half of the placeholder round trip: absent, empty and placeholder texts all become
// nothing, hence NULL in the row. `texte_ou` puts the placeholder back on reading.
std::optional<std::string> texte_ou_rien(const std::optional<std::string>& valeur,
                                         std::string_view bouche_trou) {
    if (!valeur || valeur->empty() || *valeur == bouche_trou) return std::nullopt;
    return valeur;
}

// Brings a date to a single form, to the second: "2024-05-01 10:20:30.123Z" becomes
// "2024-05-01T10:20:30+00:00". The fraction is cut, not rounded, and a date without an offset
// stays without one. Throws `Refus`, quoting the text as received, when the date cannot be read.
std::string date_carte(std::string_view texte) {
    std::string t(texte);
    if (t.size() > 10 && t[10] == ' ') t[10] = 'T';
    if (!commun::lire_date_iso(t)) throw Refus("date invalide : " + std::string(texte));
    // lire_date_iso a vérifié la forme : date et heure, fraction, puis décalage éventuel.
    std::size_t fin = 19;
    // Position 19 is just after the seconds. The digits are skipped only to find where the offset
    // starts.
    if (fin < t.size() && t[fin] == '.') {
        ++fin;
        while (fin < t.size() && t[fin] >= '0' && t[fin] <= '9') ++fin;
    }
    std::string decalage = t.substr(fin);
    if (decalage == "Z") decalage = "+00:00";
    return t.substr(0, 19) + decalage;
}

namespace base {

namespace {

// Zero is kept despite the name; only negative counters become nothing. This covers cards built in
// code, which have not been through `entier_ou_rien`.
std::optional<std::int64_t> positif(std::optional<std::int64_t> n) {
    if (n && *n < 0) return std::nullopt;
    return n;
}

Valeur ou_nul(const std::optional<std::string>& texte) {
    return texte ? Valeur(*texte) : Valeur(nullptr);
}

Valeur ou_nul(const std::optional<std::int64_t>& n) {
    return n ? Valeur(*n) : Valeur(nullptr);
}

// NULL and empty text are treated alike: both give `sinon`.
std::string texte_ou(const Requete& ligne, const char* colonne, std::string_view sinon) {
    auto valeur = ligne.texte_ou_rien(colonne);
    return valeur && !valeur->empty() ? *valeur : std::string(sinon);
}

// Une date lue en base : réécrite comme à l'entrée, ou rien quand la ligne en porte une
// illisible (écrite par un autre outil) ; une seule ligne ne fait jamais échouer une liste.
std::optional<std::string> date_lue(const std::optional<std::string>& valeur) {
    if (!valeur || valeur->empty()) return std::nullopt;
    try {
        // Only `Refus` is caught, so other exceptions still reach the caller.
        return date_carte(*valeur);
    } catch (const Refus&) {
        return std::nullopt;
    }
}

std::optional<std::string> date_ou_rien(const Requete& ligne, const char* colonne) {
    return date_lue(ligne.texte_ou_rien(colonne));
}

// Le style complet (chaque champ invalide remplacé par celui du style par défaut), en texte JSON
// dans l'ordre de ses champs, caractères non ASCII tels quels.
std::string style_json(const json& brut) {
    return ordered_json(theme::style_perso(brut)).dump();
}

}  // namespace

// Builds the row values by position: the order of the returned list must match the columns of the
// statement that binds it. The identifier, favourite flag, bin date, statistics date, framing,
// full-art and categories are not part of it. Throws `Refus` if the draw date is invalid.
std::vector<Valeur> vers_ligne(const Carte& art) {
    auto image = texte_ou_rien(art.image, SANS_IMAGE);
    auto miniature = texte_ou_rien(art.miniature, SANS_IMAGE);
    // Must follow the placeholder removal: a thumbnail holding only the placeholder then takes the
    // real image. With neither, both columns are NULL.
    if (!miniature) miniature = image;

    // Le code QR est dessiné par qui range la carte (qr::completer) : la ligne le garde tel quel.
    Valeur qr = nullptr;
    if (!art.qr_svg.empty()) qr = art.qr_svg;

    Valeur surnom = nullptr;
    Valeur style = nullptr;
    // The flag decides, not the contents: a nickname or style left on a card that is not
    // customised is not stored.
    if (art.personnalisee) {
        if (!art.surnom.empty()) surnom = art.surnom;
        style = style_json(art.style ? json(*art.style) : json());
    }

    Valeur gif = nullptr;
    // An empty optional equals neither 0 nor 1, so the dereference happens only with a value;
    // other numbers are stored as NULL.
    if (art.gif_anime == 0 || art.gif_anime == 1) gif = static_cast<std::int64_t>(*art.gif_anime);

    return {
        art.titre,
        ou_nul(texte_ou_rien(art.description, SANS_DESCRIPTION)),
        ou_nul(texte_ou_rien(art.intro, SANS_INTRO)),
        art.rarete,
        art.rarete_tiree.empty() ? art.rarete : art.rarete_tiree,
        date_carte(art.tire_le),
        art.vues_moyenne,
        art.vues_total,
        art.url,
        ou_nul(image),
        ou_nul(miniature),
        std::move(qr),
        art.langue.empty() ? config::LANGUE() : art.langue,
        ou_nul(positif(art.nb_langues)),
        ou_nul(positif(art.taille_octets)),
        ou_nul(positif(art.nb_revisions)),
        std::int64_t{art.revisions_plafonnees ? 1 : 0},
        ou_nul(positif(art.nb_liens_entrants)),
        std::int64_t{art.personnalisee ? 1 : 0},
        std::move(surnom),
        std::move(style),
        std::move(gif),
    };
}

// Reads columns by name, so the query must supply each one used here, as `SELECT *` does.
// Categories, framing and full-art are not filled in: the reading functions pass their lists
// through `avec_categories` afterwards.
Carte depuis_ligne(const Requete& ligne) {
    Carte c;
    c.id = ligne.entier("id");
    c.titre = ligne.texte("titre");
    c.description = texte_ou(ligne, "description", SANS_DESCRIPTION);
    c.intro = texte_ou(ligne, "intro", SANS_INTRO);
    c.rarete = ligne.texte("rarete");
    // The rank name is not stored; it is worked out again from the rank at each reading.
    c.rarete_nom = config::nom_rang(c.rarete);
    c.rarete_tiree = ligne.texte("rarete_tiree");
    // Date inconnue : la carte se montre sans horodatage.
    c.tire_le = date_lue(ligne.texte_ou_rien("tire_le")).value_or("");
    c.stats_maj_le = date_ou_rien(ligne, "stats_maj_le");
    c.vues_moyenne = ligne.reel("vues_moyenne");
    c.vues_total = ligne.entier("vues_total");
    c.url = ligne.texte("url_article");
    std::string image = texte_ou(ligne, "url_image", SANS_IMAGE);
    // The thumbnail falls back to the image, itself already replaced by the placeholder if
    // missing. This must come before the move on the next line, which empties `image`.
    c.miniature = texte_ou(ligne, "url_miniature", image);
    c.image = std::move(image);
    c.qr_svg = ligne.texte_ou_rien("qr_svg").value_or("");
    c.langue = ligne.texte("langue");
    c.favori = ligne.entier("favori") != 0;
    c.nb_langues = ligne.entier_ou_rien("nb_langues");
    c.taille_octets = ligne.entier_ou_rien("taille_octets");
    c.nb_revisions = ligne.entier_ou_rien("nb_revisions");
    c.revisions_plafonnees = ligne.entier("revisions_plafonnees") != 0;
    c.nb_liens_entrants = ligne.entier_ou_rien("nb_liens_entrants");
    c.personnalisee = ligne.entier("personnalisee") != 0;
    if (auto gif = ligne.entier_ou_rien("gif_anime")) c.gif_anime = static_cast<int>(*gif);
    c.surnom = ligne.texte_ou_rien("surnom").value_or("");
    if (c.personnalisee) {
        // The column is handed over as a JSON string, not parsed here; `style_perso` receives text
        // in the same way from `lire_json`. A NULL column gives it a JSON null.
        auto texte = ligne.texte_ou_rien("style_json");
        c.style = theme::style_perso(texte ? json(*texte) : json());
    }
    c.supprime_le = date_ou_rien(ligne, "supprime_le");
    return c;
}

}  // namespace base

}  // namespace tessilombe

namespace tessilombe::base::interne {

// Three gives "?,?,?" and zero gives an empty text. The caller supplies the parentheses and binds
// exactly `n` values, numbered from 1.
std::string marques(std::size_t n) {
    std::string texte;
    for (std::size_t i = 0; i < n; ++i) texte += i == 0 ? "?" : ",?";
    return texte;
}

// Bounds are half-open: 1200 items by 500 give [0, 500), [500, 1000) and [1000, 1200). With a
// total of zero `faire` is not called, so no query with an empty list is prepared. `taille` must
// be above zero, otherwise `debut` would not advance.
void par_tranches(std::size_t total, std::size_t taille,
                  const std::function<void(std::size_t, std::size_t)>& faire) {
    for (std::size_t debut = 0; debut < total; debut += taille)
        faire(debut, std::min(total, debut + taille));
}

}  // namespace tessilombe::base::interne
