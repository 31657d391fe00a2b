// L'annuaire des collectionneurs que connaît le nœud, dans la base de la collection : la fiche la
// plus récente de chaque pair (3000 au plus), les pairs oubliés, le pseudo du nœud, la propriété
// des pseudos, l'échantillon donné aux pairs, les pairs à contacter, les invitations et la liste du
// Hall. Chaque opération prend la connexion de l'appelant et ne la valide ni ne la ferme ; une
// écriture de plusieurs instructions se fait dans une transaction (celle de l'appelant s'il en a
// ouvert une). Ne reçoit que des fiches passées par `verifier_fiche`.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/p2p_identite.hpp"

namespace tessilombe::p2p_annuaire {

using p2p_identite::Fiche;

// Fenêtre de fraîcheur : 90 minutes.
inline constexpr std::int64_t FRAICHEUR = 5400;
// Les revendications de pseudo d'une fiche de plus de 30 jours ne comptent plus.
inline constexpr std::int64_t EXPIRATION_PSEUDO = 2592000;
inline constexpr std::int64_t CAPACITE = 3000;
inline constexpr std::int64_t PAR_PAGE_MAX = 60;
inline constexpr std::int64_t OUBLIES_MAX = 1000;
inline constexpr std::array<std::string_view, 4> TRIS = {"pseudo", "collection", "cartes",
                                                         "recents"};

// Heure de référence d'un appel ; sans elle, l'heure courante (en secondes entières).
using Moment = std::optional<horloge::Instant>;

// --- Fiches ---

// `Mienne` : la fiche du nœud lui-même, forcée, et dont la date de revendication est la sienne.
enum class Fusion { Normale, Forcee, Mienne };
// Range la fiche si elle est la plus récente connue de son pair ; vrai quand l'annuaire change.
// Un pair oublié n'entre que par une fusion forcée ; un nouveau venu dans un annuaire plein doit
// être plus récent que la plus vieille fiche, qu'il remplace. La date de revendication rangée est
// celle de la fiche, sauf pour un autre pair qui revendique le pseudo de mon collectionneur : elle
// compte alors au plus tôt du moment (`maintenant`) où le nœud l'a vue pour la première fois.
bool fusionner(base::Connexion& conn, const Fiche& fiche,
               std::optional<std::string_view> source = std::nullopt,
               Fusion fusion = Fusion::Normale, Moment maintenant = std::nullopt);
std::optional<Fiche> fiche_de(base::Connexion& conn, std::string_view identifiant);
bool est_oublie(base::Connexion& conn, std::string_view identifiant);
// Retire la ligne du pair, qui revient avec sa prochaine fiche.
void oublier(base::Connexion& conn, std::string_view identifiant);
// Retire la ligne et tient le pair à l'écart ; vrai quand une ligne a été retirée.
bool oublier_definitivement(base::Connexion& conn, std::string_view identifiant,
                            Moment maintenant = std::nullopt);
void reprendre(base::Connexion& conn, std::string_view identifiant);
// Note l'identifiant du nœud ; s'il a changé, oublie définitivement l'ancien et le rend.
std::optional<std::string> suivre_mon_identifiant(base::Connexion& conn, std::string_view mon_id,
                                                  Moment maintenant = std::nullopt);
void marquer_vu(base::Connexion& conn, std::string_view identifiant,
                Moment maintenant = std::nullopt);
void marquer_echec(base::Connexion& conn, std::string_view identifiant);
// Retire les fiches de plus de 60 jours ; rend leur nombre.
std::int64_t nettoyer(base::Connexion& conn, Moment maintenant = std::nullopt);

// --- Pseudos ---

// Clé de pseudo -> identifiant de son propriétaire : la plus ancienne revendication parmi les
// fiches de moins de 30 jours, puis le plus petit identifiant. La date d'une revendication est
// celle que le nœud a rangée (voir `fusionner`).
std::map<std::string, std::string> gagnants(base::Connexion& conn,
                                            Moment maintenant = std::nullopt);
// Vrai quand la revendication de la clé de pseudo `cle` par le pair `id` dispute son nom à mon
// collectionneur (même clé, un autre pair que ce nœud) : seule celle-là compte au plus tôt du
// moment où le nœud la voit.
bool rivale_de_mon_pseudo(base::Connexion& conn, const std::optional<std::string>& cle,
                          std::string_view id);
// Vrai quand un autre pair que `mon_id` possède la clé de ce pseudo.
bool pseudo_pris(base::Connexion& conn, std::string_view pseudo,
                 std::optional<std::string_view> mon_id, Moment maintenant = std::nullopt);
struct MonPseudo {
    std::optional<std::string> pseudo;
    std::int64_t depuis = 0;
};
MonPseudo mon_pseudo(base::Connexion& conn);
// Sans date, la revendication est datée de maintenant ; sans pseudo, les deux sont effacés. Le
// pseudo quitté rend aux autres pairs qui le revendiquent la date que déclarent leurs fiches.
void definir_pseudo(base::Connexion& conn, const std::optional<std::string>& pseudo,
                    std::optional<std::int64_t> depuis = std::nullopt);

// --- Bouche-à-oreille et invitations ---

// Au plus 200 fiches de moins de 14 jours tirées au hasard (au moins une s'il y en a).
std::vector<Fiche> echantillon_gossip(base::Connexion& conn, std::int64_t n = 200,
                                      Moment maintenant = std::nullopt);
// Au plus `n` pairs tirés au hasard parmi ceux dont la fiche a moins de 90 minutes et qui ont
// moins de 5 échecs de suite, le nœud lui-même exclu.
std::vector<std::string> pairs_a_contacter(base::Connexion& conn, std::int64_t n = 5,
                                           std::optional<std::string_view> mon_id = std::nullopt,
                                           Moment maintenant = std::nullopt);
// « qxp1:<identifiant> », suivi de « @hôte:port » hors du mode Tor.
std::string invitation(const Fiche& fiche);
struct Invitation {
    std::string id;
    std::optional<std::string> adresse;
};
// ValeurInvalide pour un texte qui n'a pas la forme d'une invitation ; IdentifiantInvalide pour
// un identifiant non canonique.
Invitation lire_invitation(const nlohmann::json& texte);

// --- Liste du Hall ---

// Forme de comparaison : pliage de casse, NFKD, marques combinantes retirées.
std::string normaliser(std::string_view texte);
// "rouge" quand le drapeau est baissé, sinon "vert" en ligne et "gris" hors ligne.
std::string etat_pastille(bool drapeau, bool frais);

// Mes interrupteurs tels que mon nœud les connaît : mon entrée de la liste (toujours en ligne)
// les suit plutôt que ma dernière fiche rangée, qui peut dater d'avant un interrupteur.
struct EtatPropre {
    bool profil = false;
    bool collection = false;
};

struct FiltresHall {
    std::string q = "";
    bool p = false;
    bool c = false;
    std::int64_t min_cartes = 0;
    bool en_ligne = false;
    std::string tri = "pseudo";
    std::int64_t page = 1;
    std::int64_t par_page = 30;
    // Sans lui, mon entrée est dite en ligne avec les badges de ma fiche.
    std::optional<EtatPropre> propre = std::nullopt;
};
// {pairs, total, page, pages} : une page des collectionneurs à pseudo, filtrés et triés.
nlohmann::ordered_json lister(base::Connexion& conn, std::string_view mon_id,
                              const FiltresHall& filtres = {}, Moment maintenant = std::nullopt);

}  // namespace tessilombe::p2p_annuaire
