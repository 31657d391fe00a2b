// La règle qui range une carte dans une catégorie : l'une des metas de la catégorie se trouve
// dans le titre, le sous-titre ou l'introduction de la carte (selon les réglages META_DANS_*),
// casse et accents mis à part, en mot entier ou n'importe où. Chaque texte se cherche seul : une
// meta ne chevauche jamais la fin d'un texte et le début du suivant.
#include "tessilombe/categories.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::categories {

namespace {

// Caractère de mot : lettre ou nombre de n'importe quelle écriture, ou « _ ».
bool caractere_de_mot(char32_t c) {
    return c == U'_' || unicode::groupe(c) == 'L' || unicode::groupe(c) == 'N';
}

// Le point de code qui finit juste avant l'octet `fin` (UTF-8 valide, sortie de `normaliser`).
char32_t precedent(std::string_view texte, std::size_t fin) {
    std::size_t debut = fin - 1;
    while (debut > 0 && (static_cast<unsigned char>(texte[debut]) & 0xC0) == 0x80) --debut;
    return unicode::point_suivant(texte, debut);
}

// Une occurrence sans caractère de mot juste avant ni juste après. Les deux textes sont de
// l'UTF-8 valide : une occurrence trouvée octet par octet tombe toujours sur des caractères.
bool trouve_en_mot_entier(std::string_view texte, std::string_view meta) {
    for (auto p = texte.find(meta); p != std::string_view::npos; p = texte.find(meta, p + 1)) {
        std::size_t fin = p + meta.size();
        const bool libre_avant = p == 0 || !caractere_de_mot(precedent(texte, p));
        const bool libre_apres =
            fin == texte.size() || !caractere_de_mot(unicode::point_suivant(texte, fin));
        if (libre_avant && libre_apres) return true;
    }
    return false;
}

}  // namespace

bool metas_trouvees(const TextesCarte& textes, std::span<const std::string> metas,
                    std::optional<bool> mot_entier) {
    const bool entier = mot_entier.value_or(config::META_MOT_ENTIER());
    std::vector<std::string> cherches;
    if (!textes.titre.empty() && config::META_DANS_TITRE()) {
        cherches.push_back(normaliser(textes.titre));
    }
    if (!textes.description.empty() && config::META_DANS_SOUS_TITRE()) {
        cherches.push_back(normaliser(textes.description));
    }
    if (!textes.intro.empty() && config::META_DANS_INTRO()) {
        cherches.push_back(normaliser(textes.intro));
    }
    std::vector<std::string> mots;
    for (const std::string& meta : metas) {
        std::string cle = normaliser(meta);
        if (!cle.empty()) mots.push_back(std::move(cle));
    }
    for (const std::string& texte : cherches) {
        if (texte.empty()) continue;
        for (const std::string& mot : mots) {
            const bool trouve =
                entier ? trouve_en_mot_entier(texte, mot) : texte.find(mot) != std::string::npos;
            if (trouve) return true;
        }
    }
    return false;
}

}  // namespace tessilombe::categories
