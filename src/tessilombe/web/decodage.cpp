// Du corps d'une page à son texte, aussi fidèlement que possible, quoi que la page annonce :
// l'UTF-8 valide passe avant toute déclaration (un texte Windows-1252 accentué n'est presque
// jamais de l'UTF-8 valide, ce qui corrige aussi les sites qui annoncent le mauvais jeu), puis les
// déclarations de l'en-tête et de la page, le détecteur d'ICU, et Windows-1252 en dernier
// recours. Le décodage n'échoue jamais et ne dit rien. Windows-1252 s'écrit à la main : ICU y
// donne un sens aux cinq octets que ce jeu ne définit pas.
#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

#include "tessilombe/unicode.hpp"
#include "tessilombe/web.hpp"
#include "tessilombe/web/essais.hpp"
#include "tessilombe/web/interne.hpp"
#include "tessilombe/web/motif.hpp"

namespace tessilombe::web {

namespace {

using interne::Casse;
using interne::Mode;
using interne::Motif;

// Turns the bytes of a page into UTF-8 text by trying readings in turn, each strict enough to give
// way to the next. decoder drives the chain: codec turns a declared name into a canonical one,
// decoder_avec picks the matching reader, and par_detecteur is asked once the declarations are
// exhausted. Text that was valid UTF-8 from the start, or carried its mark, also goes through
// reparer_mojibake, which undoes an earlier wrong reading. The only state that changes between
// calls is the switch that turns the detector off.
constexpr std::size_t META_OCTETS = 4096;
// Limits what the detector examines, not what is decoded: par_detecteur still converts the whole
// body.
constexpr std::size_t DETECTEUR_OCTETS = 200000;
constexpr int CONFIANCE_MIN = 60;  // sur 100

// Read by par_detecteur and written by couper_detecteur, possibly from different threads, hence
// the atomic.
std::atomic<bool> detecteur_coupe{false};

// Les points de code de 0x80 à 0x9F ; 0 pour les cinq octets non définis.
constexpr std::array<char32_t, 32> CP1252_80 = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

const Motif& motif_entete() {
    // Built on the first call and shared afterwards; the language makes this initialisation
    // thread-safe. Group 1 stops before a closing quote, so charset="utf-8" yields utf-8.
    static const Motif motif(R"(charset\s*=\s*["']?([\w.:-]+))", Mode::Texte, Casse::Ignoree);
    return motif;
}
const Motif& motif_meta() {
    // Works on raw bytes, since the encoding is still unknown when it is used. The [^>]+ part
    // covers both a charset attribute and a charset inside the content attribute, without leaving
    // the tag.
    static const Motif motif(R"(<meta[^>]+charset\s*=\s*["']?\s*([\w.:-]+))", Mode::Octets,
                             Casse::Ignoree);
    return motif;
}
// Le texte contient une séquence UTF-8 relue en Windows-1252 ou Latin-1.
const Motif& motif_mojibake() {
    // Looks for typical remains: "é" is C3 A9 in UTF-8 and reads as "Ã©", while "’" is E2 80 99
    // and reads as "â€™", that is U+00E2, U+20AC, U+2122.
    static const Motif motif(
        "\\x{C3}[\\x{80}-\\x{BF}]|\\x{C2}[\\x{A0}-\\x{BF}]|\\x{E2}\\x{20AC}[\\x{80}-\\x{BF}"
        "\\x{2122}\\x{153}]|\\x{C3}\\x{A9}|\\x{C3}\\x{A8}",
        Mode::Texte);
    return motif;
}
// Un morceau cassé : un premier octet relu, puis une ou deux suites relues.
const Motif& motif_morceau() {
    // The long list holds the characters that Windows-1252 gives to bytes 0x80 to 0x9F, beside the
    // range that Latin-1 leaves unchanged, so that both kinds of misreading are caught.
    static const Motif motif(
        "[\\x{C2}\\x{C3}\\x{E2}][\\x{80}-\\x{BF}\\x{152}\\x{153}\\x{160}\\x{161}\\x{178}"
        "\\x{17D}\\x{17E}\\x{2C6}\\x{2DC}\\x{2013}-\\x{203A}\\x{20AC}\\x{2122}]{1,2}",
        Mode::Texte);
    return motif;
}

// Refuser gives up at the first sequence that cannot be decoded, so that another encoding can be
// tried; Remplacer puts a substitute character there and goes on.
enum class Erreurs { Refuser, Remplacer };

std::optional<std::string> decoder_cp1252(std::string_view octets, Erreurs erreurs) {
    std::string texte;
    texte.reserve(octets.size());
    for (char c : octets) {
        std::optional<char32_t> point = interne::depuis_cp1252(static_cast<unsigned char>(c));
        // Only 0x81, 0x8D, 0x8F, 0x90 and 0x9D can cause this. With Remplacer the function
        // therefore always returns a text, which the last line of decoder relies on.
        if (!point && erreurs == Erreurs::Refuser) return std::nullopt;
        unicode::ajouter(texte, point.value_or(unicode::REMPLACEMENT));
    }
    return texte;
}

// UTF-16 dans l'ordre de la marque (retirée) ; un dernier octet seul ou un demi-couple de
// substitution deviennent U+FFFD.
std::string decoder_utf16(std::string_view octets, bool petit_boutiste) {
    auto unite = [&](std::size_t i) {
        auto a = static_cast<unsigned char>(octets[i]),
             b = static_cast<unsigned char>(octets[i + 1]);
        // The shift binds tighter than the "or": bytes 41 00 give 0x0041 in little-endian order,
        // and 00 41 gives the same in the other.
        return petit_boutiste ? char16_t(a | b << 8) : char16_t(a << 8 | b);
    };
    std::string texte;
    // Starts after the two bytes of the mark, which the caller must already have recognised.
    std::size_t i = 2;
    for (; i + 1 < octets.size(); i += 2) {
        char16_t u = unite(i);
        // i + 3 < size guarantees that both bytes of the second unit exist before it is read.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < octets.size()) {
            char16_t v = unite(i + 2);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra i += 2 then
                // skips the second half of the pair.
                unicode::ajouter(texte, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (v - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A lone half is replaced without consuming the unit after it, which is read normally on
        // the next turn.
        unicode::ajouter(texte, (u >= 0xD800 && u <= 0xDFFF) ? unicode::REMPLACEMENT : u);
    }
    if (i < octets.size()) unicode::ajouter(texte, unicode::REMPLACEMENT);
    return texte;
}

std::optional<std::string> decoder_icu(std::string_view octets, const std::string& nom,
                                       Erreurs erreurs) {
    UErrorCode statut = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> convertisseur(
        ucnv_open(nom.c_str(), &statut), &ucnv_close);
    if (U_FAILURE(statut)) return std::nullopt;
    // By default ICU substitutes what it cannot convert and reports success; the STOP callback
    // turns that into an error, which the test after the conversion changes into an empty result.
    if (erreurs == Erreurs::Refuser)
        ucnv_setToUCallBack(convertisseur.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                            &statut);
    // Two units per byte plus a margin: a body of 2097152 bytes gets 4194320 units. If that were
    // too small, ICU would report an overflow and the decoding would count as failed. The size
    // must fit in an int32_t.
    std::u16string unites(octets.size() * 2 + 16, u'\0');
    int32_t taille =
        ucnv_toUChars(convertisseur.get(), unites.data(), static_cast<int32_t>(unites.size()),
                      octets.data(), static_cast<int32_t>(octets.size()), &statut);
    if (U_FAILURE(statut)) return std::nullopt;
    unites.resize(static_cast<std::size_t>(taille));
    std::string texte;
    for (std::size_t i = 0; i < unites.size(); ++i) {
        char32_t u = unites[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < unites.size() && unites[i + 1] >= 0xDC00 &&
            unites[i + 1] <= 0xDFFF) {
            // The increment inside the index consumes the second half of the pair, so the loop
            // does not add it again.
            u = 0x10000 + ((u - 0xD800) << 10) + (unites[++i] - 0xDC00);
        }
        unicode::ajouter(texte, u);
    }
    return texte;
}

// Décode tout le corps dans un jeu de nom canonique, strictement ou en remplaçant.
std::optional<std::string> decoder_avec(std::string_view octets, const std::string& nom,
                                        Erreurs erreurs) {
    // nom must come from codec: these comparisons expect its exact lower-case spelling. UTF-8 and
    // Windows-1252 never reach ICU.
    if (nom == "utf-8") {
        if (unicode::utf8_valide(octets)) return std::string(octets);
        if (erreurs == Erreurs::Refuser) return std::nullopt;
        return unicode::reparer(octets);
    }
    if (nom == "cp1252") return decoder_cp1252(octets, erreurs);
    return decoder_icu(octets, nom, erreurs);
}

// Encodé dans un jeu d'un octet par caractère, puis relu en UTF-8 strict.
std::optional<std::string> relire_en_utf8(std::string_view texte, bool cp1252) {
    std::string octets;
    for (char32_t point : unicode::decoder(texte)) {
        if (cp1252) {
            // Undoes the wrong reading: "Ã©" becomes the bytes C3 A9, which read as "é". A
            // character with no byte in the chosen set means that the text was not misread that
            // way.
            std::optional<unsigned char> octet = interne::vers_cp1252(point);
            if (!octet) return std::nullopt;
            octets += static_cast<char>(*octet);
        } else {
            if (point > 0xFF) return std::nullopt;
            octets += static_cast<char>(point);
        }
    }
    // Ordinary accented text normally fails here, which protects it: "été" gives E9 74 E9, which
    // is not valid UTF-8.
    if (!unicode::utf8_valide(octets)) return std::nullopt;
    return octets;
}

std::optional<std::string> par_detecteur(std::string_view octets) {
    if (detecteur_coupe) return std::nullopt;
    UErrorCode statut = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)> detecteur(ucsdet_open(&statut),
                                                                         &ucsdet_close);
    if (U_FAILURE(statut)) return std::nullopt;
    // The detector works on this view without copying it, so the bytes must outlive the detection.
    std::string_view debut = octets.substr(0, DETECTEUR_OCTETS);
    ucsdet_setText(detecteur.get(), debut.data(), static_cast<int32_t>(debut.size()), &statut);
    const UCharsetMatch* trouve = ucsdet_detect(detecteur.get(), &statut);
    if (U_FAILURE(statut) || !trouve) return std::nullopt;
    // The match and its name belong to the detector and must be used before it closes. ICU calls
    // do nothing once statut holds an error, so one test after both is enough.
    const char* nom = ucsdet_getName(trouve, &statut);
    int32_t confiance = ucsdet_getConfidence(trouve, &statut);
    if (U_FAILURE(statut) || !nom || confiance < CONFIANCE_MIN) return std::nullopt;
    // The name goes through the same filter as a declared one, so a detected ISO-8859-1 is also
    // read as Windows-1252.
    std::optional<std::string> canonique = codec(nom);
    if (!canonique) return std::nullopt;
    // Unlike the declared encodings, the detected one is applied with replacement: a few bad bytes
    // do not discard a guess that reached the required confidence.
    return decoder_avec(octets, *canonique, Erreurs::Remplacer);
}

}  // namespace

std::optional<char32_t> interne::depuis_cp1252(unsigned char octet) {
    // Outside 0x80 to 0x9F the byte value is the code point itself, so the table is needed for
    // those 32 bytes only.
    if (octet < 0x80 || octet >= 0xA0) return octet;
    char32_t point = CP1252_80[octet - 0x80];
    if (point == 0) return std::nullopt;
    return point;
}

std::optional<unsigned char> interne::vers_cp1252(char32_t point) {
    // U+0000 leaves here, before the search, where it would match the zeros that mark undefined
    // bytes.
    if (point < 0x80 || (point >= 0xA0 && point <= 0xFF)) return static_cast<unsigned char>(point);
    auto trouve = std::find(CP1252_80.begin(), CP1252_80.end(), point);
    if (point == 0 || trouve == CP1252_80.end()) return std::nullopt;
    // The position in the table gives the byte back: U+20AC is at 0 and gives 0x80, U+2122 is at
    // 25 and gives 0x99.
    return static_cast<unsigned char>(0x80 + (trouve - CP1252_80.begin()));
}

std::optional<std::string> charset_entete(std::optional<std::string_view> genre) {
    std::string_view valeur = genre.value_or("");
    // The pattern runs in text mode, so a header that is not valid UTF-8 is treated as announcing
    // nothing.
    if (!unicode::utf8_valide(valeur)) return std::nullopt;
    std::optional<interne::Correspondance> c = motif_entete().chercher(valeur);
    if (!c) return std::nullopt;
    return std::string(c->groupe(1));
}

std::optional<std::string> codec(std::optional<std::string_view> nom) {
    if (!nom || nom->empty()) return std::nullopt;
    std::string propre = unicode::rogner(*nom);
    // Quotes are stripped from each end separately, so an unmatched one, as in 'utf-8, does no
    // harm.
    while (!propre.empty() && (propre.front() == '"' || propre.front() == '\''))
        propre.erase(propre.begin());
    while (!propre.empty() && (propre.back() == '"' || propre.back() == '\'')) propre.pop_back();
    propre = commun::minuscules_ascii(propre);
    // Settled before ICU is asked, because these names must lead to the hand-written table through
    // decoder_avec.
    for (std::string_view latin : {"iso-8859-1", "latin1", "latin-1", "iso8859-1", "l1", "us-ascii",
                                   "ascii", "windows-1252"})
        if (propre == latin) return "cp1252";
    // Tested again because a value made only of blanks or quotes becomes empty after the
    // stripping.
    if (propre.empty()) return std::nullopt;

    UErrorCode statut = U_ZERO_ERROR;
    // Opened only to learn whether ICU knows the name and what it calls it; decoder_icu opens its
    // own converter later.
    std::unique_ptr<UConverter, decltype(&ucnv_close)> convertisseur(
        ucnv_open(propre.c_str(), &statut), &ucnv_close);
    if (U_FAILURE(statut)) return std::nullopt;
    const char* nom_icu = ucnv_getName(convertisseur.get(), &statut);
    if (U_FAILURE(statut)) return std::nullopt;
    // Le nom MIME quand il y en a un (« utf-8 », « iso-8859-1 »), sinon celui de l'IANA.
    const char* standard = ucnv_getStandardName(nom_icu, "MIME", &statut);
    if (!standard) standard = ucnv_getStandardName(nom_icu, "IANA", &statut);
    std::string canonique = commun::minuscules_ascii(standard ? standard : nom_icu);
    // An alias absent from the list above, but which ICU attaches to windows-1252, gets the same
    // short name and so the same reader.
    if (canonique == "windows-1252") return "cp1252";
    return canonique;
}

std::string reparer_mojibake(std::string_view texte) {
    const Motif& detection = motif_mojibake();
    if (!detection.chercher(texte)) return std::string(texte);
    // This count is the measure of success: a rereading of the whole text is kept only if it
    // leaves strictly fewer broken sequences. "Ã©tÃ©" goes from 2 to 0.
    std::size_t avant = detection.compter(texte);
    // Windows-1252 first, as "â€™" contains characters beyond 0xFF. Latin-1 covers the rest: "Á"
    // is C3 81, and 0x81 does not exist in Windows-1252.
    for (bool cp1252 : {true, false}) {
        std::optional<std::string> repare = relire_en_utf8(texte, cp1252);
        if (repare && detection.compter(*repare) < avant) return *repare;
    }
    // Reached when the text mixes sound and broken parts. In "été Ã©" the sound "é" makes the
    // whole rereading invalid, so only the piece "Ã©" is converted. A piece that neither set can
    // reread stays as it was.
    return motif_morceau().remplacer(texte, [](const interne::Correspondance& c) {
        std::string_view morceau = c.groupe(0);
        if (auto repare = relire_en_utf8(morceau, true)) return *repare;
        if (auto repare = relire_en_utf8(morceau, false)) return *repare;
        return std::string(morceau);
    });
}

std::string decoder(std::string_view octets, std::optional<std::string_view> annonce) {
    // The mark settles the encoding even if some bytes are invalid: it is removed and the
    // remainder repaired rather than tried in another set.
    if (octets.starts_with("\xEF\xBB\xBF"))
        return reparer_mojibake(unicode::reparer(octets.substr(3)));
    if (octets.starts_with("\xFF\xFE")) return decoder_utf16(octets, true);
    if (octets.starts_with("\xFE\xFF")) return decoder_utf16(octets, false);
    if (unicode::utf8_valide(octets)) return reparer_mojibake(octets);

    std::optional<std::string> meta;
    // Only the first 4096 bytes are searched; a declaration further down is not seen. The name is
    // copied into meta, which must outlive the views built for the loop.
    if (auto c = motif_meta().chercher(octets.substr(0, META_OCTETS)))
        meta = std::string(c->groupe(1));
    for (const std::optional<std::string_view>& candidat :
         {annonce, meta ? std::optional<std::string_view>(*meta) : std::nullopt}) {
        std::optional<std::string> nom = codec(candidat);
        // Strict UTF-8 has already failed above, so a page that claims it goes on to the next
        // candidate. An absent or unknown name is skipped the same way.
        if (!nom || *nom == "utf-8") continue;
        // Strict reading lets a wrong declaration give way: a byte 0x81 under windows-1252 moves
        // on to the meta name, then to the detector.
        if (std::optional<std::string> texte = decoder_avec(octets, *nom, Erreurs::Refuser))
            return *texte;
    }
    if (std::optional<std::string> texte = par_detecteur(octets)) return *texte;
    return *decoder_cp1252(octets, Erreurs::Remplacer);
}

void essais::couper_detecteur(bool coupe) {
    // Applies to the whole process until called again with false. While it is set, a page that no
    // declaration can decode goes straight to Windows-1252 with replacement.
    detecteur_coupe = coupe;
}

}  // namespace tessilombe::web
