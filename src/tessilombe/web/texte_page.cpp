// Les textes pris sur une page étrangère (titres, descriptions, paragraphes) rendus en texte de
// carte : ni balise, ni référence de caractère (décodée, même encodée deux fois), ni renvoi
// « [1] », ni puce en tête, ni blanc en double ; puis raccourcis en phrases ou à une fin de mot.
// Fonctions pures ; les motifs sont compilés une fois.
#include <algorithm>
#include <cstdint>
#include <string>

#include "tessilombe/unicode.hpp"
#include "tessilombe/unicode/texte.hpp"
#include "tessilombe/web.hpp"
#include "tessilombe/web/interne.hpp"
#include "tessilombe/web/motif.hpp"

namespace tessilombe::web {

namespace {

using interne::Casse;
using interne::Correspondance;
using interne::Mode;
using interne::Motif;

// Names are held without the leading ampersand. A name may end with a semicolon or not, and the
// two spellings are separate entries for the search.
struct Reference {
    std::string_view nom;
    std::string_view valeur;
};

// Must stay sorted by nom in byte order: reference_nommee searches it by halves, and a misplaced
// entry would simply not be found.
constexpr Reference REFERENCES[] = {
#include "tessilombe/web/references_html5.inc"
};

// Stricter than motif_reference, since it demands the closing semicolon. A text holding only a
// bare "&copy" is therefore left alone, but one complete reference is enough to have the whole
// text decoded, bare ones included.
const Motif& motif_declencheur() {
    static const Motif motif(R"(&(?:[a-z][a-z0-9]{1,10}|#\d{1,7}|#x[0-9a-f]{1,6});)", Mode::Texte,
                             Casse::Ignoree);
    return motif;
}
// Group 1 leaves out the ampersand but keeps the semicolon when there is one, because the table
// distinguishes both spellings.
const Motif& motif_reference() {
    static const Motif motif("&(#[0-9]+;?|#[xX][0-9a-fA-F]+;?|[^\\t\\n\\f <&#;]{1,32};?)",
                             Mode::Texte);
    return motif;
}
// A letter, slash, exclamation or question mark must follow the opening bracket directly, so "a <
// b" survives.
const Motif& motif_balise() {
    static const Motif motif("<[a-zA-Z/!?][^<>]{0,300}>", Mode::Texte);
    return motif;
}
const Motif& motif_renvoi() {
    static const Motif motif(
        "\\[(?:\\d+|[a-z]|modifier(?: le code)?|edit|réf\\. nécessaire|citation needed|source "
        "nécessaire)\\]",
        Mode::Texte, Casse::Ignoree);
    return motif;
}
// Each run of bullets needs white space after it: "- • Titre" becomes "Titre", while "-5" keeps
// its sign.
const Motif& motif_puces() {
    static const Motif motif("^(?:[•·▪▫‣◦▸►▶\\-–—*]+\\s+)+", Mode::Texte);
    return motif;
}
// Matches only the white space between two sentences; the punctuation before it and the capital or
// digit after it are merely looked at, so neither is lost when cutting.
const Motif& motif_phrase() {
    static const Motif motif("(?<=[.!?…])\\s+(?=[A-ZÀ-ÖØ-ÞŒ«\"'(0-9])", Mode::Texte);
    return motif;
}

std::optional<std::string_view> reference_nommee(std::string_view nom) {
    auto trouve =
        std::lower_bound(std::begin(REFERENCES), std::end(REFERENCES), nom,
                         [](const Reference& r, std::string_view n) { return r.nom < n; });
    // lower_bound gives the first name not smaller than the one sought, which may be a different
    // name, hence the equality test.
    if (trouve == std::end(REFERENCES) || trouve->nom != nom) return std::nullopt;
    return trouve->valeur;
}

// Un nombre écrit en chiffres (base 10 ou 16), plafonné au-delà de tout point de code.
std::uint64_t lire_nombre(std::string_view chiffres, int base) {
    std::uint64_t nombre = 0;
    for (char c : chiffres) {
        if (c == ';') break;
        int valeur = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        // The cap is applied at every digit, so the product stays small and no length of digits
        // can overflow. The capped value exceeds 0x10FFFF and ends as the replacement character.
        nombre = std::min<std::uint64_t>(nombre * base + valeur, 0x7FFFFFFF);
    }
    return nombre;
}

std::string remplacer_reference(const Correspondance& c) {
    std::string_view s = c.groupe(1);
    // The pattern guarantees at least one character, and after "#" a digit or an x, so both index
    // reads are within bounds.
    if (s[0] == '#') {
        bool hexa = s[1] == 'x' || s[1] == 'X';
        return interne::caractere_numerique(lire_nombre(s.substr(hexa ? 2 : 1), hexa ? 16 : 10));
    }
    // Tried with its semicolon first. If "notit;" is unknown but "not" is listed, the loop below
    // shortens the name down to "not" and appends "it;" untouched.
    if (auto valeur = reference_nommee(s)) return std::string(*valeur);
    // Le plus long nom connu en tête (les anciens noms admis sans « ; »), le reste tel quel.
    for (std::size_t longueur = s.size() - 1; longueur > 1; --longueur)
        if (auto valeur = reference_nommee(s.substr(0, longueur)))
            return std::string(*valeur) + std::string(s.substr(longueur));
    return std::string("&").append(s);
}

bool dans_chaine(char32_t point, std::u32string_view ensemble) {
    return ensemble.find(point) != std::u32string_view::npos;
}

}  // namespace

std::string interne::caractere_numerique(std::uint64_t nombre) {
    if (nombre == 0) return unicode::encoder(unicode::REMPLACEMENT);
    if (nombre == 0x0D) return "\r";
    // Numbers in this range are read as Windows-1252 bytes: 128 gives the euro sign. A byte
    // without a mapping keeps its own number.
    if (nombre >= 0x80 && nombre <= 0x9F) {
        auto octet = static_cast<unsigned char>(nombre);
        return unicode::encoder(depuis_cp1252(octet).value_or(octet));
    }
    if ((nombre >= 0xD800 && nombre <= 0xDFFF) || nombre > 0x10FFFF)
        return unicode::encoder(unicode::REMPLACEMENT);
    // Control characters and noncharacters vanish instead of being replaced; tab, line feed and
    // form feed pass. The mask ignores the plane, so it catches the last two points of each one,
    // such as 0x1FFFE.
    bool invalide = (nombre >= 0x01 && nombre <= 0x08) || nombre == 0x0B ||
                    (nombre >= 0x0E && nombre <= 0x1F) || nombre == 0x7F ||
                    (nombre >= 0xFDD0 && nombre <= 0xFDEF) || (nombre & 0xFFFE) == 0xFFFE;
    if (invalide) return "";
    return unicode::encoder(static_cast<char32_t>(nombre));
}

std::string decoder_references(std::string_view texte) {
    return motif_reference().remplacer(texte, remplacer_reference);
}

std::string texte_brut(std::string_view texte) {
    if (texte.empty()) return "";
    std::string resultat = unicode::reparer(texte);
    // Decoding precedes tag removal so that escaped markup goes too: "&amp;lt;b&amp;gt;" becomes
    // "&lt;b&gt;", then a tag, which the next step removes.
    for (int passe = 0; passe < 2; ++passe)
        if (motif_declencheur().chercher(resultat)) resultat = decoder_references(resultat);
    // A space rather than nothing, otherwise the words of two adjacent paragraphs would be glued
    // together.
    resultat = motif_balise().remplacer(resultat, " ");
    resultat = motif_renvoi().remplacer(resultat, "");
    resultat = unicode::resserrer(unicode::normaliser_caracteres(resultat));
    // Comes last because the pattern is anchored at the start: a tag still standing before the
    // bullet would hide it.
    return motif_puces().remplacer(resultat, "");
}

std::string nettoyer_texte(std::string_view texte) {
    return texte_brut(texte);
}

std::string phrases(std::string_view texte, int maximum) {
    std::string propre = unicode::rogner(texte);
    std::size_t gardees = static_cast<std::size_t>(std::max(1, maximum));
    std::string resultat;
    std::size_t debut = 0, pieces = 0;
    while (std::optional<Correspondance> coupure = motif_phrase().chercher(propre, debut)) {
        // With a maximum of 2, "Un. Deux. Trois." stores "Un. " at the first cut and returns "Un.
        // Deux." at the second. With fewer cuts than the maximum, the loop ends and the remainder
        // is appended whole.
        if (++pieces == gardees) return resultat + propre.substr(debut, coupure->debut() - debut);
        resultat += propre.substr(debut, coupure->debut() - debut) + " ";
        debut = coupure->fin();
    }
    return resultat + propre.substr(debut);
}

std::string couper(std::string_view texte, std::size_t maxi) {
    std::string propre = unicode::rogner(texte);
    if (unicode::nombre_de_points(propre) <= maxi) return propre;
    // One point is reserved for the ellipsis. "Bonjour, le monde" limited to 12 keeps "Bonjour,
    // le", goes back to the last space, drops the comma and gives "Bonjour…". Without any space,
    // the word itself is cut.
    std::u32string coupe = unicode::decoder(unicode::premiers_points(propre, maxi - 1));
    if (auto espace = coupe.rfind(U' '); espace != std::u32string::npos) coupe.resize(espace);
    while (!coupe.empty() && dans_chaine(coupe.back(), U" ,;:-–—")) coupe.pop_back();
    return unicode::encoder(coupe) + "…";
}

}  // namespace tessilombe::web
