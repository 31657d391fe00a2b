// Les variantes d'une carte, obtenues en retouchant son HTML rempli, jamais par un autre modèle :
// pied d'une carte faite à la main, carte d'un autre collectionneur, aperçu du créateur, copie de
// vitrine. Un élément absent ne change rien ; une retouche appliquée deux fois ne change plus rien.
//
// Chaque retrait prend l'élément de sa balise ouvrante jusqu'à la première balise fermante qui
// suit, avec les blancs qui le précèdent, pour ne pas laisser de ligne vide.
#include <functional>

#include "tessilombe/commun/html.hpp"
#include "tessilombe/rendu/carte.hpp"
#include "tessilombe/rendu/interne.hpp"

namespace tessilombe::rendu {

namespace {

bool blanc(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Retire chaque élément qui commence par `ouvrant` (et que `accepte` admet, à partir de la fin
// de `ouvrant`) jusqu'à la première `fermant` qui suit.
std::string retirer_tous(std::string html, std::string_view ouvrant, std::string_view fermant,
                         const std::function<bool(std::string_view suite)>& accepte = {}) {
    std::size_t depart = 0;
    while ((depart = html.find(ouvrant, depart)) != std::string::npos) {
        std::size_t apres = depart + ouvrant.size();
        std::size_t fin = html.find(fermant, apres);
        if (fin == std::string::npos) break;
        if (accepte && !accepte(std::string_view(html).substr(apres, fin - apres))) {
            ++depart;
            continue;
        }
        std::size_t debut = depart;
        while (debut > 0 && blanc(html[debut - 1])) --debut;
        html.erase(debut, fin + fermant.size() - debut);
        depart = debut;
    }
    return html;
}

std::string retirer_boutons(std::string html, std::initializer_list<std::string_view> noms) {
    for (auto nom : noms)
        html = retirer_tous(std::move(html), "<button class=\"" + std::string(nom) + "\"",
                            "</button>");
    return html;
}

std::string remplacer_tous(std::string html, std::string_view cherche, std::string_view par) {
    for (auto i = html.find(cherche); i != std::string::npos;
         i = html.find(cherche, i + par.size()))
        html.replace(i, cherche.size(), par);
    return html;
}

constexpr std::string_view PIED = "<footer class=\"carte__pied\">";

}  // namespace

std::string pied_de_carte_personnalisee(std::string html, const Carte& art) {
    const std::string surnom = commun::echapper_html(art.surnom);
    auto debut = html.find(PIED);
    if (debut == std::string::npos) return html;
    auto fin = html.find("</footer>", debut + PIED.size());
    if (fin == std::string::npos) return html;
    // Le surnom s'insère tel quel : ni antislash ni référence de groupe n'y sont interprétés.
    html.replace(debut, fin + 9 - debut,
                 "<footer class=\"carte__pied carte__pied--perso\"><span class=\"carte__surnom\" "
                 "title=\"" +
                     surnom + "\">" + surnom + "</span>" + html_horodatage(art) + "</footer>");
    return html;
}

std::string epurer_carte_visiteur(std::string html) {
    return retirer_boutons(std::move(html), {"carte__sauver", "carte__pdf", "carte__word",
                                             "carte__favori", "carte__rafraichir"});
}

std::string epurer_apercu_createur(std::string html) {
    html = retirer_tous(std::move(html), "<a class=\"carte__lien\"", "</a>");
    html = retirer_boutons(std::move(html),
                           {"carte__sauver", "carte__pdf", "carte__word", "carte__favori",
                            "carte__zoom", "carte__sensible", "carte__rafraichir"});
    html = retirer_tous(std::move(html), "<label class=\"carte__selection\"", "</label>");
    remplacer_premier(html, RACINE_CARTE, "<article class=\"carte carte--apercu\"");
    return html;
}

std::string epurer_carte_de_vitrine(std::string html) {
    html = retirer_tous(std::move(html), "<a class=\"carte__lien\"", "</a>");
    html = retirer_boutons(std::move(html), {"carte__sauver", "carte__pdf", "carte__word"});
    html = retirer_tous(std::move(html), "<div class=\"carte__categories\">", "</div>");
    // Le pied simple et ses variantes (« carte__pied carte__pied--vues »...), pas un pied dont la
    // balise porte un autre attribut.
    html = retirer_tous(std::move(html), "<footer class=\"carte__pied", "</footer>",
                        [](std::string_view suite) {
                            auto guillemet = suite.find('"');
                            return guillemet != std::string_view::npos &&
                                   suite.substr(guillemet + 1).starts_with(">");
                        });
    remplacer_premier(html, RACINE_CARTE, "<article class=\"carte carte--vitrine\"");
    html = remplacer_tous(std::move(html), "data-stats=\"complet\"", "data-stats=\"aucune\"");
    return remplacer_tous(std::move(html), "data-stats=\"incomplet\"", "data-stats=\"aucune\"");
}

}  // namespace tessilombe::rendu
