/*
 * Compresses a text into a complete in-memory gzip stream, and decides from an Accept-Encoding
 * value whether the client takes that format. The two entry points do not call each other or share
 * state. The decision splits the value at commas, then hands the parameters of each element to a
 * helper that looks for a zero weight.
 */
#include "tessilombe/commun/compression.hpp"

#include <zlib.h>

#include <optional>
#include <stdexcept>

#include "tessilombe/commun/ascii.hpp"

namespace tessilombe::commun {

namespace {

// 15 bits de fenêtre, plus 16 : l'enveloppe gzip plutôt que zlib.
constexpr int FENETRE_GZIP = 15 + 16;

std::string_view rogner(std::string_view texte) {
    while (!texte.empty() && (texte.front() == ' ' || texte.front() == '\t'))
        texte.remove_prefix(1);
    while (!texte.empty() && (texte.back() == ' ' || texte.back() == '\t')) texte.remove_suffix(1);
    return texte;
}

// « q=0 », « q=0.0 », « q=0.000 » : refusé.
bool poids_nul(std::string_view parametres) {
    // The bound is inclusive and a missing separator is clipped to the size, so the last piece is
    // still read before the start moves past the end. For ";q=0" the first piece is empty and the
    // second is "q=0", refused; ";q=0.5" stops on the 5 and is accepted.
    for (std::size_t debut = 0; debut <= parametres.size();) {
        const std::size_t fin = std::min(parametres.find(';', debut), parametres.size());
        const std::string_view p = rogner(parametres.substr(debut, fin - debut));
        if (p.size() >= 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=')
            return p.substr(2).find_first_not_of("0.") == std::string_view::npos;
        debut = fin + 1;
    }
    return false;
}

}  // namespace

std::string gzip(std::string_view texte) {
    z_stream flux{};
    if (deflateInit2(&flux, Z_DEFAULT_COMPRESSION, Z_DEFLATED, FENETRE_GZIP, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("compression impossible");
    // deflateBound gives the worst-case size, which lets a single deflate call with Z_FINISH reach
    // the end of the stream.
    std::string sortie(deflateBound(&flux, static_cast<uLong>(texte.size())), '\0');
    flux.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(texte.data()));
    flux.avail_in = static_cast<uInt>(texte.size());
    flux.next_out = reinterpret_cast<Bytef*>(sortie.data());
    flux.avail_out = static_cast<uInt>(sortie.size());
    const int resultat = deflate(&flux, Z_FINISH);
    const auto ecrits = flux.total_out;
    // The zlib state is released before the result is checked, so the throw below does not leak
    // it.
    deflateEnd(&flux);
    if (resultat != Z_STREAM_END) throw std::runtime_error("compression impossible");
    sortie.resize(ecrits);
    return sortie;
}

bool accepte_gzip(std::string_view accept_encoding) {
    // Le jeton « gzip » décide quand il est nommé, même avec q=0 ; sinon « * » ; sinon refusé.
    std::optional<bool> gzip, tout;
    for (std::size_t debut = 0; debut <= accept_encoding.size();) {
        const std::size_t fin = std::min(accept_encoding.find(',', debut), accept_encoding.size());
        const std::string_view element = accept_encoding.substr(debut, fin - debut);
        const std::size_t point_virgule = std::min(element.find(';'), element.size());
        const std::string_view jeton = rogner(element.substr(0, point_virgule));
        const bool accepte = !poids_nul(element.substr(point_virgule));
        // The first mention wins. With "gzip;q=0, *", gzip is false and the wildcard true, and the
        // final line returns false; an empty header sets neither and is refused too.
        if (minuscules_ascii(jeton) == "gzip" && !gzip) gzip = accepte;
        if (jeton == "*" && !tout) tout = accepte;
        debut = fin + 1;
    }
    return gzip.value_or(tout.value_or(false));
}

}  // namespace tessilombe::commun
