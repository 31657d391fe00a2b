/*
 * Runs PCRE2 patterns over text, to search, count or replace. Compilation happens once, in the
 * constructor; chercher makes one match attempt from a given offset, and the callback form of
 * remplacer repeats it across the text. Counting and fixed-text replacement both rest on that
 * loop, so they share its treatment of empty matches.
 */
#include "tessilombe/web/motif.hpp"

#include <pcre2.h>

#include <stdexcept>

namespace tessilombe::web::interne {

std::string_view Correspondance::groupe(std::size_t i) const {
    // A group that took no part in the match reads as empty, just like an index out of range.
    if (i >= groupes.size() || groupes[i].first == PCRE2_UNSET) return {};
    return texte.substr(groupes[i].first, groupes[i].second - groupes[i].first);
}

struct Motif::Impl {
    pcre2_code* code = nullptr;
    bool utf = false;
};

Motif::Motif(std::string_view motif, Mode mode, Casse casse) : impl_(std::make_unique<Impl>()) {
    std::uint32_t options = casse == Casse::Ignoree ? PCRE2_CASELESS : 0;
    if (mode == Mode::Texte) options |= PCRE2_UTF | PCRE2_UCP;
    int erreur = 0;
    PCRE2_SIZE position = 0;
    impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(motif.data()), motif.size(), options,
                                &erreur, &position, nullptr);
    if (!impl_->code) throw std::logic_error("motif invalide : " + std::string(motif));
    impl_->utf = mode == Mode::Texte;
    // The result can be ignored: without JIT, pcre2_match falls back to its interpreter.
    pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);
}

Motif::~Motif() {
    pcre2_code_free(impl_->code);
}

std::optional<Correspondance> Motif::chercher(std::string_view texte, std::size_t depuis) const {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> donnees(
        pcre2_match_data_create_from_pattern(impl_->code, nullptr), &pcre2_match_data_free);
    if (!donnees || depuis > texte.size()) return std::nullopt;
    // Passing the whole text with an offset, not a substring, lets lookbehinds and anchors see
    // what precedes depuis and keeps positions relative to the full text.
    int n = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(texte.data()), texte.size(),
                        depuis, 0, donnees.get(), nullptr);
    // Matching errors, such as malformed UTF-8 in Texte mode, also end up here as no match.
    if (n <= 0) return std::nullopt;
    const PCRE2_SIZE* positions = pcre2_get_ovector_pointer(donnees.get());
    Correspondance c{texte, {}};
    std::uint32_t groupes = pcre2_get_ovector_count(donnees.get());
    for (std::uint32_t i = 0; i < groupes; ++i)
        c.groupes.emplace_back(positions[2 * i], positions[2 * i + 1]);
    return c;
}

std::size_t Motif::compter(std::string_view texte) const {
    std::size_t nombre = 0;
    remplacer(texte, [&](const Correspondance& c) {
        ++nombre;
        return std::string(c.groupe(0));
    });
    return nombre;
}

std::string Motif::remplacer(
    std::string_view texte,
    const std::function<std::string(const Correspondance&)>& remplacement) const {
    std::string resultat;
    std::size_t position = 0;
    // Equality allows an empty match at the very end: replacing x* with "-" in "ab" gives "-a-b-".
    while (position <= texte.size()) {
        std::optional<Correspondance> c = chercher(texte, position);
        if (!c) break;
        resultat.append(texte.substr(position, c->debut() - position));
        resultat += remplacement(*c);
        position = c->fin();
        if (c->fin() == c->debut()) {
            // Une correspondance vide avance d'un caractère entier.
            if (position >= texte.size()) break;
            std::size_t suivant = position + 1;
            // In UTF mode, skips continuation bytes: for "é" (C3 A9) it moves two bytes, since a
            // search may not start inside a character.
            while (impl_->utf && suivant < texte.size() &&
                   (static_cast<unsigned char>(texte[suivant]) & 0xC0) == 0x80)
                ++suivant;
            resultat.append(texte.substr(position, suivant - position));
            position = suivant;
        }
    }
    if (position < texte.size()) resultat.append(texte.substr(position));
    return resultat;
}

std::string Motif::remplacer(std::string_view texte, std::string_view par) const {
    // par is inserted literally; group references in it are not expanded.
    return remplacer(texte, [&](const Correspondance&) { return std::string(par); });
}

}  // namespace tessilombe::web::interne
