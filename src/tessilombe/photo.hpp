// La photo de profil : un fichier image du dossier profil (jamais une ligne de la base), jugé sur
// son contenu, l'image mise de côté pendant que l'utilisateur la cadre, le cadrage gardé en
// préférences des pages, l'avatar rond de la page du profil et le petit carré montré aux autres
// collectionneurs.
//
// Un seul verrou du module sérialise toute écriture, tout déplacement et tout effacement du
// dossier ; il n'est jamais tenu pendant un contrôle de contenu, une écriture de préférence, une
// ligne de journal ou un téléchargement. Chaque recherche relit le dossier : un fichier déposé à
// la main compte aussitôt.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/serveur/routes.hpp"

namespace tessilombe {
struct Carte;
}
namespace tessilombe::base {
class Connexion;
}

namespace tessilombe::photo {

// Refus d'une image ou d'une action ; sa phrase va telle quelle à l'utilisateur.
class PhotoRefusee : public Refus {
  public:
    using Refus::Refus;
};

inline constexpr std::string_view NOM = "profile";
inline constexpr std::string_view APERCU = "_apercu";
inline constexpr std::string_view PARTAGE = "profile_partage";

inline constexpr std::size_t PARTAGE_MAX = 409600;
inline constexpr std::array<std::int64_t, 2> PARTAGE_COTE{64, 1024};
inline constexpr std::array<std::string_view, 3> PARTAGE_FORMATS{"png", "jpg", "webp"};
inline constexpr std::size_t TAILLE_MAX = 15728640;
inline constexpr std::size_t TAILLE_SVG_MAX = 2097152;
inline constexpr double PIXELS_MAX = 60000000;
inline constexpr double ZOOM_MIN = 1.0;
inline constexpr double ZOOM_MAX = 4.0;
inline constexpr double RATIO_MIN = 0.05;
inline constexpr double RATIO_MAX = 20.0;

struct TypePhoto {
    std::string_view suffixe;
    std::string_view type_mime;
};
inline constexpr std::array<TypePhoto, 10> TYPES = {{
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".jfif", "image/jpeg"},
    {".webp", "image/webp"},
    {".gif", "image/gif"},
    {".svg", "image/svg+xml"},
    {".bmp", "image/bmp"},
    {".avif", "image/avif"},
    {".ico", "image/x-icon"},
}};

// --- Contenu ----------------------------------------------------------------------------------

// Entières pour les images matricielles, réelles (et positives) pour un SVG.
struct Dimensions {
    double largeur = 0;
    double hauteur = 0;
    bool operator==(const Dimensions&) const = default;
};

// "jpg", "png", "gif", "webp", "bmp", "ico", "avif", "svg" d'après les premiers octets, sinon rien.
std::optional<std::string> type_image(std::string_view octets);
// Lues dans l'en-tête, par le genre donné (cru sans contrôle) ou, sans lui, celui du contenu.
// Ne lève jamais.
std::optional<Dimensions> dimensions(std::string_view octets,
                                     std::optional<std::string_view> ext = std::nullopt);
struct Verification {
    std::string ext;
    std::optional<Dimensions> dimensions;
};
// L'image acceptée (genre, dimensions) ; PhotoRefusee avec la phrase du premier contrôle manqué.
Verification verifier(std::string_view octets);
// D'après le suffixe du nom ; "application/octet-stream" pour tout autre.
std::string type_mime(const std::filesystem::path& fichier);

// --- Dossier et image mise de côté ------------------------------------------------------------

std::filesystem::path dossier();
// Le plus récent des fichiers ordinaires (jamais un lien) de ce nom, de 1 à TAILLE_MAX octets.
std::optional<std::filesystem::path> trouver();
std::optional<std::filesystem::path> trouver_apercu();
std::optional<std::filesystem::path> trouver_partage();

struct InfosApercu {
    std::string ext;
    std::optional<std::int64_t> largeur;
    std::optional<std::int64_t> hauteur;
    std::optional<double> ratio;
    std::int64_t taille = 0;
    std::int64_t version = 0;  // nanosecondes de la dernière écriture
};
// {"ext", "largeur", "hauteur", "ratio", "taille", "version"}, null pour ce qui manque.
void to_json(nlohmann::ordered_json& j, const InfosApercu& infos);

// Met l'image choisie de côté (_apercu.<genre>) ; la photo en place n'est pas touchée.
InfosApercu mettre_de_cote(std::string_view octets);
void abandonner();
// Efface une image mise de côté plus vieille que `age_max` ; ne signale rien.
void purger_apercu_ancien(horloge::Secondes age_max = std::chrono::hours(24));
// La photo d'une sauvegarde devient profile.<genre lu dans son contenu> ; rend son chemin.
std::filesystem::path installer_depuis(const std::filesystem::path& fichier);

// Les octets de l'image d'une carte (image, sinon miniature ; locale ou téléchargée de
// Wikimedia), déjà contrôlés ; PhotoRefusee sinon. N'écrit rien.
std::string octets_de_carte(const Carte& carte);

// --- Cadrage, état et avatar ------------------------------------------------------------------

struct Cadrage {
    double zoom = 1.0;
    double x = 50.0;
    double y = 50.0;
    std::optional<double> ratio;
};
// Les quatre valeurs JSON telles que reçues (null pour une absente) ; PhotoRefusee
// « positionnement invalide (<nom>) » pour la première refusée.
Cadrage cadrage_valide(const nlohmann::ordered_json& zoom, const nlohmann::ordered_json& x,
                       const nlohmann::ordered_json& y, const nlohmann::ordered_json& ratio);
// La place de l'image dans le cercle, en pour cent du cercle.
std::string style(double zoom, double x, double y, std::optional<double> ratio);

struct EtatPhoto {
    bool existe = false;
    std::optional<std::string> nom;
    double zoom = 1.0;
    double x = 50.0;
    double y = 50.0;
    double ratio = 1.0;
    std::int64_t version = 0;
};
// {"existe", "nom", "zoom", "x", "y", "ratio", "version"}.
void to_json(nlohmann::ordered_json& j, const EtatPhoto& etat);

EtatPhoto reglages(base::Connexion& conn);
// Le cadrage tel que reçu ({"zoom", "x", "y", "ratio"}, une clé absente valant null).
EtatPhoto enregistrer(base::Connexion& conn, const nlohmann::ordered_json& demande);
EtatPhoto recadrer(base::Connexion& conn, const nlohmann::ordered_json& demande);
EtatPhoto supprimer(base::Connexion& conn);
std::string html_avatar(base::Connexion& conn);

// --- Carré partagé ----------------------------------------------------------------------------

std::string signature_actuelle(base::Connexion& conn);
bool partage_a_jour(base::Connexion& conn);
void enregistrer_partage(base::Connexion& conn, std::string_view octets);

struct CarrePartage {
    std::string octets;
    std::string type_mime;
    std::string empreinte;  // 16 premiers chiffres hexadécimaux du SHA-256
};
// Le carré à montrer aux pairs tant que la photo existe, même s'il ne correspond plus à son
// cadrage ; rien sans photo, pour un fichier invalide ni pour une erreur de lecture.
std::optional<CarrePartage> partage_pour_le_hall();

// --- Routes -----------------------------------------------------------------------------------

serveur::Reponse envoyer_photo(
    serveur::Echange& echange);  // GET /profil-photo et /profil-photo/apercu
std::span<const serveur::Route> routes();

}  // namespace tessilombe::photo
