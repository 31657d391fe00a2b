// Pièces du magasin de cartes partagées entre ses fichiers, hors de l'en-tête public.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/carte.hpp"
#include "tessilombe/valeurs/regles_cadrage.hpp"

namespace tessilombe::base::interne {

// L'identifiant que la dernière insertion de `conn` vient de donner. Au-delà d'IDENTIFIANT_MAX,
// lève Refus(`phrase`, 500) : la transaction de l'appelant annule l'insertion, rien n'est rangé.
std::int64_t identifiant_donne(const Connexion& conn, std::string_view phrase);

// Taille des listes IN (...) : 500 identifiants ou titres, 400 pour les cadrages.
inline constexpr std::size_t PAQUET_IN = 500;
inline constexpr std::size_t PAQUET_IN_CADRAGES = 400;

// "?,?,?" pour `n` valeurs.
std::string marques(std::size_t n);

// Appelle `faire(debut, fin)` pour chaque tranche de `taille` éléments au plus.
void par_tranches(std::size_t total, std::size_t taille,
                  const std::function<void(std::size_t debut, std::size_t fin)>& faire);

// Les cartes (sans décoration) de « debut_sql » suivi de la liste IN des valeurs, par tranches de
// PAQUET_IN, hors des identifiants de `exclure`. Pour des identifiants ou des titres.
template <class T>
std::vector<Carte> lire_par_tranches(Connexion& conn, const std::string& debut_sql,
                                     const std::vector<T>& valeurs,
                                     const std::set<std::int64_t>& exclure = {});

// Donne à la carte le cadrage modèle de (article, fichier de l'image) quand il y en a un ; sans
// transaction à elle, dans celle de l'appelant.
void copier_modele_cadrage(Connexion& conn, std::int64_t carte_id,
                           const std::optional<std::string>& url_article,
                           const std::optional<std::string>& adresse_image);
// La même copie pour toutes les cartes d'un lot, avec les mêmes instructions préparées.
class CopieModeleCadrage {
  public:
    explicit CopieModeleCadrage(Connexion& conn);
    void copier(std::int64_t carte_id, const std::optional<std::string>& url_article,
                const std::optional<std::string>& adresse_image);

  private:
    Connexion& conn_;
    std::optional<Requete> chercher_;
    std::optional<Requete> copier_;
};

// Le cadrage d'une ligne qui a les colonnes zoom, x, y et ratio.
cadrage::Cadrage cadrage_ligne(const Requete& ligne);

// Pose la clé `cadrage` de chaque carte de la liste (son cadrage stocké, ou rien).
void cadrages_des_cartes(Connexion& conn, std::vector<Carte>& cartes);

// Quand `reste` (une requête) trouve une ligne, lance `calculer` dans la transaction de l'appelant
// s'il en a une, sinon dans la sienne. Faux quand une erreur de la base l'en empêche.
bool completer(Connexion& conn, std::string_view reste, void (*calculer)(Connexion&));

// L'empreinte stockée d'une signature (SHA-256 de `signature_carte`).
Blob empreinte_signature(const std::string& signature);
// Calcule l'empreinte de chaque carte de `signatures_cartes` qui n'en a pas, dans la transaction
// de l'appelant.
void calculer_signatures(Connexion& conn);
// Calcule les empreintes à refaire (dans la transaction de l'appelant s'il en a une, sinon dans
// la sienne). Faux quand les signatures stockées ne peuvent pas servir sur cette connexion
// (lecture seule, base occupée, tables absentes) : le calcul complet prend alors le relais.
bool completer_signatures(Connexion& conn);

// Calcule les clés de textes de chaque carte de `textes_cartes` qui n'en a pas, dans la
// transaction de l'appelant, par tranches (jamais toute la collection en mémoire).
void calculer_textes(Connexion& conn);
// Comme `completer_signatures`, pour les clés de textes : faux quand elles ne peuvent pas servir
// sur cette connexion, et la recherche normalise alors les colonnes des cartes elle-même.
bool completer_textes(Connexion& conn);

// Le remplissage des trigrammes depuis les clés de `textes_cartes t`, en minuscules ASCII (la
// fonction lower de SQLite, sans ICU, ne change que l'ASCII), à compléter de sa condition.
inline constexpr std::string_view TRIGRAMMES_DES_CLES =
    "INSERT INTO textes_trigrammes (rowid, titre, description) SELECT t.carte_id, lower(t.titre), "
    "lower(t.description) FROM textes_cartes t";
// Comme `completer_textes`, pour les trigrammes, à appeler après lui : faux quand ils ne peuvent
// pas servir sur cette connexion (lecture seule avec des cartes à refaire, table absente, SQLite
// sans FTS5), et la recherche lit alors toutes les clés.
bool completer_trigrammes(Connexion& conn);

}  // namespace tessilombe::base::interne

namespace tessilombe::base {

struct FiltresCollection;

// La recherche de `filtres` sur les clés stockées : « FROM ... WHERE ... », où `t` est
// `textes_cartes` (cartes hors corbeille qui tiennent tous les mots), à écrire après un « SELECT »
// des colonnes de `t`, et ses paramètres dans l'ordre des « ? ». Rien sans mot, ou quand les clés
// ne peuvent pas servir sur cette connexion.
std::optional<std::pair<std::string, std::vector<Valeur>>> recherche_stockee(
    Connexion& conn, const FiltresCollection& filtres);

// Les cartes que trouve la recherche stockée de `filtres`, calculées une fois dans la table
// temporaire `recherche_page` de la connexion, et leur nombre ; rien quand elle ne peut pas
// servir. Le compte et la page se lisent ensuite dans cette table, sans refaire la recherche.
std::optional<std::int64_t> materialiser_recherche(Connexion& conn,
                                                   const FiltresCollection& filtres);
// `Materialisee` : la condition de la recherche lit `recherche_page`, que
// `materialiser_recherche` vient de remplir pour ces filtres ; SQLite va alors chercher chacune
// de ces cartes puis les trie. `MaterialiseeEnOrdre` : il parcourt plutôt l'index du tri en
// sondant la table, ce qui vaut mieux quand les cartes trouvées sont nombreuses.
enum class Recherche { Requete, Materialisee, MaterialiseeEnOrdre };
std::pair<std::string, std::vector<Valeur>> filtre_sql(const FiltresCollection& filtres,
                                                       Connexion* conn, Recherche forme);

// Une page triée : « SELECT c.id FROM » + source + la condition des filtres + suite +
// « ORDER BY » + ordre. Les tris par titre lisent, quand elles sont à jour, les clés stockées
// dans l'ordre de leur index (alias `k`) : l'ordre de la collation `francais`, sans calculer de
// clé à chaque comparaison ni trier toute la collection pour une page. `cle` nomme alors la
// colonne des clés de `textes_cartes` qui mène l'ordre (vide sinon), `descendant` son sens.
struct OrdrePage {
    std::string source;
    std::string suite;
    std::string ordre;
    std::string cle;
    bool descendant = false;
};
OrdrePage ordre_de_page(Connexion& conn, std::string_view code);

}  // namespace tessilombe::base
