// L'icône du site : candidats du dossier ico (.ico d'abord), lecture bornée à TAILLE_MAX,
// vérification des en-têtes ICO et PNG sans décoder d'image, balise de la tête des pages.
// Les refus sont des raisons rendues, jamais des exceptions.
#include "tessilombe/favicon.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "plateforme/plateforme.hpp"
#include "tessilombe/commun/ascii.hpp"
#include "tessilombe/commun/html.hpp"
#include "tessilombe/config.hpp"

namespace tessilombe::favicon {

namespace fs = std::filesystem;

namespace {

// The extension is kept in lower case so later comparisons can be exact, while the path keeps the
// spelling found on disk.
struct Candidat {
    fs::path chemin;
    std::string extension;  // ".ico" ou ".png"
};

std::string_view type_de(std::string_view extension) {
    return extension == ".ico" ? "image/x-icon" : "image/png";
}

// PNG stores its numbers most significant byte first: 00 00 00 20 gives 32. The caller must have
// checked that four bytes exist from i.
std::uint32_t grand_boutiste(std::string_view o, std::size_t i) {
    return (std::uint32_t(static_cast<unsigned char>(o[i])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(o[i + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(o[i + 2])) << 8) |
           std::uint32_t(static_cast<unsigned char>(o[i + 3]));
}

// ICO stores the least significant byte first, so the loop starts from the last byte: 02 00 read
// over two bytes gives 2. At most four bytes fit in the result, and the caller checks the bounds.
std::uint32_t petit_boutiste(std::string_view o, std::size_t i, int octets) {
    std::uint32_t valeur = 0;
    for (int k = octets - 1; k >= 0; --k)
        valeur = (valeur << 8) | static_cast<unsigned char>(o[i + static_cast<std::size_t>(k)]);
    return valeur;
}

// Yields at most one .ico and one .png, in that order whatever order the directory is listed in. A
// missing folder gives an empty list, not an error.
std::vector<Candidat> candidats() {
    fs::path racine = dossier();
    std::error_code erreur;
    if (!fs::is_directory(racine, erreur)) return {};
    std::optional<Candidat> ico, png;
    for (const fs::directory_entry& entree : fs::directory_iterator(racine, erreur)) {
        std::error_code e;
        // is_regular_file follows links, so a link to a regular file would pass without the second
        // test.
        if (!entree.is_regular_file(e) || entree.is_symlink(e)) continue;
        const fs::path& chemin = entree.path();
        // Both name and extension are compared in lower case, so Favicon.ICO counts too.
        if (commun::minuscules_ascii(plateforme::texte_utf8(chemin.stem())) != NOM) continue;
        std::string extension =
            commun::minuscules_ascii(plateforme::texte_utf8(chemin.extension()));
        // The first match of each extension is kept. Where the file system tells case apart,
        // favicon.ico and Favicon.ico can coexist, and the listing order decides between them.
        if (extension == ".ico" && !ico) ico = Candidat{chemin, extension};
        if (extension == ".png" && !png) png = Candidat{chemin, extension};
    }
    std::vector<Candidat> liste;
    if (ico) liste.push_back(*ico);
    if (png) liste.push_back(*png);
    return liste;
}

// Either octets holds a verified file and raison is empty, or octets has no value and raison says
// why. Callers test octets alone.
struct Lu {
    std::optional<std::string> octets;
    std::string raison;
};

Lu lire(const Candidat& candidat) {
    std::error_code erreur;
    auto taille = fs::file_size(candidat.chemin, erreur);
    if (erreur) return {std::nullopt, "fichier illisible (" + erreur.message() + ")"};
    // The size is tested before the file is opened, so an oversized one is not loaded. Exactly
    // 262144 bytes still passes, and the message shows 256 Ko.
    if (taille > TAILLE_MAX)
        return {std::nullopt, "le fichier est trop volumineux (plus de " +
                                  std::to_string(TAILLE_MAX / 1024) + " Ko)"};
    std::ifstream fichier(candidat.chemin, std::ios::binary);
    std::ostringstream contenu;
    if (fichier) contenu << fichier.rdbuf();
    if (!fichier)
        return {std::nullopt, "fichier illisible (" +
                                  std::error_code(errno, std::generic_category()).message() + ")"};
    std::string octets = std::move(contenu).str();
    // An empty file needs no case of its own: both checks begin with a minimum size and refuse it.
    auto raison = candidat.extension == ".ico" ? verifier_ico(octets) : verifier_png(octets);
    if (raison) return {std::nullopt, *raison};
    return {std::move(octets), ""};
}

}  // namespace

fs::path dossier() {
    return config::dossiers()->DOSSIER_ICO;
}

std::optional<std::string> verifier_png(std::string_view o) {
    static constexpr std::string_view SIGNATURE = "\x89PNG\r\n\x1a\n";
    // 33 bytes cover the signature (8) and the whole IHDR chunk: length (4), type (4), data (13)
    // and checksum (4). This makes the reads at offsets 16 and 20 stay in bounds. The checksum
    // itself is not compared.
    if (o.size() < 33 || o.substr(0, 8) != SIGNATURE || o.substr(12, 4) != "IHDR")
        return "ce n'est pas une image PNG";
    std::uint32_t largeur = grand_boutiste(o, 16), hauteur = grand_boutiste(o, 20);
    if (largeur != 32 || hauteur != 32)
        return "le PNG doit faire 32 × 32 pixels (celui-ci fait " + std::to_string(largeur) +
               " × " + std::to_string(hauteur) + ")";
    return std::nullopt;
}

std::optional<std::string> verifier_ico(std::string_view o) {
    // 22 bytes are the 6-byte header plus one 16-byte directory entry. The explicit length 4 is
    // needed because the literal starts with a zero byte, which would otherwise end it at once.
    if (o.size() < 22 || o.substr(0, 4) != std::string_view("\0\0\1\0", 4))
        return "ce n'est pas un fichier .ico";
    std::uint32_t nombre = petit_boutiste(o, 4, 2);
    // First offset after the directory: two images give 6 + 32 = 38. The size test on the next
    // line is what allows the loop to read every entry without further bounds checks.
    std::size_t repertoire = 6 + 16 * static_cast<std::size_t>(nombre);
    if (nombre < 1 || nombre > 16 || o.size() < repertoire) return "fichier .ico abîmé";
    for (std::uint32_t i = 0; i < nombre; ++i) {
        std::size_t entree = 6 + 16 * static_cast<std::size_t>(i);
        unsigned largeur = static_cast<unsigned char>(o[entree]);
        unsigned hauteur = static_cast<unsigned char>(o[entree + 1]);
        // One byte cannot hold 256, so the format writes it as 0. Converting first lets the
        // refusal message show 256 × 256 rather than 0 × 0.
        if (largeur == 0) largeur = 256;
        if (hauteur == 0) hauteur = 256;
        bool admise = (largeur == 16 && hauteur == 16) || (largeur == 32 && hauteur == 32);
        if (!admise)
            return "le .ico doit contenir des images de 16 × 16 ou 32 × 32 pixels (celui-ci : " +
                   std::to_string(largeur) + " × " + std::to_string(hauteur) + ")";
        // Held in 64 bits so that the sum of two 32-bit values cannot wrap and slip under the file
        // size. With one image, an offset of 22 and a size of 1000 need a file of at least 1022
        // bytes.
        std::uint64_t taille = petit_boutiste(o, entree + 8, 4);
        std::uint64_t decalage = petit_boutiste(o, entree + 12, 4);
        if (decalage < repertoire || taille == 0 || decalage + taille > o.size())
            return "fichier .ico abîmé";
    }
    return std::nullopt;
}

// The first candidate that passes wins, so a refused .ico does not prevent a valid .png from being
// used.
std::optional<Trouve> trouver() {
    for (const Candidat& candidat : candidats()) {
        Lu lu = lire(candidat);
        if (lu.octets)
            return Trouve{std::move(*lu.octets), type_de(candidat.extension), candidat.chemin};
    }
    return std::nullopt;
}

std::string diagnostic() {
    auto liste = candidats();
    if (liste.empty())
        return "Pas de favicon : dépose favicon.ico (16×16 ou 32×32) ou favicon.png (32×32) dans "
               "le dossier ico/.";
    std::string refus;
    // Follows the same order and the same checks as trouver, so the file announced is the one it
    // would pick. Reasons collected for a refused .ico are dropped if the .png then passes.
    for (const Candidat& candidat : liste) {
        Lu lu = lire(candidat);
        std::string nom = plateforme::texte_utf8(candidat.chemin.filename());
        if (lu.octets)
            return "Favicon : " + plateforme::texte_utf8(candidat.chemin.parent_path().filename()) +
                   "/" + nom;
        if (!refus.empty()) refus += " ; ";
        refus += nom + " ignoré : " + lu.raison;
    }
    return "Favicon non utilisé — " + refus;
}

// The Relative form climbs one folder and names the file itself, for pages opened without the
// server. The other form uses the /favicon address.
std::string lien_html(Adresse forme) {
    auto trouve = trouver();
    if (!trouve) return "";
    std::string adresse;
    if (forme == Adresse::Relative) {
        adresse =
            "../" + plateforme::texte_utf8(dossier().filename()) + "/" +
            commun::encoder_pourcent(plateforme::texte_utf8(trouve->chemin.filename()), "_.-~/");
    } else {
        // The modification time goes into the address, so replacing the file changes the link and
        // a browser does not reuse its cached icon. If the time cannot be read, the link simply
        // goes without a version.
        std::error_code erreur;
        auto instant = fs::last_write_time(trouve->chemin, erreur);
        if (erreur) {
            adresse = "/favicon";
        } else {
            // L'horloge des fichiers n'a pas l'époque de 1970 partout : conversion explicite.
            auto systeme = std::chrono::file_clock::to_sys(instant);
            auto ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(systeme.time_since_epoch())
                    .count();
            adresse = "/favicon?v=" + std::to_string(ns);
        }
    }
    std::string balise = "<link rel=\"icon\" type=\"" + std::string(trouve->type_mime) + "\"";
    // The size is certain for a PNG, since verifier_png accepts only 32 × 32. An .ico may hold 16
    // × 16, 32 × 32 or both, so none is stated.
    if (trouve->type_mime == "image/png") balise += " sizes=\"32x32\"";
    return balise + " href=\"" + adresse + "\">\n";
}

}  // namespace tessilombe::favicon
