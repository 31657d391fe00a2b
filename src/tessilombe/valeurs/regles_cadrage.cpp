// Règles des valeurs de cadrage et clé de fichier des adresses d'image. Les clés calculées ici
// sont stockées (cadrage_image.image, image_vue.cle) puis comparées à des clés recalculées :
// elles ne doivent jamais dépendre d'autre chose que de l'adresse.
#include "tessilombe/valeurs/regles_cadrage.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "tessilombe/commun/html.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/refus.hpp"

namespace tessilombe::valeurs {

namespace {

constexpr double TOLERANCE = 1e-09;

template <class Json>
void ecrire(Json& j, const Cadrage& c) {
    j = Json::object();
    j["zoom"] = c.zoom;
    j["x"] = c.x;
    j["y"] = c.y;
    if (c.ratio) j["ratio"] = *c.ratio;
}

// Vérifie un nombre et le ramène dans ses bornes quand il ne les dépasse que d'un cheveu.
double nombre(double v, double mini, double maxi, const char* nom) {
    if (!std::isfinite(v)) throw Refus(std::string(nom) + " invalide");
    if (!(mini - TOLERANCE <= v && v <= maxi + TOLERANCE))
        throw Refus(std::string(nom) + " hors limites (" + commun::reel_court(mini) + " à " +
                    commun::reel_court(maxi) + ")");
    return std::min(std::max(v, mini), maxi);
}

double nombre(const nlohmann::json& v, double mini, double maxi, const char* nom) {
    if (!v.is_number()) throw Refus(std::string(nom) + " invalide");  // booléen, texte, null...
    return nombre(v.get<double>(), mini, maxi, nom);
}

// Les valeurs sont vérifiées une à une, dans l'ordre zoom, x, y puis ratio, pour que le message
// nomme la première fautive. Sans ratio, l'image ne peut pas être plus petite que le cadre : la
// carte ne saurait pas la placer.
template <class Valeur>
Cadrage valider_dans_l_ordre(const Valeur& zoom, const Valeur& x, const Valeur& y,
                             const Valeur* ratio) {
    Cadrage c;
    c.zoom = commun::arrondi_pair_exact(nombre(zoom, ZOOM_MIN, ZOOM_MAX, "zoom"), 3);
    c.x = commun::arrondi_pair_exact(nombre(x, 0.0, 100.0, "x"), 3);
    c.y = commun::arrondi_pair_exact(nombre(y, 0.0, 100.0, "y"), 3);
    if (!ratio) {
        if (c.zoom < 1.0) throw Refus("une image plus petite que le cadre demande son ratio");
        return c;
    }
    c.ratio = commun::arrondi_pair_exact(nombre(*ratio, RATIO_MIN, RATIO_MAX, "ratio"), 4);
    return c;
}

// --- Adresses ---------------------------------------------------------------------------

bool caractere_de_schema(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Le chemin d'une référence d'URI (RFC 3986) : sans schéma, autorité, requête ni fragment.
std::string chemin_de(std::string_view adresse) {
    std::string texte;
    // Comme les analyseurs d'URL usuels : blancs et contrôles en tête ignorés, tabulations et
    // fins de ligne retirées partout.
    std::size_t debut = 0;
    while (debut < adresse.size() && static_cast<unsigned char>(adresse[debut]) <= 0x20) ++debut;
    for (char c : adresse.substr(debut))
        if (c != '\t' && c != '\r' && c != '\n') texte += c;

    std::string_view reste = texte;
    auto deux_points = reste.find(':');
    if (deux_points != std::string_view::npos && deux_points > 0 &&
        std::isalpha(static_cast<unsigned char>(reste[0]))) {
        bool schema = true;
        for (char c : reste.substr(0, deux_points)) schema = schema && caractere_de_schema(c);
        if (schema) reste.remove_prefix(deux_points + 1);
    }
    if (reste.substr(0, 2) == "//") {
        auto fin_autorite = reste.find_first_of("/?#", 2);
        reste.remove_prefix(fin_autorite == std::string_view::npos ? reste.size() : fin_autorite);
    }
    return std::string(reste.substr(0, reste.find_first_of("?#")));
}

std::vector<std::string> segments(std::string_view adresse) {
    std::vector<std::string> morceaux;
    if (adresse.empty()) return morceaux;
    std::string chemin = commun::decoder_pourcent(chemin_de(adresse));
    std::size_t debut = 0;
    while (debut <= chemin.size()) {
        auto fin = chemin.find('/', debut);
        if (fin == std::string::npos) fin = chemin.size();
        if (fin > debut) morceaux.push_back(chemin.substr(debut, fin - debut));
        debut = fin + 1;
    }
    return morceaux;
}

// Après des chiffres décimaux (au sens d'Unicode) en `pos`, la position qui suit `suite`.
std::optional<std::size_t> chiffres_puis(std::string_view s, std::size_t pos,
                                         std::string_view suite) {
    std::size_t i = pos;
    int32_t n = static_cast<int32_t>(s.size());
    while (i < s.size()) {
        int32_t j = static_cast<int32_t>(i);
        UChar32 c;
        U8_NEXT(s.data(), j, n, c);
        if (c < 0 || !u_isdigit(c)) break;
        i = static_cast<std::size_t>(j);
    }
    if (i == pos || s.substr(i, suite.size()) != suite) return std::nullopt;
    return i + suite.size();
}

bool prefixe_de_taille(std::string_view s) {
    return chiffres_puis(s, 0, "px-").has_value();
}

// "^(lossy-|lossless-)?(page\d+-)?\d+px-" : les vignettes de pages et les vignettes avec perte.
bool prefixe_de_vignette(std::string_view s) {
    for (std::string_view qualite : {"lossy-", "lossless-", ""}) {
        if (s.substr(0, qualite.size()) != qualite) continue;
        std::string_view reste = s.substr(qualite.size());
        if (reste.substr(0, 4) == "page") {
            if (auto apres = chiffres_puis(reste, 4, "-");
                apres && prefixe_de_taille(reste.substr(*apres)))
                return true;
        }
        if (prefixe_de_taille(reste)) return true;
    }
    return false;
}

// Le segment qui nomme le fichier : l'avant-dernier pour une vignette (…/thumb/…/330px-Nom).
const std::string& nom_du_fichier(const std::vector<std::string>& morceaux,
                                  bool (*est_vignette)(std::string_view)) {
    bool dossier_vignettes = false;
    for (const auto& m : morceaux) dossier_vignettes = dossier_vignettes || m == "thumb";
    if (dossier_vignettes && morceaux.size() >= 2 && est_vignette(morceaux.back()))
        return morceaux[morceaux.size() - 2];
    return morceaux.back();
}

}  // namespace

void to_json(nlohmann::json& j, const Cadrage& c) {
    ecrire(j, c);
}
void to_json(nlohmann::ordered_json& j, const Cadrage& c) {
    ecrire(j, c);
}

Cadrage valider(const nlohmann::json& zoom, const nlohmann::json& x, const nlohmann::json& y,
                const nlohmann::json& ratio) {
    return valider_dans_l_ordre(zoom, x, y, ratio.is_null() ? nullptr : &ratio);
}

Cadrage valider(double zoom, double x, double y, std::optional<double> ratio) {
    return valider_dans_l_ordre(zoom, x, y, ratio ? &*ratio : nullptr);
}

bool est_defaut(double zoom, double x, double y) {
    return std::fabs(zoom - CADRAGE_DEFAUT.zoom) < 0.005 &&
           std::fabs(x - CADRAGE_DEFAUT.x) < 0.05 && std::fabs(y - CADRAGE_DEFAUT.y) < 0.05;
}

std::optional<Cadrage> propre(const nlohmann::json& cadrage) {
    if (!cadrage.is_object()) return std::nullopt;
    auto champ = [&](const char* cle) {
        auto it = cadrage.find(cle);
        return it == cadrage.end() ? nlohmann::json() : *it;
    };
    try {
        Cadrage c = valider(champ("zoom"), champ("x"), champ("y"), champ("ratio"));
        if (est_defaut(c.zoom, c.x, c.y)) return std::nullopt;
        return c;
    } catch (const Refus&) {
        return std::nullopt;
    }
}

std::optional<Cadrage> propre(const std::optional<Cadrage>& cadrage) {
    if (!cadrage) return std::nullopt;
    nlohmann::json j = *cadrage;
    return propre(j);
}

std::string cle_image(std::string_view adresse) {
    auto morceaux = segments(adresse);
    if (morceaux.empty()) return "";
    std::string cle;
    icu::UnicodeString::fromUTF8(nom_du_fichier(morceaux, prefixe_de_taille))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(cle);
    for (char& c : cle)
        if (c == ' ') c = '_';
    return cle;
}

std::optional<std::string> nom_fichier(std::string_view adresse) {
    auto morceaux = segments(adresse);
    if (morceaux.empty()) return std::nullopt;
    std::string nom = nom_du_fichier(morceaux, prefixe_de_vignette);
    for (char& c : nom)
        if (c == '_') c = ' ';
    return nom;
}

}  // namespace tessilombe::valeurs
