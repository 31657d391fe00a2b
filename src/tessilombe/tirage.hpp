// Tirage pondéré par rareté : on tire d'abord le rang, puis l'article.
//
// Chaque carte d'un paquet reçoit un rang tiré selon les poids `POIDS`, puis un titre de ce rang
// pris dans la liste des plus vus du mois dernier, dans la réserve de candidats par rang, ou dans
// des lots d'articles au hasard (rangs modestes seulement). Avant le compte à rebours d'un paquet
// tiré en direct, `preparer` tire les rangs d'avance et dit si un lot au hasard sera nécessaire ;
// `estimer_requetes` prévoit sans requête ce qu'un paquet coûtera. Le paquet divin propose ses
// candidats parmi les plus vus.
//
// Un rang est modeste quand son seuil est au plus `SEUIL_TOP_UNIQUEMENT` : lui seul se cherche
// dans la réserve de candidats et dans les lots au hasard ; les rangs plus hauts ne viennent que
// de la liste des plus vus.
//
// Chaque appel lit l'échelle des rangs une seule fois (`config::rangs()`) et s'y tient jusqu'au
// bout : une échelle enregistrée pendant un tirage ne le fait jamais échouer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/wikipedia/articles.hpp"

namespace tessilombe::config {
struct Rangs;
}

namespace tessilombe::tirage {

using wikipedia::TitreTire;

// Titres au plus par liste de rang après chaque lot ; la réserve de fond n'ajoute rien au-delà.
inline constexpr std::size_t POOL_MAX_PAR_RANG = 80;
// La réserve de fond ne demande rien tant que les rangs modestes tiennent ensemble ce nombre.
inline constexpr std::size_t POOL_CIBLE = 30;

// Ce que le tirage dit au compte à rebours d'un paquet : le nombre de requêtes qu'il attend
// encore (l'`etape` de l'annonceur du paquet). Vide : pas d'annonceur.
using AnnonceEtape = std::function<void(int restantes)>;

// ---------------------------------------------------------------------------------------------
// Réserve de candidats par rang

// Les listes de titres candidats d'une échelle, par code de rang, les plus anciens d'abord.
// Partagées : chaque opération est indivisible sous leur verrou, et une liste remplacée
// par un changement d'échelle reste utilisable par qui la tient (ce qu'on y ajoute alors ne
// revient plus à la réserve).
class Candidats {
  public:
    std::size_t compter(std::string_view code) const;
    // Retire et rend le titre le plus récent du rang ; rien quand sa liste est vide.
    std::optional<std::string> prendre_le_plus_recent(std::string_view code);
    // Ajoute en fin de liste, sans borne et sans chercher de doublon.
    void ajouter(const std::string& code, std::string titre);
    // Retire les plus anciens de chaque liste jusqu'à POOL_MAX_PAR_RANG.
    void rogner();
    // Ajoute seulement si la liste a de la place et ne tient pas déjà ce titre ; dit s'il l'a fait.
    bool ajouter_si_place(const std::string& code, const std::string& titre);
    // Titres de chaque rang qui a une liste.
    std::map<std::string, std::size_t> comptes() const;
    // Copie de la liste d'un rang, la plus ancienne d'abord (vide quand le rang n'en a pas).
    std::vector<std::string> titres(std::string_view code) const;

  private:
    friend std::shared_ptr<Candidats> pool(const config::Rangs& rangs);
    // Couvre les listes, et elles seules.
    commun::SousVerrou<std::map<std::string, std::vector<std::string>, std::less<>>> listes_;
};

// Les listes de la réserve, après s'être assuré qu'elles sont celles de l'échelle courante (une
// autre échelle les remplace par des listes vides) et qu'elles ont une liste par code de rang.
std::shared_ptr<Candidats> pool();
// Le même pour une échelle déjà lue, que l'appelant garde pour classer ses articles.
std::shared_ptr<Candidats> pool(const config::Rangs& rangs);
// Vide la réserve : la prochaine `pool` retient à nouveau l'échelle.
void reinitialiser_pool();
// Titres que tiennent ensemble les listes des rangs modestes.
std::size_t taille_pool_modeste();
// Le groupe du fil de la réserve de fond, que la racine du programme possède, arrête et rejoint ;
// chaque remplissage le reçoit de qui le demande.
class FilsCandidats : public commun::GroupeFils {
  public:
    FilsCandidats() : GroupeFils("candidats-paquet") {}
};
// Sauf si une réserve de fond attend ou travaille déjà, ou si `fils` est arrêté, lance dans
// `fils` le fil « candidats-paquet » qui, après `delai` (aucune attente pour un délai négatif) et
// si les rangs modestes tiennent moins de POOL_CIBLE titres, range un lot d'articles au hasard
// demandé au pas de l'arrière-plan ; tous ses échecs sont tus. Rend la main aussitôt ; le futur
// dit quand ce fil a fini (prêt tout de suite pour un appel écarté). L'arrêt du groupe coupe
// l'attente du fil (une requête partie finit dans son délai).
std::shared_future<void> remplir_pool_en_fond(FilsCandidats& fils,
                                              horloge::Secondes delai = horloge::Secondes::zero());
// ---------------------------------------------------------------------------------------------
// Préparation et estimation des requêtes

// Le plan d'un tirage en direct : le rang tiré de chaque carte, dans l'ordre des cartes, et le
// nombre (0 ou 1) de lots au hasard que la promesse compte ; quand ce lot ne suffit pas, le tirage
// en demande d'autres, annoncés comme simple avancement. `sans_top` : la liste des plus vus a
// manqué à la préparation, et le tirage qui suit ne la redemande pas.
struct PlanTirage {
    std::vector<std::string> codes;
    int lots = 0;
    bool sans_top = false;
    bool operator==(const PlanTirage&) const = default;
};
// {"codes": [...], "lots": 0 ou 1}
void to_json(nlohmann::ordered_json& j, const PlanTirage& plan);

// Charge la liste des plus vus (qui reste en mémoire pour le tirage qui suit), tire d'avance le
// rang de chaque carte et suit chaque carte sur le chemin du tirage, titre par titre (un titre de
// la liste et de la réserve, ou de deux rangs de la réserve, ne sert qu'une fois) : un lot au
// hasard est prévu dès qu'une carte arrive à un rang modeste qui n'a plus de titre libre. Une
// liste indisponible compte comme vide.
PlanTirage preparer(int nombre);
// Requêtes qu'ouvrir un paquet de `nombre` cartes devrait envoyer (1 à 4), sans requête.
int estimer_requetes(int nombre);
// Requêtes qui finissent un tirage : les détails, et les langues avec STATS_CARTES.
int requetes_finales();

// ---------------------------------------------------------------------------------------------
// Tirages

// Un titre par carte trouvée, dans l'ordre des cartes, jamais deux fois le même ni un titre de
// `exclus`. L'entrée i de `codes_tires`, quand c'est un code de l'échelle, donne le rang de la
// carte i ; sinon le rang est tiré selon les poids. Un rang qui ne donne rien cède au rang du
// dessous ; une carte sans titre est laissée de côté. Chaque recherche au hasard d'un rang demande
// MAX_LOTS lots au plus, et s'arrête après un lot qui n'a rien apporté de neuf. La liste des plus
// vus chargée, l'annonceur reçoit l'estimation des requêtes du paquet ; avant chaque lot, les
// requêtes du lot et celles qui finissent le tirage. Un échec
// de requête qui prive le tirage d'une source (liste des plus vus, lots au hasard) ne l'arrête
// pas : le dernier va dans `echec` quand il est donné, pour l'appelant qui doit dire pourquoi il
// n'a rien reçu.
std::vector<TitreTire> tirer_titres(int nombre, const AnnonceEtape& annonceur = {},
                                    const std::set<std::string>& exclus = {},
                                    const std::vector<std::string>& codes_tires = {},
                                    std::exception_ptr* echec = nullptr);
// Le tirage d'un paquet promis : les rangs du plan, la liste des plus vus comme la préparation l'a
// trouvée. Les lots au hasard suivent la même règle que sans plan : celui que la promesse compte,
// puis d'autres, MAX_LOTS au plus par recherche.
std::vector<TitreTire> tirer_titres(int nombre, const AnnonceEtape& annonceur,
                                    const PlanTirage& plan, std::exception_ptr* echec = nullptr);

// Candidats d'un paquet divin : d'abord, mélangés, les plus vus déjà classés au rang le plus
// haut, puis les autres des plus vus aux moins vus ; max(3 × nombre, nombre + 8) au plus, tous
// au premier code de l'échelle et à la même heure. Vide quand la liste des plus vus manque.
std::vector<TitreTire> tirer_godpack(int nombre, const AnnonceEtape& annonceur = {});

}  // namespace tessilombe::tirage
