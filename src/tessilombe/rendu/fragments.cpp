// Les listes de cartes des pages de recherche et de corbeille, chacune avec sa pastille : déjà
// dans la collection, ou mise à la corbeille. Le modèle de carte est lu une fois par liste.
#include <nlohmann/json.hpp>
#include <set>

#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/rendu/carte.hpp"
#include "tessilombe/rendu/collection.hpp"
#include "tessilombe/rendu/interne.hpp"
#include "tessilombe/rendu/page_collection.hpp"

namespace tessilombe::rendu {

namespace {

Modele modele_carte() {
    return Modele(lire(config::dossiers()->DOSSIER_TEMPLATES, "carte.html"));
}

// The line break goes between cards, with none before the first or after the last. An empty list
// gives an empty string.
std::string joindre(const std::vector<std::string>& cartes) {
    std::string html;
    for (const auto& carte : cartes) html += (html.empty() ? "" : "\n") + carte;
    return html;
}

// A card without a deletion date, or whose date cannot be written in either format, gets an empty
// label instead of an error. The tooltip carries the year and the time, the visible text only the
// day and month.
std::string pastille_corbeille(const std::optional<std::string>& supprime_le) {
    if (!supprime_le) return "";
    auto complete = commun::ecrire_date_telle_quelle(*supprime_le, "%d/%m/%Y à %H:%M");
    auto courte = commun::ecrire_date_telle_quelle(*supprime_le, "%d/%m");
    if (!complete || !courte) return "";
    return "<div class=\"carte__possede carte__supprimee\" title=\"Mise à la corbeille le " +
           *complete + "\">Supprimée le " + *courte + "</div>";
}

}  // namespace

// Expects at least 1, which html_resultats ensures by calling it only for a non-zero count. With 1
// the tooltip says "1 carte" and the label has no number; with 3 they become "3 cartes" and "×3".
std::string html_possede(std::int64_t nombre) {
    return "<div class=\"carte__possede\" title=\"Cet article est déjà dans ta collection (" +
           std::to_string(nombre) + " carte" + (nombre > 1 ? "s" : "") +
           ")\">✓ Dans ta collection" + (nombre > 1 ? " ×" + std::to_string(nombre) : "") +
           "</div>";
}

std::string html_resultats(const std::vector<ResultatRecherche>& articles) {
    const Modele modele = modele_carte();
    std::vector<std::string> cartes;
    for (const auto& resultat : articles) {
        // Built anew for each result, so the label of an owned article cannot carry over to the
        // next one.
        Affichage affichage;
        affichage.recherche = true;
        if (resultat.possede) affichage.etiquette = html_possede(resultat.possede);
        affichage.resultat = Affichage::Resultat{resultat.carte.vues_moyenne, resultat.pertinence,
                                                 resultat.a_completer};
        cartes.push_back(html_carte(resultat.carte, modele, affichage));
    }
    return joindre(cartes);
}

std::string html_cartes_corbeille(const std::vector<Carte>& articles) {
    const Modele modele = modele_carte();
    std::vector<std::string> cartes;
    for (const auto& carte : articles) {
        Affichage affichage;
        // The other display fields keep their defaults here, unlike in html_resultats, which also
        // sets the search flag and the result figures.
        affichage.etiquette = pastille_corbeille(carte.supprime_le);
        cartes.push_back(html_carte(carte, modele, affichage));
    }
    return joindre(cartes);
}

}  // namespace tessilombe::rendu
