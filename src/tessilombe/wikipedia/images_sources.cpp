// Deux sources des images d'un article, chacune facultative : la page telle que Wikipédia la rend
// (images du serveur de fichiers et liens vers les pages de fichiers, dans l'ordre de la page) et
// la liste des médias du service REST. Un échec de requête ou une réponse d'une autre forme rend
// une liste vide, sans un mot : la liste des images continue avec ses autres sources.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "tessilombe/commun/html.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/web/motif.hpp"
#include "tessilombe/wikipedia/articles_interne.hpp"
#include "tessilombe/wikipedia/images.hpp"

namespace tessilombe::wikipedia {

namespace {

using Json = nlohmann::ordered_json;
using web::interne::Mode;
using web::interne::Motif;

// The scheme is optional because pages also use addresses starting with //. The match runs until a
// quote, a space or an angle bracket, so it may take in trailing punctuation, which
// nettoyer_adresse removes.
const Motif& image_html() {
    static const Motif motif("(?:https?:)?//upload\\.wikimedia\\.org/[^\"'\\s<>]+", Mode::Octets);
    return motif;
}

// Covers both /wiki/ and ./ links. The captured name stops before ? or #, so queries and anchors
// stay out of the title.
const Motif& lien_fichier() {
    static const Motif motif("(?:/wiki/|\\./)(?:Fichier|File|Image):([^\"'#?<>\\s]+)",
                             Mode::Octets);
    return motif;
}

const Motif& extension() {
    static const Motif motif("\\.[A-Za-z0-9]{2,5}$", Mode::Octets);
    return motif;
}

// Ce qu'une source laisse de côté sans rien dire : un échec de requête ou de lecture.
template <class Lecture>
std::vector<std::string> ou_rien(Lecture&& lecture) {
    // Only errors recognised as request or data errors become an empty list. Any other exception
    // is rethrown unchanged, so a programming error is not hidden as an article without images.
    try {
        return lecture();
    } catch (const std::exception& erreur) {
        if (erreur_de_requete_ou_de_donnees(erreur)) return {};
        throw;
    }
}

// Chaque correspondance du motif, de gauche à droite, avec sa position.
template <class Action>
void parcourir(const Motif& motif, std::string_view texte, Action&& action) {
    std::size_t depuis = 0;
    while (auto trouve = motif.chercher(texte, depuis)) {
        action(*trouve);
        // Moves forward at least one byte even on an empty match: one found at 5 with its end at 5
        // resumes at 6. Without the max the loop would stay there forever.
        depuis = std::max(trouve->fin(), trouve->debut() + 1);
    }
}

std::vector<std::string> lire_page_html(const std::string& titre) {
    Json reponse = requete(url_api(), {{"action", "parse"},
                                       {"page", titre},
                                       {"prop", "text"},
                                       {"format", "json"},
                                       {"redirects", "1"},
                                       {"disableeditsection", "1"},
                                       {"disabletoc", "1"},
                                       {"disablelimitreport", "1"}});
    // Each level is checked before the next read, because value() throws on anything but an
    // object; its default only covers a missing key.
    if (!reponse.is_object()) return {};
    Json parse = reponse.value("parse", Json::object());
    if (!parse.is_object()) return {};
    Json texte = parse.value("text", Json());
    // The text may be a plain string or an object holding it under "*"; both forms are read.
    if (texte.is_object()) texte = texte.value("*", Json());
    if (!texte.is_string()) return {};
    const std::string html = texte.get<std::string>();

    // Each name keeps its position in the page, since the two patterns are run one after the other
    // and their results must be interleaved afterwards.
    std::vector<std::pair<std::size_t, std::optional<std::string>>> trouves;
    parcourir(image_html(), html, [&](const web::interne::Correspondance& c) {
        std::string adresse = nettoyer_adresse(std::string(c.groupe(0)));
        if (adresse.starts_with("//")) adresse = "https:" + adresse;
        trouves.emplace_back(c.debut(), nom_fichier(adresse));
    });
    parcourir(lien_fichier(), html, [&](const web::interne::Correspondance& c) {
        trouves.emplace_back(
            c.debut(), interne::espaces_pour_soulignes(commun::decoder_pourcent(c.groupe(1))));
    });
    // The sort is not stable, but no two positions are equal: within one pattern each match starts
    // further on, and the two patterns cannot begin at the same character.
    std::sort(trouves.begin(), trouves.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<std::string> titres;
    std::set<std::string> vues;
    for (const auto& [position, nom] : trouves) {
        if (!nom || nom->empty()) continue;
        std::string cle = cle_titre(*nom);
        // An image and the link around it usually name the same file and give one title. Names
        // without an extension of 2 to 5 letters or digits are dropped.
        if (vues.contains(cle) || !extension().chercher(*nom)) continue;
        vues.insert(cle);
        // MediaWiki accepts the "File:" prefix in every language, so the title can be sent back to
        // the API whatever the wiki.
        titres.push_back("File:" + *nom);
    }
    return titres;
}

// The title is part of the path here, not a parameter, so it must be encoded before being joined.
std::vector<std::string> lire_media_liste(const std::string& titre) {
    Json reponse = requete("https://" + config::LANGUE() + "." + std::string(DOMAINE_WIKIPEDIA) +
                           "/api/rest_v1/page/media-list/" +
                           interne::encoder_titre(titre, interne::NON_RESERVES));
    if (!reponse.is_object()) return {};
    Json items = reponse.value("items", Json::array());
    std::vector<std::string> titres;
    if (!items.is_array()) return titres;
    for (const Json& item : items) {
        if (!item.is_object()) continue;
        auto type = item.find("type");
        // An item without a type, or with a null one, counts as an image; any other value than
        // "image" excludes it. Duplicates are left in, as Recolte::ajouter removes them.
        bool image = type == item.end() || type->is_null() || *type == "image";
        auto nom = item.find("title");
        if (image && nom != item.end() && nom->is_string())
            titres.push_back(nom->get<std::string>());
    }
    return titres;
}

}  // namespace

std::vector<std::string> titres_page_html(const std::string& titre) {
    return ou_rien([&] { return lire_page_html(titre); });
}

// Removes commas, semicolons and surplus closing parentheses from the end, one at a time because
// each removal can uncover another. "Pont_(Paris).jpg)," loses the comma, then the last
// parenthesis, since two close for one opened, and stops at "Pont_(Paris).jpg". A balanced final
// parenthesis is kept as part of the name.
std::string nettoyer_adresse(std::string adresse) {
    while (!adresse.empty()) {
        char dernier = adresse.back();
        bool parenthese_en_trop =
            dernier == ')' && std::count(adresse.begin(), adresse.end(), ')') >
                                  std::count(adresse.begin(), adresse.end(), '(');
        if (dernier != ',' && dernier != ';' && !parenthese_en_trop) break;
        adresse.pop_back();
    }
    return adresse;
}

std::vector<std::string> titres_media_liste(const std::string& titre) {
    return ou_rien([&] { return lire_media_liste(titre); });
}

}  // namespace tessilombe::wikipedia
