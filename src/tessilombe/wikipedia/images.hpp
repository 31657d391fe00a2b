// Les images des articles et la vérification des GIF animés, dans le module api.
//
// Une image de Wikimedia arrive sous plusieurs adresses (le fichier, ses vignettes, le rendu PNG
// d'un dessin SVG) et plusieurs titres (« Fichier: », « File: », « Image: ») : la clé du fichier et
// la clé du titre la reconnaissent sous toutes. La liste d'un article réunit trois sources dans
// l'ordre de la page, la garde 600 s, et le sélecteur d'illustration l'ordonne. Un GIF n'est dit
// animé que sur les métadonnées de Wikimedia ou sur les blocs de la tête du fichier : rien n'est
// jamais décodé.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessilombe/carte.hpp"
#include "tessilombe/wikipedia.hpp"

namespace tessilombe::wikipedia {

// ---------------------------------------------------------------------------------------------
// Adresses, clés et noms de fichiers

inline constexpr int LARGEUR_IMAGE = 960;     // vignettes demandées, rendu des SVG
inline constexpr int LARGEUR_VIGNETTE = 330;  // vignette de chaque entrée du sélecteur
// Le serveur de fichiers de Wikimedia : fichiers et vignettes de tous les projets.
inline constexpr std::string_view HOTE_FICHIERS = "upload.wikimedia.org";

// Clé du fichier d'une adresse (celle du magasin des cartes) ; vide sans nom de fichier.
std::string cle_fichier(std::string_view adresse);
// Nom affiché du fichier, capitales gardées, espaces pour « _ » ; rien sans nom de fichier.
std::optional<std::string> nom_fichier(std::string_view adresse);
// Clé d'un titre de fichier : après le premier « : », rognée, espaces en « _ », en minuscules.
std::string cle_titre(std::string_view titre_fichier);
// L'adresse du rendu PNG de `largeur` pixels d'un SVG plein format du serveur de fichiers, ou
// rien quand l'adresse n'a pas exactement cette forme.
std::optional<std::string> rendu_png_svg(std::string_view adresse, int largeur);
// La vignette de LARGEUR_IMAGE ramenée à LARGEUR_VIGNETTE ; toute autre adresse telle quelle.
std::string vignette(std::string_view adresse_miniature);
// Vrai quand le titre nomme une image (ni son, ni vidéo, ni document).
bool fichier_image(std::string_view titre_fichier);
// Vrai pour une icône, un logo de projet, un drapeau... : listée, mais en dernier.
bool fichier_mineur(std::string_view titre_fichier);

// ---------------------------------------------------------------------------------------------
// Requête de l'API Action suivie jusqu'au bout

// Titre demandé -> titre final (normalisations et redirections telles que reçues, sans chaîner).
using Redirections = std::vector<std::pair<std::string, std::string>>;
// L'entrée de `titre`, ou rien.
std::optional<std::string> redirige(const Redirections& redirections, std::string_view titre);

struct ReponseComplete {
    // Clé de page -> page fusionnée (objet JSON, pages dans l'ordre de leur première venue).
    nlohmann::ordered_json pages;
    Redirections redirections;
};
// La requête et ses suites (`suites_max` réponses au plus, la première comprise) : les listes
// d'une page répartie sur plusieurs réponses s'ajoutent bout à bout. Laisse passer les échecs.
ReponseComplete appeler_api_complet(const Parametres& params, int suites_max = 10);

// ---------------------------------------------------------------------------------------------
// Sources des images d'un article (un échec rend une liste vide)

// « File: » et le nom de chaque image de la page rendue, sans doublon, dans l'ordre de la page.
std::vector<std::string> titres_page_html(const std::string& titre);
// L'adresse découpée dans le HTML sans ce qui la suit (virgule, point-virgule, parenthèse).
std::string nettoyer_adresse(std::string adresse);
// Les titres des images de la liste des médias de l'article, dans l'ordre du service.
std::vector<std::string> titres_media_liste(const std::string& titre);

// ---------------------------------------------------------------------------------------------
// Liste des images d'un article

inline constexpr horloge::Secondes DUREE_CACHE_IMAGES{600};  // fraîcheur d'une liste (10 min)
inline constexpr int IMAGES_MAXI = 200;

// Les images de l'article pour le sélecteur, une par fichier, gardées 600 s par (langue, titre).
// Lève l'échec de la liste des fichiers ou d'un lot d'informations.
std::vector<ImageArticle> images_article(const std::string& titre, int maxi = IMAGES_MAXI);
// Ce qu'a donné la dernière liste de l'article dans la langue courante (page, fichiers, media,
// total, ecartees, nb_ecartees), ou un objet vide.
nlohmann::ordered_json sources_images(const std::string& titre);

// ---------------------------------------------------------------------------------------------
// Sélecteur d'illustration

// (image, miniature), chacune absente au besoin.
using PaireImage = std::pair<std::optional<std::string>, std::optional<std::string>>;
// L'image principale de l'article aujourd'hui, par une requête de détails ; lève
// ArticleIntrouvable quand la réponse n'a pas de page sous ce titre exact.
PaireImage image_actuelle(const std::string& titre);
// La liste fraîche, puis les images vues avant dont aucun fichier n'y est déjà.
std::vector<ImageArticle> reunir_images(const std::vector<ImageArticle>& frais,
                                        const std::vector<ImageArticle>& memorisees);
// L'ordre du sélecteur : l'image actuelle, la principale, la précédente, les autres dans l'ordre
// de la page, puis les mineures ; chaque fichier une fois, marqué.
std::vector<ImageArticle> fusionner_images(
    const std::vector<ImageArticle>& candidats, const std::optional<PaireImage>& principale = {},
    const std::optional<std::string>& actuelle = {},
    const std::optional<std::string>& miniature_actuelle = {},
    const std::optional<PaireImage>& precedente = {});

// ---------------------------------------------------------------------------------------------
// GIF animés

// Verdict : vrai animé (deux images au moins), faux fixe, rien sans réponse (à redemander).
using Verdict = std::optional<bool>;

inline constexpr std::int64_t PLAGE_COURTE = 262144;   // octets lus par la première requête
inline constexpr std::int64_t PLAGE_LONGUE = 4194304;  // puis par la seconde
inline constexpr int TELECHARGEMENTS_MAX = 3;

// Le verdict des blocs de la tête d'un fichier GIF87a ou GIF89a.
Verdict gif_anime_octets(std::string_view donnees);
// Le nombre d'images des métadonnées d'un élément `imageinfo`, ou rien.
std::optional<std::int64_t> nombre_images_gif(const nlohmann::ordered_json& info);
// La tête du fichier lue par deux GET à plages au plus, hors de la cadence des requêtes ; chaque
// adresse, redirections comprises, doit être sur Wikimedia. Lève les échecs du client HTTPS.
Verdict gif_anime_telecharge(const std::string& adresse);

// Le verdict de chaque adresse texte distincte, dans l'ordre : métadonnées de Wikimedia par lots
// de 40 fichiers, puis la tête des fichiers restés sans réponse (`telechargements_max` au plus).
// Un échec de la requête des métadonnées remonte.
std::vector<std::pair<std::string, Verdict>> verifier_gifs(
    const std::vector<std::string>& adresses, double telechargements_max = TELECHARGEMENTS_MAX);

// Pose `gif_anime` sur les cartes illustrées par un GIF encore sans verdict, en une seule
// vérification ; ne change rien quand elle échoue. C'est le marqueur que `marquer_gifs` appelle.
void marquer_gifs_des_cartes(std::vector<Carte>& cartes);

}  // namespace tessilombe::wikipedia
