// Magasin de cartes : la table `cartes` et ses voisines (fullart, cadrage_carte, cadrage_image,
// image_retiree, image_vue). Fonctions simples sans état en mémoire : chacune reçoit une
// connexion ouverte par l'appelant (`connexion_rapide`) ; celles qui ouvrent leur propre
// transaction le disent et ne s'appellent jamais dans une autre (elles ne s'emboîtent pas).
// Les listes d'identifiants vont dans des IN (...) de 500 valeurs au plus (400 pour les cadrages) :
// une liste de cartes coûte une poignée fixe de requêtes.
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
#include "tessilombe/refus.hpp"
#include "tessilombe/valeurs/regles_cadrage.hpp"

namespace tessilombe::base {

// --- Ligne de la table et carte ---------------------------------------------------------------

// Les 22 colonnes écrites à l'enregistrement d'une carte, dans l'ordre de `vers_ligne`.
inline constexpr std::string_view COLONNES =
    "titre, description, intro, rarete, rarete_tiree, tire_le, vues_moyenne, vues_total, "
    "url_article, url_image, url_miniature, qr_svg, langue, nb_langues, taille_octets, "
    "nb_revisions, revisions_plafonnees, nb_liens_entrants, personnalisee, surnom, style_json, "
    "gif_anime";

// Les 22 valeurs d'une nouvelle ligne. Lève Refus pour une date qui ne se relirait pas ; les
// contraintes de la table jugent le reste à l'insertion.
std::vector<Valeur> vers_ligne(const Carte& art);
// Une ligne de « SELECT * FROM cartes » (colonnes lues par nom), `categories` vide. Lève Refus
// pour une date stockée illisible.
Carte depuis_ligne(const Requete& ligne);

// --- Enregistrement ---------------------------------------------------------------------------

// Enregistre un lot dans une transaction (tout ou rien) : un identifiant par carte, dans l'ordre.
// Une carte du même article à la même date (corbeille comprise) n'est pas réinsérée : son
// identifiant est rendu, elle reste telle quelle. Chaque carte insérée reçoit le cadrage modèle
// de l'image de son article. `aussi`, quand il est donné, écrit dans la même transaction, après
// les cartes, ce qui doit l'être avec elles ou pas du tout.
std::vector<std::int64_t> ajouter_cartes(Connexion& conn, const std::vector<Carte>& articles,
                                         const std::function<void()>& aussi = {});
// Une carte d'un lot rangé à part : son identifiant, et si c'est ce lot qui l'a insérée.
struct CarteRangee {
    std::int64_t id = 0;
    bool nouvelle = false;
};
// Enregistre un lot qui garde ses propres cartes (une carte faite à la main, une copie chez un
// collectionneur, un import de la recherche) dans une transaction, tout ou rien, une entrée par
// carte dans l'ordre. Une carte dont l'article a déjà, d'avant ce lot, une carte à sa date prend
// la première seconde libre d'après pour cet article : elle n'est jamais confondue avec une autre.
// Dans le lot, deux cartes du même article à la même date n'en font qu'une (l'identifiant de la
// première, `nouvelle` faux pour la seconde). Chaque carte insérée reçoit le cadrage modèle.
std::vector<CarteRangee> ajouter_cartes_a_part(Connexion& conn, const std::vector<Carte>& articles);

// --- Cadrages ---------------------------------------------------------------------------------

// Ce que devient le modèle de l'article et de l'image quand on cadre une carte.
enum class Modele { Toujours, SiAbsent, Non };

// Pose ou efface (cadrage par défaut) le modèle de (article, clé d'image) ; sa transaction.
// Les valeurs passent par `cadrage::valider` avant toute écriture.
void cadrage_ecrire(Connexion& conn, std::string_view url_article, std::string_view cle,
                    const cadrage::Cadrage& valeurs);
// Pose ou efface le cadrage d'une carte (validé avant la deuxième transaction), puis le modèle
// selon `modele`, dans une transaction à lui : un échec du modèle laisse la carte cadrée.
void cadrage_ecrire_carte(Connexion& conn, std::int64_t carte_id, std::string_view url_article,
                          std::string_view cle, const cadrage::Cadrage& valeurs,
                          Modele modele = Modele::Toujours);
std::optional<cadrage::Cadrage> cadrage_carte_lire(Connexion& conn, std::int64_t carte_id);
std::optional<cadrage::Cadrage> cadrage_lire(Connexion& conn, std::string_view url_article,
                                             std::string_view cle);

// --- Full-art ---------------------------------------------------------------------------------

// Une carte déjà full-art ne le redevient pas : c'est définitif (409, un conflit).
class DejaFullArt : public Refus {
  public:
    explicit DejaFullArt(std::int64_t carte_id);
    std::int64_t carte_id() const noexcept { return carte_id_; }

  private:
    std::int64_t carte_id_;
};

std::map<std::int64_t, CalquesFullart> fullart_des_cartes(Connexion& conn,
                                                          const std::vector<std::int64_t>& ids);
// Sans transaction à elle : dans celle de l'appelant s'il en a une. Lève Refus (rien de choisi,
// carte introuvable ou à la corbeille) ou DejaFullArt.
void fullart_ecrire(Connexion& conn, std::int64_t carte_id, std::string_view zuul,
                    std::string_view gozer, const std::vector<std::string>& effets);
bool fullart_existe(Connexion& conn, std::int64_t carte_id);

// --- Doublons ---------------------------------------------------------------------------------

// Une ligne par carte hors corbeille, avec sa signature ; finit par son WHERE pour qu'on y
// ajoute des conditions précédées de " AND ". « +x.supprime_le » laisse l'index des titres servir
// quand on en ajoute une sur le titre (l'index des dates de corbeille relirait toute la
// collection).
inline constexpr std::string_view SQL_SIGNATURES =
    "SELECT x.id AS id, x.titre AS titre, x.rarete AS rarete, x.personnalisee AS perso, "
    "signature_carte(x.titre, x.rarete, x.description, x.intro, x.surnom, x.personnalisee, "
    "COALESCE(x.url_image, x.url_miniature), k.zoom, k.x, k.y) AS sig FROM cartes x LEFT JOIN "
    "cadrage_carte k ON k.carte_id = x.id WHERE +x.supprime_le IS NULL";
// La carte d'alias `c` appartient à un groupe de doublons (calcul complet, sans cache).
extern const std::string SQL_DOUBLON;

// La signature d'une carte (fonction SQL `signature_carte`, dix arguments) : égale pour deux
// cartes identiques (titre, rang, textes, surnom d'une carte perso, fichier d'image, cadrage).
std::string signature_carte(const std::vector<Valeur>& arguments);
// Texte de comparaison : nettoyé, blancs réduits à une espace, sans blancs aux bouts.
std::string texte_compare(std::string_view texte);
// "Doublons" -> "Doublon" ; plus de 3 caractères finissant par un « s » minuscule (pas « ss »).
std::string singulier(std::string_view nom);

// Bandeau de doublon de chaque carte de la liste qui a une jumelle (rien si les doublons sont
// désactivés) ; les cartes sans identifiant n'en ont pas.
std::map<std::int64_t, Bandeau> trouver_doublons(Connexion& conn, const std::vector<Carte>& cartes);
// Par titre seul (cartes tirées de Wikipédia, tous rangs, images et cadrages confondus).
std::map<std::string, Bandeau> trouver_doublons(Connexion& conn,
                                                const std::vector<std::string>& titres);
// Vrai quand `temp.doublons_tmp` de cette connexion tient les doublons actuels (rempli s'il le
// faut) ; faux quand il ne peut pas servir (connexion en lecture seule...).
bool doublons_a_jour(Connexion& conn);
// Condition SQL « la carte d'alias c a un doublon » : le cache de la connexion s'il sert.
std::string cond_doublons(Connexion* conn);
// SELECT des ids des doublons (colonne `id`), lus dans les signatures stockées ou la liste de la
// connexion ; rien quand ni l'une ni l'autre n'est utilisable (lecture seule à refaire).
std::optional<std::string> sql_ids_doublons(Connexion& conn);
std::int64_t compter_doublons(Connexion& conn);

// --- GIF animés -------------------------------------------------------------------------------

// L'adresse affichée de la carte d'alias `c` est un GIF ; et ce GIF est animé.
inline constexpr std::string_view SQL_GIF =
    "(LOWER(COALESCE(c.url_miniature, c.url_image, '')) LIKE '%.gif' OR "
    "LOWER(COALESCE(c.url_miniature, c.url_image, '')) LIKE '%.gif?%')";
extern const std::string SQL_ANIMEE;

// Le texte avant le premier « ? » finit par ".gif" (casse ignorée).
bool est_gif(std::string_view adresse);
// Réglage ANIMEE_ACTIF, adresse affichée en GIF et réponse 1 enregistrée.
bool animee(const Carte& carte);
// (id, adresse affichée) des GIF hors corbeille encore sans réponse, les plus récents d'abord.
std::vector<std::pair<std::int64_t, std::string>> gifs_a_verifier(Connexion& conn, int limite = 20);
// Enregistre la réponse (vrai, faux, ou rien pour revoir plus tard) ; sa transaction.
void marquer_gif(Connexion& conn, std::int64_t identifiant, std::optional<bool> anime);
std::int64_t compter_animees(Connexion& conn);

// --- Décoration -------------------------------------------------------------------------------

enum class AvecDoublons { Oui, Non };

// Complète chaque carte (stockée, avec son id) de son full-art, de son cadrage et de ses
// `categories` : bandeaux automatiques (0, -3, -4) puis catégories de l'utilisateur.
std::vector<Carte>& avec_categories(Connexion& conn, std::vector<Carte>& cartes,
                                    AvecDoublons doublons = AvecDoublons::Oui);
bool sans_illustration(const Carte& carte);
Bandeau bandeau_sans_illustration();
Bandeau bandeau_animee();
std::int64_t compter_sans_illustration(Connexion& conn);

// --- Lecture ----------------------------------------------------------------------------------

// Toute la collection hors corbeille, la plus récente d'abord.
std::vector<Carte> lister_cartes(Connexion& conn);
// Les cartes de ces identifiants, corbeille comprise, dans l'ordre d'affichage.
std::vector<Carte> cartes_par_identifiants(Connexion& conn, const std::vector<std::int64_t>& ids);
// Les cartes hors corbeille de ces titres exacts, sauf celles de `exclure` ; sans ordre.
std::vector<Carte> cartes_meme_titre(Connexion& conn, const std::vector<std::string>& titres,
                                     const std::set<std::int64_t>& exclure = {});

// --- Illustrations ----------------------------------------------------------------------------

inline constexpr std::size_t IMAGES_VUES_MAX = 300;

// Nouvelle illustration d'une carte hors corbeille (adresses déjà vérifiées) : la première image
// perdue est gardée, l'état GIF repart de zéro, le cadrage devient le modèle de la nouvelle
// image. Faux pour une carte absente ou à la corbeille. Sa transaction.
bool mettre_a_jour_image(Connexion& conn, std::int64_t identifiant, std::string_view url_image,
                         std::string_view url_miniature);
// Retire l'illustration (et le cadrage) d'une carte hors corbeille. Sa transaction.
bool retirer_image(Connexion& conn, std::int64_t identifiant);
// (image, miniature) de la première illustration que la carte a perdue.
std::optional<std::pair<std::string, std::string>> image_retiree(Connexion& conn,
                                                                 std::int64_t identifiant);
std::vector<std::pair<std::string, std::string>> images_des_cartes_du_meme_article(
    Connexion& conn, std::string_view url_article);
std::vector<ImageArticle> images_vues_lire(Connexion& conn, std::string_view url_article);
// Retient les images d'une liste (300 premières), sauf l'actuelle et la précédente ; rien n'est
// effacé. Sa transaction.
void images_vues_ecrire(Connexion& conn, std::string_view url_article,
                        const std::vector<ImageArticle>& images);

}  // namespace tessilombe::base
