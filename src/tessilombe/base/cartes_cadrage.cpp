// Cadrages stockés : celui de chaque carte (`cadrage_carte`) et le modèle de chaque couple
// (article, fichier d'image) (`cadrage_image`), que reçoit une carte qui arrive ou change
// d'image. Le cadrage par défaut n'est jamais stocké : l'écrire efface la ligne.
#include <map>

#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/cartes_interne.hpp"
#include "tessilombe/valeurs/regles_cadrage.hpp"

namespace tessilombe::base {

namespace {

// Passes all four fields through `cadrage::valider` again, so both public writers store only what
// it returns, never the caller's raw values.
cadrage::Cadrage valides(const cadrage::Cadrage& v) {
    return cadrage::valider(v.zoom, v.x, v.y, v.ratio);
}

// Expects values already passed through `valides`, since it checks nothing itself. It opens its
// own transaction, so it must not be called inside another one.
void ecrire_modele(Connexion& conn, std::string_view url_article, std::string_view cle,
                   const cadrage::Cadrage& c) {
    transaction(conn, [&] {
        // The ratio plays no part in this test: default zoom, x and y delete the row even when a
        // ratio is given.
        if (cadrage::est_defaut(c.zoom, c.x, c.y)) {
            conn.executer("DELETE FROM cadrage_image WHERE url_article = ? AND image = ?",
                          url_article, cle);
        } else {
            // The upsert keeps one row per (article, image) pair: a second write for the same pair
            // overwrites its four values.
            conn.executer(
                "INSERT INTO cadrage_image (url_article, image, zoom, x, y, ratio) VALUES (?, ?, "
                "?, ?, ?, ?) ON CONFLICT (url_article, image) DO UPDATE SET zoom = excluded.zoom, "
                "x = excluded.x, y = excluded.y, ratio = excluded.ratio",
                url_article, cle, c.zoom, c.x, c.y, c.ratio);
        }
    });
}

}  // namespace

void cadrage_ecrire(Connexion& conn, std::string_view url_article, std::string_view cle,
                    const cadrage::Cadrage& valeurs) {
    ecrire_modele(conn, url_article, cle, valides(valeurs));
}

void cadrage_ecrire_carte(Connexion& conn, std::int64_t carte_id, std::string_view url_article,
                          std::string_view cle, const cadrage::Cadrage& valeurs, Modele modele) {
    // Validated once, up front, so the card and the model receive exactly the same values.
    cadrage::Cadrage c = valides(valeurs);
    bool defaut = cadrage::est_defaut(c.zoom, c.x, c.y);
    transaction(conn, [&] {
        if (defaut) {
            conn.executer("DELETE FROM cadrage_carte WHERE carte_id = ?", carte_id);
        } else {
            conn.executer(
                "INSERT INTO cadrage_carte (carte_id, zoom, x, y, ratio) VALUES (?, ?, ?, ?, ?) "
                "ON CONFLICT (carte_id) DO UPDATE SET zoom = excluded.zoom, x = excluded.x, "
                "y = excluded.y, ratio = excluded.ratio",
                carte_id, c.zoom, c.x, c.y, c.ratio);
        }
    });
    // Runs once the card's transaction is over, because `ecrire_modele` opens its own and
    // transactions do not nest. With `SiAbsent`, an existing model is left alone; with `Toujours`,
    // a default framing also deletes the model.
    if (modele == Modele::Toujours ||
        (modele == Modele::SiAbsent && !cadrage_lire(conn, url_article, cle)))
        ecrire_modele(conn, url_article, cle, c);
}

std::optional<cadrage::Cadrage> cadrage_carte_lire(Connexion& conn, std::int64_t carte_id) {
    Requete r = conn.preparer("SELECT zoom, x, y, ratio FROM cadrage_carte WHERE carte_id = ?");
    r.lier_tout(carte_id);
    if (!r.avancer()) return std::nullopt;
    return interne::cadrage_ligne(r);
}

// An empty result stands for the default framing, which has no row. `cadrage_ecrire_carte` relies
// on this to tell whether a model exists.
std::optional<cadrage::Cadrage> cadrage_lire(Connexion& conn, std::string_view url_article,
                                             std::string_view cle) {
    Requete r = conn.preparer(
        "SELECT zoom, x, y, ratio FROM cadrage_image WHERE url_article = ? AND image = ?");
    r.lier_tout(url_article, cle);
    if (!r.avancer()) return std::nullopt;
    return interne::cadrage_ligne(r);
}

namespace interne {

// Columns are read by name, so a query may order them freely but must return zoom, x, y and ratio
// under those names. Only the ratio may be absent.
cadrage::Cadrage cadrage_ligne(const Requete& ligne) {
    return {ligne.reel("zoom"), ligne.reel("x"), ligne.reel("y"), ligne.reel_ou_rien("ratio")};
}

CopieModeleCadrage::CopieModeleCadrage(Connexion& conn) : conn_(conn) {}

// Meant to be called card after card on one instance: each statement is prepared at first need,
// then reused. When no model is found it returns without touching `cadrage_carte`, so a framing
// the card already has stays in place.
void CopieModeleCadrage::copier(std::int64_t carte_id,
                                const std::optional<std::string>& url_article,
                                const std::optional<std::string>& adresse_image) {
    if (!adresse_image || adresse_image->empty() || *adresse_image == SANS_IMAGE) return;
    std::string cle = cadrage::cle_image(*adresse_image);
    if (cle.empty()) return;
    if (!chercher_)
        chercher_.emplace(
            conn_.preparer("SELECT 1 FROM cadrage_image WHERE url_article = ? AND image = ?"));
    // SQLite refuses new bindings on a statement that has been stepped and not reset, hence the
    // reset before each reuse.
    chercher_->reinitialiser();
    chercher_->lier_tout(url_article, cle);
    if (!chercher_->avancer()) return;
    // Préparée au premier modèle trouvé seulement : les déclencheurs de `cadrage_carte` la
    // rendent bien plus chère à compiler que la recherche, et la plupart des lots n'en ont pas.
    if (!copier_)
        copier_.emplace(conn_.preparer(
            "INSERT OR REPLACE INTO cadrage_carte (carte_id, zoom, x, y, ratio) SELECT ?, zoom, "
            "x, y, ratio FROM cadrage_image WHERE url_article = ? AND image = ?"));
    copier_->reinitialiser();
    copier_->lier_tout(carte_id, url_article, cle);
    copier_->executer();
}

void copier_modele_cadrage(Connexion& conn, std::int64_t carte_id,
                           const std::optional<std::string>& url_article,
                           const std::optional<std::string>& adresse_image) {
    // For a single card: the temporary's statements serve only this call, so a batch should keep
    // its own `CopieModeleCadrage`.
    CopieModeleCadrage(conn).copier(carte_id, url_article, adresse_image);
}

// Loads the framings by slices into a map, then hands them out, so the number of queries follows
// the number of slices, not of cards.
void cadrages_des_cartes(Connexion& conn, std::vector<Carte>& cartes) {
    std::vector<std::int64_t> ids;
    for (const Carte& carte : cartes)
        if (carte.id) ids.push_back(*carte.id);
    std::map<std::int64_t, cadrage::Cadrage> trouves;
    par_tranches(ids.size(), PAQUET_IN_CADRAGES, [&](std::size_t debut, std::size_t fin) {
        Requete r = conn.preparer(
            "SELECT carte_id, zoom, x, y, ratio FROM cadrage_carte WHERE carte_id IN (" +
            marques(fin - debut) + ")");
        // Parameters count from 1 within each slice: if `debut` is 400, `ids[400]` goes to
        // parameter 1 and `ids[401]` to parameter 2.
        for (std::size_t i = debut; i < fin; ++i) r.lier(static_cast<int>(i - debut + 1), ids[i]);
        while (r.avancer()) trouves[r.entier("carte_id")] = cadrage_ligne(r);
    });
    for (Carte& carte : cartes) {
        // Cleared first, so a card with no id or no stored row does not keep an earlier framing.
        carte.cadrage.reset();
        if (!carte.id) continue;
        if (auto it = trouves.find(*carte.id); it != trouves.end()) carte.cadrage = it->second;
    }
}

}  // namespace interne

}  // namespace tessilombe::base
