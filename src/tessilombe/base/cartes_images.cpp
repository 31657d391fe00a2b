// Changements d'illustration d'une carte et mémoire des images : `image_retiree` garde la première
// image qu'une carte a perdue (toujours reproposée), `image_vue` chaque image vue pour un article
// (rien n'en est jamais effacé). Changer ou retirer l'illustration remet l'état GIF à NULL et
// le cadrage à celui du modèle de la nouvelle image (ou au cadrage par défaut).

#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/cartes_interne.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/valeurs/regles_cadrage.hpp"

namespace tessilombe::base {

namespace {

// Les `n` premiers caractères (points de code) d'un texte.
std::string debut_du_texte(const std::string& texte, std::size_t n) {
    // Cutting on code points rather than bytes keeps an accented letter from being split in the
    // middle of its UTF-8 sequence. A text that is short enough is returned as it is.
    std::u32string points = unicode::decoder(texte);
    return points.size() <= n ? texte : unicode::encoder(std::u32string_view(points).substr(0, n));
}

// An empty string counts as missing, just like an absent value.
bool rempli(const std::optional<std::string>& texte) {
    return texte && !texte->empty();
}

struct ImageActuelle {
    std::optional<std::string> image;
    std::optional<std::string> miniature;
    std::string url_article;
};

// Gives nothing for an unknown card or one in the trash. For a card that is found, the two
// addresses can still be absent, so callers test both levels.
std::optional<ImageActuelle> image_actuelle(Connexion& conn, std::int64_t identifiant) {
    Requete r = conn.preparer(
        "SELECT url_image, url_miniature, url_article FROM cartes WHERE id = ? AND supprime_le "
        "IS NULL");
    r.lier_tout(identifiant);
    if (!r.avancer()) return std::nullopt;
    return ImageActuelle{r.texte_ou_rien(0), r.texte_ou_rien(1), r.texte(2)};
}

// Une image que la carte quitte reste proposable pour son article.
void garder_image_vue(Connexion& conn, const std::string& url_article, const std::string& image,
                      const std::optional<std::string>& miniature) {
    // The key identifies the image within its article; without a key, an address or an article
    // there is nothing to file it under.
    std::string cle = cadrage::cle_image(image);
    if (cle.empty() || image.empty() || url_article.empty()) return;
    std::string nom = cadrage::nom_fichier(image).value_or("");
    if (nom.empty()) nom = cle;
    // An image already known for the article keeps its row, with its sizes and rank. A new one
    // gets sizes of 0 and rank 1000, so images_vues_lire lists it after those of lower rank.
    // images_vues_ecrire can later replace these values.
    conn.executer(
        "INSERT OR IGNORE INTO image_vue (url_article, cle, nom, image, miniature, largeur, "
        "hauteur, mineure, ordre) VALUES (?, ?, ?, ?, ?, 0, 0, 0, 1000)",
        url_article, cle, debut_du_texte(nom, 200), image, rempli(miniature) ? *miniature : image);
}

// Garde la première image perdue ; une ligne trop longue pour la table est laissée de côté.
void retenir_image_perdue(Connexion& conn, std::int64_t identifiant, const ImageActuelle& avant) {
    // The image is dereferenced without a test: callers must first check that it is filled.
    garder_image_vue(conn, avant.url_article, *avant.image, avant.miniature);
    conn.executer(
        "INSERT OR IGNORE INTO image_retiree (carte_id, image, miniature) VALUES (?, ?, ?)",
        identifiant, *avant.image, avant.miniature);
}

std::pair<std::string, std::string> paire(std::string image,
                                          const std::optional<std::string>& miniature) {
    // The copy has to be made before the return moves the image away. Without a thumbnail, the
    // image serves for both halves of the pair.
    std::string seconde = rempli(miniature) ? *miniature : image;
    return {std::move(image), std::move(seconde)};
}

}  // namespace

// The address, the GIF state and the framing change in one transaction, so a failure can't leave
// the new image with the old framing. Returns false when the card is unknown or in the trash.
bool mettre_a_jour_image(Connexion& conn, std::int64_t identifiant, std::string_view url_image,
                         std::string_view url_miniature) {
    return transaction(conn, [&] {
        // Read before the UPDATE, which overwrites the address to be remembered.
        auto avant = image_actuelle(conn, identifiant);
        // Setting the same image again is not a loss, so nothing is remembered, but the GIF state
        // and the framing are still reset.
        if (avant && rempli(avant->image) && *avant->image != url_image)
            retenir_image_perdue(conn, identifiant, *avant);
        conn.executer(
            "UPDATE cartes SET url_image = ?, url_miniature = ?, gif_anime = NULL WHERE id = ? AND "
            "supprime_le IS NULL",
            url_image, url_miniature, identifiant);
        // Read straight after the UPDATE: the DELETE below would replace this count with its own.
        bool existe = conn.changements() > 0;
        if (existe) {
            // The old framing goes first, so that if no model exists for the new image the card is
            // left without a stored framing.
            conn.executer("DELETE FROM cadrage_carte WHERE carte_id = ?", identifiant);
            auto article = conn.valeur<std::string>("SELECT url_article FROM cartes WHERE id = ?",
                                                    identifiant);
            // The model is looked up by the full image, or by the thumbnail when the image address
            // is empty.
            std::string adresse(url_image.empty() ? url_miniature : url_image);
            interne::copier_modele_cadrage(conn, identifiant, article, adresse);
        }
        return existe;
    });
}

// The UPDATE comes last because the result is its row count. A card outside the trash that had no
// image still gives true, since SQLite counts matched rows even when their values don't change.
bool retirer_image(Connexion& conn, std::int64_t identifiant) {
    return transaction(conn, [&] {
        auto ancienne = image_actuelle(conn, identifiant);
        if (ancienne && rempli(ancienne->image)) retenir_image_perdue(conn, identifiant, *ancienne);
        conn.executer("DELETE FROM cadrage_carte WHERE carte_id = ?", identifiant);
        conn.executer(
            "UPDATE cartes SET url_image = NULL, url_miniature = NULL, gif_anime = NULL WHERE id "
            "= ? AND supprime_le IS NULL",
            identifiant);
        return conn.changements() > 0;
    });
}

// Gives nothing when no lost image was recorded for this card.
std::optional<std::pair<std::string, std::string>> image_retiree(Connexion& conn,
                                                                 std::int64_t identifiant) {
    Requete r = conn.preparer("SELECT image, miniature FROM image_retiree WHERE carte_id = ?");
    r.lier_tout(identifiant);
    if (!r.avancer()) return std::nullopt;
    return paire(r.texte(0), r.texte_ou_rien(1));
}

// DISTINCT applies to the pair, so one image stored with two different thumbnails comes out twice.
// Cards in the trash count too, as the query doesn't filter them.
std::vector<std::pair<std::string, std::string>> images_des_cartes_du_meme_article(
    Connexion& conn, std::string_view url_article) {
    Requete r = conn.preparer(
        "SELECT DISTINCT url_image, url_miniature FROM cartes WHERE url_article = ? AND "
        "url_image IS NOT NULL");
    r.lier_tout(url_article);
    std::vector<std::pair<std::string, std::string>> paires;
    while (r.avancer()) paires.push_back(paire(r.texte(0), r.texte_ou_rien(1)));
    return paires;
}

// The rowid settles equal ranks, for instance between several images kept at rank 1000, so the
// order stays stable from one read to the next.
std::vector<ImageArticle> images_vues_lire(Connexion& conn, std::string_view url_article) {
    Requete r = conn.preparer(
        "SELECT nom, image, miniature, largeur, hauteur, mineure FROM image_vue WHERE "
        "url_article = ? ORDER BY ordre, rowid");
    r.lier_tout(url_article);
    std::vector<ImageArticle> images;
    while (r.avancer()) {
        // The actuelle and precedente marks are not stored, so they keep the defaults of
        // ImageArticle here.
        ImageArticle i;
        i.nom = r.texte("nom");
        i.image = r.texte("image");
        i.miniature = r.texte("miniature");
        i.largeur = r.entier("largeur");
        i.hauteur = r.entier("hauteur");
        i.mineure = r.entier("mineure") == 1;
        images.push_back(std::move(i));
    }
    return images;
}

// Adds or updates rows by article and key, and deletes none: an image missing from the new list
// keeps its old row and rank. The single transaction makes the list go in whole or not at all.
void images_vues_ecrire(Connexion& conn, std::string_view url_article,
                        const std::vector<ImageArticle>& images) {
    transaction(conn, [&] {
        Requete ecrire = conn.preparer(
            "INSERT INTO image_vue (url_article, cle, nom, image, miniature, largeur, hauteur, "
            "mineure, ordre) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (url_article, cle) DO "
            "UPDATE SET nom = excluded.nom, image = excluded.image, miniature = "
            "excluded.miniature, largeur = excluded.largeur, hauteur = excluded.hauteur, mineure "
            "= excluded.mineure, ordre = excluded.ordre");
        std::size_t nombre = std::min(images.size(), IMAGES_VUES_MAX);
        // The rank is the position in the received list, so skipped entries leave gaps: if the
        // second of three is skipped, the ranks written are 0 and 2.
        for (std::size_t ordre = 0; ordre < nombre; ++ordre) {
            const ImageArticle& i = images[ordre];
            std::string cle = cadrage::cle_image(i.image);
            // An image without a key can't be matched on conflict, and entries marked as current
            // or previous are left out of the table.
            if (cle.empty() || i.actuelle || i.precedente) continue;
            // The same prepared statement serves each row; SQLite refuses new bindings on a
            // statement that has run and not been reset.
            ecrire.reinitialiser();
            // A missing name falls back to the key and a missing thumbnail to the image, as in
            // garder_image_vue.
            ecrire.lier_tout(url_article, cle, debut_du_texte(i.nom.empty() ? cle : i.nom, 200),
                             i.image, i.miniature.empty() ? i.image : i.miniature, i.largeur,
                             i.hauteur, i.mineure ? 1 : 0, static_cast<std::int64_t>(ordre));
            ecrire.executer();
        }
    });
}

}  // namespace tessilombe::base
