// Magasin des catégories et liens entre cartes et catégories, sur les tables `categories` et
// `cartes_categories` (créées par les migrations). Les lectures de cartes vont par tranches de
// 500 ids ; les écritures se font dans une transaction immédiate par appel, tout ou rien. Le
// classement automatique lit et compare avant de prendre le verrou d'écriture, et n'insère qu'un
// lien dont la carte et la catégorie existent encore : une suppression faite entre-temps par un
// autre fil ne fait jamais annuler les autres liens de l'appel.
#include "tessilombe/base/categories.hpp"
#include "tessilombe/base/cartes_interne.hpp"
#include "tessilombe/base/reprise.hpp"
#include "tessilombe/commun/valeurs.hpp"

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

namespace tessilombe::base {

namespace {

using categories::Categorie;
using categories::NB_METAS;

constexpr std::string_view SQL_LIEN_GARDE =
    "INSERT OR IGNORE INTO cartes_categories (carte_id, categorie_id) SELECT ?, ? WHERE EXISTS "
    "(SELECT 1 FROM cartes WHERE id = ?) AND EXISTS (SELECT 1 FROM categories WHERE id = ?)";

static_assert(NB_METAS == 5, "les requêtes nomment exactement cinq colonnes meta");

bool a_colonne(const Requete& ligne, std::string_view nom) {
    for (int i = 0, n = ligne.nombre_colonnes(); i < n; ++i) {
        if (ligne.nom_colonne(i) == nom) return true;
    }
    return false;
}

Categorie categorie_depuis_ligne(const Requete& ligne) {
    Categorie c;
    c.id = ligne.entier("id");
    c.nom = ligne.texte("nom");
    c.cle = ligne.texte("cle");
    c.couleur = ligne.texte("couleur");
    for (int i = 0; i < NB_METAS; ++i) c.metas[i] = ligne.texte("meta" + std::to_string(i + 1));
    c.nb_cartes = a_colonne(ligne, "nb_cartes") ? ligne.entier("nb_cartes") : 0;
    return c;
}

bool a_des_metas(const Categorie& c) {
    for (const std::string& meta : c.metas) {
        if (!meta.empty()) return true;
    }
    return false;
}

// Appelle `f` avec une requête préparée pour chaque tranche de 500 ids, ids déjà liés.
template <class F>
void par_tranches(Connexion& conn, std::span<const std::int64_t> ids, std::string_view debut,
                  std::string_view fin, F&& f) {
    interne::par_tranches(ids.size(), interne::PAQUET_IN, [&](std::size_t de, std::size_t a) {
        Requete requete =
            conn.preparer(std::string(debut) + interne::marques(a - de) + std::string(fin));
        for (std::size_t i = de; i < a; ++i) requete.lier(static_cast<int>(i - de + 1), ids[i]);
        f(requete);
    });
}

// Le filtre de la collection remis à null quand il nommait une catégorie supprimée.
void oublier_filtre_supprime(Connexion& conn, const std::set<std::int64_t>& supprimees) {
    const auto valeur =
        conn.valeur<std::string>("SELECT valeur FROM parametres WHERE cle = 'ui.filtre_categorie'");
    if (!valeur) return;
    const nlohmann::json filtre = nlohmann::json::parse(*valeur, nullptr, false);
    auto identifiant = commun::entier_strict(filtre);
    if (identifiant && supprimees.contains(*identifiant)) {
        conn.executer("UPDATE parametres SET valeur = 'null' WHERE cle = 'ui.filtre_categorie'");
    }
}

using Paire = std::pair<std::int64_t, std::int64_t>;  // (carte, catégorie)

// Exécute `sql` (paramètres carte, catégorie, répétés `repetitions` fois) pour chaque paire,
// dans une transaction ; rend le nombre de lignes touchées, et passe à `touchee` chaque paire
// qui en a touché une.
std::int64_t pour_chaque_paire(Connexion& conn, std::string_view sql, int repetitions,
                               const std::vector<Paire>& paires,
                               const std::function<void(const Paire&)>& touchee = {}) {
    return dans_une_transaction(conn, [&] {
        std::int64_t touchees = 0;
        Requete requete = conn.preparer(sql);
        for (const auto& [carte, categorie] : paires) {
            requete.reinitialiser();
            for (int r = 0; r < repetitions; ++r) {
                requete.lier(2 * r + 1, carte).lier(2 * r + 2, categorie);
            }
            requete.executer();
            const std::int64_t n = conn.changements();
            touchees += n;
            if (n > 0 && touchee) touchee({carte, categorie});
        }
        return touchees;
    });
}

std::vector<Paire> produit(std::span<const std::int64_t> cartes,
                           std::span<const std::int64_t> categories) {
    std::vector<Paire> paires;
    for (std::int64_t carte : cartes) {
        for (std::int64_t categorie : categories) paires.emplace_back(carte, categorie);
    }
    return paires;
}

// Une ligne `cartes` lue pour la recherche des metas.
struct TextesLus {
    std::int64_t id;
    std::string titre;
    std::string description;
    std::string intro;
};

TextesLus textes(const Requete& ligne) {
    return {ligne.entier("id"), ligne.texte("titre"),
            ligne.texte_ou_rien("description").value_or(""),
            ligne.texte_ou_rien("intro").value_or("")};
}

bool porte_une_meta(ChercherMetas chercher, const TextesLus& carte, const Categorie& categorie) {
    return chercher({.titre = carte.titre, .description = carte.description, .intro = carte.intro},
                    categorie.metas, std::nullopt);
}

// Le nombre de liens de la catégorie, tenu par `categories_liens` (base/annexes.cpp), moins
// ceux des cartes à la corbeille : la corbeille d'abord (CROSS JOIN), lue dans l'index des dates,
// puis chacun de ses liens par sa clé. Compter les liens eux-mêmes parcourrait ceux de toute la
// collection.
const std::string SQL_NB_CARTES =
    "(COALESCE((SELECT l.n FROM categories_liens l WHERE l.categorie_id = c.id), 0) - "
    "(SELECT COUNT(*) FROM cartes t CROSS JOIN cartes_categories x ON x.carte_id = t.id AND "
    "x.categorie_id = c.id WHERE t.supprime_le IS NOT NULL))";
// Sans ce compteur (base en lecture seule, d'une version qui ne le tenait pas) : les liens moins
// ceux des cartes à la corbeille, d'après les seuls index.
const std::string SQL_NB_CARTES_SANS_COMPTEUR =
    "(SELECT COUNT(*) FROM cartes_categories x WHERE x.categorie_id = c.id AND x.carte_id NOT IN "
    "(SELECT id FROM cartes WHERE supprime_le IS NOT NULL))";

template <class Lire>
auto avec_nb_cartes(Lire lire) {
    try {
        return lire(SQL_NB_CARTES);
    } catch (const ErreurBase&) {
        return lire(SQL_NB_CARTES_SANS_COMPTEUR);
    }
}

}  // namespace

std::vector<Categorie> lister_categories(Connexion& conn) {
    return avec_nb_cartes([&](const std::string& nb_cartes) {
        Requete requete =
            conn.preparer("SELECT c.*, " + nb_cartes +
                          " AS nb_cartes FROM categories c ORDER BY c.position, c.id");
        std::vector<Categorie> liste;
        while (requete.avancer()) liste.push_back(categorie_depuis_ligne(requete));
        return liste;
    });
}

std::int64_t compter_cartes_categorie(Connexion& conn, std::int64_t categorie_id) {
    return avec_nb_cartes([&](const std::string& nb_cartes) {
        return conn
            .valeur<std::int64_t>("SELECT " + nb_cartes + " FROM (SELECT ? AS id) c", categorie_id)
            .value_or(0);
    });
}

std::vector<std::int64_t> enregistrer_categories(
    Connexion& conn, const std::vector<categories::CategorieVerifiee>& categories,
    std::span<const std::int64_t> supprimees) {
    return transaction(conn, [&] {
        for (std::int64_t id : supprimees) conn.executer("DELETE FROM categories WHERE id = ?", id);
        if (!supprimees.empty()) {
            oublier_filtre_supprime(conn,
                                    std::set<std::int64_t>(supprimees.begin(), supprimees.end()));
        }
        // Clés provisoires (U+0001 et l'id) : deux catégories peuvent échanger leurs noms sans
        // heurter l'unicité de `cle`, et aucune vraie clé ne contient de caractère de contrôle.
        for (const auto& c : categories) {
            if (c.id && *c.id != 0) {
                conn.executer("UPDATE categories SET cle = char(1) || id WHERE id = ?", *c.id);
            }
        }
        std::int64_t position =
            conn.valeur<std::int64_t>("SELECT COALESCE(MAX(position), 0) FROM categories")
                .value_or(0);
        std::vector<std::int64_t> ids;
        for (const auto& c : categories) {
            const auto& m = c.metas;
            if (c.id && *c.id != 0) {
                conn.executer(
                    "UPDATE categories SET nom = ?, cle = ?, couleur = ?, meta1 = ?, meta2 = ?, "
                    "meta3 = ?, meta4 = ?, meta5 = ? WHERE id = ?",
                    c.nom, c.cle, c.couleur, m[0], m[1], m[2], m[3], m[4], *c.id);
                ids.push_back(*c.id);
            } else {
                conn.executer(
                    "INSERT INTO categories (nom, cle, couleur, meta1, meta2, meta3, meta4, "
                    "meta5, position) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    c.nom, c.cle, c.couleur, m[0], m[1], m[2], m[3], m[4], ++position);
                ids.push_back(interne::identifiant_donne(
                    conn,
                    "plus aucun numéro de catégorie libre : les catégories ont déjà reçu le plus "
                    "grand numéro possible"));
            }
        }
        return ids;
    });
}

std::map<std::int64_t, std::vector<Bandeau>> categories_des_cartes(
    Connexion& conn, std::span<const std::int64_t> identifiants) {
    std::map<std::int64_t, std::vector<Bandeau>> resultat;
    par_tranches(conn, identifiants,
                 "SELECT x.carte_id, c.id, c.nom, c.couleur FROM cartes_categories x JOIN "
                 "categories c ON c.id = x.categorie_id WHERE x.carte_id IN (",
                 ") ORDER BY c.position, c.id", [&](Requete& requete) {
                     while (requete.avancer()) {
                         resultat[requete.entier(0)].push_back(
                             {requete.entier(1), requete.texte(2), requete.texte(3), false, ""});
                     }
                 });
    return resultat;
}

std::int64_t assigner_categories(Connexion& conn, std::span<const std::int64_t> cartes,
                                 std::span<const std::int64_t> categories) {
    return pour_chaque_paire(conn, SQL_LIEN_GARDE, 2, produit(cartes, categories));
}

std::int64_t retirer_categories(Connexion& conn, std::span<const std::int64_t> cartes,
                                std::span<const std::int64_t> categories) {
    return pour_chaque_paire(
        conn, "DELETE FROM cartes_categories WHERE carte_id = ? AND categorie_id = ?", 1,
        produit(cartes, categories));
}

std::int64_t classer_automatiquement(Connexion& conn, std::span<const std::int64_t> cartes,
                                     ChercherMetas chercher) {
    std::vector<Categorie> liste = lister_categories(conn);
    return classer_automatiquement(conn, cartes, chercher, liste);
}

std::int64_t classer_automatiquement(Connexion& conn, std::span<const std::int64_t> cartes,
                                     ChercherMetas chercher, std::vector<Categorie>& liste) {
    std::vector<Categorie*> retenues;
    for (Categorie& c : liste)
        if (a_des_metas(c)) retenues.push_back(&c);
    if (retenues.empty() || cartes.empty()) return 0;
    std::vector<Paire> liens;
    std::set<std::int64_t> a_la_corbeille;
    par_tranches(conn, cartes,
                 "SELECT id, titre, description, intro, supprime_le IS NOT NULL AS corbeille FROM "
                 "cartes WHERE id IN (",
                 ")", [&](Requete& requete) {
                     while (requete.avancer()) {
                         const TextesLus carte = textes(requete);
                         if (requete.entier("corbeille")) a_la_corbeille.insert(carte.id);
                         for (const Categorie* categorie : retenues) {
                             if (porte_une_meta(chercher, carte, *categorie))
                                 liens.emplace_back(carte.id, categorie->id);
                         }
                     }
                 });
    // Insertion gardée : une carte ou une catégorie supprimée depuis la lecture est passée. Une
    // carte de la corbeille ne compte dans aucune catégorie.
    std::map<std::int64_t, std::int64_t> ajoutes;
    const std::int64_t crees =
        pour_chaque_paire(conn, SQL_LIEN_GARDE, 2, liens, [&](const Paire& lien) {
            if (!a_la_corbeille.contains(lien.first)) ++ajoutes[lien.second];
        });
    for (Categorie* categorie : retenues) categorie->nb_cartes += ajoutes[categorie->id];
    return crees;
}

std::int64_t classer_cartes_existantes(Connexion& conn, std::int64_t identifiant,
                                       ChercherMetas chercher) {
    const std::vector<Categorie> toutes = lister_categories(conn);
    const auto categorie = std::find_if(toutes.begin(), toutes.end(),
                                        [&](const Categorie& c) { return c.id == identifiant; });
    if (categorie == toutes.end() || !a_des_metas(*categorie)) return 0;
    std::vector<std::int64_t> trouvees;
    {
        Requete requete = conn.preparer(
            "SELECT id, titre, description, intro FROM cartes WHERE supprime_le IS NULL");
        while (requete.avancer()) {
            const TextesLus carte = textes(requete);
            if (porte_une_meta(chercher, carte, *categorie)) trouvees.push_back(carte.id);
        }
    }
    const std::int64_t une[] = {identifiant};
    return assigner_categories(conn, trouvees, une);
}

}  // namespace tessilombe::base
