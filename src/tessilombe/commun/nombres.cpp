// Nombres : arrondi au pair et écriture décimale la plus courte (std::to_chars), de sorte que le
// même nombre donne toujours le même texte, d'une compilation à l'autre.
#include "tessilombe/commun/nombres.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <system_error>

namespace tessilombe::commun {

// Rounds the shortest decimal text rather than the binary value: it cuts the digits after the
// wanted place, rounds the kept part as an integer, then rereads it with a negative exponent.
// 2.675 at two decimals keeps "267", meets an exact 5 after an odd 7 and gives 268e-2, so 2.68,
// where arrondi_pair_exact gives 2.67. NaN and infinities come back unchanged.
double arrondi_pair(double valeur, int decimales) {
    if (!std::isfinite(valeur)) return valeur;
    // nearbyint follows the current rounding mode, which by default is to nearest with ties to
    // even.
    if (decimales == 0) return std::nearbyint(valeur);
    // On passe par le texte décimal exact le plus court pour que 0.125 arrondi à 2 décimales
    // donne 0.12 comme on l'écrit, et non selon la représentation binaire.
    std::array<char, 64> tampon{};
    auto [fin, ec] = std::to_chars(tampon.data(), tampon.data() + tampon.size(), valeur,
                                   std::chars_format::scientific);
    (void)ec;
    std::string_view texte(tampon.data(), static_cast<std::size_t>(fin - tampon.data()));
    auto e = texte.find('e');
    std::string mantisse(texte.substr(0, e));
    int exposant = std::atoi(std::string(texte.substr(e + 1)).c_str());
    bool negatif = !mantisse.empty() && mantisse[0] == '-';
    if (negatif) mantisse.erase(0, 1);
    std::string chiffres;
    for (char c : mantisse)
        if (c != '.') chiffres += c;
    // Position de la virgule dans `chiffres` : 1 + exposant.
    long virgule = 1 + exposant;
    // For 0.125 at two decimals the text is 1.25e-01: the digits are 125, virgule is 0 and garder
    // is 2, so "12" is kept and the 5 decides.
    long garder = virgule + decimales;  // nombre de chiffres conservés
    // Here the value is below a tenth of the last kept place, so it can't round up: 0.004 at one
    // decimal has garder -1. The sign survives as -0.0.
    if (garder < 0) return negatif ? -0.0 : 0.0;
    // No digit would be dropped, so the value is returned as it came, with no trip through text.
    if (static_cast<std::size_t>(garder) >= chiffres.size()) return valeur;
    std::string tete = chiffres.substr(0, static_cast<std::size_t>(garder));
    char suivant = chiffres[static_cast<std::size_t>(garder)];
    bool reste_non_nul =
        chiffres.find_first_not_of('0', static_cast<std::size_t>(garder) + 1) != std::string::npos;
    // An empty tete counts as an even 0, so an exact half stays down: at one decimal 0.05 gives 0,
    // while 0.06 rises to 0.1.
    bool monter =
        suivant > '5' || (suivant == '5' && reste_non_nul) ||
        (suivant == '5' && !reste_non_nul && !tete.empty() && (tete.back() - '0') % 2 == 1);
    double entier = tete.empty() ? 0.0 : std::strtod(tete.c_str(), nullptr);
    if (monter) entier += 1.0;
    // Repasse par le texte pour obtenir le double le plus proche de la valeur décimale.
    std::string exact =
        std::to_string(static_cast<long long>(entier)) + "e-" + std::to_string(decimales);
    double resultat = std::strtod(exact.c_str(), nullptr);
    return negatif ? -resultat : resultat;
}

double arrondi_pair_exact(double valeur, int decimales) {
    if (!std::isfinite(valeur)) return valeur;
    std::array<char, 400> tampon{};
    // The last byte is held back for the terminator that strtod needs. If the text does not fit,
    // the value comes back unrounded.
    auto [fin, ec] = std::to_chars(tampon.data(), tampon.data() + tampon.size() - 1, valeur,
                                   std::chars_format::fixed, decimales);
    if (ec != std::errc()) return valeur;
    *fin = '\0';
    return std::strtod(tampon.data(), nullptr);
}

std::string decimales_fixes(double valeur, int decimales) {
    std::array<char, 400> tampon{};
    auto fin = std::to_chars(tampon.data(), tampon.data() + tampon.size(), valeur,
                             std::chars_format::fixed, decimales)
                   .ptr;
    return std::string(tampon.data(), fin);
}

// The zero is looked for in the rounded text, not in the value: 9.96 first becomes "10.0", then
// loses its ending.
std::string dixiemes_ou_entier(double valeur) {
    std::string texte = decimales_fixes(valeur, 1);
    if (texte.ends_with(".0")) texte.resize(texte.size() - 2);
    return texte;
}

std::string forme_generale(double valeur) {
    std::array<char, 64> tampon{};
    auto fin = std::to_chars(tampon.data(), tampon.data() + tampon.size(), valeur,
                             std::chars_format::general, 6)
                   .ptr;
    return std::string(tampon.data(), fin);
}

std::int64_t entier_arrondi_pair(double valeur) {
    // Hors de l'intervalle des entiers de 64 bits, la conversion n'a pas de sens : la valeur
    // s'arrête à la borne, et NaN vaut 0.
    if (std::isnan(valeur)) return 0;
    double arrondi = std::nearbyint(valeur);
    // The upper bound is 2^63, which a double holds exactly while the int64 maximum does not;
    // equality must therefore saturate. -2^63 is itself a valid int64, hence the strict test
    // below. Converting an out-of-range double would be undefined behaviour.
    if (arrondi >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (arrondi < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(arrondi);
}

// Takes the shortest round-trip digits and the exponent from to_chars, then lays them out itself,
// so that the choice between positional and exponent notation and the ".0" ending are fixed here.
std::string reel_court(double valeur) {
    if (std::isnan(valeur)) return "NaN";
    if (std::isinf(valeur)) return valeur > 0 ? "Infinity" : "-Infinity";
    // -0.0 compares equal to 0.0, so only signbit can tell which text to give.
    if (valeur == 0.0) return std::signbit(valeur) ? "-0.0" : "0.0";

    std::array<char, 64> tampon{};
    auto [fin, ec] = std::to_chars(tampon.data(), tampon.data() + tampon.size(), valeur,
                                   std::chars_format::scientific);
    (void)ec;
    std::string_view texte(tampon.data(), static_cast<std::size_t>(fin - tampon.data()));
    bool negatif = texte.front() == '-';
    if (negatif) texte.remove_prefix(1);
    auto e = texte.find('e');
    std::string chiffres;
    for (char c : texte.substr(0, e))
        if (c != '.') chiffres += c;
    int exposant = std::atoi(std::string(texte.substr(e + 1)).c_str());

    std::string resultat = negatif ? "-" : "";
    // Positional notation covers exponents -4 to 15: 0.0001 stays as it is, 0.00001 becomes
    // "1e-05" and 1e16 becomes "1e+16".
    if (exposant < -4 || exposant >= 16) {
        resultat += chiffres.substr(0, 1);
        if (chiffres.size() > 1) resultat.append(".").append(chiffres, 1);
        char signe = exposant < 0 ? '-' : '+';
        int absolu = std::abs(exposant);
        resultat += 'e';
        resultat += signe;
        // The exponent has at least two digits; a three-digit one is written in full.
        if (absolu < 10) resultat += '0';
        resultat += std::to_string(absolu);
    } else if (exposant < 0) {
        // An exponent of -3 puts two zeros after the point: 0.0015 has digits 15 and gives
        // "0.0015".
        resultat += "0." + std::string(static_cast<std::size_t>(-exposant - 1), '0') + chiffres;
    } else {
        auto entiers = static_cast<std::size_t>(exposant) + 1;
        if (chiffres.size() <= entiers) {
            // Shortest digits leave out trailing zeros, so they are put back: 1500 has digits 15
            // and exponent 3, hence four integer places, and gives "1500.0". The ".0" keeps a real
            // distinct from an integer in the text.
            resultat += chiffres + std::string(entiers - chiffres.size(), '0') + ".0";
        } else {
            resultat += chiffres.substr(0, entiers) + "." + chiffres.substr(entiers);
        }
    }
    return resultat;
}

}  // namespace tessilombe::commun
