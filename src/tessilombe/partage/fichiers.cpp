// Les fichiers remis aux autres collectionneurs : un calque full-art, une image locale d'une
// carte, le carré partagé de la photo du profil. Un fichier ne sort que si une carte que les
// visiteurs peuvent voir s'en sert : une carte de la collection partagée (pastille C) ou une
// carte exposée dans une vitrine montrée (pastille P), jamais une carte de la corbeille. Aucun
// autre fichier du disque n'est joignable : le nom d'un calque doit être listé par son dossier,
// celui d'une image suivre le motif du magasin.
//
// Les pastilles sont lues avant tout le reste ; aucun fichier n'est ouvert avant le test de
// visibilité, et la taille d'un calque se lit sur le disque avant ses octets.
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_partage.hpp"
#include "tessilombe/config/reglages_profil.hpp"
#include "tessilombe/fullart.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/partage.hpp"
#include "tessilombe/partage/interne.hpp"
#include "tessilombe/photo.hpp"

namespace tessilombe::partage {

namespace fs = std::filesystem;

namespace {

// Les fichiers ne se refusent que lorsque rien n'est partagé ; avec une pastille verte, un
// fichier qu'elle ne montre pas n'est simplement pas là.
void exiger_une_pastille() {
    if (!config::P2P_PROFIL_PUBLIC() && !config::P2P_COLLECTION_PUBLIQUE())
        throw Refuse("collection");
}

// Tout le fichier, ou rien quand il a disparu, ne se lit pas jusqu'au bout ou dépasse `maxi`
// octets (un fichier qui grandit entre sa mesure et sa lecture n'est pas chargé au-delà).
std::optional<std::string> lire_fichier(const fs::path& chemin, std::size_t maxi) {
    std::ifstream flux(chemin, std::ios::binary);
    if (!flux) return std::nullopt;
    std::string octets;
    char tampon[65536];
    while (flux) {
        flux.read(tampon, sizeof tampon);
        octets.append(tampon, static_cast<std::size_t>(flux.gcount()));
        if (octets.size() > maxi) return std::nullopt;
    }
    if (flux.bad()) return std::nullopt;
    return octets;
}

bool existe_une_ligne(base::Connexion& conn, const std::string& sql,
                      const std::vector<base::Valeur>& parametres) {
    base::Requete requete = conn.preparer(sql);
    for (std::size_t i = 0; i < parametres.size(); ++i)
        requete.lier(static_cast<int>(i) + 1, parametres[i]);
    return requete.avancer();
}

}  // namespace

namespace interne {

bool carte_visible(base::Connexion& conn, std::string_view condition_carte,
                   const std::vector<base::Valeur>& parametres) {
    const std::string condition(condition_carte);
    if (config::P2P_COLLECTION_PUBLIQUE() &&
        existe_une_ligne(conn,
                         "SELECT 1 FROM cartes c WHERE c.supprime_le IS NULL AND c.personnalisee = "
                         "0 AND (" +
                             condition + ") LIMIT 1",
                         parametres))
        return true;
    if (!config::P2P_PROFIL_PUBLIC()) return false;
    std::vector<base::Valeur> tous{config::PROFIL_VITRINES(), config::PROFIL_EMPLACEMENTS()};
    tous.insert(tous.end(), parametres.begin(), parametres.end());
    return existe_une_ligne(conn,
                            "SELECT 1 FROM vitrine_cartes v JOIN cartes c ON c.id = v.carte_id "
                            "WHERE c.supprime_le IS NULL AND v.vitrine <= ? AND v.emplacement <= "
                            "? AND (" +
                                condition + ") LIMIT 1",
                            tous);
}

}  // namespace interne

std::optional<std::string> fullart_partage(base::Connexion& conn, std::string_view genre,
                                           std::string_view nom) {
    exiger_une_pastille();
    if (genre != "zuul" && genre != "gozer") return std::nullopt;
    auto fichier = fullart::chemin(genre, nom);
    if (!fichier) return std::nullopt;
    // Le nom de colonne n'entre dans le texte qu'après le contrôle du dossier ci-dessus.
    const std::string condition = "EXISTS (SELECT 1 FROM fullart f WHERE f.carte_id = c.id AND f." +
                                  std::string(genre) + " = ?)";
    if (!interne::carte_visible(conn, condition, {std::string(nom)})) return std::nullopt;
    std::error_code erreur;
    const auto taille = fs::file_size(*fichier, erreur);
    if (erreur || taille > fullart::TAILLE_RELAIS_MAX) return std::nullopt;
    auto octets = lire_fichier(*fichier, fullart::TAILLE_RELAIS_MAX);
    if (!octets || !fullart::png_valide(*octets)) return std::nullopt;
    return octets;
}

std::optional<FichierPartage> image_partagee(base::Connexion& conn, std::string_view nom) {
    exiger_une_pastille();
    if (!images::chemin(nom)) return std::nullopt;
    const std::string adresse = std::string(images::PREFIXE_ADRESSE) + std::string(nom);
    if (!interne::carte_visible(conn, "(c.url_image = ? OR c.url_miniature = ?)",
                                {adresse, adresse}))
        return std::nullopt;
    auto octets = images::lire(nom);
    if (!octets) return std::nullopt;
    return FichierPartage{std::move(*octets), images::type_mime(nom)};
}

std::optional<FichierPartage> photo_partagee(base::Connexion&) {
    interne::exiger("profil");
    auto carre = photo::partage_pour_le_hall();
    if (!carre) return std::nullopt;
    return FichierPartage{std::move(carre->octets), std::move(carre->type_mime)};
}

}  // namespace tessilombe::partage
