// Les pages du Hall des collections : le Hall lui-même (le partage de l'utilisateur, la recherche
// et la liste des collectionneurs) et la visite d'un autre collectionneur, en mode profil ou
// collection. Elles ne portent que leur cadre : leurs scripts les remplissent par l'api du Hall.
// Ce qui vient d'un autre collectionneur (pseudo, titre de collection, titres de vitrine, textes
// des cartes) est toujours échappé ici ; seul le balisage fait ici entre tel quel.
#include <nlohmann/json.hpp>

#include "plateforme/plateforme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_apparence.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/config/reglages_identite.hpp"
#include "tessilombe/hall_api.hpp"
#include "tessilombe/navigation.hpp"
#include "tessilombe/p2p_annuaire.hpp"
#include "tessilombe/rendu/carte.hpp"
#include "tessilombe/rendu/page_collection.hpp"
#include "tessilombe/rendu/secondaires.hpp"

namespace tessilombe::hall_api {

using rendu::Affichage;
using CarteVisitee = p2p_client::CarteDuPair;
using rendu::cles_communes;
using rendu::echapper_html;
using rendu::Html;
using rendu::html_carte;
using rendu::html_possede;
using rendu::lire;
using rendu::Modele;
using rendu::Page;
using rendu::source_logo;
using rendu::Valeurs;
using VitrineVisitee = p2p_client::Vitrine;

namespace {

// Le corps du mode collection : filtres, barre de sélection, pages du haut, grille, pages du bas.
// Tout est caché jusqu'à ce que le script le montre.
constexpr std::string_view CORPS_COLLECTION =
    "    <section class=\"visite__outils\" id=\"visite-outils\" aria-label=\"Filtres\" hidden>\n"
    "      <div class=\"recherche__ligne\">\n"
    "        <label class=\"sr-only\" for=\"visite-q\">Rechercher une carte par son titre</label>\n"
    "        <input type=\"search\" id=\"visite-q\" maxlength=\"100\" autocomplete=\"off\" "
    "spellcheck=\"false\" placeholder=\"Rechercher une carte…\">\n"
    "        <label class=\"sr-only\" for=\"visite-categorie\">Catégorie</label>\n"
    "        <select id=\"visite-categorie\"></select>\n"
    "        <label class=\"sr-only\" for=\"visite-tri\">Trier</label>\n"
    "        <select id=\"visite-tri\"></select>\n"
    "      </div>\n"
    "      <ul class=\"profil__rangs visite__rangs\" id=\"visite-rangs\" aria-label=\"Filtrer par "
    "rang\"></ul>\n"
    "    </section>\n"
    "    <div class=\"barre-selection\" id=\"visite-selection\" role=\"region\" "
    "aria-label=\"Rapatrier les cartes sélectionnées\" hidden>\n"
    "      <span class=\"barre-selection__compte\" id=\"visite-compte\" role=\"status\">Aucune "
    "carte sélectionnée</span>\n"
    "      <button type=\"button\" class=\"bouton-site\" id=\"visite-tout\">Tout sélectionner "
    "(page)</button>\n"
    "      <button type=\"button\" class=\"bouton-site\" id=\"visite-rien\">Tout "
    "désélectionner</button>\n"
    "      <button type=\"button\" class=\"bouton-site bouton-site--principal\" "
    "id=\"visite-rapatrier\" disabled>Rapatrier</button>\n"
    "    </div>\n"
    "    <nav class=\"hall__pages hall__pages--haut\" id=\"visite-pages-haut\" aria-label=\"Pages "
    "(haut)\" hidden>\n"
    "      <button type=\"button\" class=\"bouton-site\" id=\"visite-precedent-haut\">← "
    "Précédent</button>\n"
    "      <span id=\"visite-page-texte-haut\" role=\"status\"></span>\n"
    "      <button type=\"button\" class=\"bouton-site\" id=\"visite-suivant-haut\">Suivant "
    "→</button>\n"
    "    </nav>\n"
    "    <section class=\"grille grille--recherche\" id=\"visite-cartes\" aria-label=\"Cartes de "
    "la "
    "collection\"></section>\n"
    "    <nav class=\"hall__pages\" id=\"visite-pages\" aria-label=\"Pages\" hidden>\n"
    "      <button type=\"button\" class=\"bouton-site\" id=\"visite-precedent\">← "
    "Précédent</button>\n"
    "      <span id=\"visite-page-texte\" role=\"status\"></span>\n"
    "      <button type=\"button\" class=\"bouton-site\" id=\"visite-suivant\">Suivant →</button>\n"
    "    </nav>";

// One empty section, to hold articles such as those html_visite_vitrines builds. page_visite picks
// between this body and CORPS_COLLECTION.
constexpr std::string_view CORPS_PROFIL =
    "    <section class=\"vitrines\" id=\"visite-vitrines\" aria-label=\"Vitrines\"></section>";

// Values wrapped in Html are meant as ready markup, and plain strings as text. Callers choose by
// the type they store under each key, so wrapping a peer's text in Html would bypass the escaping.
std::string remplir(std::string_view modele, const Valeurs& valeurs) {
    return Page(lire(config::dossiers()->DOSSIER_TEMPLATES, modele)).remplir(valeurs);
}

// The two renderers below call this once, before their loops, and reuse the model for each card.
Modele modele_de_carte() {
    return Modele(lire(config::dossiers()->DOSSIER_TEMPLATES, "carte.html"));
}

}  // namespace

// Où trouver Tor, selon le système : le programme tor.exe se dépose dans le dossier du
// programme sous Windows ; ailleurs, Tor s'installe avec les paquets du système.
std::string aide_installation_tor(plateforme::Systeme systeme) {
    // Shared by both variants, which also give their second link the same id, hall-tor-bundle.
    // Either way the page holds the same two ids.
    constexpr std::string_view NAVIGATEUR =
        "<a id=\"hall-tor-navigateur\" href=\"https://www.torproject.org/download/\" "
        "target=\"_blank\" rel=\"noopener noreferrer\">navigateur Tor</a>";
    std::string aide = "Installe le " + std::string(NAVIGATEUR) + " et laisse-le ouvert, ou ";
    // The system comes in as a parameter, so either variant can be built on any machine; page_hall
    // passes the current one.
    if (systeme == plateforme::Systeme::Windows)
        aide +=
            "dépose le programme du <a id=\"hall-tor-bundle\" "
            "href=\"https://www.torproject.org/download/tor/\" target=\"_blank\" "
            "rel=\"noopener noreferrer\">Tor Expert Bundle</a> (tor.exe) dans le dossier du "
            "programme ;";
    else
        aide +=
            "installe le paquet « tor » de ton système (par exemple « sudo apt install tor ») "
            "<a id=\"hall-tor-bundle\" href=\"https://www.torproject.org/download/tor/\" "
            "target=\"_blank\" rel=\"noopener noreferrer\">(aide de Tor)</a> ;";
    // Both variants end with a semicolon, so whatever follows this fragment has to carry the
    // sentence on. The result is markup and must be wrapped in Html, as page_hall does.
    return aide;
}

std::string page_hall(std::string_view jeton, const std::optional<std::string>& logo_src) {
    std::int64_t corbeille = 0;
    {
        // The inner block releases the connection before the page is composed; only the count
        // outlives it.
        base::Connexion conn = base::connexion_rapide();
        corbeille = base::compter_corbeille(conn);
    }
    const auto logo = source_logo(logo_src);
    // The common keys come first, then those specific to this page are added to the same map.
    Valeurs v = cles_communes(jeton, logo, {"hall.css"}, {"corbeille.js", "hall.js"});
    v["titre_page"] = config::TITRE_SITE();
    v["actions"] = Html{navigation::html_actions("hall", corbeille)};
    v["tor_installation"] = Html{aide_installation_tor(plateforme::SYSTEME)};
    return remplir("hall.html", v);
}

std::string page_visite(std::string_view mode, std::string_view pair, std::string_view jeton,
                        const std::optional<std::string>& logo_src) {
    // Two modes exist, and any other word throws before the database is opened. After this check,
    // the boolean alone decides the title, the body class, the body and the link to the other
    // view.
    const bool collection = mode == "collection";
    if (!collection && mode != "profil") throw std::invalid_argument("mode inconnu");
    std::optional<p2p_annuaire::Fiche> fiche;
    {
        base::Connexion conn = base::connexion_rapide();
        // The page frame is built from the local directory alone, without contacting the peer. An
        // identifier the directory does not know ends in CollectionneurInconnu, before any
        // template is filled.
        fiche = p2p_annuaire::fiche_de(conn, pair);
    }
    if (!fiche) throw CollectionneurInconnu("collectionneur inconnu");
    const auto logo = source_logo(logo_src);
    // A missing pseudo and an empty one are treated alike. The tab title then reads "Profil de
    // collectionneur · Hall des collections".
    const std::string nom =
        fiche->pseudo && !fiche->pseudo->empty() ? *fiche->pseudo : "collectionneur";
    // A real string is needed for the concatenations that build the link further down.
    const std::string id(pair);

    Valeurs v = cles_communes(jeton, logo, {"fullart.css", "profil.css"},
                              {"sensible.js", "disposition.js", "survol.js", "pied.js",
                               "corbeille.js", "apercu.js", "visite.js"});
    // Les vitrines et le résumé se dessinent comme ceux du profil, le reste comme le Hall.
    v["css"] = Html{v["css"].html() + "\n" + lire(config::dossiers()->DOSSIER_STATIC, "hall.css")};
    // The name comes from another collector, so the title stays a plain string and is not wrapped
    // in Html.
    v["titre_onglet"] =
        (collection ? "Collection de " : "Profil de ") + nom + " · Hall des collections";
    v["classe_corps"] = collection ? "mode-selection" : "";
    v["mode"] = std::string(mode);
    v["pair"] = pair;
    v["par_page"] = std::to_string(config::CARTES_PAR_PAGE());
    v["titre_collection"] = fiche->collection;
    v["pseudo"] = p2p_identite::etiquette(fiche->pseudo, pair);
    // The link leads to the view not being shown: in collection mode it opens the profile, and the
    // other way round. The label below follows the same test.
    v["lien_autre"] = collection ? "/hall/profil?pair=" + id : "/hall/collection?pair=" + id;
    v["libelle_autre"] = collection ? "Voir le profil" : "Voir la collection";
    // Both bodies are constants of this file, with nothing from the peer in them, which is why
    // they may go in as Html.
    v["corps"] = Html{std::string(collection ? CORPS_COLLECTION : CORPS_PROFIL)};
    return remplir("hall_visite.html", v);
}

// Works in two passes: the addresses are gathered first, so that one call to compter_par_url
// covers the whole list, then each card is drawn with its count. An empty list gives an empty
// string.
std::string html_visite_cartes(const std::vector<CarteVisitee>& cartes) {
    const Modele modele = modele_de_carte();
    std::vector<std::string> urls;
    for (const auto& visitee : cartes)
        if (!visitee.carte.url.starts_with("perso:")) urls.push_back(visitee.carte.url);
    std::map<std::string, std::int64_t> possedes;
    {
        base::Connexion conn = base::connexion_rapide();
        possedes = base::compter_par_url(conn, urls);
    }
    std::string html;
    for (const auto& visitee : cartes) {
        Affichage affichage;
        // Theme and symbol are taken from the visited card's own data and handed to html_carte as
        // forced values, instead of leaving it to choose them.
        affichage.visiteur = true;
        affichage.theme_force = visitee.theme;
        affichage.symbole_force = visitee.symbole;
        // Cards whose address starts with "perso:" were left out of the lookup above, and here
        // they go straight to end(). They therefore get no label about owned copies, and neither
        // does an address missing from the map.
        auto possede = visitee.carte.url.starts_with("perso:") ? possedes.end()
                                                               : possedes.find(visitee.carte.url);
        if (possede != possedes.end()) affichage.etiquette = html_possede(possede->second);
        // The separator goes before each card but the first, so three cards give two line breaks
        // and none at either end.
        if (!html.empty()) html += "\n";
        html += html_carte(visitee.carte, modele, affichage);
    }
    return html;
}

// No database is opened here: unlike html_visite_cartes, showcase cards carry no label about owned
// copies.
std::string html_visite_vitrines(const std::vector<VitrineVisitee>& vitrines) {
    if (vitrines.empty())
        return "<p class=\"vide\" role=\"status\">Ce collectionneur n'a pas de vitrine.</p>";
    const Modele modele = modele_de_carte();
    std::string html;
    // Counts each showcase from 1, titled or not. If the first two have titles and the third has
    // none, the third is still called "Vitrine 3".
    std::int64_t numero = 0;
    for (const auto& vitrine : vitrines) {
        ++numero;
        // The slot count, empty slots included, is passed to the style sheet as --k. A showcase
        // without slots gives 1, so the sheet does not receive 0.
        const std::size_t k = std::max<std::size_t>(vitrine.emplacements.size(), 1);
        std::string emplacements;
        for (const auto& emplacement : vitrine.emplacements) {
            // An empty slot is drawn in its place instead of being skipped, so the cards after it
            // keep their position and the row holds as many blocks as there are slots.
            if (!emplacement) {
                emplacements +=
                    "<div class=\"vitrine__emplacement vitrine__emplacement--vide "
                    "vitrine__emplacement--lecture\"><span class=\"vitrine__ajouter-texte\">"
                    "Emplacement libre</span></div>";
                continue;
            }
            Affichage affichage;
            affichage.vitrine = true;
            affichage.visiteur = true;
            affichage.theme_force = emplacement->theme;
            affichage.symbole_force = emplacement->symbole;
            emplacements += "<div class=\"vitrine__emplacement\">" +
                            html_carte(emplacement->carte, modele, affichage) + "</div>";
        }
        // A missing title is replaced by the number, which needs no escaping. A title that is
        // present comes from the peer and goes through echapper_html, because this string is
        // assembled by hand and no template will escape it later.
        const std::string titre =
            vitrine.titre.empty()
                ? "<h3 class=\"vitrine__titre vitrine__titre--lecture vitrine__titre--vide\">"
                  "Vitrine " +
                      std::to_string(numero) + "</h3>"
                : "<h3 class=\"vitrine__titre vitrine__titre--lecture\">" +
                      echapper_html(vitrine.titre) + "</h3>";
        if (!html.empty()) html += "\n";
        // The order is fixed by the markup: header with the title, then the row of slots. The
        // number in data-vitrine is the one used for the default title.
        html += "<article class=\"vitrine\" data-vitrine=\"" + std::to_string(numero) +
                "\" style=\"--k: " + std::to_string(k) + "\"><header class=\"vitrine__entete\">" +
                titre + "</header><div class=\"vitrine__ligne\">" + emplacements +
                "</div></article>";
    }
    return html;
}

}  // namespace tessilombe::hall_api
