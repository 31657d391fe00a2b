/*
 * Builds temporary SQLite collections of numbered cards for benchmarks, and prepares the state
 * those benchmarks read. Each variant is seeded once, kept until the process ends and handed out
 * again, with the settings pointed back at its folder. Connections here are opened without a path,
 * so the collection must be requested before the helpers that open their own. To prepare a page,
 * save its filters, turn its cards into an SQL condition, then store QR codes for that condition.
 */
#include "mesures/collection_semee.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <utility>

#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/qr.hpp"
#include "tessilombe/rendu/page_collection.hpp"

namespace tests {

using namespace tessilombe;

namespace {

std::unique_ptr<CollectionTemporaire> semer(CodesQr codes, std::int64_t nombre) {
    auto c = std::make_unique<CollectionTemporaire>();
    auto conn = base::connexion_rapide();
    base::transaction(conn, [&] {
        conn.executer(
            "INSERT INTO categories (nom, cle, couleur, position) VALUES "
            "('Sport', 'sport', '#f5a524', 1), ('Villes', 'villes', '#64748b', 2)");
        // Columns are constants or derive from the row number i, so each seeding gives the same
        // cards. For i = 42, 42 % 4 is 2 and 42 % 7 is 0, hence the title 'Œuvre 42 tour'; 42 % 6
        // is 0, hence rarity L; average views are 332598 % 50000 + 0.5 = 32598.5. The first row is
        // produced before the limit is tested, so a count below 1 still yields one card.
        conn.executer(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            "INSERT INTO cartes (titre, description, intro, rarete, rarete_tiree, tire_le, "
            "vues_moyenne, vues_total, url_article, url_image, url_miniature, langue, favori) "
            "SELECT CASE i % 4 WHEN 1 THEN 'Élément ' WHEN 2 THEN 'Œuvre ' ELSE 'Article ' END "
            "|| i || CASE i % 7 WHEN 0 THEN ' tour' ELSE '' END, "
            "'Sous-titre ' || (i % 1000), 'Introduction de l''article ' || i, "
            "CASE i % 6 WHEN 0 THEN 'L' WHEN 1 THEN 'UR' WHEN 2 THEN 'SR' WHEN 3 THEN 'R' "
            "WHEN 4 THEN 'PC' ELSE 'C' END, 'C', "
            "strftime('%Y-%m-%dT%H:%M:%S+01:00', 1700000000 + i * 97, 'unixepoch'), "
            "(i * 7919) % 50000 + 0.5, i * 30, 'https://fr.wikipedia.org/wiki/A' || i, "
            "CASE WHEN i % 50 = 0 THEN NULL ELSE 'https://upload.wikimedia.org/a' || i || "
            "'.jpg' END, CASE WHEN i % 50 = 0 THEN NULL ELSE "
            "'https://upload.wikimedia.org/320px-a' || i || '.jpg' END, 'fr', i % 9 = 0 "
            "FROM n",
            nombre);
        // The literals 1 here and 2 below rely on the two categories inserted above having
        // received those ids. The rules overlap: card 15 gets both links, card 7 none.
        conn.executer(
            "INSERT INTO cartes_categories (carte_id, categorie_id) SELECT id, 1 "
            "FROM cartes WHERE id % 3 = 0");
        conn.executer(
            "INSERT INTO cartes_categories (carte_id, categorie_id) SELECT id, 2 "
            "FROM cartes WHERE id % 5 = 0");
    });
    base::preparer_index(conn);
    // Les empreintes des doublons, que le programme calcule à la première lecture après un
    // ajout : aucune mesure ne paie celles de toute la collection semée.
    base::compter_doublons(conn);
    // De même pour les clés des textes, calculées à la première recherche ou au premier tri
    // par titre.
    base::lister_cartes_page(conn, {.recherche = "tour"}, 1, 1);
    if (codes == CodesQr::Tous) {
        // Un seul code pour toutes : seule sa taille compte ici.
        const std::string code =
            qr::svg_article("https://fr.wikipedia.org/wiki/A123456", "Élément 123456");
        base::transaction(conn, [&] { conn.executer("UPDATE cartes SET qr_svg = ?", code); });
    }
    return c;
}

}  // namespace

CollectionTemporaire& collection_semee(CodesQr codes, std::int64_t nombre) {
    static std::map<std::pair<CodesQr, std::int64_t>, std::unique_ptr<CollectionTemporaire>>
        dossiers;
    auto& dossier = dossiers[{codes, nombre}];
    // Noted before the slot is filled, since the pointer no longer tells afterwards. If seeding
    // throws, the slot stays null and the next call with this key seeds again.
    const bool neuf = !dossier;
    if (neuf) dossier = semer(codes, nombre);
    // Une autre mesure a pu pointer les réglages sur son propre dossier entre-temps.
    const bool ailleurs = config::dossiers()->RACINE != dossier->racine();
    if (ailleurs) config::initialiser(dossier->racine());
    // Comme au lancement du programme : une connexion reste ouverte sur la collection, et la
    // fermeture de la dernière connexion d'une requête ne vide ni ne supprime le journal WAL.
    if (neuf || ailleurs) base::garder_en_veille(base::connexion_rapide());
    return *dossier;
}

void enregistrer_filtres(const nlohmann::json& filtres) {
    auto conn = base::connexion_rapide();
    const nlohmann::json defauts = {{"ui.filtre_rangs", nullptr},
                                    {"ui.filtre_categorie", nullptr},
                                    {"ui.recherche", nullptr},
                                    {"ui.tri", base::TRI_DEFAUT}};
    // Looping over the defaults rather than the argument rewrites all four settings, so none
    // survives from an earlier call, and other keys in `filtres` are ignored. Values are stored as
    // JSON text: a search for tour keeps its quotes, an absent one becomes null.
    for (const auto& [cle, defaut] : defauts.items())
        base::ecrire_parametre_brut(conn, cle,
                                    (filtres.contains(cle) ? filtres[cle] : defaut).dump());
}

std::string cartes_dessinees(std::int64_t page, std::int64_t par_page) {
    auto conn = base::connexion_rapide();
    const auto filtres = rendu::lire_filtres(conn);
    std::string ids;
    // Cards 3 and 8 give "id IN (3,8)". An empty page gives "id IN ()", which SQLite accepts and
    // which matches no row.
    for (const auto& carte : base::lister_cartes_page(conn, rendu::filtres_requete(filtres), page,
                                                      par_page, filtres.tri)
                                 .cartes)
        ids += (ids.empty() ? "" : ",") + std::to_string(*carte.id);
    return "id IN (" + ids + ")";
}

void garder_qr(base::Connexion& conn, const std::string& condition) {
    std::vector<std::pair<std::int64_t, std::string>> codes;
    auto lues = conn.preparer("SELECT id, url_article, titre FROM cartes WHERE " + condition);
    // The codes are all computed before the transaction opens, so the read has reached its end
    // when the updates begin and the transaction holds nothing but writes.
    while (lues.avancer())
        codes.emplace_back(lues.entier(0), qr::svg_article(lues.texte(1), lues.texte(2)));
    base::transaction(conn, [&] {
        for (const auto& [id, svg] : codes)
            conn.executer("UPDATE cartes SET qr_svg = ? WHERE id = ?", svg, id);
    });
}

void inserer_en_une_transaction(base::Connexion& conn, const std::vector<Carte>& cartes) {
    base::transaction(conn, [&] {
        auto inserer = conn.preparer(
            "INSERT INTO cartes (titre, description, intro, rarete, rarete_tiree, tire_le, "
            "vues_moyenne, vues_total, url_article, url_image, url_miniature, qr_svg, langue, "
            "nb_langues, taille_octets, nb_revisions, nb_liens_entrants) VALUES (?, ?, ?, ?, "
            "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (const Carte& c : cartes) {
            // Binding is by position: these 17 values must follow the column order of the INSERT.
            inserer.lier_tout(c.titre, c.description, c.intro, c.rarete, c.rarete_tiree, c.tire_le,
                              c.vues_moyenne, c.vues_total, c.url, c.image, c.miniature, c.qr_svg,
                              c.langue, c.nb_langues, c.taille_octets, c.nb_revisions,
                              c.nb_liens_entrants);
            inserer.executer();
            // SQLite refuses new bindings on a statement that was stepped and not reset, so the
            // next card could not be bound without this.
            inserer.reinitialiser();
        }
    });
}

}  // namespace tests
