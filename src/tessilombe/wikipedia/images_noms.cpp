// Les noms des images de Wikimedia : clés de fichier et de titre, nom affiché, rendu PNG d'un SVG,
// petite vignette, et les deux tests sur les titres (image ou non, mineure ou non). Fonctions pures
// sur des tables constantes : n'importe quel fil les appelle.
#include <algorithm>
#include <array>

#include "tessilombe/cadrage.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/web/motif.hpp"
#include "tessilombe/wikipedia/images.hpp"

namespace tessilombe::wikipedia {

namespace {

using web::interne::Casse;
using web::interne::Mode;
using web::interne::Motif;

// Compared with the end of a lowercased name, so an entry needs its dot and lowercase letters. The
// size must match the number of entries: a spare slot would be an empty string, which ends every
// name and would refuse every file.
constexpr std::array<std::string_view, 14> IMAGES_EXTENSIONS_EXCLUES = {
    ".ogg",  ".oga", ".webm", ".ogv", ".pdf", ".djvu", ".tif",
    ".tiff", ".mid", ".wav",  ".mp3", ".mp4", ".stl",  ".xcf"};

// Looked for anywhere in a name already in lowercase with underscores, so a fragment with a
// capital or a space would not match. As above the size must be exact: an empty fragment is found
// in every name and would make every image minor.
constexpr std::array<std::string_view, 55> IMAGES_EXCLUES = {"commons-logo",
                                                             "wikidata",
                                                             "wiki-",
                                                             "wikiquote",
                                                             "wikisource",
                                                             "wikibooks",
                                                             "wiktionary",
                                                             "wikinews",
                                                             "wikiversity",
                                                             "wikivoyage",
                                                             "wikimedia",
                                                             "question_book",
                                                             "ambox",
                                                             "edit-clear",
                                                             "crystal_clear",
                                                             "increase2",
                                                             "decrease2",
                                                             "steady2",
                                                             "folder_hexagonal",
                                                             "portal",
                                                             "symbol_",
                                                             "padlock",
                                                             "red_pencil",
                                                             "blue_pencil",
                                                             "flag_of",
                                                             "loudspeaker",
                                                             "speaker_icon",
                                                             "nuvola",
                                                             "oojs",
                                                             "ooui",
                                                             "disambig",
                                                             "info_icon",
                                                             "mergefrom",
                                                             "p_vip",
                                                             "pictogram",
                                                             "gnome-",
                                                             "emblem-",
                                                             "status_icon",
                                                             "star_full",
                                                             "star_empty",
                                                             "stub",
                                                             "bandeau",
                                                             "icon_",
                                                             "_icon",
                                                             "lock-",
                                                             "semi-protection",
                                                             "cscr-",
                                                             "featured_article",
                                                             "good_article",
                                                             "gloss-",
                                                             "x-circle",
                                                             "check_mark",
                                                             "text-x-generic",
                                                             "wikipedia-logo",
                                                             "commons-emblem"};

// Ce qui suit le premier « : », ou tout le titre.
std::string_view apres_espace_de_noms(std::string_view titre) {
    // The result is a view into the argument and must not outlive it; the callers here copy it
    // straight away.
    auto deux_points = titre.find(':');
    return deux_points == std::string_view::npos ? titre : titre.substr(deux_points + 1);
}

// The three groups are the root up to the project, the two hash directories and the file name. The
// anchors and the hash pattern reject an address already under thumb/ and one with a query after
// .svg. The pattern is built once, on first use.
const Motif& motif_svg() {
    static const Motif motif(
        "^(https://upload\\.wikimedia\\.org/wikipedia/[^/]+/)([0-9a-f]/[0-9a-f]{2}/)([^/]+\\.svg)$",
        Mode::Texte, Casse::Ignoree);
    return motif;
}

}  // namespace

// The key of an address, used by the selector to recognise a file. The list of an article works
// with cle_titre instead, and the two kinds of key are not compared with each other.
std::string cle_fichier(std::string_view adresse) {
    return cadrage::cle_image(adresse);
}

std::optional<std::string> nom_fichier(std::string_view adresse) {
    return cadrage::nom_fichier(adresse);
}

// The namespace goes first, so a file has one key whatever the language of its prefix: "File:Tour
// Eiffel.JPG" and "Fichier:Tour_Eiffel.jpg" both give "tour_eiffel.jpg". Rogner runs before the
// replacement, while outer spaces are still spaces. A title with nothing after the colon gives an
// empty key, which Recolte::ajouter refuses.
std::string cle_titre(std::string_view titre_fichier) {
    std::string cle = unicode::rogner(apres_espace_de_noms(titre_fichier));
    std::replace(cle.begin(), cle.end(), ' ', '_');
    return unicode::minuscules(cle);
}

// Inserts thumb/ before the hash directories and repeats the file name after the width: for 800,
// commons/a/ab/X.svg becomes commons/thumb/a/ab/X.svg/800px-X.svg.png. Only the text is built,
// nothing checks that the rendering exists. An address of another form gives nullopt.
std::optional<std::string> rendu_png_svg(std::string_view adresse, int largeur) {
    auto trouve = motif_svg().chercher(adresse);
    if (!trouve) return std::nullopt;
    std::string fichier(trouve->groupe(3));
    return std::string(trouve->groupe(1)) + "thumb/" + std::string(trouve->groupe(2)) + fichier +
           "/" + std::to_string(largeur) + "px-" + fichier + ".png";
}

// Changes the width inside a thumbnail address. If the two widths were 800 and 200,
// a/ab/X.jpg/800px-X.jpg would end in 200px-X.jpg. An address without the mark, such as that of an
// original file, comes back unchanged.
std::string vignette(std::string_view adresse_miniature) {
    // The leading slash ties the mark to the start of a path segment, so a longer number that ends
    // with the same digits does not match.
    const std::string marque = std::string("/").append(std::to_string(LARGEUR_IMAGE)).append("px-");
    const std::string petite =
        std::string("/").append(std::to_string(LARGEUR_VIGNETTE)).append("px-");
    std::string resultat;
    std::size_t debut = 0;
    for (;;) {
        auto trouve = adresse_miniature.find(marque, debut);
        if (trouve == std::string_view::npos) break;
        resultat.append(adresse_miniature.substr(debut, trouve - debut)).append(petite);
        // The search resumes after the mark in the source, not in the result, so replaced text is
        // never read again and the loop ends.
        debut = trouve + marque.size();
    }
    // Adds what follows the last mark, which is the whole address when none was found.
    resultat.append(adresse_miniature.substr(debut));
    return resultat;
}

// Works by exclusion: an unknown extension, or none at all, passes here, and the real type is
// checked later in Examen::lire. Lowercasing comes first, so "Son.OGG" is refused like "son.ogg".
bool fichier_image(std::string_view titre_fichier) {
    std::string nom = unicode::minuscules(apres_espace_de_noms(titre_fichier));
    if (nom.empty()) return false;
    return std::none_of(IMAGES_EXTENSIONS_EXCLUES.begin(), IMAGES_EXTENSIONS_EXCLUES.end(),
                        [&](std::string_view fin) { return nom.ends_with(fin); });
}

// Judges the name alone; the dimensions are added by mineure in images_liste.cpp. A match only
// marks the image and does not remove it.
bool fichier_mineur(std::string_view titre_fichier) {
    std::string nom = unicode::minuscules(apres_espace_de_noms(titre_fichier));
    // Titles may come with spaces while the fragments use underscores: "File:Flag of France.svg"
    // becomes "flag_of_france.svg" and matches "flag_of".
    std::replace(nom.begin(), nom.end(), ' ', '_');
    return std::any_of(IMAGES_EXCLUES.begin(), IMAGES_EXCLUES.end(),
                       [&](std::string_view fragment) { return nom.find(fragment) != nom.npos; });
}

}  // namespace tessilombe::wikipedia
