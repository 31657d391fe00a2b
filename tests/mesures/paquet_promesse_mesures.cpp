// Le compte à rebours d'un paquet tiré en direct tient-il sa promesse ? Des paquets ouverts pour
// de vrai (tirage, détails, langues, statistiques) contre le faux Wikipédia du dépôt avec ses
// limites par défaut (les vues de cinq pages au plus par réponse) et des réglages par défaut
// (pause d'une seconde, requêtes simultanées), chaque réponse retardée comme sur le réseau.
//
// Compteurs : la durée promise à la page (« plan »), l'ouverture réelle mesurée du même instant
// jusqu'au retour de l'ouverture, leur rapport (ouverture / promesse), et les requêtes envoyées
// après la promesse. Entre deux paquets, le temps ne court pas : les fils de fond du paquet
// précédent (statistiques, réserve de candidats) finissent, comme quand on regarde ses cartes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "outils/chemins.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/faux_wikipedia.hpp"
#include "outils/modele_paquets.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/config.hpp"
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
class Banc {
  public:
    Banc() : modele_(tests::modele_paquets(3000, 300, mois_dernier(), 30)) {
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
        voisins.remplir_pool_en_fond = [this](horloge::Secondes delai) {
            std::lock_guard garde(verrou_);
            remplissages_.push_back(tirage::remplir_pool_en_fond(delai));
        };
        paquet::brancher_voisins(std::move(voisins));
    }
    ~Banc() {
        attendre_les_fils();
        paquet::brancher_voisins(paquet::voisins_par_defaut());
        paquet::reinitialiser_etat();
        config::initialiser();
    }

    // Un paquet : (promesse, ouverture depuis la promesse, requêtes après la promesse).
    struct Mesure {
        double promesse = 0;
        double ouverture = 0;
        std::size_t requetes = 0;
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
        paquet::ouvrir_paquet(&annonceur);
        auto fin = horloge::monotone();
        if (promis_a != horloge::Monotone{}) {
            mesure.ouverture = std::chrono::duration<double>(fin - promis_a).count();
            std::size_t apres = 0;
            for (const auto& requete : wikipedia_.requetes())
                if (requete.debut <= fin) ++apres;
            mesure.requetes = apres - avant;
        }
        return mesure;
    }

    void attendre_les_fils() {
        paquet::attendre_stats_en_fond();
        std::vector<std::shared_future<void>> remplissages;
        {
            std::lock_guard garde(verrou_);
            remplissages.swap(remplissages_);
        }
        for (auto& futur : remplissages) futur.wait();
    }

  private:
    tests::DossierTemporaire dossier_;
    tests::FauxWikipedia wikipedia_;
    const Json modele_;
    std::atomic<std::uint64_t> lots_{0};
    std::mutex verrou_;
    std::vector<std::shared_future<void>> remplissages_;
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
