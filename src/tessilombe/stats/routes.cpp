// Les statistiques des cartes de la collection : le rafraîchissement d'une carte sur Wikipédia à
// la demande de l'utilisateur (vues, rang qui monte ou descend, langues, taille, modifications,
// liens entrants) et les pieds à jour que les pages redemandent tant qu'il leur manque des
// chiffres (sans aucune requête à Wikipédia, 200 cartes au plus).
//
// Une carte se rafraîchit au plus une fois toutes les DELAI_MAJ_STATS secondes, comptées depuis
// l'acceptation du rafraîchissement précédent : la table des acceptations a son propre verrou,
// tenu le temps du test et de l'écriture (jamais pendant une requête ni un accès à la base), si
// bien que de deux demandes simultanées une seule passe. Un échec chez Wikipédia (ralentissement,
// panne) efface l'acceptation : l'utilisateur peut réessayer aussitôt. L'horloge est celle du
// programme (remplaçable dans les essais).
//
// Seuls les chiffres relus s'écrivent : sans vues relues, ni les vues, ni le rang, ni la date ne
// bougent ; le drapeau du compte de modifications plafonné ne s'écrit qu'avec un compte relu,
// pour qu'un compte plafonné ne passe jamais pour exact.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/memoire.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/collection/routes.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/config/reglages_reserve.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/rendu.hpp"
#include "tessilombe/rendu/carte.hpp"
#include "tessilombe/rendu/page_collection.hpp"
#include "tessilombe/serveur/outils.hpp"
#include "tessilombe/stats/essais.hpp"
#include "tessilombe/stats/routes.hpp"
#include "tessilombe/wikipedia.hpp"
#include "tessilombe/wikipedia/articles.hpp"

namespace tessilombe::stats {

using namespace serveur;
using collection::carte_active;
using collection::depuis_wikipedia;
using collection::effets_sur_doublons;
using collection::fusionner;

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t IDS_MAX = 200;
constexpr std::string_view IDS_INVALIDES = "ids invalides";

// Les rafraîchissements acceptés : carte -> instant (horloge monotone) de l'acceptation, et
// l'époque de la collection où la carte a été lue (base/memoire.hpp). Jamais enregistrée : elle
// repart vide à chaque lancement. Une acceptation d'avant une restauration compte comme absente :
// la carte restaurée qui porte le même numéro est un autre article.
class Acceptations {
  public:
    // Vrai, et l'instant noté, quand la carte n'a rien d'accepté depuis DELAI_MAJ_STATS dans la
    // collection en place.
    bool accepter(std::int64_t carte, std::optional<std::uint64_t> epoque) {
        const horloge::Monotone maintenant = horloge::monotone();
        auto dernieres = dernieres_.verrouiller();
        auto trouvee = dernieres->find(carte);
        if (trouvee != dernieres->end() && base::souvenir_valable(trouvee->second.epoque) &&
            maintenant - trouvee->second.instant < DELAI_MAJ_STATS)
            return false;
        (*dernieres)[carte] = {maintenant, epoque};
        return true;
    }
    void oublier(std::int64_t carte) { dernieres_.verrouiller()->erase(carte); }
    void tout_oublier() { dernieres_.verrouiller()->clear(); }

  private:
    struct Acceptation {
        horloge::Monotone instant{};
        std::optional<std::uint64_t> epoque;
    };
    commun::SousVerrou<std::map<std::int64_t, Acceptation>> dernieres_;
};

Acceptations acceptations;

// La carte dont on peut relire les statistiques, ou le refus.
Carte carte_pour_stats(std::int64_t identifiant) {
    Carte carte = carte_active(identifiant);
    if (carte.personnalisee)
        throw Refus(
            "une carte créée à la main n'a pas d'article Wikipédia : il n'y a pas de "
            "statistiques à mettre à jour");
    if (carte.fullart)
        throw Refus(
            "cette carte est full-art : figée dans le temps, ses statistiques ne changent plus",
            409);
    if (carte.langue != config::LANGUE())
        throw Refus("cet article vient de Wikipédia en " + carte.langue +
                    " : change la langue (réglage Wikipédia) pour mettre ses statistiques à jour");
    return carte;
}

// Vues relues : un total non nul, ou au moins un jour chiffré non nul.
bool vues_relues(const Carte& article, const wikipedia::PageWiki& page) {
    if (article.vues_total != 0) return true;
    auto vues = page.find("pageviews");
    if (vues == page.end() || !vues->is_object()) return false;
    return std::any_of(vues->begin(), vues->end(), [](const Json& jour) {
        return jour.is_number() && jour.get<double>() != 0;
    });
}

// 1 quand le rang monte (son code vient plus tôt dans l'échelle), -1 quand il descend.
int sens_du_rang(const std::string& avant, const std::string& apres) {
    const auto& codes = config::rangs()->CODES;
    auto position_avant = std::find(codes.begin(), codes.end(), avant);
    auto position_apres = std::find(codes.begin(), codes.end(), apres);
    if (avant == apres || position_avant == codes.end() || position_apres == codes.end()) return 0;
    return position_apres < position_avant ? 1 : -1;
}

// L'article relu sur Wikipédia, ou rien quand il n'existe plus sous ce titre. Les échecs de
// requête passent à l'appelant.
std::optional<std::pair<Carte, wikipedia::PageWiki>> relire_article(const std::string& titre) {
    auto details = wikipedia::details_par_titres({titre});
    auto entree = std::find_if(details.begin(), details.end(),
                               [&](const auto& paire) { return paire.first == titre; });
    if (entree == details.end() || !entree->second) return std::nullopt;
    const wikipedia::PageWiki page = *entree->second;
    std::vector<Carte> article = {wikipedia::article_depuis_page(page, commun::maintenant_iso())};
    if (config::STATS_CARTES()) {
        try {
            wikipedia::ajouter_langues(article);
        } catch (const wikipedia::EchecRequete&) {
            // Sans le nombre de langues : le travailleur de fond le reprendra.
        }
        const horloge::Secondes pause(config::STATS_PAUSE_PAQUET());
        wikipedia::en_arriere_plan(
            wikipedia::OptionsArrierePlan(pause, {}, pause),
            [&](wikipedia::ModeArrierePlan&) { wikipedia::completer_stats(article); });
    }
    return std::make_pair(std::move(article.front()), page);
}

base::StatsRelues valeurs_a_ecrire(const Carte& article, bool vues_lues,
                                   const std::string& rang_apres) {
    base::StatsRelues valeurs;
    if (vues_lues) {
        valeurs.vues_total = article.vues_total;
        valeurs.vues_moyenne = article.vues_moyenne;
        valeurs.rarete = rang_apres;
    }
    valeurs.taille_octets = article.taille_octets;
    valeurs.nb_langues = article.nb_langues;
    valeurs.nb_revisions = article.nb_revisions;
    if (article.nb_revisions) valeurs.revisions_plafonnees = article.revisions_plafonnees;
    valeurs.nb_liens_entrants = article.nb_liens_entrants;
    return valeurs;
}

}  // namespace

Reponse api_carte_stats(Echange& echange) {
    auto identifiant = entier_du_champ(echange.json_du_corps(echange.longueur(), 500), "id");
    if (!identifiant) throw Refus(std::string(CARTE_INVALIDE));
    // Avant la lecture de la carte : l'acceptation ne vaut que pour la collection où elle est lue.
    const std::optional<std::uint64_t> epoque = base::epoque_de_lecture();
    const Carte avant = carte_pour_stats(*identifiant);
    if (!acceptations.accepter(*identifiant, epoque)) {
        throw Refus(
            "les statistiques de cette carte viennent d'être mises à jour : réessaie dans " +
                std::to_string(std::lround(DELAI_MAJ_STATS.count())) + " secondes",
            429);
    }

    std::optional<std::pair<Carte, wikipedia::PageWiki>> relu;
    try {
        depuis_wikipedia([&] { relu = relire_article(avant.titre); });
    } catch (...) {
        // Rien n'a été relu : la carte peut redemander tout de suite.
        acceptations.oublier(*identifiant);
        throw;
    }
    if (!relu) {
        return Json{{"ok", true},
                    {"change", false},
                    {"message", "L'article n'existe plus sous ce titre sur Wikipédia."}};
    }
    const auto& [article, page] = *relu;
    const bool vues_lues = vues_relues(article, page);
    const std::string rang_avant = avant.rarete;
    const std::string rang_apres = vues_lues ? article.rarete : rang_avant;

    std::optional<Carte> nouvelle;
    Json etat;
    // `article`, un nom lié, se capture par son initialisation : clang 14 (la vérification des
    // chemins) ne lit pas sa capture directe.
    travailler(PREFIXE_ENREGISTREMENT, [&, &article = article] {
        auto conn = base::connexion_rapide();
        base::mettre_a_jour_stats_carte(conn, *identifiant,
                                        valeurs_a_ecrire(article, vues_lues, rang_apres));
        auto relues = base::cartes_par_identifiants(conn, {*identifiant});
        if (!relues.empty()) nouvelle = std::move(relues.front());
        etat = rendu::etat_collection(conn);
    });
    // Effacée pour de bon entre-temps : rien à montrer.
    if (!nouvelle) throw Refus("carte inconnue", 404);

    Json reponse = {{"ok", true},
                    {"change", true},
                    {"carte", rendu::fragments_cartes({*nouvelle})},
                    {"etat", etat},
                    {"vues_vues", vues_lues},
                    {"sens", sens_du_rang(rang_avant, rang_apres)},
                    {"rang_avant", rang_avant},
                    {"rang_apres", rang_apres},
                    {"nom_rang_avant", config::nom_rang(rang_avant)},
                    {"nom_rang_apres", config::nom_rang(rang_apres)},
                    {"vues_avant", avant.vues_moyenne},
                    {"vues_apres", nouvelle->vues_moyenne}};
    fusionner(reponse, effets_sur_doublons(*nouvelle));
    return reponse;
}

namespace {

std::string_view sans_blancs(std::string_view texte) {
    constexpr std::string_view BLANCS = " \t\r\n\v\f";
    auto debut = texte.find_first_not_of(BLANCS);
    if (debut == std::string_view::npos) return {};
    return texte.substr(debut, texte.find_last_not_of(BLANCS) - debut + 1);
}

// Les identifiants de « 1,,2, 3 » ; rien dès qu'un morceau n'est pas un entier décimal.
std::optional<std::vector<std::int64_t>> lire_ids(std::string_view brut) {
    std::vector<std::int64_t> identifiants;
    while (true) {
        auto virgule = brut.find(',');
        auto morceau = sans_blancs(brut.substr(0, virgule));
        if (!morceau.empty()) {
            bool negatif = morceau.front() == '-';
            if (negatif || morceau.front() == '+') morceau.remove_prefix(1);
            auto valeur = entier_decimal(morceau);
            if (!valeur) return std::nullopt;
            identifiants.push_back(negatif ? -*valeur : *valeur);
        }
        if (virgule == std::string_view::npos) return identifiants;
        brut.remove_prefix(virgule + 1);
    }
}

}  // namespace

Reponse envoyer_stats(Echange& echange) {
    auto identifiants = lire_ids(parametre(echange.parametres(), "ids").value_or(""));
    if (!identifiants || identifiants->empty() || identifiants->size() > IDS_MAX ||
        std::any_of(identifiants->begin(), identifiants->end(), [](auto id) { return id < 1; }))
        throw Refus(std::string(IDS_INVALIDES));
    std::vector<Carte> cartes;
    travailler(PREFIXE_LECTURE, [&] {
        auto conn = base::connexion_rapide();
        cartes = base::stats_de_cartes(conn, *identifiants);
    });
    Json pieds = Json::object();
    for (const auto& carte : cartes) {
        pieds[std::to_string(carte.id.value_or(0))] = {{"complet", rendu::stats_completes(carte)},
                                                       {"html", rendu::html_stats(carte)}};
    }
    return Json{{"ok", true}, {"cartes", pieds}};
}

namespace essais {

void oublier_maj_stats() {
    acceptations.tout_oublier();
}

}  // namespace essais

namespace {

constexpr Route ROUTES_STATS[] = {
    {Methode::Post, "/api/cartes/stats", api_carte_stats, Porte::Wikipedia},
    {Methode::Get, "/api/cartes/stats", envoyer_stats},
};

}  // namespace

std::span<const Route> routes() {
    return ROUTES_STATS;
}

}  // namespace tessilombe::stats
