// Couche Unicode sur ICU 72 (Unicode 15.0). Le décodage UTF-8 est écrit ici, sans ICU, pour
// parcourir les textes sans copie : une séquence invalide donne U+FFFD et consomme sa plus longue
// sous-partie invalide, comme le recommande la norme. Les formes normales, les propriétés des
// caractères et le pliage de casse viennent d'ICU, dont les tables sont prêtes au premier appel
// et partagées sans verrou entre les fils.
#include "tessilombe/unicode.hpp"
#include "tessilombe/unicode/chiffres.hpp"

#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace tessilombe::unicode {

namespace {

// The conversion matters where char is signed: byte C3 would otherwise compare as a negative
// number and pass for ASCII in the tests against 0x80.
unsigned char octet(std::string_view texte, std::size_t position) {
    return static_cast<unsigned char>(texte[position]);
}

// Un texte dont les octets invalides sont remplacés par U+FFFD, pour ICU qui le veut bien formé.
std::string assaini(std::string_view utf8) {
    // Valid text is copied as it stands. Otherwise it is decoded and re-encoded, which can
    // lengthen it: the two bytes 61 FF become the four bytes 61 EF BF BD.
    if (utf8_valide(utf8)) return std::string(utf8);
    return encoder(decoder(utf8));
}

using Instance = const icu::Normalizer2* (*)(UErrorCode&);

// Common path of nfc, nfkc and nfkd, which differ only by the ICU getter they pass. An ICU failure
// leaves as a runtime_error carrying the name of the ICU code. The normalizer belongs to ICU and
// must not be deleted.
std::string normaliser(std::string_view utf8, Instance instance) {
    UErrorCode statut = U_ZERO_ERROR;
    const icu::Normalizer2* normaliseur = instance(statut);
    // Checked before the pointer is used, since a getter that failed gives no usable normalizer.
    if (U_FAILURE(statut)) throw std::runtime_error(u_errorName(statut));
    const std::string source = assaini(utf8);
    std::string sortie;
    // The sink appends straight into sortie; the size of the source is only a first reservation,
    // as decomposed text can be longer.
    icu::StringByteSink<std::string> puits(&sortie, static_cast<int32_t>(source.size()));
    normaliseur->normalizeUTF8(0,
                               icu::StringPiece(source.data(), static_cast<int32_t>(source.size())),
                               puits, nullptr, statut);
    if (U_FAILURE(statut)) throw std::runtime_error(u_errorName(statut));
    return sortie;
}

}  // namespace

// Relies on point_suivant, so validity and decoding follow the same rules. It stops at the first
// fault, and an empty text is valid. The bytes are compared rather than their count, because a
// truncated F0 9F 98 also gives U+FFFD over three bytes.
bool utf8_valide(std::string_view octets) {
    std::size_t position = 0;
    while (position < octets.size()) {
        const std::size_t debut = position;
        const char32_t point = point_suivant(octets, position);
        // Un U+FFFD écrit en clair occupe trois octets ; un remplacement en prend moins ou
        // d'autres.
        if (point == REMPLACEMENT && octets.substr(debut, position - debut) != "\xEF\xBF\xBD")
            return false;
    }
    return true;
}

// Requires position < utf8.size(), which is not checked here. Each call moves position forward by
// at least one byte, so the loops built on it end. On E2 82 41 it returns U+FFFD and leaves
// position on 41, which the next call reads as 'A'.
char32_t point_suivant(std::string_view utf8, std::size_t& position) {
    const unsigned char tete = octet(utf8, position++);
    if (tete < 0x80) return tete;
    int suite = 0;
    char32_t point = 0;
    unsigned char bas = 0x80, haut = 0xBF;  // bornes du premier octet de suite
    // C0 and C1 are left out because they could only begin overlong forms of ASCII. The mask keeps
    // the payload bits of the lead byte.
    if (tete >= 0xC2 && tete <= 0xDF) {
        suite = 1;
        point = tete & 0x1F;
    } else if (tete >= 0xE0 && tete <= 0xEF) {
        suite = 2;
        point = tete & 0x0F;
        // The smallest accepted form is E0 A0 80, which is U+0800; anything lower fits in two
        // bytes.
        if (tete == 0xE0) bas = 0xA0;   // forme trop longue
        if (tete == 0xED) haut = 0x9F;  // surrogats
    } else if (tete >= 0xF0 && tete <= 0xF4) {
        suite = 3;
        point = tete & 0x07;
        if (tete == 0xF0) bas = 0x90;   // forme trop longue
        if (tete == 0xF4) haut = 0x8F;  // au-delà de U+10FFFF
    } else {
        // Stray continuation bytes, C0, C1 and F5 to FF end here, with one byte consumed.
        return REMPLACEMENT;
    }
    for (int k = 0; k < suite; ++k) {
        if (position >= utf8.size()) return REMPLACEMENT;
        const unsigned char b = octet(utf8, position);
        // The refused byte is not consumed: it may begin the next character, and skipping it would
        // lose valid text.
        if (b < bas || b > haut) return REMPLACEMENT;
        // Each continuation byte adds six bits. For E2 82 AC, point goes from 0x2 to 0x82, then to
        // 0x20AC, the euro sign.
        point = (point << 6) | (b & 0x3F);
        ++position;
        // The narrowed bounds apply to the first continuation byte alone; kept any longer, they
        // would refuse valid sequences.
        bas = 0x80;
        haut = 0xBF;
    }
    return point;
}

std::u32string decoder(std::string_view utf8) {
    std::u32string points;
    // The byte count is an upper bound, since each point uses at least one byte, so the loop does
    // not reallocate.
    points.reserve(utf8.size());
    for (std::size_t position = 0; position < utf8.size();)
        points.push_back(point_suivant(utf8, position));
    return points;
}

void ajouter(std::string& utf8, char32_t point) {
    // Surrogates and values above U+10FFFF have no UTF-8 form; replacing them keeps what is
    // appended valid.
    if ((point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) point = REMPLACEMENT;
    auto pousser = [&utf8](char32_t valeur) { utf8.push_back(static_cast<char>(valeur)); };
    if (point < 0x80) {
        pousser(point);
    } else if (point < 0x800) {
        // U+00E9 gives C3 (0xC0 | 3) then A9 (0x80 | 0x29).
        pousser(0xC0 | (point >> 6));
        pousser(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        pousser(0xE0 | (point >> 12));
        pousser(0x80 | ((point >> 6) & 0x3F));
        pousser(0x80 | (point & 0x3F));
    } else {
        // U+1F600 gives F0 9F 98 80.
        pousser(0xF0 | (point >> 18));
        pousser(0x80 | ((point >> 12) & 0x3F));
        pousser(0x80 | ((point >> 6) & 0x3F));
        pousser(0x80 | (point & 0x3F));
    }
}

std::string encoder(std::u32string_view points) {
    std::string utf8;
    // A lower bound, exact for ASCII; the string grows for the rest.
    utf8.reserve(points.size());
    for (char32_t point : points) ajouter(utf8, point);
    return utf8;
}

std::string encoder(char32_t point) {
    std::string utf8;
    ajouter(utf8, point);
    return utf8;
}

std::size_t nombre_de_points(std::string_view utf8) {
    std::size_t nombre = 0;
    // The call is made only to advance position. Each invalid sequence counts as one point: C3 A9
    // FF counts two.
    for (std::size_t position = 0; position < utf8.size(); ++nombre) point_suivant(utf8, position);
    return nombre;
}

// Returns a view into the caller's bytes, which must outlive it. The cut falls between points: two
// points of "été" in NFC are three bytes. It can still separate a letter from its combining mark.
// An n beyond the end gives the whole text.
std::string_view premiers_points(std::string_view utf8, std::size_t n) {
    std::size_t position = 0;
    for (std::size_t compte = 0; compte < n && position < utf8.size(); ++compte)
        point_suivant(utf8, position);
    return utf8.substr(0, position);
}

std::string reparer(std::string_view octets) {
    if (utf8_valide(octets)) return std::string(octets);
    return encoder(decoder(octets));
}

std::string nfc(std::string_view utf8) {
    return normaliser(utf8, icu::Normalizer2::getNFCInstance);
}
// Compatibility forms are replaced too: the single character "ﬁ" becomes "fi", which nfc leaves
// alone.
std::string nfkc(std::string_view utf8) {
    return normaliser(utf8, icu::Normalizer2::getNFKCInstance);
}
std::string nfkd(std::string_view utf8) {
    return normaliser(utf8, icu::Normalizer2::getNFKDInstance);
}

bool est_nfc(std::string_view utf8) {
    // Invalid text is never reported as normal, so normaliser_caracteres sends it through nfc,
    // which replaces the bad bytes.
    if (!utf8_valide(utf8)) return false;
    UErrorCode statut = U_ZERO_ERROR;
    const icu::Normalizer2* normaliseur = icu::Normalizer2::getNFCInstance(statut);
    if (U_FAILURE(statut)) throw std::runtime_error(u_errorName(statut));
    const bool normal = normaliseur->isNormalizedUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())), statut);
    if (U_FAILURE(statut)) throw std::runtime_error(u_errorName(statut));
    return normal;
}

Categorie categorie(char32_t point) {
    switch (static_cast<UCharCategory>(u_charType(static_cast<UChar32>(point)))) {
        case U_UPPERCASE_LETTER:
            return Categorie::Lu;
        case U_LOWERCASE_LETTER:
            return Categorie::Ll;
        case U_TITLECASE_LETTER:
            return Categorie::Lt;
        case U_MODIFIER_LETTER:
            return Categorie::Lm;
        case U_OTHER_LETTER:
            return Categorie::Lo;
        case U_NON_SPACING_MARK:
            return Categorie::Mn;
        case U_COMBINING_SPACING_MARK:
            return Categorie::Mc;
        case U_ENCLOSING_MARK:
            return Categorie::Me;
        case U_DECIMAL_DIGIT_NUMBER:
            return Categorie::Nd;
        case U_LETTER_NUMBER:
            return Categorie::Nl;
        case U_OTHER_NUMBER:
            return Categorie::No;
        case U_CONNECTOR_PUNCTUATION:
            return Categorie::Pc;
        case U_DASH_PUNCTUATION:
            return Categorie::Pd;
        case U_START_PUNCTUATION:
            return Categorie::Ps;
        case U_END_PUNCTUATION:
            return Categorie::Pe;
        case U_INITIAL_PUNCTUATION:
            return Categorie::Pi;
        case U_FINAL_PUNCTUATION:
            return Categorie::Pf;
        case U_OTHER_PUNCTUATION:
            return Categorie::Po;
        case U_MATH_SYMBOL:
            return Categorie::Sm;
        case U_CURRENCY_SYMBOL:
            return Categorie::Sc;
        case U_MODIFIER_SYMBOL:
            return Categorie::Sk;
        case U_OTHER_SYMBOL:
            return Categorie::So;
        case U_SPACE_SEPARATOR:
            return Categorie::Zs;
        case U_LINE_SEPARATOR:
            return Categorie::Zl;
        case U_PARAGRAPH_SEPARATOR:
            return Categorie::Zp;
        case U_CONTROL_CHAR:
            return Categorie::Cc;
        case U_FORMAT_CHAR:
            return Categorie::Cf;
        case U_SURROGATE:
            return Categorie::Cs;
        case U_PRIVATE_USE_CHAR:
            return Categorie::Co;
        // Unassigned points have no case of their own and arrive here.
        default:
            return Categorie::Cn;
    }
}

std::string_view nom(Categorie categorie) {
    // Indexed by the value of the enumerator, so this order must follow that of Categorie; a
    // change to one needs the same change to the other.
    static constexpr std::string_view NOMS[] = {
        "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Pc", "Pd", "Ps", "Pe",
        "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So", "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co", "Cn"};
    return NOMS[static_cast<std::size_t>(categorie)];
}

char groupe(Categorie categorie) {
    return nom(categorie)[0];
}

// The three types nest in meaning but not in result: '7' is Decimal, '²' is Chiffre and '½' is
// Numerique.
TypeNumerique type_numerique(char32_t point) {
    switch (u_getIntPropertyValue(static_cast<UChar32>(point), UCHAR_NUMERIC_TYPE)) {
        case U_NT_DECIMAL:
            return TypeNumerique::Decimal;
        case U_NT_DIGIT:
            return TypeNumerique::Chiffre;
        case U_NT_NUMERIC:
            return TypeNumerique::Numerique;
        default:
            return TypeNumerique::Aucun;
    }
}

int valeur_decimale(char32_t point) {
    // '²' is No and gives -1, while the Arabic-Indic digit U+0663 is Nd and gives 3.
    if (categorie(point) != Categorie::Nd) return -1;
    return u_charDigitValue(static_cast<UChar32>(point));
}

// Zero for a character that does not reorder as a mark; U+0301 gives 230. The comparison key drops
// each non-ASCII point whose class is not zero.
std::uint8_t classe_combinaison(char32_t point) {
    return u_getCombiningClass(static_cast<UChar32>(point));
}

std::string plier_casse(std::string_view utf8) {
    const std::string source = assaini(utf8);
    icu::UnicodeString texte = icu::UnicodeString::fromUTF8(
        icu::StringPiece(source.data(), static_cast<int32_t>(source.size())));
    std::string sortie;
    // Folding can change the length: "ß" becomes "ss". The result is not normalized, so a caller
    // wanting decomposed text applies nfkd afterwards.
    texte.foldCase(U_FOLD_CASE_DEFAULT).toUTF8String(sortie);
    return sortie;
}

std::string majuscules(std::string_view utf8) {
    const std::string source = assaini(utf8);
    icu::UnicodeString texte = icu::UnicodeString::fromUTF8(
        icu::StringPiece(source.data(), static_cast<int32_t>(source.size())));
    std::string sortie;
    // The root locale keeps the result independent of the machine's language: 'i' gives 'I', even
    // under a Turkish setting.
    texte.toUpper(icu::Locale::getRoot()).toUTF8String(sortie);
    return sortie;
}

std::string minuscules(std::string_view utf8) {
    const std::string source = assaini(utf8);
    icu::UnicodeString texte = icu::UnicodeString::fromUTF8(
        icu::StringPiece(source.data(), static_cast<int32_t>(source.size())));
    std::string sortie;
    // Unlike folding, lowercasing looks at context: a capital sigma at the end of a word becomes
    // 'ς', not 'σ'.
    texte.toLower(icu::Locale::getRoot()).toUTF8String(sortie);
    return sortie;
}

bool espace_blanc(char32_t point) {
    // Written as ranges because the category is not enough: tab, line feed, U+001C to U+001F and
    // U+0085 are control characters, not separators. The zero-width space U+200B is not included.
    return (point >= 0x09 && point <= 0x0D) || (point >= 0x1C && point <= 0x20) || point == 0x85 ||
           point == 0xA0 || point == 0x1680 || (point >= 0x2000 && point <= 0x200A) ||
           point == 0x2028 || point == 0x2029 || point == 0x202F || point == 0x205F ||
           point == 0x3000;
}

std::string rogner(std::string_view utf8) {
    // debut at the size of the text means that no visible character has been met. For "  ab c "
    // the loop ends with debut 2 and fin 6, giving "ab c". Blank or empty text leaves debut at or
    // above fin, hence an empty result.
    std::size_t debut = utf8.size(), fin = 0;
    for (std::size_t position = 0; position < utf8.size();) {
        const std::size_t avant = position;
        if (!espace_blanc(point_suivant(utf8, position))) {
            if (debut == utf8.size()) debut = avant;
            fin = position;
        }
    }
    return debut < fin ? std::string(utf8.substr(debut, fin - debut)) : std::string();
}

std::string resserrer(std::string_view utf8) {
    std::string sortie;
    bool espace_en_attente = false;
    for (std::size_t position = 0; position < utf8.size();) {
        const std::size_t avant = position;
        if (espace_blanc(point_suivant(utf8, position))) {
            // The space is only noted here and written when a visible character follows, so blanks
            // at both ends disappear: " a \t b " gives "a b".
            espace_en_attente = !sortie.empty();
            continue;
        }
        if (espace_en_attente) sortie.push_back(' ');
        espace_en_attente = false;
        // The original bytes are copied, not the decoded point, so an invalid sequence passes
        // through unchanged.
        sortie.append(utf8.substr(avant, position - avant));
    }
    return sortie;
}

}  // namespace tessilombe::unicode
