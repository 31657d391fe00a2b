// Le HTML d'une carte : le modèle « carte.html » rempli depuis la `Carte` et l'endroit où elle se
// montre (collection, vitrine, aperçu du créateur, résultat de recherche, carte d'un autre
// collectionneur). Chaque variante est une donnée du modèle : les sections qu'il montre ou cache,
// les valeurs qu'il écrit ; le HTML rempli n'est jamais retouché. Rien n'est gardé ; les réglages
// sont lus à l'appel.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessilombe/carte.hpp"
#include "tessilombe/rendu.hpp"
#include "tessilombe/theme.hpp"
#include "tessilombe/theme/rang.hpp"

namespace tessilombe::rendu {

// Où et comment la carte se montre. Les variantes sont éteintes par défaut ; les appelants en
// allument une, ou `vitrine` avec `visiteur`.
struct Affichage {
    bool vitrine = false;    // copie d'une vitrine de profil
    bool createur = false;   // aperçu du créateur de cartes
    bool recherche = false;  // résultat d'une recherche Wikipédia
    bool visiteur = false;   // carte d'un autre collectionneur
    std::string etiquette;   // pastille HTML faite par l'appelant, insérée telle quelle
    // Aperçu d'un full-art au créateur : la carte de la collection telle qu'elle serait, sans
    // ses commandes (étoile, agrandissement, sélection, exports, mises à jour).
    bool apercu_fullart = false;
    // Le thème et les lettres du rang chez le propriétaire d'une carte d'un autre nœud.
    std::optional<theme::ThemeRang> theme_force;
    std::optional<std::string> symbole_force;
    // Les apparences des rangs (THEMES_PALIERS) lues une fois pour toutes les cartes d'une page ;
    // sans elles, la carte lit le réglage.
    const theme::ThemesRangs* themes = nullptr;
    // Rang d'une nouvelle carte dans son entrée animée (55 ms de délai de plus pour chacune).
    std::optional<std::size_t> entree;
    // Ce que la page des résultats d'une recherche trie et filtre.
    struct Resultat {
        double vues = 0;
        std::int64_t pertinence = 0;
        bool a_completer = false;
    };
    std::optional<Resultat> resultat;
};

// Le cadre et sa carte. Lève l'erreur du modèle (marque-substitut inconnu) ou d'un service ;
// jamais de carte à moitié faite.
std::string html_carte(const Carte& art, const Modele& modele, const Affichage& affichage = {});
// La même carte écrite à la suite de `sortie` (les cartes d'une page, dans la page même).
void html_carte_dans(std::string& sortie, const Carte& art, const Modele& modele,
                     const Affichage& affichage = {});
// Le HTML de plusieurs cartes, dans leur ordre, séparées par un saut de ligne ; le modèle
// « carte.html » est lu une fois (et manquant, fait échouer l'appel même sans carte).
std::string fragments_cartes(const std::vector<Carte>& cartes);
// Les bandeaux de la bande des catégories : ceux de la carte, plus les bandeaux automatiques
// « sans illustration » et « animée » qui lui reviennent et qu'elle n'a pas encore.
std::vector<Bandeau> categories_de_la_carte(const Carte& art);

// --- Pied de carte ----------------------------------------------------------------------------

// « 6.8 » (Ko, sans unité), « 42 », « 1.5 Mo ».
std::string taille_ko(std::int64_t octets);
// Les quatre statistiques (langues, modifications, liens entrants, taille), un tiret tant
// qu'elles manquent.
std::string html_stats(const Carte& art);
std::string html_horodatage(const Carte& art);
// Le lien vers l'article, seulement pour une adresse http ou https.
std::string html_lien(const Carte& art);
std::string svg_qr(const Carte& art);
// Le même dessin, vu dans la carte quand elle le garde, sinon calculé dans `calcule`.
std::string_view svg_qr(const Carte& art, std::string& calcule);

}  // namespace tessilombe::rendu
