// Le magasin d'images local (`data/images`) : les images des cartes faites à la main, l'image du
// paquet personnalisé et les images copiées d'un pair, jugées sur leur contenu (JPEG, PNG, GIF ou
// WebP, jamais SVG) et rangées sous un nom tiré de leur contenu. Une image est connue partout par
// son adresse locale « /image/ » + nom. Aussi : la mesure d'une image par son en-tête, le ratio
// borné et l'image du paquet réduite quand elle est très grande.
//
// Aucun état en mémoire : le dossier et la base sont tout l'état. Aucun verrou : deux fils qui
// rangent les mêmes octets calculent le même nom et écrivent le même contenu.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tessilombe/refus.hpp"

namespace tessilombe::base {
class Connexion;
}

namespace tessilombe::images {

inline constexpr std::array<std::string_view, 4> EXTENSIONS{"jpg", "png", "gif", "webp"};
inline constexpr std::size_t TAILLE_MAX = 5242880;  // 5 Mio, compris
inline constexpr std::string_view PREFIXE_ADRESSE = "/image/";

// Refus d'une image (vide, trop lourde, format, illisible...) ; sa phrase va telle quelle à
// l'utilisateur.
class ImageRefusee : public Refus {
  public:
    using Refus::Refus;
};

// --- Noms, adresses et fichiers ---------------------------------------------------------------

// "jpg", "png", "gif", "webp" d'après les premiers octets, sinon rien.
std::optional<std::string> type_image(std::string_view octets);
// Le type MIME d'un nom valide ; std::invalid_argument pour tout autre nom (erreur d'appel).
std::string type_mime(std::string_view nom);
// 32 chiffres hexadécimaux minuscules, un point, une des quatre extensions : rien d'autre.
bool nom_valide(std::string_view nom);
// Le fichier d'un nom valide s'il existe dans le dossier des images, fichier ordinaire (pas un
// lien, qui mènerait hors du dossier) de 1 à TAILLE_MAX octets : ce que le service et les pages
// demandent d'une image rangée, quel que soit son contenu.
std::optional<std::filesystem::path> chemin(std::string_view nom);

// La règle de l'envoi et de la copie d'un pair : le refus d'un contenu de `taille` octets qui
// commence par `debut` (vide, trop lourd, aucun des quatre genres), rien s'il est admis.
std::optional<std::string> refus_contenu(std::uintmax_t taille, std::string_view debut);
// Ce que la sauvegarde emporte du dossier : un nom valide, un fichier ordinaire, pas un lien. Ni
// la taille ni le contenu ne comptent ; rien n'est lu.
bool fichier_archivable(const std::filesystem::path& fichier);
// Ce que la restauration remet dans le dossier : un nom valide et des premiers octets de l'un des
// quatre genres, qui peut différer de l'extension (un JPEG sous « .png »). Pas de limite de
// taille : le service garde la sienne.
bool fichier_restaurable(const std::filesystem::path& fichier);
// Les octets du fichier d'un nom valide, lus sans dépasser TAILLE_MAX ; rien sans fichier, ni
// quand il ne se lit pas. Le contenu n'est pas jugé : le type servi vient de l'extension, et une
// image restaurée d'un autre genre que son nom (un JPEG sous « .png ») se sert comme les autres.
std::optional<std::string> lire(std::string_view nom);
// Le nom que tient une adresse locale, sans regarder le dossier.
std::optional<std::string> nom_depuis_adresse(std::string_view adresse);
// Une adresse locale dont le fichier existe.
bool adresse_locale_valide(std::string_view adresse);

// Appelé avec le nom d'un fichier juste avant qu'il soit créé : qui doit pouvoir défaire une
// écriture interrompue (une copie depuis un pair) note ce nom d'abord.
using AvantCreation = std::function<void(const std::string& nom)>;

// Range les octets tels quels (jamais réécrits s'ils le sont déjà) et rend leur adresse locale :
// ni décodés, ni réduits, ni bornés en pixels. Lève ImageRefusee avant de toucher au disque ; les
// erreurs du système de fichiers passent.
std::string enregistrer(std::string_view octets, const AvantCreation& avant_creation = {});

// Supprime les images que rien n'utilise (ni l'image du paquet, ni une carte, corbeille
// comprise) et plus vieilles que `age_secondes` ; rend le nombre de fichiers supprimés.
std::int64_t purger_orphelines(base::Connexion& conn, std::int64_t age_secondes = 86400);
// La purge du démarrage, sur une connexion à elle ; un dossier ou une base indisponibles la
// remettent au lancement suivant, sans erreur.
void purger_au_demarrage();

// --- Mesure et image du paquet ----------------------------------------------------------------

inline constexpr int COTE_MAX_PAQUET = 1200;
inline constexpr std::int64_t PIXELS_MAX = 40000000;  // compris
inline constexpr std::int64_t COTE_MIN_PAQUET = 16;   // compris
inline constexpr std::size_t LECTURE_ENTETE = 131072;

struct Dimensions {
    std::int64_t largeur = 0;
    std::int64_t hauteur = 0;
    bool operator==(const Dimensions&) const = default;
};

// Largeur et hauteur d'un PNG ou d'un JPEG lues dans l'en-tête, sans décoder ; rien pour tout le
// reste. Ne lève jamais.
std::optional<Dimensions> dimensions(std::string_view octets);
// La même mesure sur les 128 premiers Kio d'une image rangée ; rien sans fichier lisible.
std::optional<Dimensions> dimensions_fichier(std::string_view nom);
// Vrai pour des côtés d'au moins COTE_MIN_PAQUET pixels et au plus PIXELS_MAX pixels en tout :
// la mesure qu'une image venue d'ailleurs doit avoir pour être montrée ou rangée.
bool dimensions_permises(double largeur, double hauteur);
// largeur / hauteur bornée entre 0.2 et 5, arrondie à 4 chiffres ; 1.0 pour un côté nul.
double ratio_borne(std::int64_t largeur, std::int64_t hauteur);

// (octets, réduite) : l'image redressée (JPEG) et ramenée dans `maxi` × `maxi`, ou les octets
// reçus quand rien n'est à faire ou que la bibliothèque d'images manque. Avant tout décodage : un
// en-tête PNG lisible (« image illisible ou corrompue » sinon), PIXELS_MAX d'après l'en-tête, les
// passes d'un JPEG et les coefficients qu'il ferait garder d'après ses marqueurs, la mémoire que
// son décodage demanderait ; puis, avec la bibliothèque, les mêmes bornes sur ce qu'elle lit, et
// l'image décodée entière (coupée ou abîmée : refusée). Lève ImageRefusee. Deux réductions au
// plus décodent à la fois ; les suivantes attendent leur tour, un temps borné.
std::pair<std::string, bool> reduire(std::string_view octets, int maxi = COTE_MAX_PAQUET);

struct ImagePaquet {
    std::string url;
    std::int64_t largeur = 0;
    std::int64_t hauteur = 0;
    double ratio = 1.0;
    bool reduite = false;
};
// {"url", "largeur", "hauteur", "ratio", "reduite"}.
void to_json(nlohmann::ordered_json& j, const ImagePaquet& image);

// Range l'image choisie pour le paquet personnalisé (PNG ou JPEG), réduite si elle est très
// grande. Lève ImageRefusee ; ne change aucun réglage.
ImagePaquet enregistrer_paquet(std::string_view octets);

}  // namespace tessilombe::images
