// Une carte faite à la main, montrée et rangée comme les cartes tirées de Wikipédia : une seule
// forme d'affichage sert l'aperçu et la collection, si bien que l'aperçu ressemble à la carte
// gardée. La création ajoute la carte, puis son cadrage, puis ses catégories, trois
// transactions du magasin : une fois la carte rangée, elle reste même si la suite échoue.
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/categories.hpp"
#include "tessilombe/cadrage.hpp"
#include "tessilombe/categories.hpp"
#include "tessilombe/commun/aleatoire.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/createur.hpp"
#include "tessilombe/qr.hpp"

namespace tessilombe::createur {

namespace {

constexpr std::string_view TITRE_PAR_DEFAUT = "Titre de la carte";
constexpr std::string_view ADRESSE_APERCU = "perso:apercu";
// "perso:" et les 32 chiffres hexadécimaux d'un UUID tiré au hasard (version 4).
std::string adresse_perso() {
    std::string octets = commun::octets_aleatoires(16);
    octets[6] = static_cast<char>((octets[6] & 0x0F) | 0x40);
    octets[8] = static_cast<char>((octets[8] & 0x3F) | 0x80);
    return "perso:" + commun::hexadecimal(octets);
}

std::optional<std::string> ou_bouche_trou(const std::string& texte, std::string_view bouche_trou) {
    return texte.empty() ? std::string(bouche_trou) : texte;
}

}  // namespace

Carte article_pour_affichage(const CartePerso& carte, std::optional<std::string> tire_le,
                             std::optional<std::int64_t> identifiant) {
    Carte art;
    art.id = identifiant;
    art.titre = carte.titre.empty() ? std::string(TITRE_PAR_DEFAUT) : carte.titre;
    art.description = ou_bouche_trou(carte.sous_titre, SANS_DESCRIPTION);
    art.intro = ou_bouche_trou(carte.description, SANS_INTRO);
    art.rarete = std::string(config::CODE_PERSO);
    art.rarete_nom = carte.style.palier;
    art.rarete_tiree = std::string(config::CODE_PERSO);
    art.tire_le = tire_le ? *tire_le : commun::maintenant_iso();
    art.url = carte.source.value_or(std::string(ADRESSE_APERCU));
    art.image = carte.image.value_or(std::string(SANS_IMAGE));
    art.miniature = art.image;
    art.cadrage = carte.cadrage;
    art.langue = config::LANGUE();
    art.personnalisee = true;
    art.surnom = carte.surnom;
    art.style = carte.style;
    return art;
}

std::int64_t creer(base::Connexion& conn, const CartePerso& carte) {
    Carte art = article_pour_affichage(carte, commun::maintenant_iso());
    art.url = carte.source ? *carte.source : adresse_perso();
    qr::completer(art);

    // Une seconde création de la même source dans la même seconde prend la seconde suivante
    // libre, plutôt que l'identifiant de la première (qui aurait reçu son cadrage et ses
    // catégories).
    const std::int64_t identifiant = base::ajouter_cartes_a_part(conn, {art}).front().id;

    if (carte.cadrage && carte.image)
        base::cadrage_ecrire_carte(conn, identifiant, art.url, cadrage::cle_image(*carte.image),
                                   *carte.cadrage);
    if (config::CATEGORIES_AUTO()) {
        std::vector<std::int64_t> identifiants{identifiant};
        base::classer_automatiquement(conn, identifiants, categories::metas_trouvees);
    }
    return identifiant;
}

}  // namespace tessilombe::createur
