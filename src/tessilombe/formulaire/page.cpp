// La page de configuration : ce qu'elle montre est relu à chaque construction (valeurs de départ,
// catégories et corbeille sur une seule connexion courte, états de la réserve et des
// statistiques, copies des valeurs en vigueur), puis le modèle « configuration.html » est rempli.
// Les valeurs passées au formulaire sont des copies : rien de ce qu'il en fait ne touche les
// réglages en vigueur.
#include "tessilombe/formulaire/page.hpp"

#include "tessilombe/acces.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/categories.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_apparence.hpp"
#include "tessilombe/createur.hpp"
#include "tessilombe/navigation.hpp"
#include "tessilombe/parametres/enregistrement.hpp"
#include "tessilombe/rendu.hpp"
#include "tessilombe/rendu/carte.hpp"
#include "tessilombe/rendu/collection.hpp"
#include "tessilombe/reserve.hpp"
#include "tessilombe/serveur/echange.hpp"
#include "tessilombe/stats.hpp"

namespace tessilombe::formulaire {

using rendu::accent_mode;
using rendu::css_complet;
using rendu::Html;
using rendu::html_apercu_booster;
using rendu::html_carte;
using rendu::html_logo_entete;
using rendu::html_pied_page;
using rendu::js;
using rendu::lire;
using rendu::Modele;
using rendu::Page;
using rendu::source_logo;
using rendu::style_entete;
using rendu::Valeurs;

namespace {

// Everything the page needs from the database, gathered in one value so that rendering can go on
// without a connection.
struct Lu {
    ValeursReglages defauts;
    std::vector<categories::Categorie> categories;
    std::int64_t nb_corbeille = 0;
};

// The connection is a local variable, so it ends with this function, before templates are read or
// any HTML is built. Keep slow work out of here, and put any further database read for the page
// next to these three.
Lu lire_la_base() {
    Lu lu;
    base::Connexion conn = base::connexion_rapide();
    // The pairs are moved into the map, so the source values must not be used after this loop.
    // emplace keeps the first value if a name appears twice.
    for (auto& [nom, valeur] : parametres::valeurs_par_defaut(conn))
        lu.defauts.emplace(nom, std::move(valeur));
    lu.categories = base::lister_categories(conn);
    lu.nb_corbeille = base::compter_corbeille(conn);
    return lu;
}

ValeursReglages valeurs_en_vigueur() {
    ValeursReglages valeurs;
    // The lookup result is dereferenced directly, so each entry of PARAMETRES needs a setting
    // registered under exactly the same name. Adding a parameter without its setting would break
    // the page here.
    for (const parametres::Param& p : parametres::PARAMETRES())
        valeurs.emplace(p.nom, config::valeur(*config::reglage_nomme(p.nom)));
    return valeurs;
}

}  // namespace

serveur::Reponse page_configuration_route(serveur::Echange& echange) {
    // The client address and the request headers are judged together to decide whether the page is
    // being shown on this computer or elsewhere. The result travels down to the sections, which
    // receive it as poste.
    const Poste poste =
        acces::client_de_cet_ordinateur(echange.adresse_client(), echange.requete().entetes)
            ? Poste::CetOrdinateur
            : Poste::Autre;
    // The nullopt asks for the logo from the settings; an empty string would mean no logo at all.
    return serveur::Reponse::page(
        page_configuration(echange.jeton(), std::nullopt, echange.avance_visible(), poste));
}

// Builds a card in memory only. The code is used for both the current and the drawn rank, so the
// sample shows no difference between them, and the name is looked up from the settings at each
// call.
Carte article_apercu(std::string_view code) {
    Carte c;
    c.titre = "Aperçu";
    c.description = "Exemple de description";
    c.intro =
        "Voici à quoi ressemblera une carte de ce rang, avec son motif, ses couleurs et son "
        "reflet.";
    c.rarete = std::string(code);
    c.rarete_nom = config::nom_rang(code);
    c.rarete_tiree = std::string(code);
    c.tire_le = commun::maintenant_iso();
    // The two figures agree with each other: 74040 is 60 times 1234.
    c.vues_moyenne = 1234;
    c.vues_total = 74040;
    c.image = std::string(SANS_IMAGE);
    c.miniature = std::string(SANS_IMAGE);
    return c;
}

Carte article_apercu_perso(const std::optional<theme::StylePerso>& style) {
    // A style equal to a default-constructed one counts as no style, so an empty form falls back
    // to the base style just like nullopt does. The copy in s then supplies both the rank name and
    // the look of the card.
    const theme::StylePerso s =
        style && *style != theme::StylePerso{} ? *style : createur::style_de_base();
    Carte c;
    c.titre = "Aperçu";
    c.description = "Exemple de sous-titre";
    c.intro = "Voici à quoi ressemblera une carte créée avec ce palier.";
    c.rarete = std::string(config::CODE_PERSO);
    c.rarete_nom = s.palier;
    c.rarete_tiree = std::string(config::CODE_PERSO);
    c.tire_le = commun::maintenant_iso();
    c.url = "perso:apercu";
    c.image = std::string(SANS_IMAGE);
    c.miniature = std::string(SANS_IMAGE);
    c.personnalisee = true;
    c.surnom = "Ton surnom";
    c.style = s;
    return c;
}

std::string page_configuration(std::string_view jeton, const std::optional<std::string>& logo_src,
                               bool avance_visible, Poste poste) {
    // Database, worker states and setting values are each read once, up front, and then shared by
    // every section, so that the sections of one page do not contradict each other.
    const Lu lu = lire_la_base();
    EtatPrechargement etat{reserve::etat(), stats::etat()};
    const ValeursReglages valeurs = valeurs_en_vigueur();
    const std::filesystem::path& modeles = config::dossiers()->DOSSIER_TEMPLATES;
    const Modele modele_carte(lire(modeles, "carte.html"));
    const Page modele_page(lire(modeles, "configuration.html"), rendu::FenetreLot::Toujours);
    // The card template is parsed once and held by reference, so this callback must not outlive
    // the function. The custom code takes its own branch because that card needs a style, here the
    // base one since no argument is passed; other codes go through article_apercu.
    Apercu apercu = [&modele_carte](std::string_view code) {
        return html_carte(
            code == config::CODE_PERSO ? article_apercu_perso() : article_apercu(code),
            modele_carte);
    };
    // Resolved once and used for both the header and the sample booster, which therefore show the
    // same logo.
    const std::optional<std::string> logo = source_logo(logo_src);

    Valeurs v;
    v["theme_site"] = config::THEME_SITE();
    v["accent_mode"] = Html{accent_mode()};
    v["pied_page"] = Html{html_pied_page()};
    v["effet_survol"] = config::EFFET_SURVOL();
    v["anim_zoom"] = config::ANIMATION_ZOOM();
    v["actions"] = Html{navigation::html_actions("configuration", lu.nb_corbeille)};
    v["style_entete"] = style_entete();
    v["logo_entete"] = Html{html_logo_entete(logo)};
    v["navigation"] = Html{html_navigation_sections(avance_visible)};
    const std::string booster = html_apercu_booster(logo);
    // Designated initialisers must follow the order in which the fields are declared, so a new
    // field has to be inserted at its matching place.
    v["sections"] = Html{html_sections({.valeurs = valeurs,
                                        .defauts = lu.defauts,
                                        .apercu = apercu,
                                        .categories = lu.categories,
                                        .apercu_booster = booster,
                                        .etat_reserve = etat,
                                        .avance_visible = avance_visible,
                                        .poste = poste})};
    v["jeton"] = jeton;
    // Le choix du thème s'essaie sur place : toutes les palettes sont dans la page.
    v["css"] = Html{css_complet({"paquets.css", "configuration.css"}, rendu::PalettesSite::Toutes)};
    v["js"] = Html{js({"sensible.js", "disposition.js", "godpack.js", "journal.js", "survol.js",
                       "pied.js", "corbeille.js", "raretes.js", "configuration.js"})};
    return modele_page.remplir(v);
}

}  // namespace tessilombe::formulaire
