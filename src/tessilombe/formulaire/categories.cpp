// L'éditeur des catégories de la collection : un bloc par catégorie (nom, couleur du bandeau, ses
// mots « meta », son compte de cartes) et le modèle vierge que la page copie pour en ajouter une.
// Supprimer une catégorie ne supprime jamais de carte ; le script et la route d'enregistrement
// font le reste.
#include "tessilombe/formulaire.hpp"

namespace tessilombe::formulaire {

// Serves both the existing categories and the blank model, so a block added in the page has the
// same structure as one written by the server. An absent category means the model, which differs
// by its empty id, its empty count and its missing reclassify button.
std::string html_categorie(const std::optional<categories::Categorie>& donnee) {
    const bool nouvelle = !donnee;
    // Working on a local copy lets the markup below read c without asking each time whether a
    // category was given.
    categories::Categorie c;
    if (donnee)
        c = *donnee;
    else
        c.couleur = categories::COULEUR_PAR_DEFAUT;

    std::string metas;
    // Writes NB_METAS fields even when some are empty, so c.metas must hold at least that many
    // entries. The label counts from 1 and data-index from 0: the first field reads "Meta 1" and
    // carries index 0.
    for (int i = 0; i < categories::NB_METAS; ++i)
        metas += "<label>Meta " + std::to_string(i + 1) + " <input type=\"text\" maxlength=\"" +
                 std::to_string(categories::LONGUEUR_META_MAX) + "\" value=\"" +
                 echapper_html(c.metas[static_cast<std::size_t>(i)]) +
                 "\" data-categorie-champ=\"meta\" data-index=\"" + std::to_string(i) +
                 "\" autocomplete=\"off\"></label>";
    // The plural starts at two, as French has it: 0 gives "0 carte", 1 gives "1 carte", 2 gives "2
    // cartes". The model shows no count at all.
    const std::string compte =
        nouvelle ? "" : std::to_string(c.nb_cartes) + " carte" + (c.nb_cartes > 1 ? "s" : "");
    // Reclassifying is offered for a category that already has an id; the blank model has none to
    // designate it.
    const std::string pied =
        nouvelle ? ""
                 : "<button type=\"button\" class=\"palier__reinit\" data-categorie-reclasser>"
                   "Classer maintenant les cartes existantes qui correspondent</button>";
    // The empty data-categorie is what sets a new block apart from a stored one. The error line
    // and the deletion notice are written in advance and hidden, so the page only has to reveal
    // them; the notice announces that the deletion happens on saving and carries its own cancel
    // button.
    return "<article class=\"categorie\" data-categorie=\"" +
           (nouvelle ? std::string() : echapper_html(std::to_string(c.id))) +
           "\"><div class=\"categorie__tete\"><input type=\"text\" class=\"categorie__nom\" "
           "maxlength=\"" +
           std::to_string(categories::LONGUEUR_NOM_MAX) + "\" value=\"" + echapper_html(c.nom) +
           "\" placeholder=\"Nom de la catégorie\" data-categorie-champ=\"nom\" aria-label=\"Nom "
           "de la catégorie\" autocomplete=\"off\"><input type=\"color\" value=\"" +
           echapper_html(c.couleur) +
           "\" data-categorie-champ=\"couleur\" aria-label=\"Couleur du bandeau\"><span "
           "class=\"categorie__apercu\" data-categorie-apercu title=\"Aperçu du bandeau sur une "
           "carte\"></span><span class=\"categorie__compte\" data-categorie-compte>" +
           compte +
           "</span><button type=\"button\" class=\"categorie__supprimer\" "
           "data-categorie-supprimer>Supprimer</button></div><div class=\"categorie__metas\">" +
           metas + "</div><div class=\"categorie__pied\">" + pied +
           "</div><p class=\"champ__erreur\" data-categorie-erreur role=\"alert\" hidden></p><p "
           "class=\"categorie__supprimee\" data-categorie-supprimee hidden>Cette catégorie sera "
           "supprimée à l'enregistrement. <strong>Les cartes ne sont pas supprimées</strong> : "
           "elles sont seulement retirées de la catégorie. <button type=\"button\" "
           "class=\"palier__reinit\" data-categorie-annuler>Annuler</button></p></article>";
}

// Blocks keep the order of the list received. An empty list is valid: it leaves the container in
// place for additions and shows the "Aucune catégorie" line, which is otherwise written hidden so
// it can come back.
std::string html_editeur_categories(const std::vector<categories::Categorie>& liste) {
    std::string blocs;
    for (const auto& c : liste) blocs += html_categorie(c);
    // The number of metas in the introduction comes from the same constant as the fields, so the
    // two agree. The model sits in a template element, whose content is neither displayed nor
    // submitted until it is copied into the page.
    return "<h3>Catégories de la collection</h3><p class=\"panneau__intro\">Les catégories "
           "classent les cartes <strong>en plus des rangs</strong>. Chacune a un nom, une couleur "
           "de bandeau (affiché en tout petit sur les cartes) et jusqu'à " +
           std::to_string(categories::NB_METAS) +
           " <strong>meta</strong> : des mots ou expressions cherchés dans <strong>le "
           "titre</strong>, <strong>le sous-titre</strong> (la courte ligne sous le titre) "
           "<strong>et les phrases d'introduction</strong> des cartes (chacun se règle dans la "
           "section Collection : « Meta : chercher dans… »). Quand tu ouvres un paquet, les "
           "cartes dont le titre, le sous-titre ou les phrases contiennent une meta sont classées "
           "automatiquement dans la catégorie (majuscules et accents ignorés). Pour classer les "
           "cartes à la main, utilise le bouton « Sélection » de la collection. Supprimer une "
           "catégorie <strong>ne supprime jamais les cartes</strong>.</p><div class=\"categories\" "
           "id=\"categories-liste\">" +
           blocs + "</div><p class=\"categories__vide\" id=\"categories-vide\" role=\"status\"" +
           (liste.empty() ? "" : " hidden") +
           ">Aucune catégorie pour le moment.</p><button type=\"button\" class=\"bouton-site\" "
           "id=\"categorie-ajouter\">+ Ajouter une catégorie</button><template "
           "id=\"modele-categorie\">" +
           html_categorie() + "</template>";
}

}  // namespace tessilombe::formulaire
