// Le résumé d'une collection en tête du profil : le total, une pastille par rang et une étiquette
// par catégorie. Le même dessin sert pour la collection d'un autre collectionneur, avec ses
// propres lettres et noms de rangs. Fonctions pures.
#include <set>

#include "tessilombe/config.hpp"
#include "tessilombe/rendu/secondaires.hpp"

namespace tessilombe::rendu {

namespace {

using Noms = std::map<std::string, std::string, std::less<>>;

// `ordre` alone decides which pastilles are drawn and in what sequence; the two maps only supply
// their texts. The maps may hold a code that `ordre` lacks, and `ordre` may hold one the maps
// lack.
struct Echelle {
    std::vector<std::string> ordre;
    Noms lettres;
    Noms noms;
};

// Les codes de l'échelle, puis les codes comptés qui n'en sont pas, par ordre de leur texte.
void completer_ordre(Echelle& echelle, const std::map<std::string, std::int64_t>& comptes) {
    // Comparing against the codes present at the start is enough, since the keys of `comptes` are
    // unique. With ordre = C, A and counts for A, B and D, the result is C, A, B, D.
    std::set<std::string> vus(echelle.ordre.begin(), echelle.ordre.end());
    for (const auto& [code, nombre] : comptes)
        if (!vus.contains(code)) echelle.ordre.push_back(code);
}

// Without `apparence` the site's own configuration supplies order, letters and names; with it,
// only the visited collection's do. Both branches end with every counted code in `ordre`, so no
// count is dropped.
Echelle echelle_de(const std::map<std::string, std::int64_t>& comptes,
                   const std::optional<ApparenceCollection>& apparence) {
    Echelle e;
    if (!apparence) {
        e.ordre = config::rangs()->CODES;
        completer_ordre(e, comptes);
        // This runs after the order is completed, so counted codes outside the configured scale
        // also get a letter and a name from the configuration.
        for (const auto& code : e.ordre) {
            e.lettres[code] = config::symbole(code);
            e.noms[code] = config::nom_rang(code);
        }
        return e;
    }
    for (const auto& rang : apparence->rangs) {
        e.ordre.push_back(rang.code);
        e.lettres[rang.code] = rang.symbole;
        e.noms[rang.code] = rang.nom;
    }
    // The CODE_PERSO texts are registered without adding the code to `ordre`: unless the ranks
    // list it, its pastille appears only when `comptes` holds it. Coming after the loop, they also
    // replace the texts of a rank with the same code.
    const std::string perso(config::CODE_PERSO);
    e.lettres[perso] = apparence->perso.symbole;
    e.noms[perso] = apparence->perso.nom;
    completer_ordre(e, comptes);
    return e;
}

// The view points into `noms` or into `code` itself, so both must outlive it; never pass a
// temporary as `code` and keep the result.
std::string_view ou_code(const Noms& noms, const std::string& code) {
    auto trouve = noms.find(code);
    return trouve == noms.end() ? std::string_view(code) : std::string_view(trouve->second);
}

std::string pastille(const Echelle& e, const std::string& code,
                     const std::map<std::string, std::int64_t>& comptes) {
    auto compte = comptes.find(code);
    // A rank of the scale without an entry counts as 0: it keeps its pastille, marked
    // `pastille--zero`.
    const std::int64_t n = compte == comptes.end() ? 0 : compte->second;
    return "<li class=\"pastille pastille--statique" +
           std::string(n == 0 ? " pastille--zero" : "") + "\" data-rarete=\"" +
           echapper_html(code) + "\" title=\"" + echapper_html(ou_code(e.noms, code)) +
           "\"><span class=\"pastille__code\">" + echapper_html(ou_code(e.lettres, code)) +
           "</span><b>" + std::to_string(n) + "</b></li>";
}

}  // namespace

std::string html_bandeaux_categorie(const categories::Categorie& categorie) {
    Bandeau bandeau;
    bandeau.id = categorie.id;
    bandeau.nom = categorie.nom;
    bandeau.couleur = categorie.couleur;
    return categories::html_bandeaux(std::span(&bandeau, 1), 60, 1);
}

// `total` is printed as given, not summed from `comptes` or from the categories, so the caller
// must keep the three in agreement.
std::string html_bilan(std::int64_t total, const std::map<std::string, std::int64_t>& comptes,
                       std::span<const categories::Categorie> liste,
                       const std::optional<ApparenceCollection>& apparence, std::string_view qui) {
    const Echelle e = echelle_de(comptes, apparence);
    std::string rangs;
    for (const auto& code : e.ordre) rangs += pastille(e, code, comptes);
    std::string categories;
    if (!liste.empty()) {
        categories = "<ul class=\"profil__categories\" aria-label=\"Cartes par catégorie\">";
        for (const auto& c : liste)
            categories += "<li class=\"profil__categorie" +
                          std::string(c.nb_cartes == 0 ? " profil__categorie--zero" : "") + "\">" +
                          html_bandeaux_categorie(c) + "<b>" + std::to_string(c.nb_cartes) +
                          "</b></li>";
        categories += "</ul>";
    }
    // The French plural starts at two: "0 carte", "1 carte", "2 cartes".
    return "    <section class=\"profil__bilan\" aria-label=\"Résumé de la collection\">\n      "
           "<p class=\"profil__total\"><strong id=\"profil-total\">" +
           std::to_string(total) + "</strong> carte" + (total > 1 ? "s" : "") + " " +
           echapper_html(qui) +
           "</p>\n      <ul class=\"profil__rangs\" aria-label=\"Cartes par rareté\">" + rangs +
           "</ul>\n      " + categories + "\n    </section>";
}

}  // namespace tessilombe::rendu
