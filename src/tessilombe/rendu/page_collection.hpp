// Les deux pages principales du site, la collection et les paquets, leurs fragments de
// rafraîchissement, les listes de cartes des pages de recherche et de corbeille, et la copie de
// secours écrite au démarrage. Chaque entrée de page lit la base dans sa propre connexion courte,
// la referme, puis construit la page ; les fragments passent par la connexion de l'appelant.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tessilombe/base/collection.hpp"
#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/carte.hpp"
#include "tessilombe/categories.hpp"
#include "tessilombe/favicon.hpp"

namespace tessilombe::rendu {

// Les filtres enregistrés de la page de la collection (préférences ui.*), toujours tous présents.
struct FiltresEnregistres {
    std::vector<std::string> filtre_rangs;
    bool favoris_seulement = false;
    std::optional<std::int64_t> categorie;
    std::string tri{base::TRI_DEFAUT};
    std::string recherche;
};

// Lit les cinq préférences ; un filtre de catégorie automatique éteinte est ignoré (la préférence
// reste), celui d'une catégorie supprimée est remis à null dans la base (échec d'écriture ignoré).
FiltresEnregistres lire_filtres(base::Connexion& conn);
// -2, -3 ou -4 quand la catégorie automatique correspondante est éteinte dans les réglages.
bool filtres_categorie_inactif(std::optional<std::int64_t> categorie);
// Les quatre filtres de la requête : rangs, favoris, catégorie et recherche.
base::FiltresCollection filtres_requete(const FiltresEnregistres& filtres);

// --- Construction d'une page -------------------------------------------------------------------

enum class Mode { Collection, Paquets };

// Ce que la page reçoit de son entrée ; tout compte vient de l'appelant (aucune connexion ici).
struct DonneesPage {
    std::string jeton;
    FiltresEnregistres preferences;
    std::optional<std::vector<Carte>> demo;
    std::vector<categories::Categorie> categories;
    std::optional<base::PageCartes> pagination;  // sans ses cartes, qui sont `articles`
    std::optional<std::map<std::string, std::int64_t>> comptes;
    std::optional<std::int64_t> nb_favoris;
    std::int64_t nouveau = 0;
    std::optional<std::string> logo_src;
    std::int64_t nb_corbeille = 0;
    std::int64_t nb_doublons = 0;
    std::optional<nlohmann::ordered_json> compteurs;
    Mode mode = Mode::Collection;
    // L'adresse de l'icône des onglets : relative pour la copie écrite sur le disque.
    favicon::Adresse icone = favicon::Adresse::Serveur;
};

// La page entière depuis « page.html » (ses 40 clés) et « carte.html », relus à chaque appel.
std::string generer_page(const std::vector<Carte>& articles, const DonneesPage& donnees);

// --- Entrées des pages ------------------------------------------------------------------------

// Ce que la page `page` de la collection lit dans la base, tout sur `conn` : ses données (sans
// jeton, logo ni cartes nouvelles) et ses cartes.
struct LecturesCollection {
    DonneesPage donnees;
    base::PageCartes cartes;
};
LecturesCollection lire_page_collection(base::Connexion& conn, std::int64_t page);
std::string page_collection(std::string_view jeton = "", std::int64_t page = 1,
                            std::int64_t nouveau = 0,
                            const std::optional<std::string>& logo_src = std::nullopt);
std::string page_paquets(std::string_view jeton = "",
                         const std::optional<std::string>& logo_src = std::nullopt);
// La copie de secours « sortie/index.html » (la page des paquets, logo et icône en adresses
// relatives), écrite sous « .partiel » puis renommée ; rend son chemin. Elle porte un jeton de
// page vide : le jeton du lancement ne quitte jamais le programme, et la copie ne sert que
// serveur éteint.
std::filesystem::path ecrire_page_collection();

// --- Fragments --------------------------------------------------------------------------------

// Ce que la page de la collection rafraîchit après un changement : clés resume, infos,
// pagination, total, doublons, compteurs, dans cet ordre.
nlohmann::ordered_json etat_collection(base::Connexion& conn, std::int64_t page = 1);
// La page `page` de la collection redessinée sur place : l'état de la collection, puis `page`,
// `pages`, `corbeille` (cartes à la corbeille), `ids` (les cartes de la page, dans l'ordre) et
// `cartes` (id en texte -> HTML de la carte) pour les seules cartes que la page n'a pas déjà.
nlohmann::ordered_json page_rafraichie(base::Connexion& conn, std::int64_t page,
                                       const std::set<std::int64_t>& connues);
// Id de carte (en texte) -> HTML de ses bandeaux, pour les cartes hors corbeille de ces titres.
nlohmann::ordered_json bandeaux_meme_titre(base::Connexion& conn,
                                           const std::vector<std::string>& titres,
                                           const std::vector<std::int64_t>& exclure = {});

// Un résultat de recherche Wikipédia : la carte et ce que la recherche en sait.
struct ResultatRecherche {
    Carte carte;
    std::int64_t possede = 0;  // cartes de la collection sur le même article
    std::int64_t pertinence = 0;
    bool a_completer = false;
};
std::string html_resultats(const std::vector<ResultatRecherche>& articles);
std::string html_possede(std::int64_t nombre);
std::string html_cartes_corbeille(const std::vector<Carte>& articles);

}  // namespace tessilombe::rendu
