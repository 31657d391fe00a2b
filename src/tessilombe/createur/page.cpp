// La page du créateur de cartes : le modèle « createur.html », sa carte de départ et ses limites.
#include "tessilombe/createur/page.hpp"

#include <nlohmann/json.hpp>

#include "tessilombe/base.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_identite.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/navigation.hpp"
#include "tessilombe/rendu.hpp"
#include "tessilombe/rendu/carte.hpp"
#include "tessilombe/rendu/secondaires.hpp"
#include "tessilombe/serveur/echange.hpp"

namespace tessilombe::createur {

std::string html_apercu(const CartePerso& carte) {
    const rendu::Modele modele(rendu::lire(config::dossiers()->DOSSIER_TEMPLATES, "carte.html"));
    rendu::Affichage affichage;
    affichage.createur = true;
    return rendu::html_carte(article_pour_affichage(carte), modele, affichage);
}

std::string page_createur(std::string_view jeton, const std::optional<std::string>& logo_src) {
    // The inner block ends the life of the connection before any rendering starts; only the trash
    // count leaves it.
    std::int64_t corbeille = 0;
    {
        base::Connexion conn = base::connexion_rapide();
        corbeille = base::compter_corbeille(conn);
    }
    const auto logo = rendu::source_logo(logo_src);
    // An empty object holds no unknown key, so in indulgent mode valider is sure to return a card,
    // and the later `*vierge.first` has a value. Strict mode would refuse the same object for its
    // missing title.
    const auto vierge = valider(nlohmann::json::object(), Mode::Indulgent);

    rendu::Valeurs v =
        rendu::cles_communes(jeton, logo, {"fullart.css", "selecteur.css", "createur.css"},
                             {"sensible.js", "disposition.js", "survol.js", "pied.js",
                              "corbeille.js", "createur.js", "fullart.js"});
    v["titre_page"] = config::TITRE_SITE();
    v["actions"] = rendu::Html{navigation::html_actions("createur", corbeille)};
    rendu::cles_export(v);
    // These limits come from the same function and constants that valider applies, so the form and
    // the server agree on what is too long. Changing one here alone would let the page accept text
    // that the server then refuses.
    v["description_max"] = std::to_string(limite_description());
    v["titre_max"] = std::to_string(TITRE_MAX);
    v["sous_titre_max"] = std::to_string(SOUS_TITRE_MAX);
    v["surnom_max"] = std::to_string(SURNOM_MAX);
    // Bytes become whole mebibytes by integer division, rounding down: 5242880 gives 5.
    v["image_max_mo"] = std::to_string(images::TAILLE_MAX / 1024 / 1024);
    v["options_paliers"] = rendu::Html{rendu::options_paliers()};
    v["carte_initiale"] = rendu::Html{html_apercu(*vierge.first)};
    v["fa_rangs"] = rendu::Html{rendu::html_rangs_selecteur("fa-rangs")};
    v["fa_tris"] = rendu::Html{rendu::html_tris_selecteur("fa-tri")};
    return rendu::remplir_page("createur.html", v);
}

serveur::Reponse route_page_createur(serveur::Echange& echange) {
    // No logo address is passed, so the page takes the logo from the settings.
    return rendu::page_lue([&] { return page_createur(echange.jeton()); });
}

}  // namespace tessilombe::createur
