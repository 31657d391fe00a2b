// Les vérificateurs simples, les fabriques bornées, les convertisseurs de chemin et les
// constructeurs de lignes. Chaque vérificateur regarde d'abord le genre JSON de la valeur (un
// booléen n'est jamais un nombre, 3.0 n'est pas un entier), puis ses bornes ; aucun ne lève :
// un texte qui n'est pas de l'UTF-8 valide est refusé comme le reste.
#include "tessilombe/parametres/verificateurs.hpp"
#include "tessilombe/commun/ascii.hpp"
#include "tessilombe/theme.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include <nlohmann/json.hpp>
#include <optional>

#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_reseau.hpp"
#include "tessilombe/config/reglages_systeme.hpp"
#include "tessilombe/parametres/interne.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/unicode/texte.hpp"
#include "tessilombe/valeurs/nom_son.hpp"

namespace tessilombe::parametres::verificateurs {

using interne::entier_de;
using interne::points_de;
using interne::sans_blancs;

namespace {

// Explicit ranges keep the answer independent of the locale. The char32_t parameter serves both
// bytes, as in code, and code points, as in hote_port.
bool ascii_alnum(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Aucun point de code de catégorie C, sauf ceux que `permis` laisse passer.
bool sans_controle(std::u32string_view points, std::u32string_view permis = {}) {
    // permis is consulted only for category C characters, so listing any other character there has
    // no effect.
    for (char32_t c : points)
        if (unicode::groupe(c) == 'C' && permis.find(c) == std::u32string_view::npos) return false;
    return true;
}

}  // namespace

// --- Fabriques ---

Verificateur entier(std::int64_t mini, std::int64_t maxi) {
    return [mini, maxi](const json& v) {
        // An empty result from entier_de means refusal. With bounds 1 and 20, both 1 and 20 pass
        // and 21 fails.
        auto n = entier_de(v);
        return n && mini <= *n && *n <= maxi;
    };
}

// The bounds may be held as integers or reals; they are converted to double once, when the
// verifier is built, so that every later comparison is made on one scale.
Verificateur nombre(Nombre mini, Nombre maxi) {
    auto reel = [](const Nombre& n) {
        return std::visit([](auto x) { return static_cast<double>(x); }, n);
    };
    return [bas = reel(mini), haut = reel(maxi)](const json& v) {
        if (!v.is_number()) return false;
        double n = v.get<double>();
        return bas <= n && n <= haut;  // NaN échoue aux deux comparaisons
    };
}

Verificateur choix(std::shared_ptr<const TableChoix> options) {
    // The closure keeps its own share of the table, so the verifier stays usable after the caller
    // has released its pointer.
    return [options = std::move(options)](const json& v) {
        for (const Choix& option : *options) {
            // The type of the key decides the comparison. A text key matches only a JSON string;
            // for an integer key, an empty optional from entier_de never equals a number, so other
            // types fall through to false.
            if (const auto* cle = std::get_if<std::string>(&option.cle)) {
                if (v.is_string() && v.get_ref<const std::string&>() == *cle) return true;
            } else if (entier_de(v) == std::get<std::int64_t>(option.cle)) {
                return true;
            }
        }
        return false;
    };
}

Verificateur texte(std::size_t mini, std::size_t maxi) {
    return [mini, maxi](const json& v) {
        auto points = points_de(v);
        // Control characters are looked for in the whole text, before trimming: a trailing line
        // break is refused even though it might not have counted in the length.
        if (!points || !sans_controle(*points)) return false;
        std::size_t longueur = sans_blancs(*points).size();
        return mini <= longueur && longueur <= maxi;
    };
}

Verificateur texte_affiche(std::size_t mini, std::size_t maxi) {
    return [mini, maxi](const json& v) {
        // Must precede get_ref, which would throw on a value that is not a string.
        if (!points_de(v)) return false;
        const std::string& s = v.get_ref<const std::string&>();
        // Refuse ce que la normalisation changerait au-delà de NFC : espaces spéciales,
        // caractères invisibles ou de direction, contrôles, liants mal placés.
        if (unicode::normaliser_caracteres(s) != unicode::nfc(s)) return false;
        // Measures displayed length, not code points as texte does, so the same bounds can give
        // different answers in the two factories.
        std::size_t longueur = unicode::longueur_affichee(unicode::rogner(s));
        return mini <= longueur && longueur <= maxi;
    };
}

// --- Vérificateurs simples ---

bool booleen(const json& v) {
    return v.is_boolean();
}

// The limit is in bytes, but each byte must be an ASCII letter or digit, so six bytes are also six
// characters. The rank verifiers and filtre_rangs rely on this form.
bool code(const json& v) {
    if (!v.is_string()) return false;
    const std::string& s = v.get_ref<const std::string&>();
    if (s.empty() || s.size() > 6) return false;
    for (unsigned char c : s)
        if (!ascii_alnum(c)) return false;
    return true;
}

bool couleur(const json& v) {
    return theme::couleur_valide(v);
}

// Accepts a base of two or three lower-case letters, optionally followed by a hyphen and two to
// eight lower-case letters or digits. "fr" and "pt-br" pass; "pt-BR" fails on its capitals. Only
// the first hyphen separates, so a second one is refused inside the suffix.
bool langue(const json& v) {
    if (!v.is_string()) return false;
    std::string_view s = v.get_ref<const std::string&>();
    auto tiret = s.find('-');
    std::string_view base = s.substr(0, tiret);
    if (base.size() < 2 || base.size() > 3) return false;
    for (char c : base)
        if (c < 'a' || c > 'z') return false;
    if (tiret == std::string_view::npos) return true;
    std::string_view suite = s.substr(tiret + 1);
    if (suite.size() < 2 || suite.size() > 8) return false;
    for (char c : suite)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// Printable ASCII only, from space to tilde, so the 100-byte limit is also 100 characters. An
// empty contact is accepted.
bool contact(const json& v) {
    if (!v.is_string()) return false;
    const std::string& s = v.get_ref<const std::string&>();
    if (s.size() > 100) return false;
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

bool code_acces(const json& v) {
    auto points = points_de(v);
    if (!points) return false;
    // Tested before the minimum of 8, which would otherwise refuse an empty code.
    if (points->empty()) return true;
    if (points->size() < 8 || points->size() > config::CODE_ACCES_MAX) return false;
    for (char32_t c : *points) {
        char groupe = unicode::groupe(c);
        if (groupe == 'C' || groupe == 'Z') return false;
    }
    return true;
}

bool liste_mots(const json& v) {
    auto points = points_de(v);
    // Line breaks and tabs belong to category C, so they have to be allowed by name for a list
    // written over several lines.
    return points && points->size() <= 20000 && sans_controle(*points, U"\n\r\t");
}

bool son(const json& v) {
    if (!v.is_string()) return false;
    const std::string& s = v.get_ref<const std::string&>();
    return s.empty() || valeurs::nom_son_valide(s);
}

bool papier(const json& v) {
    // Built on the first call and reused. Both dimensions must lie between 50 and 1000, in either
    // order.
    static const Verificateur millimetres = nombre(50, 1000);
    return v.is_array() && v.size() == 2 && millimetres(v[0]) && millimetres(v[1]);
}

bool hote_port(const json& v) {
    auto points = points_de(v);
    if (!points) return false;
    // Le port ne contient pas de « : » : la coupure est forcément au dernier.
    auto deux_points = points->rfind(U':');
    if (deux_points == std::u32string::npos) return false;
    // Both views look into points, which must stay alive and unchanged to the end of the function.
    // For "[::1]:9050" the last colon is at index 5, giving host "[::1]" and port "9050".
    std::u32string_view hote(points->data(), deux_points);
    std::u32string_view port = std::u32string_view(*points).substr(deux_points + 1);
    if (hote.empty() || hote.size() > 100 || port.empty() || port.size() > 5) return false;
    for (char32_t c : hote)
        if (!ascii_alnum(c) && std::u32string_view(U"._-[]:").find(c) == std::u32string_view::npos)
            return false;
    // At most five digits reach this point, so the sum cannot exceed 99999 and does not overflow
    // before the range test. Leading zeros are harmless to the value: "00080" gives 80.
    long valeur = 0;
    for (char32_t c : port) {
        // Un chiffre décimal de n'importe quelle écriture compte pour sa valeur.
        if (unicode::categorie(c) != unicode::Categorie::Nd) return false;
        valeur = valeur * 10 + u_charDigitValue(static_cast<UChar32>(c));
    }
    return valeur >= 1 && valeur <= 65535;
}

bool hote_port_local(const json& v) {
    // Besides validating, this guarantees that v is a string containing a colon, which the get_ref
    // and rfind below depend on.
    if (!hote_port(v)) return false;
    const std::string& texte = v.get_ref<const std::string&>();
    std::string hote = texte.substr(0, texte.rfind(':'));
    for (char& c : hote)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (hote == "localhost" || hote == "[::1]") return true;
    // 127.0.0.0/8 écrit en quatre nombres décimaux de 0 à 255.
    int nombres = 0;
    std::size_t debut = 0;
    while (debut <= hote.size()) {
        auto fin = std::min(hote.find('.', debut), hote.size());
        std::string_view morceau(hote.data() + debut, fin - debut);
        // The order matters: length and digits are checked before std::stoi, which would throw on
        // an empty or non-numeric piece. The first piece must be exactly "127".
        if (morceau.empty() || morceau.size() > 3 ||
            !std::all_of(morceau.begin(), morceau.end(),
                         [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoi(std::string(morceau)) > 255 || (nombres == 0 && morceau != "127"))
            return false;
        ++nombres;
        debut = fin + 1;
    }
    // Short forms are refused: "127.1" passes the loop with two numbers and fails here, as does a
    // host with five.
    return nombres == 4;
}

bool nom_categorie_auto(const json& v) {
    auto points = points_de(v);
    if (!points || points->empty() || points->size() > 30) return false;
    const std::string& s = v.get_ref<const std::string&>();
    // Refuses a name that resserrer would alter instead of silently correcting it.
    if (unicode::resserrer(s) != s) return false;
    return sans_controle(*points) && points->find_first_of(U"<>&\"") == std::u32string::npos;
}

bool booster_image(const json& v) {
    if (!v.is_string()) return false;
    std::string_view s = v.get_ref<const std::string&>();
    if (s.empty()) return true;
    constexpr std::string_view DEBUT = "/image/";
    // The expected size is 7 + 32 + 4 = 43 bytes. Checking it first keeps the fixed offsets used
    // below within the string.
    if (s.size() != DEBUT.size() + 32 + 4 || !s.starts_with(DEBUT)) return false;
    if (!commun::hexa_minuscules(s.substr(DEBUT.size(), 32))) return false;
    std::string_view suffixe = s.substr(DEBUT.size() + 32);
    return suffixe == ".png" || suffixe == ".jpg";
}

bool tor_executable(const json& v) {
    auto points = points_de(v);
    if (!points) return false;
    if (points->empty()) return true;
    if (points->size() > 300 || !sans_controle(*points)) return false;
    std::string chemin = v.get<std::string>();
    for (char& c : chemin)
        if (c == '\\') c = '/';
    // Un partage réseau (\\hote\partage, //hote/...) n'est pas un programme de cet ordinateur.
    if (chemin.starts_with("//")) return false;
    // Only the last component matters: "C:\Tor\tor.exe" gives "tor.exe". Without a slash, rfind
    // returns npos, and npos + 1 wraps to 0, so a bare "tor" is kept whole. Whether the file
    // exists is not examined.
    std::string dernier = chemin.substr(chemin.rfind('/') + 1);
    for (char& c : dernier)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return dernier == "tor" || dernier == "tor.exe";
}

// An empty list is accepted, and so are repeated codes. Only the form of each code is checked, not
// its presence in the ladder.
bool filtre_rangs(const json& v) {
    if (!v.is_array() || v.size() > 12) return false;
    for (const json& element : v)
        if (!code(element)) return false;
    return true;
}

bool filtre_categorie(const json& v) {
    if (v.is_null()) return true;
    // Needed before entier_de: once the value is known to be an integer, an empty result can be
    // read as a number too large, not as a wrong type.
    if (!v.is_number_integer()) return false;
    auto n = entier_de(v);
    return !n || *n >= -4;  // au-delà d'un int64 : un identifiant positif
}

// --- Chemins ---

json normaliser_chemin(const json& v) {
    // A value that is not valid text is handed back unchanged, which leaves the refusal to the
    // verifier.
    if (!points_de(v)) return v;
    std::string chemin = unicode::rogner(v.get_ref<const std::string&>());
    auto debut = chemin.find_first_not_of('"');
    if (debut == std::string::npos) return std::string();
    chemin = chemin.substr(debut, chemin.find_last_not_of('"') - debut + 1);
    // Trimmed a second time because removing the quotes can expose blanks that were inside them. A
    // text made only of quotes has already returned as an empty string.
    chemin = unicode::rogner(chemin);
    for (char& c : chemin)
        if (c == '\\') c = '/';
    return chemin;
}

json afficher_chemin(const json& v) {
    // The change is for display only: v is not modified, and normaliser_chemin turns the
    // backslashes back into slashes on the way in.
    if (!v.is_string() || !config::CHEMINS_AVEC_ANTISLASH()) return v;
    std::string chemin = v.get<std::string>();
    for (char& c : chemin)
        if (c == '/') c = '\\';
    return chemin;
}

// --- Constructeurs de lignes ---

Param entier_p(std::string nom, std::string groupe, std::string libelle, std::int64_t mini,
               std::int64_t maxi, std::string aide, std::string unite, bool redemarrage) {
    // The same mini and maxi feed the verifier and the description of the row, so the limits
    // announced and those enforced cannot drift apart.
    return Param(std::move(nom), std::move(groupe), std::move(libelle), Type::Entier,
                 entier(mini, maxi),
                 {.aide = std::move(aide),
                  .unite = std::move(unite),
                  .mini = mini,
                  .maxi = maxi,
                  .pas = std::int64_t{1},
                  .redemarrage = redemarrage});
}

Param nombre_p(std::string nom, std::string groupe, std::string libelle, Nombre mini, Nombre maxi,
               Nombre pas, std::string aide, std::string unite) {
    // pas goes only into the description; the verifier tests the bounds, not whether the value
    // falls on a step.
    return Param(std::move(nom), std::move(groupe), std::move(libelle), Type::Nombre,
                 nombre(mini, maxi),
                 {.aide = std::move(aide),
                  .unite = std::move(unite),
                  .mini = mini,
                  .maxi = maxi,
                  .pas = pas});
}

Param choix_p(std::string nom, std::string groupe, std::string libelle,
              std::shared_ptr<const TableChoix> options, std::string aide, bool redemarrage) {
    // Built on its own line because options is moved in the call below, and the order in which
    // arguments are evaluated is not fixed. The verifier takes a copy of the pointer, so it shares
    // one table with the Param.
    Verificateur verifier = choix(options);
    return Param(
        std::move(nom), std::move(groupe), std::move(libelle), Type::Choix, std::move(verifier),
        {.aide = std::move(aide), .choix = std::move(options), .redemarrage = redemarrage});
}

}  // namespace tessilombe::parametres::verificateurs
