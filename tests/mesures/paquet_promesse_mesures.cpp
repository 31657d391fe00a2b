// Le compte à rebours d'un paquet tiré en direct tient-il sa promesse ? Des paquets ouverts pour
// de vrai (tirage, détails, langues, statistiques) contre le faux Wikipédia du dépôt avec ses
// limites par défaut (les vues de cinq pages au plus par réponse) et des réglages par défaut
// (pause d'une seconde, requêtes simultanées), chaque réponse retardée comme sur le réseau.
//
// Compteurs : la durée promise à la page (« plan »), l'ouverture réelle mesurée du même instant
// jusqu'au retour de l'ouverture, leur rapport (ouverture / promesse), et les requêtes envoyées
// après la promesse. Entre deux paquets, le temps ne court pas : les fils de fond du paquet
// précédent (statistiques, réserve de candidats) finissent, comme quand on regarde ses cartes.
//
// Le paquet contre son plancher : un paquet ne peut pas aller plus vite que le pas de ses propres
// requêtes. Du journal du faux, entre le clic et la dernière carte : une requête partie au moins
// PAUSE après la réponse de la précédente est en série, les autres en parallèle ; le plancher vaut
// série × PAUSE + parallèle × PAQUET_ECART, et le rapport (clic → dernière carte) / plancher. Avec
// l'argument 1, le travailleur des GIF animés tourne pendant les paquets sur 2000 cartes d'un
// même GIF, comme dans une collection où des milliers de cartes partagent une illustration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "outils/chemins.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/faux_wikipedia.hpp"
#include "outils/modele_paquets.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_reserve.hpp"
#include "tessilombe/config/reglages_systeme.hpp"
#include "tessilombe/gifs.hpp"
#include "tessilombe/gifs/essais.hpp"
#include "tessilombe/paquet.hpp"
#include "tessilombe/paquet/interne.hpp"
#include "tessilombe/projet/demarrage.hpp"
#include "tessilombe/tirage.hpp"
#include "tessilombe/tirage/essais.hpp"
#include "tessilombe/wikipedia/essais.hpp"

namespace fs = std::filesystem;
using namespace tessilombe;
using Json = nlohmann::ordered_json;

namespace {

constexpr double LATENCE_RESEAU = 0.25;  // secondes par réponse, comme un Wikipédia lointain
const std::string GIF_PARTAGE = "https://upload.wikimedia.org/wikipedia/commons/1/1a/Partage.gif";

std::string mois_dernier() {
    using namespace std::chrono;
    year_month_day aujourd_hui{floor<days>(system_clock::now())};
    year_month_day mois{sys_days{aujourd_hui.year() / aujourd_hui.month() / 1} - days{1}};
    char texte[16];
    std::snprintf(texte, sizeof texte, "%d/%02u", static_cast<int>(mois.year()),
                  unsigned{mois.month()});
    return texte;
}

// Le programme dans un dossier temporaire, avec ses réglages par défaut, contre le faux
// Wikipédia qui répond selon son modèle après LATENCE_RESEAU.
Json modele_du_banc() {
    Json modele = tests::modele_paquets(3000, 300, mois_dernier(), 30);
    modele["wikis"]["fr"]["fichiers"]["Fichier:Partage.gif"] = {{"mime", "image/gif"},
                                                                {"metadata", {{"frameCount", 3}}}};
    return modele;
}

class Banc {
  public:
    Banc() : modele_(modele_du_banc()) {
        for (const char* dossier : {"templates", "static"})
            fs::copy(tests::dossier_sources() / dossier, dossier_.chemin() / dossier,
                     fs::copy_options::recursive);
        config::initialiser(dossier_.chemin());
        projet::ouvrir_au_demarrage();
        wikipedia::essais::reinitialiser();
        tirage::essais::amorcer(44);
        wikipedia_.installer_environnement();
        wikipedia_.traiter(tests::Route{"", "*"}, [this](const tests::RequeteRecue& requete) {
            std::uint64_t tirage = requete.parametre("generator") == "random" ? lots_++ : 0;
            auto reponse = tests::repondre_selon_modele(modele_, std::nullopt, {}, tirage, requete);
            reponse.delai = LATENCE_RESEAU;
            return std::optional<tests::ReponseScriptee>(std::move(reponse));
        });
        // Le remplissage de fond de la réserve de candidats est attendu entre deux paquets.
        auto voisins = paquet::voisins_par_defaut();
        voisins.remplir_pool_en_fond = [this](tirage::FilsCandidats& fils,
                                              horloge::Secondes delai) {
            std::lock_guard garde(verrou_);
            remplissages_.push_back(tirage::remplir_pool_en_fond(fils, delai));
        };
        paquet::brancher_voisins(std::move(voisins));
    }
    ~Banc() {
        attendre_les_fils();
        paquet::brancher_voisins(paquet::voisins_par_defaut());
        paquet::reinitialiser_etat();
        config::initialiser();
    }

    // Un paquet : (promesse, ouverture depuis la promesse, requêtes après la promesse), et du clic
    // à la dernière carte, sa durée et ses requêtes en série ou en parallèle.
    struct Mesure {
        double promesse = 0;
        double ouverture = 0;
        std::size_t requetes = 0;
        double depuis_le_clic = 0;
        std::size_t en_serie = 0;
        std::size_t en_parallele = 0;
    };
    Mesure ouvrir() {
        Mesure mesure;
        horloge::Monotone promis_a{};
        std::size_t avant = 0;
        paquet::Annonceur annonceur([&](const paquet::Evenement& evenement) {
            if (evenement["type"] != "plan") return;
            promis_a = horloge::monotone();
            mesure.promesse = evenement["duree"].get<double>();
            avant = wikipedia_.requetes().size();
        });
        const auto clic = horloge::monotone();
        paquet::ouvrir_paquet({candidats_, stats_}, &annonceur);
        auto fin = horloge::monotone();
        mesure.depuis_le_clic = std::chrono::duration<double>(fin - clic).count();
        compter_le_pas(clic, fin, mesure);
        if (promis_a != horloge::Monotone{}) {
            mesure.ouverture = std::chrono::duration<double>(fin - promis_a).count();
            std::size_t apres = 0;
            for (const auto& requete : wikipedia_.requetes())
                if (requete.debut <= fin) ++apres;
            mesure.requetes = apres - avant;
        }
        return mesure;
    }

    // Les vérifications de GIF reçues depuis le début du banc.
    std::size_t verifications_gif() const {
        const auto requetes = wikipedia_.requetes();
        return static_cast<std::size_t>(std::count_if(
            requetes.begin(), requetes.end(),
            [](const tests::RequeteRecue& r) { return r.parametre("iiprop") == "metadata|mime"; }));
    }

    void attendre_les_fils() {
        stats_.rejoindre();
        std::vector<std::shared_future<void>> remplissages;
        {
            std::lock_guard garde(verrou_);
            remplissages.swap(remplissages_);
        }
        for (auto& futur : remplissages) futur.wait();
    }

  private:
    // Les requêtes parties entre le clic et la dernière carte, dans l'ordre de départ.
    void compter_le_pas(horloge::Monotone clic, horloge::Monotone fin, Mesure& mesure) const {
        std::vector<tests::RequeteRecue> parties;
        for (auto& requete : wikipedia_.requetes())
            if (requete.debut >= clic && requete.debut <= fin)
                parties.push_back(std::move(requete));
        std::sort(parties.begin(), parties.end(),
                  [](const auto& a, const auto& b) { return a.debut < b.debut; });
        // Un peu de jeu : la pause se compte dans le programme, le journal la voit un peu après.
        const auto pause = horloge::en_nanosecondes(horloge::Secondes(0.9 * config::PAUSE()));
        std::optional<horloge::Monotone> derniere_reponse;
        for (const auto& requete : parties) {
            if (!derniere_reponse || requete.debut - *derniere_reponse >= pause)
                ++mesure.en_serie;
            else
                ++mesure.en_parallele;
            derniere_reponse = std::max(derniere_reponse.value_or(requete.fin), requete.fin);
        }
    }

    tests::DossierTemporaire dossier_;
    tests::FauxWikipedia wikipedia_;
    const Json modele_;
    std::atomic<std::uint64_t> lots_{0};
    std::mutex verrou_;
    std::vector<std::shared_future<void>> remplissages_;
    // Les groupes des fils que chaque ouverture lance en finissant, rejoints avant le reste.
    tirage::FilsCandidats candidats_;
    paquet::FilsStats stats_;
};

void PromesseDuPaquetEnDirect(benchmark::State& etat) {
    Banc banc;
    double promesses = 0;
    double ouvertures = 0;
    double ecart_max = 0;
    double requetes = 0;
    int paquets = 0;
    for (auto _ : etat) {
        Banc::Mesure mesure = banc.ouvrir();
        etat.PauseTiming();
        banc.attendre_les_fils();
        if (mesure.promesse <= 0) {
            etat.SkipWithError("paquet sans promesse : la réserve l'a rempli");
            break;
        }
        promesses += mesure.promesse;
        ouvertures += mesure.ouverture;
        requetes += static_cast<double>(mesure.requetes);
        ecart_max = std::max(ecart_max, std::abs(mesure.ouverture / mesure.promesse - 1));
        ++paquets;
        etat.ResumeTiming();
    }
    if (paquets == 0) return;
    etat.counters["promesse_s"] = promesses / paquets;
    etat.counters["ouverture_s"] = ouvertures / paquets;
    etat.counters["rapport"] = ouvertures / promesses;
    etat.counters["ecart_max"] = ecart_max;
    etat.counters["requetes"] = requetes / paquets;
}
BENCHMARK(PromesseDuPaquetEnDirect)->Iterations(8)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

namespace {

// Des cartes rangées d'un même GIF pas encore vérifié.
void semer_un_gif_partage(int cartes) {
    base::Connexion conn = base::connexion_rapide();
    base::Transaction transaction(conn);
    for (int i = 0; i < cartes; ++i)
        conn.executer(
            "INSERT INTO cartes (titre, rarete, rarete_tiree, tire_le, vues_moyenne, vues_total, "
            "url_article, langue, url_image, url_miniature) VALUES (?, 'C', 'C', "
            "'2026-03-01T14:05:09+01:00', 2, 60, ?, 'fr', ?, ?)",
            "Partage " + std::to_string(i),
            "https://fr.wikipedia.org/wiki/Partage_" + std::to_string(i), GIF_PARTAGE, GIF_PARTAGE);
    transaction.valider();
}

// Les tours du travailleur des GIF animés, une seconde entre deux lots, dans un fil du banc.
class TravailleurGif {
  public:
    TravailleurGif()
        : fil_([this](std::stop_token arret) {
              std::mutex verrou;
              std::condition_variable_any signal;
              while (!arret.stop_requested()) {
                  try {
                      gifs::verifier_lot();
                  } catch (const std::exception&) {
                      // le travailleur attend et reprend
                  }
                  std::unique_lock garde(verrou);
                  signal.wait_for(garde, arret, std::chrono::seconds(1), [] { return false; });
              }
          }) {}

  private:
    std::jthread fil_;
};

void PaquetEnDirectContreSonPlancher(benchmark::State& etat) {
    Banc banc;
    gifs::essais::remettre_a_zero();
    std::unique_ptr<TravailleurGif> travailleur;
    if (etat.range(0) == 1) {
        semer_un_gif_partage(2000);
        travailleur = std::make_unique<TravailleurGif>();
    }
    double durees = 0;
    double planchers = 0;
    double rapport_min = 0;
    double rapport_max = 0;
    double en_serie = 0;
    double en_parallele = 0;
    int paquets = 0;
    for (auto _ : etat) {
        Banc::Mesure mesure = banc.ouvrir();
        etat.PauseTiming();
        banc.attendre_les_fils();
        const double plancher = static_cast<double>(mesure.en_serie) * config::PAUSE() +
                                static_cast<double>(mesure.en_parallele) * config::PAQUET_ECART();
        if (plancher <= 0) {
            etat.SkipWithError("paquet sans requête : la réserve l'a rempli");
            break;
        }
        const double rapport = mesure.depuis_le_clic / plancher;
        rapport_min = paquets == 0 ? rapport : std::min(rapport_min, rapport);
        rapport_max = std::max(rapport_max, rapport);
        durees += mesure.depuis_le_clic;
        planchers += plancher;
        en_serie += static_cast<double>(mesure.en_serie);
        en_parallele += static_cast<double>(mesure.en_parallele);
        ++paquets;
        etat.ResumeTiming();
    }
    const std::size_t verifications = banc.verifications_gif();
    travailleur.reset();
    if (paquets == 0) return;
    etat.counters["clic_fin_s"] = durees / paquets;
    etat.counters["plancher_s"] = planchers / paquets;
    etat.counters["rapport"] = durees / planchers;
    etat.counters["rapport_min"] = rapport_min;
    etat.counters["rapport_max"] = rapport_max;
    etat.counters["en_serie"] = en_serie / paquets;
    etat.counters["en_parallele"] = en_parallele / paquets;
    etat.counters["verif_gif"] = static_cast<double>(verifications);
}
BENCHMARK(PaquetEnDirectContreSonPlancher)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(8)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
