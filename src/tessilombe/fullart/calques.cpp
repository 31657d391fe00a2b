// Les calques et les effets dessinés sur une carte. Les particules d'un effet sont tirées d'un
// MT19937 semé depuis la carte et l'effet : la même carte montre les mêmes particules à chaque
// affichage, deux effets d'une carte diffèrent, et aucun générateur n'est partagé entre appels.
#include <openssl/evp.h>

#include <cstdio>
#include <stdexcept>

#include "tessilombe/commun/html.hpp"
#include "tessilombe/fullart.hpp"

namespace tessilombe::fullart {

namespace {

// State size in words; it must equal the length of `etat_` in the header, since the loops below
// index up to `N - 1`.
constexpr std::size_t N = 624;
// Distance between a state word and the one mixed into it during regeneration.
constexpr std::size_t M = 397;

// Returns the 64 raw digest bytes, not hexadecimal text, because `depuis_texte` appends them to
// the key as bytes.
std::string sha512(std::string_view octets) {
    unsigned char empreinte[EVP_MAX_MD_SIZE];
    unsigned int longueur = 0;
    if (EVP_Digest(octets.data(), octets.size(), empreinte, &longueur, EVP_sha512(), nullptr) != 1)
        throw std::runtime_error("SHA-512 indisponible");
    return std::string(reinterpret_cast<char*>(empreinte), longueur);
}

// Les mots de 32 bits d'un entier grand-boutiste, du poids faible au poids fort, autant qu'il en
// faut pour ses bits significatifs (au moins un).
std::vector<std::uint32_t> mots_poids_faible(std::string_view octets) {
    // Leading zero bytes add nothing to the integer's value, so they must not add words to the
    // key: its length influences the seeding.
    std::size_t debut = 0;
    while (debut < octets.size() && octets[debut] == '\0') ++debut;
    std::string_view utiles = octets.substr(debut);
    std::vector<std::uint32_t> mots;
    // Cuts from the end, four bytes at a time, the last group possibly shorter. Bytes 01 02 03 04
    // 05 give 0x02030405 first, then 0x01.
    for (std::size_t fin = utiles.size(); fin > 0;) {
        std::size_t depart = fin >= 4 ? fin - 4 : 0;
        std::uint32_t mot = 0;
        // Without the cast to `unsigned char`, a byte of 0x80 or more could be sign-extended and
        // overwrite the bits already gathered.
        for (std::size_t i = depart; i < fin; ++i)
            mot = (mot << 8) | static_cast<unsigned char>(utiles[i]);
        mots.push_back(mot);
        fin = depart;
    }
    if (mots.empty()) mots.push_back(0);
    return mots;
}

// Rounds to a fixed number of decimals: 3.14159 with 2 gives 3.14, and 0 decimals leaves no
// decimal point.
std::string fixe(double valeur, int decimales) {
    char tampon[64];
    std::snprintf(tampon, sizeof tampon, "%.*f", decimales, valeur);
    return tampon;
}

// One drawn value and the literal text before it. For `Entier`, the bounds are converted to
// integers and `decimales` is ignored.
struct Tirage {
    std::string_view avant;
    enum Genre { Uniforme, Entier } genre;
    double a, b;
    int decimales;
};

// Une particule : chaque valeur précédée de son morceau fixe, dans l'ordre des tirages.
std::string element(Mt19937& hasard, std::initializer_list<Tirage> tirages) {
    std::string texte;
    // Each row consumes the generator in turn, so the order of rows is part of the result: moving
    // or inserting one changes the values drawn after it on existing cards.
    for (const Tirage& t : tirages) {
        texte += t.avant;
        if (t.genre == Tirage::Entier)
            texte += std::to_string(
                hasard.entier(static_cast<std::int64_t>(t.a), static_cast<std::int64_t>(t.b)));
        else
            texte += fixe(hasard.uniforme(t.a, t.b), t.decimales);
    }
    return texte;
}

// `pair` is not considered: a peer's identifier alone gives nothing to draw.
bool vide(const CalquesFullart& calques) {
    return calques.zuul.empty() && calques.gozer.empty() && calques.effets.empty();
}

}  // namespace

Mt19937::Mt19937(const std::vector<std::uint32_t>& cle) {
    initialiser(19650218u);
    std::size_t i = 1, j = 0;
    // An empty key is treated as a single zero word, which keeps `cle[j]` from being read out of
    // range.
    const std::size_t longueur = cle.empty() ? 1 : cle.size();
    // Runs at least 624 times so that each state word is mixed, and longer if the key is longer so
    // that each key word counts. A 21-word key is simply reused in a loop.
    for (std::size_t k = std::max(N, longueur); k > 0; --k) {
        std::uint32_t mot = cle.empty() ? 0 : cle[j];
        etat_[i] = (etat_[i] ^ ((etat_[i - 1] ^ (etat_[i - 1] >> 30)) * 1664525u)) + mot +
                   static_cast<std::uint32_t>(j);
        ++i;
        ++j;
        // Word 0 is not mixed directly: it takes a copy of the last word, so that word 1 finds its
        // predecessor when the index wraps.
        if (i >= N) {
            etat_[0] = etat_[N - 1];
            i = 1;
        }
        if (j >= longueur) j = 0;
    }
    // The second pass continues from the `i` left by the first; resetting it would give a
    // different sequence.
    for (std::size_t k = N - 1; k > 0; --k) {
        etat_[i] = (etat_[i] ^ ((etat_[i - 1] ^ (etat_[i - 1] >> 30)) * 1566083941u)) -
                   static_cast<std::uint32_t>(i);
        ++i;
        if (i >= N) {
            etat_[0] = etat_[N - 1];
            i = 1;
        }
    }
    // Guarantees a state that is not all zero, from which the generator would produce zeros
    // forever.
    etat_[0] = 0x80000000u;
}

// Leaves `indice_` at `N`, which makes the first call to `suivant` regenerate the state before
// returning anything.
void Mt19937::initialiser(std::uint32_t graine) {
    etat_[0] = graine;
    for (std::size_t i = 1; i < N; ++i)
        etat_[i] =
            1812433253u * (etat_[i - 1] ^ (etat_[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
    indice_ = N;
}

// The digest comes last, so for a text not starting with a zero byte its 64 bytes fill the first
// 16 key words. Two seeds differing by one character thus get very different keys.
Mt19937 Mt19937::depuis_texte(std::string_view texte) {
    std::string octets(texte);
    octets += sha512(texte);
    return Mt19937(mots_poids_faible(octets));
}

std::uint32_t Mt19937::suivant() {
    // Words are produced 624 at a time, then handed out one by one until the block is used up.
    if (indice_ >= N) {
        auto melange = [](std::uint32_t haut, std::uint32_t bas) {
            return (haut & 0x80000000u) | (bas & 0x7fffffffu);
        };
        // The update is in place and relies on it: from k = 227, `(k + M) % N` wraps to word 0,
        // already renewed in this pass. Working from a copy would change the sequence.
        for (std::size_t k = 0; k < N; ++k) {
            std::uint32_t y = melange(etat_[k], etat_[(k + 1) % N]);
            etat_[k] = etat_[(k + M) % N] ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
        }
        indice_ = 0;
    }
    // These shifts alter only the returned copy; the stored word must stay untouched for the next
    // regeneration.
    std::uint32_t y = etat_[indice_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

double Mt19937::reel() {
    // Keeps 27 bits, then 26, to form a 53-bit fraction in [0, 1). The two declarators are
    // evaluated in order, so the first word drawn is always the high part.
    std::uint32_t a = suivant() >> 5, b = suivant() >> 6;
    return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}

// Uses two words per draw. With bounds -7 and 7, a fraction of 0.25 gives -3.5.
double Mt19937::uniforme(double a, double b) {
    return a + (b - a) * reel();
}

// Both bounds are included. For 0 to 90, n is 91 and takes 7 bits, so draws of 91 to 127 are
// thrown away; a modulo would favour small values. Needs b >= a and fewer than 2^32 possible
// values, or the shift goes out of range. The number of words consumed varies with the rejections.
std::int64_t Mt19937::entier(std::int64_t a, std::int64_t b) {
    auto n = static_cast<std::uint64_t>(b - a + 1);
    int bits = 0;
    while ((n >> bits) != 0) ++bits;
    std::uint64_t r;
    do {
        r = suivant() >> (32 - bits);
    } while (r >= n);
    return a + static_cast<std::int64_t>(r);
}

// Effects are left out of this text; `html_calques` appends each effect's code itself.
std::string texte_graine(const CalquesFullart& calques, const std::optional<std::string>& graine) {
    return graine.value_or("None") + "|" + calques.zuul + "|" + calques.gozer;
}

// Only three effects have particles; for another code the string is empty and the generator
// untouched. Each fixed piece starts with the unit of the value before it, so a row cannot be
// moved without adjusting its neighbours' units.
std::string particules(std::string_view code, Mt19937& h) {
    using T = Tirage;
    std::string texte;
    if (code == "paillettes") {
        for (int n = 0; n < 52; ++n) {
            texte += element(h, {{"<i style=\"left:", T::Uniforme, 2, 98, 1},
                                 {"%;top:", T::Uniforme, 2, 98, 1},
                                 {"%;--s:", T::Uniforme, 0.7, 3.4, 2},
                                 {";--t:", T::Uniforme, 1.1, 4.6, 2},
                                 {"s;--d:-", T::Uniforme, 0, 5, 2},
                                 {"s;--dx:", T::Uniforme, -7, 7, 1},
                                 {";--dy:", T::Uniforme, -7, 7, 1},
                                 {";--r:", T::Entier, 0, 90, 0}});
            texte += "deg\"";
            // The draw takes place for each particle, whether or not the class is added, so the
            // probability can change without shifting the following particles. About three in ten
            // get the class.
            if (h.reel() < 0.3) texte += " class=e";
            texte += "></i>";
        }
    } else if (code == "galaxie") {
        // These three share the generator with the 78 small ones below and are drawn first:
        // changing their number moves all the small ones.
        for (int n = 0; n < 3; ++n) {
            texte += element(h, {{"<b style=\"left:", T::Uniforme, -10, 70, 0},
                                 {"%;top:", T::Uniforme, -10, 70, 0},
                                 {"%;--w:", T::Uniforme, 45, 75, 0},
                                 {"%;--h:", T::Entier, 190, 330, 0},
                                 {";--t:", T::Uniforme, 14, 30, 1},
                                 {"s;--d:-", T::Uniforme, 0, 20, 1},
                                 {"s;--dx:", T::Uniforme, -18, 18, 1},
                                 {"%;--dy:", T::Uniforme, -18, 18, 1}});
            texte += "%\"></b>";
        }
        for (int n = 0; n < 78; ++n) {
            texte += element(h, {{"<i style=\"left:", T::Uniforme, 1, 99, 1},
                                 {"%;top:", T::Uniforme, 1, 99, 1},
                                 {"%;--s:", T::Uniforme, 0.5, 2.6, 2},
                                 {";--t:", T::Uniforme, 1.8, 7, 2},
                                 {"s;--d:-", T::Uniforme, 0, 7, 2},
                                 {"s;--dx:", T::Uniforme, -3, 3, 1},
                                 {";--dy:", T::Uniforme, -3, 3, 1}});
            texte += "\"></i>";
        }
    } else if (code == "braises") {
        // Embers have no `top`: only their horizontal position is drawn here.
        for (int n = 0; n < 34; ++n) {
            texte += element(h, {{"<i style=\"left:", T::Uniforme, 2, 98, 1},
                                 {"%;--s:", T::Uniforme, 0.8, 3.2, 2},
                                 {";--t:", T::Uniforme, 2.6, 6.8, 2},
                                 {"s;--d:-", T::Uniforme, 0, 7, 2},
                                 {"s;--h:", T::Uniforme, 45, 105, 0},
                                 {";--sw:", T::Uniforme, -14, 14, 1},
                                 {";--sw2:", T::Uniforme, -10, 10, 1}});
            texte += "\"></i>";
        }
    }
    return texte;
}

std::string html_calques(const std::optional<CalquesFullart>& calques,
                         const std::optional<std::string>& graine) {
    if (!calques || vide(*calques)) return "";
    // An empty identifier counts as no peer, so the layers are then looked up in the local
    // folders.
    bool d_un_pair = calques->pair && !calques->pair->empty();
    std::string pieces;
    for (std::string_view genre : {std::string_view("zuul"), std::string_view("gozer")}) {
        const std::string& nom = genre == "zuul" ? calques->zuul : calques->gozer;
        if (nom.empty()) continue;
        std::string source;
        if (d_un_pair) {
            // A peer's file cannot be looked up in the local folders, so only the form of its name
            // is checked before building the relay address.
            if (!nom_valide(std::string_view(nom))) continue;
            source = adresse_relais(*calques->pair, genre, nom);
        } else {
            // A local layer whose file cannot be found is left out, rather than showing a broken
            // image.
            if (!chemin(genre, nom)) continue;
            source = adresse(genre, nom);
        }
        pieces += "<img class=\"fa__calque fa__" + std::string(genre) + "\" src=\"" +
                  commun::echapper_html(source) +
                  "\" alt=\"\" draggable=\"false\" decoding=\"async\">";
    }
    // Built from the chosen names, even those skipped above, so a missing file does not change the
    // particles.
    std::string graine_carte = texte_graine(*calques, graine);
    for (const std::string& code : calques->effets) {
        if (!effet_connu(code)) continue;
        // A new generator for each effect: removing or reordering effects leaves the particles of
        // the others as they were.
        Mt19937 hasard = Mt19937::depuis_texte(graine_carte + "|" + code);
        pieces += "<span class=\"fa__effet fa__effet--" + code + "\">" + particules(code, hasard) +
                  "</span>";
    }
    // Still possible with a non-empty choice, when each layer was skipped and no effect is known;
    // an empty frame would make `attributs` mark the card as full-art.
    if (pieces.empty()) return "";
    return "<div class=\"carte__fullart\" aria-hidden=\"true\">" + pieces + "</div>";
}

// Performs the whole drawing just to learn whether it is empty. A non-empty drawing implies that
// `calques` holds a value, which makes the dereference valid.
std::string attributs(const std::optional<CalquesFullart>& calques,
                      const std::optional<std::string>& graine) {
    if (html_calques(calques, graine).empty()) return "";
    return attributs_des_calques(*calques);
}

// Writes the choice as stored, including layers or effects the drawing skipped, hence the escaping
// of effect codes too. The leading space lets the result follow directly after a tag's other
// attributes.
std::string attributs_des_calques(const CalquesFullart& calques) {
    std::string effets;
    for (const std::string& code : calques.effets) {
        if (!effets.empty()) effets += ' ';
        effets += code;
    }
    return " data-fullart=\"1\" data-fa-zuul=\"" + commun::echapper_html(calques.zuul) +
           "\" data-fa-gozer=\"" + commun::echapper_html(calques.gozer) + "\" data-fa-effets=\"" +
           commun::echapper_html(effets) + "\"";
}

}  // namespace tessilombe::fullart
