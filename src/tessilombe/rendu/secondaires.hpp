// Ce que partagent les pages du site autres que la collection et les paquets, que chaque module
// construit chez lui (la corbeille, la recherche, le profil, le Hall, le créateur, la
// configuration) : leur cadre commun, et les pièces qu'elles partagent ou que le serveur redemande
// seules (un emplacement de vitrine, la ligne des comptes du profil, le résumé d'une collection,
// les filtres des sélecteurs de cartes).
//
// Chaque page relit son modèle, la feuille de style et les scripts à chaque appel et lit la base
// dans une seule connexion courte ; rien n'est gardé, rien n'est verrouillé. Une erreur de la base
// ou d'un fichier remonte à l'appelant : aucune page à moitié faite.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessilombe/base/collection.hpp"
#include "tessilombe/carte.hpp"
#include "tessilombe/categories.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/rendu.hpp"
#include "tessilombe/serveur/routes.hpp"
#include "tessilombe/theme/rang.hpp"

namespace tessilombe::rendu {

// --- Cadre des pages --------------------------------------------------------------------------

// Les clés que chaque page secondaire reçoit de la même façon : thème, effets, en-tête, logo,
// jeton, pied, largeurs des cartes, la feuille commune suivie de `feuilles`, et les scripts communs
// suivis de `scripts`.
Valeurs cles_communes(std::string_view jeton, const std::optional<std::string>& logo,
                      const std::vector<std::string_view>& feuilles,
                      const std::vector<std::string_view>& scripts);

// Les réglages d'export des pages qui dessinent des documents (profil, créateur et recherche).
void cles_export(Valeurs& v);
// La page faite depuis le modèle `modele` de DOSSIER_TEMPLATES.
std::string remplir_page(std::string_view modele, const Valeurs& valeurs);
// La page que bâtit `construire`, rendue ; une erreur de la base ou du système en lisant ses
// données sort en EchecStockage « lecture impossible ».
Reponse page_lue(const std::function<std::string()>& construire);

// --- Résumé d'une collection ------------------------------------------------------------------

// Les lettres et le nom d'un rang tels qu'un autre collectionneur les montre.
struct RangMontre {
    std::string code;
    std::string symbole;
    std::string nom;
};
// L'apparence d'une autre collection : ses rangs dans l'ordre de son échelle et son palier fait à
// la main (dont seuls `symbole` et `nom` servent).
struct ApparenceCollection {
    std::vector<RangMontre> rangs;
    RangMontre perso;
};

// Le total, une pastille par rang (toute l'échelle, puis les autres codes comptés) et une
// étiquette par catégorie. Une couleur de catégorie qui n'est pas « #rrggbb » fait échouer
// l'appel (std::invalid_argument) : elle irait telle quelle dans un style.
std::string html_bilan(std::int64_t total, const std::map<std::string, std::int64_t>& comptes,
                       std::span<const categories::Categorie> categories,
                       const std::optional<ApparenceCollection>& apparence = std::nullopt,
                       std::string_view qui = "dans la collection");
std::string html_bandeaux_categorie(const categories::Categorie& categorie);

// --- Vitrines du profil -----------------------------------------------------------------------

// « 12 cartes dans la collection · 3 exposées en vitrine », sans échappement.
std::string infos_profil(std::int64_t total, std::int64_t exposees);
// Un emplacement, vide (sans carte) ou rempli ; sans modèle, « carte.html » est lu ici.
std::string html_emplacement(std::int64_t vitrine, std::int64_t emplacement, const Carte* carte,
                             const Modele* modele = nullptr);
// Une vitrine entière, ses PROFIL_EMPLACEMENTS emplacements pris dans `cartes`.
std::string html_vitrine(std::int64_t position, std::string_view titre,
                         const std::map<base::Emplacement, Carte>& cartes, const Modele& modele);

// --- Filtres des sélecteurs de cartes ---------------------------------------------------------

// Les mêmes filtres pour chaque sélecteur ; seul l'id change (« selecteur-rangs » et
// « selecteur-tri » du profil, ceux du sélecteur des calques full-art du créateur).
std::string html_rangs_selecteur(std::string_view id = "selecteur-rangs");
std::string html_tris_selecteur(std::string_view id = "selecteur-tri");
// Les options du menu des paliers du créateur : le palier fait à la main (choisi), puis l'échelle.
std::string options_paliers();

}  // namespace tessilombe::rendu
