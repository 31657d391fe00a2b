// Mesures du client des collectionneurs : le contrôle d'une page de 60 cartes reçues, et la
// copie de 100 cartes d'un pair (un faux pair signé sur 127.0.0.1, en transport « local ») dans
// une collection de 100 000 cartes, à côté d'une seule transaction SQLite qui insère les mêmes
// lignes (le plancher de ce que coûte l'enregistrement). La copie comprend l'appel signé au
// pair, le contrôle des cartes, les comptes, l'enregistrement et le classement.
#include <benchmark/benchmark.h>

#include <atomic>

#include "mesures/collection_semee.hpp"
#include "outils/faux_pair.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/p2p_client.hpp"
#include "tessilombe/p2p_client/essais.hpp"
#include "tessilombe/qr.hpp"

namespace pc = tessilombe::p2p_client;
using namespace tessilombe;
using pc::Json;

namespace {

const std::string PAIR_MESURE = "abcdefghijklmnopqrstuvwxyz234567abcdefghijklmnopqrst";

// Une carte comme la montre un pair ; `serie` rend l'article unique d'une copie à l'autre.
Json carte_recue(int id, int serie) {
    std::string titre = "Commune " + std::to_string(serie) + "-" + std::to_string(id);
    std::string intro = titre + " est une commune française située dans le département.";
    while (intro.size() < 700) intro += " Elle compte plusieurs monuments et un marché couvert.";
    return {{"id", id},
            {"titre", titre},
            {"description", "commune française"},
            {"intro", intro},
            {"rarete", "R"},
            {"rarete_nom", "Rare"},
            {"url", "https://fr.wikipedia.org/wiki/Commune_" + std::to_string(serie) + "_" +
                        std::to_string(id)},
            {"image",
             {{"type", "wikimedia"},
              {"url", "https://upload.wikimedia.org/a/ab/C" + std::to_string(id) + ".jpg"}}},
            {"miniature", nullptr},
            {"langue", "fr"},
            {"vues_moyenne", 120.5},
            {"vues_total", 3615},
            {"tire_le", "2026-01-01T10:00:00+01:00"},
            {"stats",
             {{"langues", 12},
              {"taille", 4500},
              {"modifications", 80},
              {"plafonne", false},
              {"liens", 30}}},
            {"categories", {{{"nom", "Villes"}, {"couleur", "#3366ff"}}}},
            {"perso", false},
            {"surnom", ""},
            {"style", nullptr},
            {"fullart", nullptr},
            {"gif_anime", 0},
            {"cadrage", nullptr}};
}

void controle_page_de_60_cartes(benchmark::State& etat) {
    Json page = Json::array();
    for (int i = 1; i <= 60; ++i) page.push_back(carte_recue(i, 0));
    for (auto _ : etat)
        for (const Json& carte : page)
            benchmark::DoNotOptimize(pc::valider_carte(carte, PAIR_MESURE));
    etat.counters["cartes/s"] =
        benchmark::Counter(60.0 * double(etat.iterations()), benchmark::Counter::kIsRate);
}

std::atomic<int> serie{0};

void copie_de_100_cartes(benchmark::State& etat) {
    tests::collection_semee();
    config::appliquer(config::Reglage::P2P_TRANSPORT, "local");
    tests::FauxPairSigne pair([](const std::string&) {
        Json cartes = Json::array();
        int s = ++serie;
        for (int i = 1; i <= 100; ++i) cartes.push_back(carte_recue(i, s));
        return tests::ReponsePair{200, Json{{"cartes", cartes}}.dump()};
    });
    pair.inscrire();
    nlohmann::json ids = nlohmann::json::array();
    for (int i = 1; i <= 100; ++i) ids.push_back(i);
    for (auto _ : etat) {
        pc::BilanCopie bilan = pc::rapatrier(pair.id(), ids);
        if (bilan.importes != 100) etat.SkipWithError("copie incomplète");
    }
    auto conn = base::connexion_rapide();
    conn.executer(
        "DELETE FROM cartes WHERE url_article LIKE 'https://fr.wikipedia.org/wiki/Commune\\_%' "
        "ESCAPE '\\'");
}

// Le plancher : les mêmes lignes, code QR compris, en une transaction sur une connexion déjà
// ouverte.
void transaction_des_100_lignes(benchmark::State& etat) {
    tests::collection_semee();
    auto conn = base::connexion_rapide();
    for (auto _ : etat) {
        etat.PauseTiming();
        std::vector<Carte> cartes;
        int s = ++serie;
        for (int i = 1; i <= 100; ++i) {
            Carte c = pc::valider_carte(carte_recue(i, s), PAIR_MESURE).carte;
            c.tire_le = commun::maintenant_iso();
            c.qr_svg = qr::svg_article(c.url, c.titre);  // la ligne que la copie écrit
            cartes.push_back(std::move(c));
        }
        etat.ResumeTiming();
        tests::inserer_en_une_transaction(conn, cartes);
    }
    conn.executer(
        "DELETE FROM cartes WHERE url_article LIKE 'https://fr.wikipedia.org/wiki/Commune\\_%' "
        "ESCAPE '\\'");
}

}  // namespace

BENCHMARK(controle_page_de_60_cartes)->Unit(benchmark::kMicrosecond);
BENCHMARK(copie_de_100_cartes)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(transaction_des_100_lignes)->Iterations(20)->Unit(benchmark::kMillisecond);
