// Le module web : la forme des adresses web et le lecteur de pages du créateur de cartes
// (téléchargement gardé, décodage, lecture, champs proposés). Les textes sont en UTF-8 ; les
// longueurs et les positions comptent des points de code, jamais des octets. Rien n'est gardé d'un
// appel à l'autre : appelable de n'importe quel fil sans verrou.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessilombe/refus.hpp"

namespace tessilombe::web {

// --- Adresses web ----------------------------------------------------------------------------

inline constexpr std::size_t LONGUEUR_ADRESSE_MIN = 8;  // « http://a »
inline constexpr std::size_t LONGUEUR_ADRESSE_MAX = 2000;

// Test de forme d'une adresse http ou https venue de l'extérieur, sans réseau : blancs des deux
// bouts retirés, 8 à 2000 points de code, ni blanc ni caractère invisible ou de contrôle, un
// hôte, un port 80 ou 443 s'il y en a un. Rend l'adresse sans ses blancs, sinon rien ; une valeur
// JSON qui n'est pas un texte ne passe pas. Ne lève jamais.
std::optional<std::string> url_http(std::string_view adresse);
std::optional<std::string> url_http(const nlohmann::json& adresse);
inline std::optional<std::string> url_http(const std::string& adresse) {
    return url_http(std::string_view(adresse));
}
inline std::optional<std::string> url_http(const char* adresse) {
    return url_http(std::string_view(adresse));
}

// La phrase qui dit pourquoi `url_http` a refusé l'adresse. Ne lève jamais.
std::string motif_refus(std::string_view adresse);
std::string motif_refus(const nlohmann::json& adresse);
inline std::string motif_refus(const std::string& adresse) {
    return motif_refus(std::string_view(adresse));
}
inline std::string motif_refus(const char* adresse) {
    return motif_refus(std::string_view(adresse));
}

// --- Échecs -----------------------------------------------------------------------------------

// Valeur refusée pendant un téléchargement ou une lecture (trop de redirections, contenu trop
// gros, type refusé...) ; sa phrase va telle quelle à l'utilisateur.
class ValeurInvalide : public Refus {
  public:
    using Refus::Refus;
};

// Adresse qu'on ne contacte pas : forme refusée, identifiant, nom introuvable, adresse qui n'est
// pas un site public d'Internet.
class AdresseRefusee : public ValeurInvalide {
  public:
    using ValeurInvalide::ValeurInvalide;
};

// --- Adresses contactées et téléchargement gardé ------------------------------------------------

inline constexpr std::size_t TAILLE_PAGE_MAX = 2097152;
inline constexpr int REDIRECTIONS_MAX = 4;
inline constexpr std::array<long, 2> PORTS_PERMIS{80, 443};
inline constexpr std::array<std::string_view, 2> TYPES_PAGE{"text/html", "application/xhtml+xml"};
// Le User-Agent envoyé aux sites : sans le contact que reçoit Wikimedia.
inline constexpr std::string_view AGENT_WEB = "Tessilombe/1.0 (projet personnel local)";

// Vrai pour une adresse IP (texte, suffixe de zone permis) hors de tout bloc privé, local,
// réservé, de documentation, de multidiffusion ou de traduction (NAT64, 6to4) ; une adresse IPv6
// de forme ::ffff:a.b.c.d se juge comme a.b.c.d. Faux pour un texte qui n'est pas une adresse.
bool publique(std::string_view ip);

// L'adresse sans ses blancs quand on peut la contacter : forme admise, sans identifiant, nom
// résolu dont toutes les adresses sont publiques. Lève AdresseRefusee sinon. Bloque le temps de
// la résolution.
std::string verifier_adresse(std::string_view adresse);

struct Telechargement {
    std::string octets;                   // tout le corps, décompressé
    std::string genre;                    // type du Content-Type, en minuscules ; vide sans lui
    std::string adresse_finale;           // celle du dernier échange
    std::optional<std::string> encodage;  // le « charset » du Content-Type, tel qu'écrit
};

// GET gardé : chaque adresse, redirections comprises (4 au plus, suivies à la main), vérifiée
// avant d'être contactée, la connexion tenue aux adresses vérifiées ; http et https sur les ports
// 80 et 443, rien pris de l'environnement, aucun cookie gardé d'un appel à l'autre ; 5 s pour se
// connecter, 10 s par attente ; au plus `maximum` octets décompressés et déclarés. `types` vide :
// tout type passe. Lève AdresseRefusee, ValeurInvalide, https::ErreurHttp (statut 400 à 599) ou
// https::EchecReseau.
Telechargement telecharger(std::string_view adresse, std::size_t maximum,
                           std::span<const std::string_view> types = {});

// --- Décodage d'une page ------------------------------------------------------------------------

// Le nom qui suit « charset= » dans un Content-Type, tel qu'écrit (guillemets retirés), ou rien.
std::optional<std::string> charset_entete(std::optional<std::string_view> genre);
// Le nom canonique (minuscules ; « utf-8 », « cp1252 ») d'un jeu de caractères déclaré, ou rien
// s'il est vide ou inconnu. ISO-8859-1 et US-ASCII se lisent en Windows-1252, comme les
// navigateurs.
std::optional<std::string> codec(std::optional<std::string_view> nom);
// Le texte du corps d'une page ; n'échoue jamais.
std::string decoder(std::string_view octets, std::optional<std::string_view> annonce = {});
// Répare un texte UTF-8 relu en Windows-1252 ou Latin-1 (« Ã©tÃ© » pour « été »).
std::string reparer_mojibake(std::string_view texte);

// --- Textes d'une page
// ----------------------------------------------------------------------------

// Les références de caractères d'un texte décodées selon HTML5 (une passe).
std::string decoder_references(std::string_view texte);
// Texte seul : références décodées (deux niveaux), balises et renvois « [1] » retirés, caractères
// normalisés, blancs réduits, puces de tête retirées.
std::string texte_brut(std::string_view texte);
std::string nettoyer_texte(std::string_view texte);
// Les `maximum` premières phrases (une au moins).
std::string phrases(std::string_view texte, int maximum);
// Au plus `maxi` (au moins 1) points de code, coupé à une fin de mot et marqué d'un « … ».
std::string couper(std::string_view texte, std::size_t maxi);

// --- Lecteur de page
// ------------------------------------------------------------------------------

struct ParagraphePage {
    std::string texte;
    bool dans_contenu = false;
    bool operator==(const ParagraphePage&) const = default;
};

struct ImagePage {
    std::string source;  // telle qu'écrite
    bool dans_contenu = false;
    std::optional<std::int64_t> largeur;
    bool operator==(const ImagePage&) const = default;
};

// Tout ce dont une carte peut être faite, recueilli en un passage sur le texte décodé d'une
// page. Un lecteur sert une page.
class LecteurPage {
  public:
    using Attributs = std::vector<std::pair<std::string, std::optional<std::string>>>;

    LecteurPage();
    void lire(std::string_view texte);

    std::map<std::string, std::string> meta;  // par property, sinon name, en minuscules
    std::string titre_balise;                 // le dernier <title> fermé
    std::string h1;                           // le premier <h1> non vide hors zones ignorées
    std::string courte;                       // la première description courte non vide
    std::vector<ParagraphePage> paragraphes;
    std::vector<ImagePage> images;
    std::optional<std::string> image_rel;  // <link rel="image_src">

  private:
    class Relais;  // reçoit les évènements du découpeur de balises

    bool dans_contenu() const;
    void debut_balise(const std::string& tag, const Attributs& attrs);
    void fin_balise(const std::string& tag);
    void donnees(const std::string& texte);

    std::vector<std::string> pile_;
    int ignore_ = 0;
    int contenu_ = 0;
    std::optional<std::vector<std::string>> titre_, h1_, p_;
    std::vector<std::string> courte_;
    std::optional<std::size_t> courte_niveau_;
};

// --- Champs d'une carte tirés d'une page --------------------------------------------------------

struct LimitesPage {
    int nb_phrases = 3;
    std::size_t max_titre = 80;
    std::size_t max_sous_titre = 120;
    std::size_t max_description = 700;
};

struct InfosPage {
    std::string titre;
    std::string sous_titre;
    std::string description;
    std::optional<std::string> image;  // adresse web (lire_page) ou locale (charger)
    std::string url;
    std::vector<std::string> avertissements;
};
// {"titre", "sous_titre", "description", "image" (null sans elle), "url", "avertissements"}.
void to_json(nlohmann::ordered_json& j, const InfosPage& infos);

// Titre, sous-titre, description et image principale proposés d'après le corps d'une page ;
// sans réseau, n'échoue sur aucun octet.
InfosPage lire_page(std::string_view octets, std::string_view adresse_finale,
                    std::optional<std::string_view> encodage = {}, const LimitesPage& limites = {});

// La page téléchargée (gardée), lue, son image principale téléchargée et rangée dans le magasin
// local, et les avertissements. Une adresse ou une page refusée passe telle quelle ; un site qui
// répond une erreur ou ne répond pas lève un Refus 502 « le site répond une erreur (N) » ou « le
// site est injoignable ou trop lent ». Les échecs de l'image deviennent un avertissement.
InfosPage charger(std::string_view adresse, const LimitesPage& limites = {});

}  // namespace tessilombe::web
