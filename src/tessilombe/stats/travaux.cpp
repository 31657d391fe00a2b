// Les trois travaux des statistiques. Chacun prend dans la base ce qu'il a à faire, pose ses
// requêtes en arrière-plan (plafond « stats », pause RESERVE_PAUSE, jamais de nouvelle tentative
// sur un 429 ou un 503) et écrit chaque valeur sur une connexion courte à elle, jamais tenue
// pendant une requête. Ils n'attrapent rien d'autre que ce qui est dit : le cycle fait le reste.
//
// Seules les valeurs que Wikipédia a données s'écrivent : une valeur absente d'une réponse ne
// remplace jamais par NULL une valeur déjà connue de la carte.
#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "tessilombe/base.hpp"
#include "tessilombe/base/memoire.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/classement.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_reserve.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/stats/interne.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/wikipedia.hpp"
#include "tessilombe/wikipedia/articles.hpp"

namespace tessilombe::stats::interne {

namespace {

// `bloc()` avec les requêtes du fil en arrière-plan, sous le plafond des statistiques.
template <class Bloc>
decltype(auto) en_arriere_plan(Bloc&& bloc) {
    return wikipedia::en_arriere_plan(
        wikipedia::OptionsArrierePlan(horloge::Secondes(config::RESERVE_PAUSE()), avant_requete),
        [&](wikipedia::ModeArrierePlan&) -> decltype(auto) { return bloc(); });
}

std::set<std::int64_t> copie_verifiees() {
    return module().partage.avec(
        [](const Partage& partage) { return partage.verifiees.valables(); });
}

void enregistrer(std::int64_t id, const std::vector<base::StatistiqueDonnee>& valeurs) {
    base::Connexion conn = base::connexion_rapide();
    base::enregistrer_stats(conn, id, valeurs);
}

void compter_echec(std::int64_t id) {
    base::Connexion conn = base::connexion_rapide();
    base::noter_echec_stats(conn, id);
}

}  // namespace

bool reverifier_vues() {
    std::optional<base::CarteSansVues> carte;
    // Avant la lecture : la carte choisie n'est tenue pour relue que dans cette collection-là.
    const std::optional<std::uint64_t> epoque = base::epoque_de_lecture();
    {
        const std::set<std::int64_t> deja = copie_verifiees();
        base::Connexion conn = base::connexion_rapide();
        carte = base::prochaine_carte_sans_vues(conn, deja);
    }
    if (!carte) return false;
    {
        // Avant la requête : une carte n'est essayée qu'une fois par lancement, même en échec.
        module().partage.modifier(&Partage::verifiees, [&carte, &epoque](Verifiees& verifiees) {
            verifiees.noter(carte->id, epoque);
        });
    }
    const wikipedia::VuesParJour vues =
        en_arriere_plan([&] { return wikipedia::vues_article(carte->titre); });
    if (vues.empty()) return true;
    std::int64_t total = 0;
    for (const auto& [jour, nombre] : vues) total += nombre;
    const double moyenne = static_cast<double>(total) / static_cast<double>(vues.size());
    const std::string rang = classement::classer(moyenne).first;
    {
        base::Connexion conn = base::connexion_rapide();
        base::StatsRelues relues;
        relues.vues_total = total;
        relues.vues_moyenne = moyenne;
        relues.rarete = rang;
        relues.maj_date = false;  // la carte garde sa place dans la collection
        base::mettre_a_jour_stats_carte(conn, carte->id, relues);
    }
    journal::logiciel("Vues relues en arrière-plan : « " +
                      std::string(unicode::premiers_points(carte->titre, 50)) +
                      " » : " + std::to_string(commun::entier_arrondi_pair(moyenne)) +
                      " vues par jour, rang " + rang);
    return true;
}

void completer_base() {
    std::vector<std::pair<std::int64_t, std::string>> lot;
    {
        base::Connexion conn = base::connexion_rapide();
        lot = base::cartes_sans_base(conn, LOT_BASE);
    }
    if (lot.empty()) return;
    std::vector<std::string> titres;
    for (const auto& [id, titre] : lot) titres.push_back(titre);
    // Les deux réponses en main avant toute écriture : un échec n'écrit rien du lot.
    wikipedia::TaillesParTitre tailles;
    wikipedia::LanguesParTitre langues;
    en_arriere_plan([&] {
        tailles = wikipedia::tailles(titres);
        langues = wikipedia::langues_wikipedia(titres);
    });

    base::Connexion conn = base::connexion_rapide();
    for (const auto& [id, titre] : lot) {
        std::string nom = titre;  // Wikipédia écrit ses titres avec des espaces
        std::replace(nom.begin(), nom.end(), '_', ' ');
        const auto taille = tailles.find(nom);
        const auto langue = langues.find(nom);
        std::vector<base::StatistiqueDonnee> valeurs;
        if (taille != tailles.end() && taille->second)
            valeurs.push_back({base::Statistique::TailleOctets, taille->second});
        if (langue != langues.end())
            valeurs.push_back({base::Statistique::NbLangues, langue->second});
        base::enregistrer_stats(conn, id, valeurs);
        // Article disparu, redirection ou valeur manquante : un essai de plus est compté.
        if (valeurs.size() < 2) base::noter_echec_stats(conn, id);
    }
}

void completer_page(const base::CarteACompleter& carte) {
    try {
        en_arriere_plan([&] {
            if (carte.revisions) {
                const auto [nombre, plafonne] = wikipedia::nb_revisions(carte.titre);
                enregistrer(carte.id, {{base::Statistique::NbRevisions, nombre},
                                       {base::Statistique::RevisionsPlafonnees, plafonne ? 1 : 0}});
            }
            if (carte.liens) {
                enregistrer(carte.id, {{base::Statistique::NbLiensEntrants,
                                        wikipedia::nb_liens_entrants(carte.titre)}});
            }
        });
    } catch (const wikipedia::ErreurHttp& erreur) {
        // 400, 403, 404 : la page ne répond pas pour cette carte, un essai de plus est compté.
        if (!wikipedia::stats_en_erreur_definitive(erreur)) throw;
        compter_echec(carte.id);
    }
}

}  // namespace tessilombe::stats::interne
