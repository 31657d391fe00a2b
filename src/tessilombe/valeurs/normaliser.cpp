// Clé de comparaison. Le pliage de casse passe avant la décomposition : une capitale que seule la
// décomposition fait apparaître (ℂ, ㎒) reste capitale, comme dans les clés déjà enregistrées en
// base, qu'il ne faut pas changer.
//
// Elle se calcule pour chaque carte d'une recherche et à chaque comparaison d'un tri par titre
// (des millions de fois sur 100 000 cartes) : l'ASCII ne passe pas par ICU. Son pliage est A-Z en
// minuscules, sa décomposition ne change rien, et aucun caractère ASCII ne se combine avec ses
// voisins : les suites d'autres caractères, pliées et décomposées à part, donnent la même clé.
#include "tessilombe/valeurs/normaliser.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "tessilombe/unicode.hpp"

namespace tessilombe::valeurs {

namespace {

std::string_view ligature(char32_t c) {
    switch (c) {
        case U'œ':
            return "oe";
        case U'æ':
            return "ae";
        case U'ø':
            return "o";
        case U'đ':
            return "d";
        case U'ð':
            return "d";
        case U'ł':
            return "l";
        case U'þ':
            return "th";
        case U'ı':
            return "i";
        case U'ŋ':
            return "n";
        default:
            return {};
    }
}

// Les espaces (Zs) et les séparateurs du texte bidirectionnel (B, S, WS) ; pas l'espace sans
// chasse U+200B.
bool blanc(char32_t c) {
    if (unicode::categorie(c) == unicode::Categorie::Zs) return true;
    UCharDirection d = u_charDirection(static_cast<UChar32>(c));
    return d == U_BLOCK_SEPARATOR || d == U_SEGMENT_SEPARATOR || d == U_WHITE_SPACE_NEUTRAL;
}

bool ascii(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

// Les blancs ASCII, lus une fois dans les tables d'Unicode.
bool blanc_ascii(char c) {
    static const std::array<bool, 128> blancs = [] {
        std::array<bool, 128> table{};
        for (char32_t point = 0; point < 128; ++point) table[point] = blanc(point);
        return table;
    }();
    return blancs[static_cast<unsigned char>(c)];
}

std::string plier_et_decomposer(std::string_view texte) {
    std::string sortie;
    sortie.reserve(texte.size());
    for (std::size_t debut = 0; debut < texte.size();) {
        std::size_t fin = debut;
        if (ascii(texte[debut])) {
            for (; fin < texte.size() && ascii(texte[fin]); ++fin)
                sortie += (texte[fin] >= 'A' && texte[fin] <= 'Z')
                              ? static_cast<char>(texte[fin] - 'A' + 'a')
                              : texte[fin];
        } else {
            while (fin < texte.size() && !ascii(texte[fin])) ++fin;
            sortie += unicode::nfkd(unicode::plier_casse(texte.substr(debut, fin - debut)));
        }
        debut = fin;
    }
    return sortie;
}

// La clé d'un texte ASCII, caractère par caractère : minuscules, chaque suite de blancs réduite à
// une espace, ceux des bords omis ; -1 à la fin.
class CleAscii {
  public:
    explicit CleAscii(std::string_view texte) : texte_(texte) {}
    int suivant() {
        std::size_t fin = position_;
        while (fin < texte_.size() && blanc_ascii(texte_[fin])) ++fin;
        if (fin == texte_.size()) {
            position_ = fin;
            return -1;
        }
        if (fin > position_ && !debut_) {
            position_ = fin;
            return ' ';
        }
        debut_ = false;
        position_ = fin + 1;
        char c = texte_[fin];
        return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
    }

  private:
    std::string_view texte_;
    std::size_t position_ = 0;
    bool debut_ = true;
};

bool tout_ascii(std::string_view texte) {
    return std::all_of(texte.begin(), texte.end(), ascii);
}

}  // namespace

int comparer_cles(std::string_view a, std::string_view b) {
    if (!tout_ascii(a) || !tout_ascii(b)) {
        int c = normaliser(a).compare(normaliser(b));
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    CleAscii cle_a(a), cle_b(b);
    for (;;) {
        int x = cle_a.suivant(), y = cle_b.suivant();
        if (x != y) return x < y ? -1 : 1;
        if (x < 0) return 0;
    }
}

std::string normaliser(std::string_view texte) {
    std::string decompose = plier_et_decomposer(texte);
    std::string cle;
    bool blanc_en_attente = false;
    for (std::size_t position = 0; position < decompose.size();) {
        char32_t c;
        bool est_blanc;
        if (ascii(decompose[position])) {
            est_blanc = blanc_ascii(decompose[position]);
            c = static_cast<unsigned char>(decompose[position++]);
        } else {
            c = unicode::point_suivant(decompose, position);
            if (unicode::classe_combinaison(c) != 0) continue;
            est_blanc = blanc(c);
        }
        if (est_blanc) {
            blanc_en_attente = !cle.empty();
            continue;
        }
        if (blanc_en_attente) cle += ' ';
        blanc_en_attente = false;
        std::string_view lettres = ligature(c);
        if (lettres.empty()) {
            unicode::ajouter(cle, c);
        } else {
            cle += lettres;
        }
    }
    return cle;
}

}  // namespace tessilombe::valeurs
