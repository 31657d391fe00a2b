// La liste des images d'un article pour le sélecteur d'illustration. Trois sources dans l'ordre de
// la page (la page rendue, la liste des médias, la liste des fichiers de l'API), chaque fichier une
// fois par sa clé de titre ; puis l'adresse, la taille et le type de chaque fichier par lots de 40,
// en ne gardant que les images d'un format courant dont les adresses sont sur Wikimedia. Les
// icônes et les images minuscules ou très allongées restent, marquées mineures.
//
// Une liste sert 600 s par (langue, titre) sans requête ; la fiche de ses sources (comptes et
// fichiers écartés) reste jusqu'à la liste suivante du même article. Les deux tables sont lues et
// écrites sous leur verrou, jamais tenu pendant une requête ; une liste qui échoue n'y laisse rien.
#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <variant>

#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_systeme.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/wikipedia/articles_interne.hpp"
#include "tessilombe/wikipedia/images.hpp"

namespace tessilombe::wikipedia {

namespace {

using Json = nlohmann::ordered_json;

// Examen::lire compares the API's mime string with these entries exactly, so they must stay
// lowercase and without parameters. The SVG entry is accepted here but takes its own path there,
// since only its PNG rendering is kept as the image.
constexpr std::array<std::string_view, 5> IMAGES_FORMATS = {"image/jpeg", "image/png", "image/gif",
                                                            "image/webp", "image/svg+xml"};
// Serves both as the step of the loop in images_article and as the batch length in examiner_lot.
// Both must use the same value, otherwise titles would be skipped or asked for twice.
constexpr std::size_t TITRES_PAR_LOT = 40;
constexpr std::int64_t COTE_MIN = 40;
// In square pixels, and the comparison is strict: 100 x 99 gives 9900 and is minor, 100 x 100 is
// not.
constexpr double AIRE_MIN = 10000;
// The ratio itself is still accepted: 1200 x 100 is exactly 12 and passes, 1201 x 100 is minor.
constexpr std::int64_t ALLONGEMENT_MAX = 12;
constexpr std::size_t NOM_MAX = 120;
constexpr std::size_t NOM_ECARTE_MAX = 80;
// Limits only the rows written in the fiche; nb_ecartees still counts every discarded title.
constexpr std::size_t ECARTEES_GARDEES = 30;

constexpr std::string_view SANS_INFORMATION =
    "Wikimedia ne donne aucune information sur ce fichier";
constexpr std::string_view DIMENSIONS_INCONNUES = "dimensions inconnues";
constexpr std::string_view SANS_ADRESSE = "adresse du fichier absente ou non Wikimedia";

using CleListe = std::pair<std::string, std::string>;  // (langue, titre)

// Both maps use the title exactly as the caller gave it, so two spellings or a redirect of one
// article have separate entries.
struct Tables {
    std::map<CleListe, std::pair<horloge::Monotone, std::vector<ImageArticle>>> listes;
    std::map<CleListe, Json> sources;
};
// The static local is built on the first call, and the language guarantees a single construction
// even with several threads. Every access to the two maps goes through the lock this object hands
// out.
commun::SousVerrou<Tables>& tables() {
    static commun::SousVerrou<Tables> t;
    return t;
}

// Only the first colon counts: "File:Plan: nord.png" gives "Plan: nord.png", and a title without a
// colon is taken whole. The cut to maximum comes after the prefix is removed, so the prefix does
// not use up the length.
std::string sans_espace_de_noms(const std::string& titre, std::size_t maximum) {
    auto deux_points = titre.find(':');
    std::string_view nom = deux_points == std::string::npos
                               ? std::string_view(titre)
                               : std::string_view(titre).substr(deux_points + 1);
    return std::string(unicode::premiers_points(nom, maximum));
}

// dump() on a string would add quotes, hence the separate branch; other JSON values become their
// JSON text, such as 12 giving "12".
std::string texte_de(const Json& valeur) {
    return valeur.is_string() ? valeur.get<std::string>() : valeur.dump();
}

// A missing member and one that is not a string both give nullopt. For a string, adresse_wikimedia
// alone decides whether the address is kept.
std::optional<std::string> adresse_du_membre(const Json& info, const char* nom) {
    auto it = info.find(nom);
    if (it == info.end() || !it->is_string()) return std::nullopt;
    return adresse_wikimedia(it->get<std::string>());
}

// Returns only integers of at least 1. A 0, a negative number, a float or a string counts as
// unknown, so the callers never compute an area or a ratio from it.
std::optional<std::int64_t> dimension(const Json& info, const char* nom) {
    auto it = info.find(nom);
    if (it == info.end() || !it->is_number_integer()) return std::nullopt;
    std::int64_t valeur = it->get<std::int64_t>();
    if (valeur < 1) return std::nullopt;
    return valeur;
}

// One criterion is enough. For 600 x 45 the short side reaches 40 and the area is 27000, but 600
// exceeds 12 * 45 = 540, so the image is minor. The products are computed in double so that huge
// dimensions cannot overflow an integer.
bool mineure(const std::string& titre, std::int64_t largeur, std::int64_t hauteur) {
    std::int64_t petit = std::min(largeur, hauteur);
    std::int64_t grand = std::max(largeur, hauteur);
    return fichier_mineur(titre) || petit < COTE_MIN ||
           static_cast<double>(largeur) * static_cast<double>(hauteur) < AIRE_MIN ||
           static_cast<double>(grand) > static_cast<double>(ALLONGEMENT_MAX) * petit;
}

// Ce que les lots d'informations ont appris, par clé de titre.
struct Examen {
    // Written for each requested title, redirected or not; an unchanged title maps to its own key.
    std::map<std::string, std::string> vers;  // clé demandée -> clé du fichier final
    std::map<std::string, ImageArticle> images;
    // Needed because the map above sorts by key and loses the order of arrival.
    std::vector<std::string> ordre_des_images;  // clés, dans l'ordre de leur premier rangement
    // A key may have both a reason and an image, when one entry was refused and another accepted.
    // The image wins, because fiche looks at images first.
    std::map<std::string, std::string> raisons;

    // L'image de l'entrée, ou la raison de l'écarter.
    std::variant<ImageArticle, std::string> lire(const std::string& titre, const Json& info) {
        if (!info.is_object()) return std::string(SANS_INFORMATION);
        auto mime = info.find("mime");
        // A missing or null type becomes the text "None", which is not in the list of formats, so
        // the file is refused just below with a readable reason.
        std::string type = mime == info.end() || mime->is_null() ? "None" : texte_de(*mime);
        if (std::find(IMAGES_FORMATS.begin(), IMAGES_FORMATS.end(), type) == IMAGES_FORMATS.end())
            return "format non pris en charge (" + type + ")";
        auto largeur = dimension(info, "width");
        auto hauteur = dimension(info, "height");
        if (!largeur || !hauteur) return std::string(DIMENSIONS_INCONNUES);
        auto plein = adresse_du_membre(info, "url");
        auto miniature = adresse_du_membre(info, "thumburl");
        std::optional<std::string> rendu;
        // An SVG uses the thumbnail from the API when there is one, otherwise a PNG address built
        // from the original. If that address does not have the expected form, rendu stays empty
        // and the file is refused below.
        if (type == "image/svg+xml")
            rendu = miniature ? miniature
                              : (plein ? rendu_png_svg(*plein, LARGEUR_IMAGE) : std::nullopt);
        auto image = type == "image/svg+xml" ? rendu : plein;
        // The small image may exist without the main one: a JPEG with a thumburl but no usable url
        // has petite and no image, and is refused on the next line.
        auto petite = miniature ? miniature : (rendu ? rendu : plein);
        if (!image || !petite) return std::string(SANS_ADRESSE);
        return ImageArticle{.nom = sans_espace_de_noms(titre, NOM_MAX),
                            .image = *image,
                            .miniature = vignette(*petite),
                            .largeur = *largeur,
                            .hauteur = *hauteur,
                            .mineure = mineure(titre, *largeur, *hauteur)};
    }

    // Files one page of the reply under the key of its own title, which after a redirect differs
    // from the requested one; cle_finale makes the link between the two.
    void ranger(const Json& page) {
        std::string titre = page.contains("title") ? texte_de(page["title"]) : "";
        std::string cle = cle_titre(titre);
        auto infos = page.find("imageinfo");
        // An empty array gets its reason here and then goes through a loop that does nothing; an
        // absent or malformed one leaves at the next test.
        if (infos == page.end() || !infos->is_array() || infos->empty())
            raisons[cle] = std::string(SANS_INFORMATION);
        if (infos == page.end() || !infos->is_array()) return;
        for (const Json& info : *infos) {
            auto lu = lire(titre, info);
            if (auto* raison = std::get_if<std::string>(&lu)) {
                raisons[cle] = *raison;
                // The loop goes on, so a refused entry does not prevent a later entry of the same
                // page from being kept.
                continue;
            }
            // The test must come before the assignment, which creates the key. A second image for
            // the same key replaces the first but keeps its place in the order.
            if (!images.contains(cle)) ordre_des_images.push_back(cle);
            images[cle] = std::get<ImageArticle>(std::move(lu));
        }
    }

    std::string cle_finale(const std::string& titre) const {
        std::string cle = cle_titre(titre);
        auto it = vers.find(cle);
        return it == vers.end() ? cle : it->second;
    }
};

// Les titres des trois sources, chaque fichier image une fois ; les trois comptes de la fiche.
struct Recolte {
    // Holds the titles as received, because they are sent back to the API; the keys in cles only
    // serve to spot duplicates.
    std::vector<std::string> titres;
    std::set<std::string> cles;
    std::int64_t page = 0;
    std::int64_t media = 0;
    // Counts the raw entries of the API list, duplicates and refused files included, whereas page
    // and media count only the titles each source added.
    std::int64_t fichiers = 0;

    // The first source to name a file fixes its place and spelling. "File:A b.jpg" and
    // "Fichier:A_b.jpg" share the key "a_b.jpg", so the second is ignored.
    void ajouter(const std::string& titre) {
        std::string cle = cle_titre(titre);
        if (cle.empty() || cles.contains(cle) || !fichier_image(titre)) return;
        cles.insert(cle);
        titres.push_back(titre);
    }
};

// The order of the sources matters beyond display: images_article cuts the end of this list at
// maxi, so the titles of the rendered page are the last to be lost.
Recolte recolter(const std::string& titre) {
    Recolte recolte;
    for (const std::string& t : titres_page_html(titre)) recolte.ajouter(t);
    recolte.page = static_cast<std::int64_t>(recolte.titres.size());
    for (const std::string& t : titres_media_liste(titre)) recolte.ajouter(t);
    // A difference of sizes: with 12 titles after the page and 15 after the media list, media is
    // 3.
    recolte.media = static_cast<std::int64_t>(recolte.titres.size()) - recolte.page;
    // Nothing here catches an exception from this call. It leaves images_article before the tables
    // are written.
    ReponseComplete liste = appeler_api_complet({{"action", "query"},
                                                 {"format", "json"},
                                                 {"titles", titre},
                                                 {"prop", "images"},
                                                 {"imlimit", "max"},
                                                 {"redirects", "1"}});
    for (const Json& page : liste.pages) {
        auto images = page.find("images");
        if (images == page.end() || !images->is_array()) continue;
        for (const Json& entree : *images) {
            ++recolte.fichiers;
            if (entree.is_object() && entree.contains("title") && entree["title"].is_string())
                recolte.ajouter(entree["title"].get<std::string>());
        }
    }
    return recolte;
}

void examiner_lot(const std::vector<std::string>& titres, std::size_t debut, Examen& examen) {
    ReponseComplete reponse =
        appeler_api_complet({{"action", "query"},
                             {"format", "json"},
                             {"titles", interne::joindre_titres(titres, debut, TITRES_PAR_LOT)},
                             {"prop", "imageinfo"},
                             {"redirects", "1"},
                             {"iiprop", "url|size|mime"},
                             {"iiurlwidth", std::to_string(LARGEUR_IMAGE)}});
    // The upper bound covers a short last batch: with 95 titles and debut at 80, i runs from 80 to
    // 94.
    for (std::size_t i = debut; i < std::min(titres.size(), debut + TITRES_PAR_LOT); ++i) {
        // Follows at most two steps: if the reply sends A to B and B to C, A is recorded under C.
        // A title without redirection keeps its own name at both steps.
        std::string premier = redirige(reponse.redirections, titres[i]).value_or(titres[i]);
        std::string final = redirige(reponse.redirections, premier).value_or(premier);
        examen.vers[cle_titre(titres[i])] = cle_titre(final);
    }
    for (const Json& page : reponse.pages)
        if (page.is_object()) examen.ranger(page);
}

// Here titres is the list already cut at maxi, so titles beyond the limit do not count as
// discarded; the counts from recolte cover the whole harvest.
Json fiche(const Recolte& recolte, const std::vector<std::string>& titres, const Examen& examen,
           std::size_t total) {
    Json ecartees = Json::array();
    std::int64_t nb_ecartees = 0;
    for (const std::string& titre : titres) {
        std::string cle = examen.cle_finale(titre);
        if (examen.images.contains(cle)) continue;
        // Incremented before the limit is tested: 45 discarded files give 30 rows and nb_ecartees
        // at 45.
        ++nb_ecartees;
        if (ecartees.size() >= ECARTEES_GARDEES) continue;
        auto raison = examen.raisons.find(cle);
        // The reason may have been filed under the requested title rather than the final one, so
        // both keys are tried before the default text is used.
        if (raison == examen.raisons.end()) raison = examen.raisons.find(cle_titre(titre));
        ecartees.push_back(Json::array(
            {sans_espace_de_noms(titre, NOM_ECARTE_MAX),
             raison == examen.raisons.end() ? std::string(SANS_INFORMATION) : raison->second}));
    }
    return Json{{"page", recolte.page},   {"fichiers", recolte.fichiers},
                {"media", recolte.media}, {"total", total},
                {"ecartees", ecartees},   {"nb_ecartees", nb_ecartees}};
}

// Two requested titles that lead to the same file produce one image, at the place of the first.
std::vector<ImageArticle> dans_l_ordre(const std::vector<std::string>& titres,
                                       const Examen& examen) {
    std::vector<ImageArticle> liste;
    std::set<std::string> sorties;
    auto sortir = [&](const std::string& cle) {
        auto image = examen.images.find(cle);
        if (image == examen.images.end() || sorties.contains(cle)) return;
        sorties.insert(cle);
        liste.push_back(image->second);
    };
    for (const std::string& titre : titres) sortir(examen.cle_finale(titre));
    // Picks up images filed under a key that no requested title leads to; without this pass they
    // would be lost.
    for (const std::string& cle : examen.ordre_des_images) sortir(cle);
    return liste;
}

}  // namespace

std::vector<ImageArticle> images_article(const std::string& titre, int maxi) {
    const CleListe cle{config::LANGUE(), titre};
    // Taken before the requests and stored with the list, so the time spent fetching counts in its
    // age.
    const horloge::Monotone debut = horloge::monotone();
    {
        // The inner block releases the lock before the first request. The list is returned as a
        // copy, which stays valid when another thread replaces the entry.
        auto gardees = tables().verrouiller();
        auto gardee = gardees->listes.find(cle);
        if (gardee != gardees->listes.end() && debut - gardee->second.first < DUREE_CACHE_IMAGES)
            return gardee->second.second;
    }

    Recolte recolte = recolter(titre);
    std::vector<std::string> titres = recolte.titres;
    // A negative maxi is brought to 0 before the conversion, since it would otherwise become a
    // huge unsigned size. With 0 no batch is sent and the list is empty.
    titres.resize(std::min(titres.size(), static_cast<std::size_t>(std::max(0, maxi))));
    Examen examen;
    for (std::size_t lot = 0; lot < titres.size(); lot += TITRES_PAR_LOT) {
        // The pause separates batches and does not precede the first: 95 titles make three batches
        // and two pauses.
        if (lot > 0) interne::dormir(horloge::Secondes(config::PAUSE()));
        examiner_lot(titres, lot, examen);
    }
    std::vector<ImageArticle> liste = dans_l_ordre(titres, examen);

    // One lock covers both writes, so a reader cannot find the new list beside the old fiche.
    auto gardees = tables().verrouiller();
    gardees->listes[cle] = {debut, liste};
    gardees->sources[cle] = fiche(recolte, titres, examen, liste.size());
    return liste;
}

// Does not look at the age of the entry and makes no request. An article without a fiche in the
// current language gives an empty object.
nlohmann::ordered_json sources_images(const std::string& titre) {
    auto gardees = tables().verrouiller();
    auto fiche = gardees->sources.find({config::LANGUE(), titre});
    return fiche == gardees->sources.end() ? Json::object() : fiche->second;
}

namespace interne {
// Clears both tables under the same lock, so that no fiche survives its list.
void vider_images() {
    auto gardees = tables().verrouiller();
    gardees->listes.clear();
    gardees->sources.clear();
}
}  // namespace interne

}  // namespace tessilombe::wikipedia
