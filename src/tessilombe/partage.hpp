// Ce que le nœud montre aux autres collectionneurs : la forme publique d'une carte, les fichiers
// partagés (calques full-art, images locales des cartes, photo du profil), le profil avec ses
// vitrines, le résumé de la collection partagée et ses pages, les cartes demandées par id.
//
// Tout se lit sur la connexion en lecture seule que le serveur des pairs ouvre pour chaque
// requête, et tout ce qui sort est bâti champ par champ : une clé qui n'est pas écrite ici ne
// quitte jamais le nœud. Les deux pastilles du propriétaire sont appliquées ici, à chaque appel,
// avant toute lecture : P (P2P_PROFIL_PUBLIC) pour le profil et la photo, C
// (P2P_COLLECTION_PUBLIQUE) pour la collection et les cartes par id. La collection partagée, ce
// sont les cartes hors corbeille qui ne sont pas faites à la main ; une carte faite à la main ne
// se voit que dans une vitrine du profil.
//
// Aucun état, aucun verrou : appelable de plusieurs fils à la fois, chacun sur sa connexion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessilombe {
struct Carte;
}
namespace tessilombe::base {
class Connexion;
}

namespace tessilombe::partage {

// Les bornes d'une demande de la collection partagée, que le Hall applique aussi avant de la
// faire : cartes par page (le client des pairs s'y borne aussi), rangs filtrés, longueurs de la
// recherche et du nom de catégorie (en points de code), identifiants d'une demande de cartes.
inline constexpr std::int64_t PAR_PAGE_DEFAUT = 24;
inline constexpr std::int64_t PAR_PAGE_MAX = 60;
inline constexpr std::size_t RANGS_MAX = 12;
inline constexpr std::size_t RECHERCHE_MAX = 100;
inline constexpr std::size_t NOM_CATEGORIE_MAX = 40;
inline constexpr std::size_t IDS_MAX = 100;

// Pastille rouge : le propriétaire ne montre pas ce qui est demandé. `quoi` vaut "profil" ou
// "collection" et forme tout le message, qui n'est pas une phrase pour l'utilisateur : le
// serveur des pairs en fait un 403 {"refus": quoi}.
class Refuse : public std::runtime_error {
  public:
    explicit Refuse(const std::string& quoi) : std::runtime_error(quoi), quoi_(quoi) {}
    const std::string& quoi() const noexcept { return quoi_; }

  private:
    std::string quoi_;
};

// --- Carte publique et fichiers ---------------------------------------------------------------

// Les 21 clés de la forme publique d'une carte, dans leur ordre ; rien d'autre de la carte.
nlohmann::ordered_json carte_publique(const Carte& carte);

// Les octets d'un fichier remis à un pair et leur type MIME.
struct FichierPartage {
    std::string octets;
    std::string type_mime;
};

// Les octets PNG du calque `nom` du dossier `genre` ("zuul" ou "gozer") quand une carte visible
// s'en sert ; rien sinon. Lève Refuse("collection") quand les deux pastilles sont rouges.
std::optional<std::string> fullart_partage(base::Connexion& conn, std::string_view genre,
                                           std::string_view nom);
// L'image locale `nom` quand une carte visible l'affiche ; rien sinon. Lève Refuse("collection")
// quand les deux pastilles sont rouges.
std::optional<FichierPartage> image_partagee(base::Connexion& conn, std::string_view nom);
// Le carré partagé de la photo de profil, ou rien. Lève Refuse("profil") quand P est rouge.
std::optional<FichierPartage> photo_partagee(base::Connexion& conn);

// --- Profil et collection ---------------------------------------------------------------------

// Ce que le visiteur met dans sa requête : le nom de chaque champ et sa première valeur.
using Parametres = std::map<std::string, std::string, std::less<>>;

// {"titre", "bio"} du site, tels que réglés.
nlohmann::ordered_json site();
// ApparencePublique : {"rangs", "perso", "angles"}, de quoi dessiner les cartes du propriétaire.
nlohmann::ordered_json apparence();
// ResumePublic : {"total", "rangs", "categories", "sans_categorie"} de la collection partagée.
nlohmann::ordered_json resume(base::Connexion& conn);
// ProfilPublic : {"site", "apparence", "resume", "vitrines", "photo"}. Lève Refuse("profil").
nlohmann::ordered_json profil(base::Connexion& conn);
// PageCollectionPublique : {"site", "apparence", "resume", "cartes", "page", "pages",
// "total_filtre", "total"} sous les filtres du visiteur. Lève Refuse("collection").
nlohmann::ordered_json collection(base::Connexion& conn, const Parametres& params);
// {"cartes": [...]} des cartes partagées parmi les IDS_MAX premiers éléments de `identifiants`
// (une liste JSON : seuls les entiers positifs comptent, jamais un booléen ni un réel), dans
// l'ordre d'affichage. Lève Refuse("collection").
nlohmann::ordered_json cartes_par_ids(base::Connexion& conn, const nlohmann::json& identifiants);

}  // namespace tessilombe::partage
