// Le rapatriement des résultats cochés : tout est relu chez Wikipédia (rien ne vient de la page),
// chaque carte prend le rang de ses propres vues, les douze premières reçoivent leurs statistiques
// dans une courte rafale polie, puis les cartes sont rangées et classées comme celles d'un paquet,
// et les travailleurs de fond réveillés pour le reste. Le verrou des opérations avec Wikipédia ne
// couvre que les requêtes : l'enregistrement se fait après.
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/categories.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/categories.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/config/reglages_reserve.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/qr.hpp"
#include "tessilombe/recherche.hpp"
#include "tessilombe/recherche/interne.hpp"
#include "tessilombe/reserve.hpp"
#include "tessilombe/stats.hpp"
#include "tessilombe/wikipedia/articles.hpp"

namespace tessilombe::recherche {

namespace {

constexpr std::size_t TITRES_AU_JOURNAL = 8;

std::vector<Carte> lire_chez_wikipedia(const std::vector<std::string>& titres) {
    interne::VerrouEssaye verrou(interne::AUTRE_OPERATION);
    const std::string tire_le = commun::maintenant_iso();
    std::vector<wikipedia::TitreTire> tirages;
    for (const std::string& titre : titres) tirages.push_back({titre, "", tire_le});
    return interne::depuis_wikipedia([&] {
        reserve::PrioriteUtilisateur priorite;
        std::vector<Carte> articles =
            wikipedia::recuperer_details(tirages, wikipedia::Statistiques::Sans);
        if (!articles.empty() && config::STATS_CARTES() && config::STATS_AVEC_PAQUET()) {
            const horloge::Secondes pause(config::STATS_PAUSE_PAQUET());
            const std::size_t nombre = std::min(articles.size(), STATS_CARTES_RAPATRIEES);
            std::vector<Carte> premiers(articles.begin(), articles.begin() + nombre);
            wikipedia::en_arriere_plan(
                wikipedia::OptionsArrierePlan(pause, {}, pause),
                [&](wikipedia::ModeArrierePlan&) { wikipedia::completer_stats(premiers); });
            std::move(premiers.begin(), premiers.end(), articles.begin());
        }
        return articles;
    });
}

void journaliser(const Rapatriement& r) {
    std::string ligne = "Recherche : " + std::to_string(r.importes.size()) +
                        " carte(s) rapatriée(s) dans la collection : ";
    for (std::size_t i = 0; i < std::min(r.importes.size(), TITRES_AU_JOURNAL); ++i)
        ligne += (i ? ", " : "") + r.importes[i].first;
    if (r.importes.size() > TITRES_AU_JOURNAL) ligne += "…";
    if (!r.introuvables.empty())
        ligne += " · " + std::to_string(r.introuvables.size()) + " introuvable(s)";
    journal::logiciel(ligne + " · collection : " + std::to_string(r.total));
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Rapatriement& r) {
    nlohmann::ordered_json importes = nlohmann::ordered_json::object();
    for (const auto& [titre, nombre] : r.importes) importes[titre] = nombre;
    j = {{"importes", importes}, {"introuvables", r.introuvables}, {"total", r.total}};
}

Rapatriement rapatrier(const nlohmann::ordered_json& titres_recus) {
    const std::vector<std::string> titres = nettoyer_titres(titres_recus);
    std::vector<Carte> articles = lire_chez_wikipedia(titres);

    Rapatriement r;
    std::set<std::string> trouves;
    for (const Carte& a : articles) trouves.insert(a.titre);
    for (const std::string& titre : titres)
        if (!trouves.contains(titre)) r.introuvables.push_back(titre);

    base::Connexion conn = base::connexion_rapide();
    if (!articles.empty()) {
        // Un import garde ses propres cartes : le même article importé deux fois dans la même
        // seconde donne deux cartes, chaque article dit importé a la sienne.
        qr::completer(articles);
        std::vector<std::int64_t> ids;
        for (const base::CarteRangee& rangee : base::ajouter_cartes_a_part(conn, articles))
            if (rangee.nouvelle) ids.push_back(rangee.id);
        stats::reveiller();
        if (config::CATEGORIES_AUTO())
            base::classer_automatiquement(conn, ids, categories::metas_trouvees);
        std::vector<std::string> adresses;
        for (const Carte& a : articles) adresses.push_back(a.url);
        const auto comptes = base::compter_par_url(conn, adresses);
        for (const Carte& a : articles) {
            auto nombre = comptes.find(a.url);
            r.importes.emplace_back(a.titre, nombre == comptes.end() ? 1 : nombre->second);
        }
    }
    r.total = base::compter(conn);
    journaliser(r);
    return r;
}

}  // namespace tessilombe::recherche
