// Marques des GIF animés : une illustration GIF ne vaut le bandeau « Animée » que quand elle a
// plusieurs images, ce que le travailleur des GIF apprend en téléchargeant le fichier. La réponse
// reste dans `cartes.gif_anime` (1 animé, 0 fixe, NULL pas encore de réponse).
#include <algorithm>
#include <cctype>

#include "tessilombe/base/cartes.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"

namespace tessilombe::base {

const std::string SQL_ANIMEE = "(" + std::string(SQL_GIF) + " AND c.gif_anime = 1)";

namespace {

bool rempli(const std::optional<std::string>& texte) {
    return texte && !texte->empty();
}

// La miniature quand elle existe, sinon l'image, sinon "no-image".
std::string adresse_affichee(const Carte& carte) {
    std::string adresse = rempli(carte.miniature) ? *carte.miniature : std::string(SANS_IMAGE);
    if (adresse == SANS_IMAGE)
        adresse = rempli(carte.image) ? *carte.image : std::string(SANS_IMAGE);
    return adresse;
}

}  // namespace

bool est_gif(std::string_view adresse) {
    std::string avant(adresse.substr(0, adresse.find('?')));
    std::transform(avant.begin(), avant.end(), avant.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return avant.ends_with(".gif");
}

bool animee(const Carte& carte) {
    if (!config::ANIMEE_ACTIF()) return false;
    if (!est_gif(adresse_affichee(carte))) return false;
    return carte.gif_anime == 1;
}

std::vector<std::pair<std::int64_t, std::string>> gifs_a_verifier(Connexion& conn, int limite) {
    Requete r = conn.preparer(
        "SELECT c.id, COALESCE(c.url_miniature, c.url_image) AS adresse FROM cartes c WHERE "
        "c.supprime_le IS NULL AND c.gif_anime IS NULL AND " +
        std::string(SQL_GIF) + " ORDER BY c.id DESC LIMIT ?");
    r.lier_tout(limite);
    std::vector<std::pair<std::int64_t, std::string>> gifs;
    while (r.avancer()) gifs.emplace_back(r.entier(0), r.texte(1));
    return gifs;
}

void marquer_gif(Connexion& conn, std::int64_t identifiant, std::optional<bool> anime) {
    std::optional<std::int64_t> valeur;
    if (anime) valeur = *anime ? 1 : 0;
    transaction(conn, [&] {
        conn.executer("UPDATE cartes SET gif_anime = ? WHERE id = ?", valeur, identifiant);
    });
}

std::int64_t compter_animees(Connexion& conn) {
    return conn
        .valeur<std::int64_t>("SELECT COUNT(*) FROM cartes c WHERE c.supprime_le IS NULL AND (" +
                              SQL_ANIMEE + ")")
        .value_or(0);
}

}  // namespace tessilombe::base
