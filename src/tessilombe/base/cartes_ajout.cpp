// Entrée des cartes dans la collection : un lot par transaction, jamais deux fois le même article
// à la même date (la contrainte UNIQUE (url_article, tire_le) décide), et chaque carte insérée
// prend aussitôt le cadrage modèle de l'image de son article.
#include <stdexcept>

#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/cartes_interne.hpp"

namespace tessilombe::base {

namespace {

const std::string& insertion() {
    static const std::string sql = [] {
        std::string placeholders;
        for (int i = 0; i < 22; ++i) placeholders += i == 0 ? "?" : ",?";
        return "INSERT INTO cartes (" + std::string(COLONNES) + ") VALUES (" + placeholders +
               ") ON CONFLICT (url_article, tire_le) DO NOTHING";
    }();
    return sql;
}

// L'adresse qui désigne le fichier du cadrage modèle : la miniature quand il n'y a pas d'image.
std::optional<std::string> image_du_modele(const Carte& art) {
    if (!art.image || art.image->empty() || *art.image == SANS_IMAGE) return art.miniature;
    return art.image;
}

}  // namespace

std::vector<std::int64_t> ajouter_cartes(Connexion& conn, const std::vector<Carte>& articles) {
    return transaction(conn, [&] {
        std::vector<std::int64_t> ids;
        Requete inserer = conn.preparer(insertion());
        Requete chercher =
            conn.preparer("SELECT id FROM cartes WHERE url_article = ? AND tire_le = ?");
        for (const Carte& art : articles) {
            std::vector<Valeur> ligne = vers_ligne(art);
            inserer.reinitialiser();
            for (std::size_t i = 0; i < ligne.size(); ++i)
                inserer.lier(static_cast<int>(i + 1), ligne[i]);
            inserer.executer();
            if (conn.changements() != 0) {
                std::int64_t id = conn.dernier_id();
                ids.push_back(id);
                // Une carte sans adresse d'article n'a pas de modèle à reprendre.
                std::optional<std::string> url;
                if (!art.url.empty()) url = art.url;
                interne::copier_modele_cadrage(conn, id, url, image_du_modele(art));
                continue;
            }
            chercher.reinitialiser();
            chercher.lier_tout(ligne[8], ligne[5]);
            if (!chercher.avancer()) throw std::logic_error("carte déjà présente introuvable");
            ids.push_back(chercher.entier(0));
        }
        return ids;
    });
}

}  // namespace tessilombe::base
