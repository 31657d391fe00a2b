// Les vitrines de la page de profil : une rangée d'emplacements par vitrine, chacun vide (avec son
// bouton « Choisir une carte ») ou montrant la copie de vitrine d'une carte avec « Changer » et
// « Retirer ». Les numéros s'écrivent tels quels, à partir de 1 ; seul le titre est un texte de
// l'utilisateur. Le serveur redemande un emplacement seul après chaque changement : le même HTML
// que dans une page neuve.
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_profil.hpp"
#include "tessilombe/rendu/carte.hpp"
#include "tessilombe/rendu/secondaires.hpp"

namespace tessilombe::rendu {

std::string infos_profil(std::int64_t total, std::int64_t exposees) {
    return std::to_string(total) + " carte" + (total > 1 ? "s" : "") + " dans la collection · " +
           std::to_string(exposees) + " exposée" + (exposees > 1 ? "s" : "") + " en vitrine";
}

std::string html_emplacement(std::int64_t vitrine, std::int64_t emplacement, const Carte* carte,
                             const Modele* modele) {
    const std::string v = std::to_string(vitrine);
    const std::string e = std::to_string(emplacement);
    const std::string attributs = "data-vitrine=\"" + v + "\" data-emplacement=\"" + e + "\"";
    if (!carte)
        return "<div class=\"vitrine__emplacement vitrine__emplacement--vide\" " + attributs +
               "><button type=\"button\" class=\"vitrine__ajouter\" aria-label=\"Choisir une carte "
               "pour l'emplacement " +
               e + " de la vitrine " + v +
               "\"><span class=\"vitrine__plus\" aria-hidden=\"true\">+</span><span "
               "class=\"vitrine__ajouter-texte\">Choisir une carte</span></button></div>";
    std::optional<Modele> lu;
    if (!modele) modele = &lu.emplace(lire(config::dossiers()->DOSSIER_TEMPLATES, "carte.html"));
    Affichage affichage;
    affichage.vitrine = true;
    return "<div class=\"vitrine__emplacement\" " + attributs + ">" +
           html_carte(*carte, *modele, affichage) +
           "<div class=\"vitrine__actions\"><button type=\"button\" class=\"vitrine__changer\" "
           "aria-label=\"Changer la carte de l'emplacement " +
           e +
           "\">Changer</button><button type=\"button\" class=\"vitrine__retirer\" "
           "aria-label=\"Retirer la carte de l'emplacement " +
           e + "\">Retirer</button></div></div>";
}

std::string html_vitrine(std::int64_t position, std::string_view titre,
                         const std::map<base::Emplacement, Carte>& cartes, const Modele& modele) {
    const std::int64_t n = config::PROFIL_EMPLACEMENTS();
    std::string emplacements;
    for (std::int64_t e = 1; e <= n; ++e) {
        auto trouve = cartes.find({position, e});
        emplacements += html_emplacement(
            position, e, trouve == cartes.end() ? nullptr : &trouve->second, &modele);
    }
    const std::string p = std::to_string(position);
    return "<article class=\"vitrine\" data-vitrine=\"" + p +
           "\" style=\"--k: " + std::to_string(n) +
           "\"><header class=\"vitrine__entete\"><input type=\"text\" class=\"vitrine__titre\" "
           "value=\"" +
           echapper_html(titre) + "\" maxlength=\"80\" placeholder=\"Titre de la vitrine " + p +
           " (les emoji sont les bienvenus 🎉)\" aria-label=\"Titre de la vitrine " + p +
           "\" autocomplete=\"off\" spellcheck=\"false\"><span class=\"vitrine__etat\" "
           "role=\"status\" aria-live=\"polite\"></span></header><div class=\"vitrine__ligne\">" +
           emplacements + "</div></article>";
}

}  // namespace tessilombe::rendu
