// Sortie de l'encodeur : le symbole en un élément SVG en ligne (un chemin par rangée de modules
// sombres, sur un fond blanc qui couvre la marge), et le code de l'adresse d'un article, forcée
// en https et écrite en ASCII pour que tout lecteur l'ouvre.
#include <bit>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tessilombe/commun/html.hpp"
#include "tessilombe/qr.hpp"

namespace tessilombe::qr {

namespace {

constexpr std::string_view SCHEMA_CLAIR = "http://";

// Le « % » reste tel quel : une adresse déjà encodée ne l'est pas deux fois.
std::string encoder_pourcentages(std::string_view adresse) {
    return commun::encoder_pourcent(adresse, ":/%?&=#()~!*'+,;@$-._");
}

// Seul le schéma en tête change : un « http:// » dans le chemin ou la requête fait partie de
// l'adresse, et le remplacer mènerait ailleurs.
std::string forcer_https(std::string_view url) {
    if (!url.starts_with(SCHEMA_CLAIR)) return std::string(url);
    return "https://" + std::string(url.substr(SCHEMA_CLAIR.size()));
}

// `texte` commence par `attendu`, qui en est retiré.
bool prendre(std::string_view& texte, std::string_view attendu) {
    if (!texte.starts_with(attendu)) return false;
    texte.remove_prefix(attendu.size());
    return true;
}

// Les octets d'un ensemble, en table : le dessin d'une carte se vérifie à chaque page qui la
// montre, et son chemin fait des milliers d'octets.
class Permis {
  public:
    constexpr explicit Permis(std::string_view caracteres) {
        for (char c : caracteres) table_[static_cast<unsigned char>(c)] = true;
    }
    constexpr bool operator()(char c) const { return table_[static_cast<unsigned char>(c)]; }

  private:
    bool table_[256]{};
};

// Jusqu'au prochain guillemet, une suite non vide des seuls caractères `permis`, lue sans copie.
bool prendre_fait_de(std::string_view& texte, const Permis& permis, std::string_view& lu,
                     std::size_t debut = 0) {
    std::size_t fin = debut;
    while (fin < texte.size() && permis(texte[fin])) ++fin;
    if (fin == 0 || fin == texte.size() || texte[fin] != '"') return false;
    lu = texte.substr(0, fin);
    texte.remove_prefix(fin);
    return true;
}

constexpr Permis CHIFFRES("0123456789");
constexpr Permis CHIFFRES_ESPACE("0123456789 ");
constexpr Permis CLASSE("abcdefghijklmnopqrstuvwxyz_-");
constexpr Permis CHEMIN("Mhvz0123456789 -");

// Le début de `texte` fait des octets de `CHEMIN`, seize à la fois quand le processeur le
// permet : les chemins d'une page de cartes pèsent plusieurs centaines de kilo-octets.
std::size_t debut_de_chemin(std::string_view texte) {
    std::size_t fin = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_set1_epi8('0' - 1), neuf = _mm_set1_epi8('9' + 1);
    const char autres[] = {'M', 'h', 'v', 'z', ' ', '-'};
    for (; fin + 16 <= texte.size(); fin += 16) {
        const __m128i bloc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texte.data() + fin));
        // Comparaisons signées : les octets au-delà de 0x7F, négatifs, tombent hors des chiffres.
        __m128i permis = _mm_and_si128(_mm_cmpgt_epi8(bloc, zero), _mm_cmplt_epi8(bloc, neuf));
        for (char c : autres) permis = _mm_or_si128(permis, _mm_cmpeq_epi8(bloc, _mm_set1_epi8(c)));
        const auto masque = static_cast<unsigned>(_mm_movemask_epi8(permis));
        if (masque != 0xFFFF) return fin + static_cast<std::size_t>(std::countr_one(masque));
    }
#endif
    while (fin < texte.size() && CHEMIN(texte[fin])) ++fin;
    return fin;
}

}  // namespace

bool dessin_conforme(std::string_view dessin) {
    std::string_view classe, cote, cote_fond, hauteur, chemin;
    std::string_view reste = dessin;
    bool forme = prendre(reste, "<svg class=\"") && prendre_fait_de(reste, CLASSE, classe) &&
                 prendre(reste, "\" viewBox=\"0 0 ") &&
                 prendre_fait_de(reste, CHIFFRES_ESPACE, cote) &&
                 prendre(reste, "\" shape-rendering=\"crispEdges\" role=\"img\" aria-label=\"");
    if (!forme) return false;
    // Le libellé est un texte déjà échappé : ni guillemet, ni chevron, ni début de balise.
    std::size_t fin_libelle = reste.find('"');
    if (fin_libelle == std::string_view::npos) return false;
    if (reste.substr(0, fin_libelle).find_first_of("<>") != std::string_view::npos) return false;
    reste.remove_prefix(fin_libelle);
    forme = prendre(reste, "\"><rect width=\"") && prendre_fait_de(reste, CHIFFRES, cote_fond) &&
            prendre(reste, "\" height=\"") && prendre_fait_de(reste, CHIFFRES, hauteur) &&
            prendre(reste, "\" fill=\"#fff\"/><path fill=\"#111\" d=\"") &&
            prendre_fait_de(reste, CHEMIN, chemin, debut_de_chemin(reste)) &&
            prendre(reste, "\"/></svg>");
    // Un carré : « n n » dans la boîte de vue, n de côté au fond.
    return forme && reste.empty() && hauteur == cote_fond &&
           cote.size() == 2 * cote_fond.size() + 1 && cote.starts_with(cote_fond) &&
           cote[cote_fond.size()] == ' ' && cote.ends_with(cote_fond);
}

std::string svg(std::string_view texte, std::string_view classe, std::string_view description,
                int bordure) {
    const Modules modules = creer(texte);
    const int n = static_cast<int>(modules.size());
    const std::string dimension = std::to_string(n + 2 * bordure);
    std::string chemin;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n;) {
            if (!modules[y][x]) {
                ++x;
                continue;
            }
            const int debut = x;
            while (x < n && modules[y][x]) ++x;
            const std::string longueur = std::to_string(x - debut);
            if (!chemin.empty()) chemin += ' ';
            chemin.append("M").append(std::to_string(debut + bordure)).append(" ");
            chemin.append(std::to_string(y + bordure)).append("h").append(longueur);
            chemin.append("v1h-").append(longueur).append("z");
        }
    }
    std::string sortie = "<svg class=\"";
    sortie += classe;
    sortie += "\" viewBox=\"0 0 " + dimension + " " + dimension;
    sortie += "\" shape-rendering=\"crispEdges\" role=\"img\" aria-label=\"";
    sortie += description;
    sortie += "\"><rect width=\"" + dimension + "\" height=\"" + dimension;
    sortie += "\" fill=\"#fff\"/><path fill=\"#111\" d=\"" + chemin + "\"/></svg>";
    return sortie;
}

std::string svg_article(std::string_view url, std::string_view titre) {
    if (url.empty()) return "";
    const std::string adresse = encoder_pourcentages(forcer_https(url));
    const std::string description =
        commun::echapper_html("QR code vers l'article " + std::string(titre));
    try {
        return svg(adresse, "carte__qr-image", description, 4);
    } catch (const TexteTropLong&) {
        return "";
    }
}

void completer(Carte& carte) {
    if (carte.qr_svg.empty() && !carte.url.starts_with("perso:"))
        carte.qr_svg = svg_article(carte.url, carte.titre);
}

void completer(std::vector<Carte>& cartes) {
    for (Carte& carte : cartes) completer(carte);
}

}  // namespace tessilombe::qr
