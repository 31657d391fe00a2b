// La table des routes du serveur local : une ligne par route, avec sa méthode, son chemin (exact
// ou préfixe), ses portes et son gestionnaire. Chaque module donne ses propres lignes ; le
// démarrage les rassemble (projet/routes.cpp), si bien que le cœur du serveur n'inclut aucun
// module. Pour ajouter ses routes, un module écrit :
//
//   // mon_module/routes.cpp
//   constexpr serveur::Route ROUTES_MODULE[] = {
//       {serveur::Methode::Get, "/api/chose", chose_lire},
//       {serveur::Methode::Post, "/api/chose/changer", chose_changer, serveur::Porte::Avance},
//       {serveur::Methode::Post, "/api/chose/tirer", chose_tirer, serveur::Porte::Wikipedia},
//       {serveur::Methode::Get, "/chose/", chose_fichier, serveur::Porte::Aucune,
//        serveur::Correspondance::Prefixe},
//       serveur::envoi("/api/chose/envoyer", chose_envoyer, CHOSE_TAILLE_MAX,
//                      serveur::Porte::EnvoiImage),
//       serveur::route_json<chose_etat, CHOSE_CORPS_MAX>("/api/chose/etat"),
//   };
//   std::span<const serveur::Route> routes() { return ROUTES_MODULE; }
//
// puis une ligne dans projet::routes_du_programme : `table.ajouter(mon_module::routes());`.
//
// Un gestionnaire qui se sert d'un propriétaire de la racine (un groupe de fils, le nœud du
// partage) le reçoit en paramètre : la table du module est alors faite à l'assemblage, par une
// fonction qui reçoit ce propriétaire et le lie à ses lignes.
//
//   serveur::Reponse chose_lancer(serveur::Echange& echange, FilsChose& fils);
//   Json chose_arreter(const Json& demande, FilsChose& fils);
//   std::vector<serveur::Route> routes(FilsChose& fils) {
//       return {{serveur::Methode::Post, "/api/chose/lancer", serveur::lier<chose_lancer>(fils)},
//               serveur::route_json<chose_arreter, CHOSE_CORPS_MAX>("/api/chose/arreter", fils)};
//   }
//
// et `table.ajouter(mon_module::routes(fils.chose()));` : une table sans son propriétaire ne
// se construit pas.
//
// La session du mode réseau et, pour un POST, le jeton de page sont toujours demandés, sauf
// quand la ligne dit le contraire (SansSession, SansJeton) : une route oubliée reste fermée. Un
// GET qui consomme ou montre un état réservé à la page demande le jeton par sa ligne (Jeton,
// JetonAdresse). De même, un POST écrit, sauf quand sa ligne dit SansEcriture : il reçoit un 409
// pendant une restauration avant que son corps ne soit lu, et chacune de ses écritures prend le
// droit d'écrire (base/ecritures.hpp) le temps de se faire, sous l'époque de son admission. Un
// GET ou un POST SansEcriture n'écrit pas : une écriture qu'il tenterait pendant une restauration
// est refusée (409) et se voit dans les essais.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tessilombe/http/lignes.hpp"
#include "tessilombe/serveur.hpp"
#include "tessilombe/serveur/echange.hpp"

namespace tessilombe::serveur {

// Le gestionnaire d'une route rend sa réponse (tessilombe/reponse.hpp) ou lève un Refus ; seul
// l'aiguillage la change en octets. L'aiguillage n'en voit qu'une forme, appelée avec l'échange :
// une fonction `Reponse f(Echange&)`, ou une fonction liée par `lier` aux propriétaires que la
// racine a donnés à la table en l'assemblant, qu'elle reçoit après l'échange. Une ligne sans
// propriétaire reste une constante.
class Gestion {
  public:
    using Fonction = Reponse (*)(Echange&);

    constexpr Gestion() = default;
    // Implicite : une ligne nomme simplement sa fonction (ou un lambda sans capture).
    template <class F>
    requires std::is_convertible_v<F, Fonction>
    constexpr Gestion(F fonction)  // NOLINT(google-explicit-constructor)
        : fonction_(fonction) {}

    Reponse operator()(Echange& echange) const {
        return relais_ ? relais_(proprietaires_.data(), echange) : fonction_(echange);
    }

  private:
    // Les propriétaires d'une ligne : la table du paquet en a deux, c'est la plus exigeante.
    static constexpr std::size_t PROPRIETAIRES_MAX = 2;
    using Relais = Reponse (*)(void* const* proprietaires, Echange& echange);

    template <auto appel, class... Proprietaires>
    friend Gestion lier(Proprietaires&... proprietaires);

    Fonction fonction_ = nullptr;
    Relais relais_ = nullptr;
    std::array<void*, PROPRIETAIRES_MAX> proprietaires_{};
};

namespace detail {

template <auto appel, class... Proprietaires, std::size_t... rangs>
Reponse relayer(void* const* proprietaires, Echange& echange, std::index_sequence<rangs...>) {
    return appel(echange, *static_cast<Proprietaires*>(proprietaires[rangs])...);
}

template <auto appel, class... Proprietaires>
Reponse relais_lie(void* const* proprietaires, Echange& echange) {
    return relayer<appel, Proprietaires...>(proprietaires, echange,
                                            std::index_sequence_for<Proprietaires...>{});
}

}  // namespace detail

// Le gestionnaire `appel(echange, proprietaires...)`, qui reçoit à chaque requête ces
// propriétaires-ci, dans cet ordre. Ils vivent plus longtemps que la table (la racine les possède
// jusqu'après l'arrêt du serveur) ; la ligne n'en garde que l'adresse.
template <auto appel, class... Proprietaires>
Gestion lier(Proprietaires&... proprietaires) {
    static_assert(sizeof...(Proprietaires) >= 1 &&
                  sizeof...(Proprietaires) <= Gestion::PROPRIETAIRES_MAX);
    static_assert(std::is_invocable_r_v<Reponse, decltype(appel), Echange&, Proprietaires&...>);
    Gestion gestion;
    gestion.relais_ = &detail::relais_lie<appel, Proprietaires...>;
    gestion.proprietaires_ = {
        const_cast<void*>(static_cast<const void*>(std::addressof(proprietaires)))...};
    return gestion;
}

using http::Correspondance;
using http::Methode;

// Portes d'une route, en plus de l'hôte et de l'origine que toute requête passe d'abord.
enum class Porte : std::uint16_t {
    Aucune = 0,
    Wikipedia = 1 << 0,    // refusée (409) tant qu'une importation en lot tourne
    Avance = 1 << 1,       // réglage avancé réservé à ce client (403, avance_permise)
    SansSession = 1 << 2,  // servie avant la porte d'accès du mode réseau
    SansJeton = 1 << 3,    // POST admis sans le jeton de page X-Jeton
    Jeton = 1 << 4,        // GET qui exige aussi le jeton de page X-Jeton (403)
    // GET qui exige le jeton de page dans le paramètre `jeton` de l'adresse (403) : un lien de
    // téléchargement ne porte pas d'en-tête.
    JetonAdresse = 1 << 5,
    // Hors de /api/, une route dont les échecs répondent quand même en JSON (un téléchargement
    // que la page lance et dont elle lit le refus), et non par une courte page.
    EchecsJson = 1 << 6,
    // GET dont la seule variante `recuperer=1` consomme un état : elle exige le jeton de page
    // X-Jeton (403), la simple lecture non.
    JetonPourRecuperer = 1 << 8,
    // Un envoi, par son genre : chaque genre n'a que ses places parmi les fils de requête ; sans
    // place libre, l'envoi est refusé tout de suite (503). Un genre qui les prend toutes (des
    // archives au goutte-à-goutte) n'en ôte aucune aux autres, ni aux routes qui ne sont pas
    // des envois. `envoi` pose l'une d'elles.
    EnvoiSauvegarde = 1 << 7,
    EnvoiSon = 1 << 9,
    EnvoiPhoto = 1 << 10,
    EnvoiImage = 1 << 11,
    EnvoiExport = 1 << 12,
    // N'importe quel genre d'envoi.
    Envoi = EnvoiSauvegarde | EnvoiSon | EnvoiPhoto | EnvoiImage | EnvoiExport,
    // GET d'une page entière : tant que la musique joue, un document entier voit sa page
    // construite sans prendre l'accueil du lancement, et sa réponse 200 en HTML remplacée par la
    // page du lecteur ; un refus, un renvoi ou un JSON partent tels quels.
    Page = 1 << 13,
    // POST qui n'écrit ni la collection ni les réglages : servi pendant une restauration. Tout
    // autre POST écrit, et reçoit un 409 tant qu'une restauration est en cours. Un GET n'écrit
    // rien de ce qu'on lui demande. Une écriture tentée par une telle ligne pendant une
    // restauration est refusée comme les autres (409).
    SansEcriture = 1 << 14,
};

constexpr Porte operator|(Porte a, Porte b) {
    return static_cast<Porte>(static_cast<std::uint16_t>(a) | static_cast<std::uint16_t>(b));
}
constexpr bool contient(Porte portes, Porte porte) {
    return (static_cast<std::uint16_t>(portes) & static_cast<std::uint16_t>(porte)) != 0;
}

// Une ligne de la table (voir http::Ligne) : la méthode, le chemin, le gestionnaire, les portes,
// la correspondance, le délai propre et le plus grand corps. Le délai va à la tête et au corps de
// la requête depuis l'acceptation, pour un envoi qui dure plus que le délai commun du serveur.
// Le corps est celui que le gestionnaire accepte : une requête qui passe les portes d'accès voit
// son corps lu par la boucle du serveur avant le gestionnaire, sans occuper de fil tant qu'il
// arrive ; un corps annoncé plus grand va tout de suite au gestionnaire, qui le refuse sans le
// lire. Ceux de 64 Kio au plus d'une requête admise sont de toute façon lus d'avance : les petits
// corps JSON n'ont pas besoin de taille ici. Un gestionnaire qui lit son corps en flux (importation
// d'une sauvegarde) garde 0.
using Route = http::Ligne<Gestion, Porte>;

// La ligne écrit la collection ou les réglages : un POST sauf SansEcriture.
constexpr bool ecrit(const Route& route) {
    return route.methode == Methode::Post && !contient(route.portes, Porte::SansEcriture);
}

// Le délai d'un envoi d'au plus `taille` octets : le temps qu'il prend en tenant tout juste le
// débit minimum. Un envoi qui le tient est ainsi lu jusqu'au bout, quelle que soit sa durée ; un
// envoi qui tombe sous le débit est coupé par le débit, bien avant ce délai.
constexpr std::chrono::milliseconds delai_envoi(std::uint64_t taille) {
    const std::uint64_t secondes = taille / DEBIT_MINIMUM;
    const std::uint64_t reste = taille % DEBIT_MINIMUM;
    return GRACE_DEBIT + std::chrono::milliseconds(
                             secondes * 1000 + (reste * 1000 + DEBIT_MINIMUM - 1) / DEBIT_MINIMUM);
}

// Le délai de la tête et du corps d'une requête de cette ligne, qui annonce `longueur` octets :
// pour un envoi, celui de la longueur annoncée (delai_envoi), jamais plus que celui de sa ligne,
// qui vaut pour son plus grand corps ; pour une autre route, le délai propre de sa ligne.
constexpr std::chrono::milliseconds delai_de_la_requete(const Route& route, std::int64_t longueur) {
    if (!contient(route.portes, Porte::Envoi)) return route.delai;
    return std::min(route.delai,
                    delai_envoi(static_cast<std::uint64_t>(std::max<std::int64_t>(longueur, 0))));
}

// La ligne POST d'un envoi de genre `genre` (une des portes Envoi…) dont le gestionnaire accepte
// un corps de `corps` octets au plus ; son délai suit de sa taille (delai_envoi), et celui d'une
// requête, de la taille qu'elle annonce (delai_de_la_requete).
constexpr Route envoi(std::string_view chemin, Gestion gestion, std::size_t corps, Porte genre,
                      Porte portes = Porte::Aucune) {
    return {Methode::Post,      chemin, gestion, portes | genre, Correspondance::Exacte,
            delai_envoi(corps), corps};
}

// La ligne POST d'une route qui n'est pas un envoi mais dont le corps (JSON) passe les petits
// corps qu'une ligne n'a pas à déclarer : la boucle le lit sous le délai commun, et la route
// n'attend jamais après les envois.
constexpr Route post_corps(std::string_view chemin, Gestion gestion, std::size_t corps,
                           Porte portes = Porte::Aucune) {
    return {Methode::Post,
            chemin,
            gestion,
            portes,
            Correspondance::Exacte,
            std::chrono::milliseconds{0},
            corps};
}

namespace detail {

// Le corps d'une route JSON, d'au plus `corps` octets, lu comme un objet JSON (vide sans corps) ;
// une autre valeur lève un Refus 400 « demande invalide ».
nlohmann::ordered_json demande_json(Echange& echange, std::size_t corps);

// Le gestionnaire d'une route JSON : la demande lue, l'appel, sa réponse rendue telle quelle.
// Un appel qui rend un simple dictionnaire répond 200 ; ce qu'il lève va à l'aiguillage.
template <auto appel, std::size_t corps>
Reponse relais_json(Echange& echange) {
    return appel(demande_json(echange, corps));
}

template <auto appel, std::size_t corps, class Proprietaire>
Reponse relais_json_lie(Echange& echange, Proprietaire& proprietaire) {
    return appel(demande_json(echange, corps), proprietaire);
}

}  // namespace detail

// La ligne POST d'une route JSON : `appel` prend le dictionnaire de la requête, d'au plus `corps`
// octets, et rend sa réponse (Reponse), ou le seul dictionnaire d'une réponse 200. La ligne ne
// valide aucun champ : chaque appel valide les siens.
template <auto appel, std::size_t corps>
constexpr Route route_json(std::string_view chemin, Porte portes = Porte::Aucune) {
    return post_corps(chemin, &detail::relais_json<appel, corps>, corps, portes);
}

// La même, pour un `appel(demande, proprietaire)` qui reçoit aussi le propriétaire que la racine
// donne à la table en l'assemblant (voir `lier`).
template <auto appel, std::size_t corps, class Proprietaire>
requires std::is_class_v<Proprietaire> Route route_json(std::string_view chemin,
                                                        Proprietaire& proprietaire,
                                                        Porte portes = Porte::Aucune) {
    return post_corps(chemin,
                      lier<&detail::relais_json_lie<appel, corps, Proprietaire>>(proprietaire),
                      corps, portes);
}

// Les lignes rassemblées d'un serveur. Les chemins POST sont aussi la liste des POST admis : les
// autres reçoivent 404 avant toute porte.
class TableRoutes {
  public:
    TableRoutes() = default;
    explicit TableRoutes(std::span<const Route> routes) { ajouter(routes); }

    // std::logic_error pour une méthode et un chemin déjà inscrits avec la même correspondance :
    // deux modules qui se disputent une route sont une faute de construction, vue au démarrage.
    void ajouter(std::span<const Route> routes);
    void ajouter(const Route& route);

    // La ligne exacte pour ce chemin, sinon celle du plus long préfixe ; nullptr sans ligne.
    const Route* trouver(Methode methode, std::string_view chemin) const;
    std::span<const Route> lignes() const { return lignes_; }

  private:
    std::vector<Route> lignes_;
};

// L'en-tête X-Jeton porte le jeton de page du lancement (comparaison en temps constant). Les
// POST et les GET marqués Jeton (ou JetonPourRecuperer) le passent à l'aiguillage.
bool jeton_valide(const Echange& echange);

// Les lignes propres au serveur : connexion et déconnexion.
std::span<const Route> routes_du_serveur();

// Le dispatcher : les portes de la ligne trouvée, puis son gestionnaire ; les exceptions qui en
// sortent s'arrêtent ici (voir aiguillage.cpp).
void aiguiller(Echange& echange, const TableRoutes& routes);

// La courte page HTML d'un échec de statut `statut` : « Demande refusée » pour un refus (4xx),
// « Erreur imprévue » pour une panne, la phrase échappée.
std::string page_d_erreur(std::string_view phrase, int statut);

// Gestionnaires propres au serveur : connexion et déconnexion.
Reponse page_connexion(Echange& echange);
Reponse api_connexion(Echange& echange);
Reponse deconnexion(Echange& echange);

}  // namespace tessilombe::serveur
