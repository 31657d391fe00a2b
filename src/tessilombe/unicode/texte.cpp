// Mesure et nettoyage des textes. La longueur affichée ne s'appuie pas sur les grappes de
// graphèmes : seules les règles ci-dessous fusionnent des points de code (jointure, marques,
// balises, teintes de peau, sélecteurs de variante, paires d'indicateurs régionaux), si bien que
// trois jamos hangul séparés comptent trois. Le nettoyage passe sur chaque texte venu de
// l'extérieur : il sort vite quand le texte est déjà propre, ce qui est le cas courant.
#include "tessilombe/unicode/texte.hpp"

#include "tessilombe/unicode.hpp"

namespace tessilombe::unicode {

namespace {

using unicode::Categorie;

constexpr char32_t JOINTURE = U'\u200D';
constexpr char32_t SELECTEUR_TEXTE = U'\uFE0E';
constexpr char32_t SELECTEUR_EMOJI = U'\uFE0F';
constexpr char32_t DRAPEAU_NOIR = U'\U0001F3F4';

bool balise_emoji(char32_t c) {
    return c >= 0xE0020 && c <= 0xE007F;
}
bool niveau_peau(char32_t c) {
    return c >= 0x1F3FB && c <= 0x1F3FF;
}
bool indicateur_regional(char32_t c) {
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

enum class Nettoyage { Garder, Espace, Retirer };

struct Plage {
    char32_t debut, fin;
};

// La table de nettoyage : 23 espaces changées en U+0020, 21 invisibles retirés.
constexpr Plage ESPACES[] = {{0x09, 0x0D},     {0xA0, 0xA0},     {0x1680, 0x1680},
                             {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F},
                             {0x205F, 0x205F}, {0x3000, 0x3000}};
constexpr Plage INVISIBLES[] = {{0xAD, 0xAD},     {0x200B, 0x200C}, {0x200E, 0x200F},
                                {0x202A, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x2069},
                                {0xFEFF, 0xFEFF}, {0xFFFD, 0xFFFD}};

template <std::size_t N>
bool dans(const Plage (&plages)[N], char32_t c) {
    for (const Plage& plage : plages)
        if (c >= plage.debut && c <= plage.fin) return true;
    return false;
}

Nettoyage nettoyage(char32_t c) {
    if (c < 0x09 || (c > 0x0D && c < 0xA0)) return Nettoyage::Garder;  // l'ASCII courant
    if (dans(ESPACES, c)) return Nettoyage::Espace;
    if (dans(INVISIBLES, c)) return Nettoyage::Retirer;
    return Nettoyage::Garder;
}

// Le compte de la longueur affichée, un point de code à la fois. Une paire d'indicateurs
// régionaux compte au premier ; le point qui suit une jointure est sauté quel qu'il soit.
class Compteur {
  public:
    void ajouter(char32_t c) {
        if (sauter_le_suivant_) {
            sauter_le_suivant_ = false;
            return;
        }
        if (indicateur_regional(c)) {
            if (!indicateur_en_attente_) ++longueur_;
            indicateur_en_attente_ = !indicateur_en_attente_;
            return;
        }
        indicateur_en_attente_ = false;
        if (c == JOINTURE) {
            sauter_le_suivant_ = true;
            return;
        }
        const Categorie categorie = unicode::categorie(c);
        if (categorie == Categorie::Mn || categorie == Categorie::Me || categorie == Categorie::Mc)
            return;
        if (balise_emoji(c) || niveau_peau(c) || c == SELECTEUR_TEXTE || c == SELECTEUR_EMOJI)
            return;
        ++longueur_;
    }
    std::size_t longueur() const { return longueur_; }

  private:
    std::size_t longueur_ = 0;
    bool indicateur_en_attente_ = false;
    bool sauter_le_suivant_ = false;
};

bool tout_ascii(std::string_view texte) {
    for (char octet : texte)
        if (static_cast<unsigned char>(octet) >= 0x80) return false;
    return true;
}

bool contient_a_nettoyer(std::string_view texte) {
    for (std::size_t position = 0; position < texte.size();)
        if (nettoyage(unicode::point_suivant(texte, position)) != Nettoyage::Garder) return true;
    return false;
}

std::string appliquer_nettoyage(std::string_view texte) {
    std::string sortie;
    sortie.reserve(texte.size());
    for (std::size_t position = 0; position < texte.size();) {
        const std::size_t debut = position;
        switch (nettoyage(unicode::point_suivant(texte, position))) {
            case Nettoyage::Garder:
                sortie.append(texte.substr(debut, position - debut));
                break;
            case Nettoyage::Espace:
                sortie.push_back(' ');
                break;
            case Nettoyage::Retirer:
                break;
        }
    }
    return sortie;
}

// Imprimable : ni catégorie C, ni séparateur autre que l'espace simple.
bool tout_imprimable(std::string_view texte) {
    for (std::size_t position = 0; position < texte.size();) {
        const char32_t c = unicode::point_suivant(texte, position);
        const char groupe = unicode::groupe(c);
        if (groupe == 'C' || (groupe == 'Z' && c != U' ')) return false;
    }
    return true;
}

bool jointure_gardee(std::u32string_view points, std::size_t i) {
    if (i == 0 || i + 1 >= points.size()) return false;
    const Categorie avant = unicode::categorie(points[i - 1]);
    const bool apres_emoji =
        avant == Categorie::So || avant == Categorie::Sk || points[i - 1] == SELECTEUR_EMOJI;
    return apres_emoji && unicode::categorie(points[i + 1]) == Categorie::So;
}

// Les voisins d'une jointure sont ceux du texte examiné, même s'ils sont eux-mêmes retirés.
std::u32string retirer_controles(std::u32string_view points) {
    std::u32string sortie;
    sortie.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const char32_t c = points[i];
        bool garder;
        if (c == JOINTURE)
            garder = jointure_gardee(points, i);
        else if (balise_emoji(c))
            garder =
                !sortie.empty() && (sortie.back() == DRAPEAU_NOIR || balise_emoji(sortie.back()));
        else
            garder = unicode::groupe(c) != 'C';
        if (garder) sortie.push_back(c);
    }
    return sortie;
}

}  // namespace

std::size_t longueur_affichee(std::string_view texte) {
    Compteur compteur;
    for (std::size_t position = 0; position < texte.size();)
        compteur.ajouter(unicode::point_suivant(texte, position));
    return compteur.longueur();
}

std::string tronquer_affichage(std::string_view texte, std::int64_t maxi) {
    if (maxi < 0) return {};
    const auto limite = static_cast<std::uint64_t>(maxi);
    Compteur compteur;
    std::size_t position = 0;
    while (position < texte.size()) {
        std::size_t suivant = position;
        Compteur essai = compteur;
        essai.ajouter(unicode::point_suivant(texte, suivant));
        if (essai.longueur() > limite) break;
        compteur = essai;
        position = suivant;
    }
    return std::string(texte.substr(0, position));
}

std::string normaliser_caracteres(std::string_view entree) {
    std::string texte(entree);
    if (!tout_ascii(texte) && !unicode::est_nfc(texte)) texte = unicode::nfc(texte);
    if (contient_a_nettoyer(texte)) texte = appliquer_nettoyage(texte);
    if (tout_imprimable(texte)) return texte;
    return unicode::encoder(retirer_controles(unicode::decoder(texte)));
}

}  // namespace tessilombe::unicode
