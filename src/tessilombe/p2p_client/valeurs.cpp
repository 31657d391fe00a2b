// Contrôles des valeurs reçues d'un pair : six contrôles d'une valeur (texte, entier, réel,
// couleur, thème de rang, code de rang) et trois contrôles de fiche (site, apparence, résumé).
// Chaque contrôle regarde le type avant de lire la valeur, si bien qu'aucune valeur JSON, quelle
// qu'elle soit, n'en fait sortir autre chose que DonneeInvalide. Une fiche validée est un objet
// neuf fait des seuls membres contrôlés ; le premier défaut refuse toute la fiche. Fonctions
// pures, sans verrou.
#include <cmath>
#include <limits>

#include "tessilombe/commun/html.hpp"
#include "tessilombe/p2p_client/interne.hpp"
#include "tessilombe/theme.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/unicode/texte.hpp"

namespace tessilombe::p2p_client {

namespace {

// Points de code permis par caractère affiché : assez pour un emoji composé, pas pour un texte
// chargé de marques combinantes sans fin.
constexpr std::size_t POINTS_PAR_CARACTERE = 12;
// A thirteenth rank makes valider_apparence refuse the whole appearance, whereas the two summary
// limits below merely stop the reading.
constexpr std::size_t RANGS_MAX = 12;
constexpr std::size_t RANGS_RESUME_MAX = 13;
constexpr std::size_t CATEGORIES_RESUME_MAX = 200;
constexpr std::int64_t CARTES_MAX = 10000000;
constexpr std::size_t NOM_MAX = 40;

// Being noreturn, this lets functions such as entier and reel end on a refusal with no return
// after it. The piece brings its own " : " separator, since nom is glued on as is.
[[noreturn]] void refuser(std::string_view nom, std::string_view piece) {
    throw DonneeInvalide(std::string(nom) + std::string(piece));
}

[[noreturn]] void refuser(const char* phrase) {
    throw DonneeInvalide(phrase);
}

// Testing the type first matters because get_ref throws the JSON library's own exception on a
// mismatch. The pointer aims inside v, so it must not outlive it.
const std::string* texte_brut(const Json& v) {
    return v.is_string() ? &v.get_ref<const std::string&>() : nullptr;
}

// The letters are judged exactly as received, not cleaned: text that normalisation would change is
// refused. This lets valider_apparence store the original string afterwards. UTF-8 validity comes
// first, before any code point is counted.
bool lettres_du_palier(const Json& v) {
    const std::string* s = texte_brut(v);
    if (!s || !unicode::utf8_valide(*s)) return false;
    std::size_t points = unicode::nombre_de_points(*s);
    return points >= 1 && points <= theme::SYMBOLE_PERSO_MAX &&
           unicode::normaliser_caracteres(*s) == *s && s->find(' ') == std::string::npos;
}

}  // namespace

// A missing key and a d that is not an object both give the same static null, so calls can be
// chained and the type tested only at the end. Otherwise the reference points into d, which must
// stay alive while it is used.
const Json& membre(const Json& d, std::string_view cle) {
    static const Json NUL;
    if (!d.is_object()) return NUL;
    auto trouve = d.find(cle);
    return trouve == d.end() ? NUL : *trouve;
}

// Explicit ASCII ranges keep the result independent of the locale and refuse every byte of an
// accented letter. The limit therefore counts bytes and characters alike; empty text is refused.
bool alphanumerique(std::string_view texte, std::size_t maxi) {
    if (texte.empty() || texte.size() > maxi) return false;
    for (char c : texte)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// Length and emptiness are measured on the cleaned text, which is also what is returned. Text that
// cleaning reduces to nothing is thus refused under Vide::Refuse, though it was not empty on
// arrival.
std::string texte(const Json& v, std::size_t maxi, std::string_view nom, Vide vide) {
    if (v.is_null() && vide == Vide::Permis) return "";
    const std::string* brut = texte_brut(v);
    if (!brut) refuser(nom, " : du texte est attendu");
    std::string propre = unicode::resserrer(unicode::normaliser_caracteres(*brut));
    // Both limits must hold: with maxi at 40, a name may show 40 characters and hold 480 code
    // points (12 × 40).
    if (unicode::longueur_affichee(propre) > maxi ||
        unicode::nombre_de_points(propre) > POINTS_PAR_CARACTERE * maxi)
        refuser(nom, " : trop long");
    if (propre.empty() && vide == Vide::Refuse) refuser(nom, " : obligatoire");
    return propre;
}

// Bounds are inclusive, and a number stored as floating point, such as 3.0, is refused even when
// whole. An empty optional comes out only for null under Nul::Permis, so a caller that
// dereferences the result at once must not allow null.
std::optional<std::int64_t> entier(const Json& v, std::int64_t mini, std::int64_t maxi,
                                   std::string_view nom, Nul nul) {
    if (v.is_null() && nul == Nul::Permis) return std::nullopt;
    // This test must come first, because is_number_integer is also true for unsigned values.
    // Reading 18446744073709551615 as signed would give -1, which could pass a negative mini.
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        // The signs of the bounds are tested before their casts: a negative maxi would become a
        // huge unsigned limit, while a negative mini is met by any unsigned value.
        if (maxi >= 0 && n <= static_cast<std::uint64_t>(maxi) &&
            (mini < 0 || n >= static_cast<std::uint64_t>(mini)))
            return static_cast<std::int64_t>(n);
    } else if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n >= mini && n <= maxi) return n;
    }
    refuser(nom, " : entier invalide");
}

// Integers are accepted too and converted to double; both bounds are inclusive.
double reel(const Json& v, double mini, double maxi, std::string_view nom) {
    if (v.is_number()) {
        double x = v.get<double>();
        if (!std::isnan(x) && x >= mini && x <= maxi) return x;
    }
    refuser(nom, " : nombre invalide");
}

std::string couleur(const Json& v, std::string_view nom) {
    const std::string* s = texte_brut(v);
    if (!s || !theme::couleur_valide(std::string_view(*s))) refuser(nom, " : couleur invalide");
    // Lowercasing the hexadecimal letters gives a colour one spelling, so later comparisons need
    // not care about case.
    std::string minuscules = *s;
    for (char& c : minuscules)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return minuscules;
}

theme::ThemeRang theme_rang(const Json& d, std::string_view nom) {
    // Exactly three members, with these three present, means no extra key can slip in. The
    // presence tests also protect the reads below, since operator[] on a const JSON object
    // requires the key to exist.
    if (!d.is_object() || d.size() != 3 || !d.contains("motif") || !d.contains("reflet") ||
        !d.contains("couleurs"))
        refuser(nom, " : thème mal formé");
    const std::string* motif = texte_brut(d["motif"]);
    const std::string* reflet = texte_brut(d["reflet"]);
    if (!motif || !reflet || !theme::MOTIFS().contient(*motif) ||
        !theme::REFLETS().contient(*reflet))
        refuser(nom, " : motif ou reflet inconnu");
    const Json& couleurs = d["couleurs"];
    if (!couleurs.is_array() || couleurs.size() != 3) refuser(nom, " : trois couleurs attendues");
    theme::ThemeRang theme{*motif, {}, *reflet};
    for (const Json& c : couleurs) theme.couleurs.push_back(couleur(c, nom));
    return theme;
}

// The code is returned unchanged, case included: one to six ASCII letters or digits.
std::string code(const Json& v, std::string_view nom) {
    const std::string* s = texte_brut(v);
    if (!s || !alphanumerique(*s, 6)) refuser(nom, " : code de rang invalide");
    return *s;
}

Site valider_site(const Json& d) {
    if (!d.is_object()) refuser("site mal formé");
    Site site;
    site.titre = texte(membre(d, "titre"), 80, "titre du site", Vide::Refuse);
    site.bio = texte(membre(d, "bio"), 200, "biographie");
    return site;
}

Apparence valider_apparence(const Json& d) {
    // Reading rangs before testing d is harmless, as membre yields null for anything but an
    // object.
    const Json& rangs = membre(d, "rangs");
    if (!d.is_object() || !rangs.is_array() || rangs.size() > RANGS_MAX)
        refuser("apparence mal formée");
    Apparence apparence;
    for (const Json& rang : rangs) {
        if (!rang.is_object()) refuser("rang mal formé");
        const std::string* symbole = texte_brut(membre(rang, "symbole"));
        // Rank letters are limited to one to three ASCII letters or digits, unlike those of the
        // custom tier, which lettres_du_palier checks.
        if (!symbole || !alphanumerique(*symbole, 3)) refuser("lettres de rang invalides");
        RangApparence valide;
        valide.code = code(membre(rang, "code"), "rang");
        valide.nom = texte(membre(rang, "nom"), NOM_MAX, "nom du rang", Vide::Refuse);
        valide.theme = theme_rang(membre(rang, "theme"), "thème du rang");
        valide.symbole = *symbole;
        apparence.rangs.push_back(std::move(valide));
    }
    const Json& perso = membre(d, "perso");
    if (!perso.is_object()) refuser("palier personnalisé mal formé");
    // Success here proves that symbole is a string, which the get<std::string> further down relies
    // on.
    if (!lettres_du_palier(membre(perso, "symbole"))) refuser("lettres du palier personnalisé");
    const std::string* angles = texte_brut(membre(d, "angles"));
    if (!angles || (*angles != "arrondis" && *angles != "carres")) refuser("angles inconnus");
    apparence.angles = *angles;
    apparence.perso.symbole = membre(perso, "symbole").get<std::string>();
    apparence.perso.nom = texte(membre(perso, "nom"), NOM_MAX, "nom du palier", Vide::Refuse);
    apparence.perso.theme = theme_rang(membre(perso, "theme"), "thème du palier personnalisé");
    return apparence;
}

Resume valider_resume(const Json& d) {
    const Json& rangs = membre(d, "rangs");
    const Json& categories = membre(d, "categories");
    if (!d.is_object() || !rangs.is_object() || !categories.is_array()) refuser("résumé mal formé");
    Resume resume;
    for (const auto& [cle, valeur] : rangs.items()) {
        // The limit is tested before the entry is checked, so a faulty fourteenth entry is ignored
        // instead of refusing the summary. Categories follow the same rule past 200.
        if (resume.rangs.size() == RANGS_RESUME_MAX) break;
        // Wrapping the key as a JSON string lets it go through the same check as a rank code
        // received as a value.
        std::string code_rang = code(Json(cle), "rang");
        resume.rangs.emplace_back(std::move(code_rang),
                                  *entier(valeur, 0, CARTES_MAX, "nombre de cartes"));
    }
    for (const Json& categorie : categories) {
        if (resume.categories.size() == CATEGORIES_RESUME_MAX) break;
        if (!categorie.is_object()) refuser("catégorie mal formée");
        CategorieResume valide;
        valide.nom = texte(membre(categorie, "nom"), NOM_MAX, "catégorie", Vide::Refuse);
        valide.couleur = couleur(membre(categorie, "couleur"), "catégorie");
        valide.n = *entier(membre(categorie, "n"), 0, CARTES_MAX, "nombre de cartes");
        resume.categories.push_back(std::move(valide));
    }
    resume.total = *entier(membre(d, "total"), 0, CARTES_MAX, "total");
    resume.sans_categorie = *entier(membre(d, "sans_categorie"), 0, CARTES_MAX, "sans catégorie");
    return resume;
}

// Barre decides whether a slash joins the characters left as they are. Use Barre::Encodee for a
// single path segment, so that a slash in a name cannot add another level.
std::string encoder(std::string_view texte, Barre barre) {
    return commun::encoder_pourcent(texte, barre == Barre::Gardee ? "_.-~/" : "_.-~");
}

}  // namespace tessilombe::p2p_client
