// Mesures de l'identité et de l'annuaire des pairs : le contrôle d'une fiche reçue (signature
// comprise), la fusion de 200 fiches nouvelles dans un annuaire de 3000 (un tour de
// bouche-à-oreille, dans une transaction), et la liste du Hall sur 3000 lignes, dans chacun des
// quatre tris. Les tables de l'annuaire de la collection semée sont vidées avant et après.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "mesures/collection_semee.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/p2p_annuaire.hpp"
#include "tessilombe/p2p_identite.hpp"

using namespace tessilombe;

namespace {

constexpr std::int64_t T0 = 1800000000;
// The same instant as T0, so the age of a card does not depend on the real clock.
const horloge::Instant MAINTENANT{std::chrono::seconds(T0)};

const p2p_identite::Identite& identite(int numero) {
    static std::map<int, std::unique_ptr<p2p_identite::Identite>> cles;
    auto& cle = cles[numero];
    if (!cle) {
        // The number fills the first two bytes of the seed, high byte first: 10000 gives 0x27 and
        // 0x10. Numbers from 0 to 65535 thus get distinct seeds, and a given number has the same
        // seed in each run.
        std::string graine(32, '\0');
        graine[0] = static_cast<char>(numero >> 8);
        graine[1] = static_cast<char>(numero & 0xFF);
        cle = std::make_unique<p2p_identite::Identite>(graine);
    }
    return *cle;
}

p2p_identite::Fiche fiche(int numero, std::int64_t t) {
    p2p_identite::ValeursFiche v;
    v.pseudo = "Collectionneur " + std::to_string(numero);
    v.depuis = T0 - 100000 + numero;
    v.collection = "Collection n° " + std::to_string(numero);
    v.cartes = numero * 7 % 5000;
    v.profil = numero % 3 != 0;
    v.collection_ok = numero % 2 == 0;
    v.transport = "tor";
    v.t = t;
    return p2p_identite::creer_fiche(identite(numero), v);
}

void vider(base::Connexion& conn) {
    conn.executer("DELETE FROM p2p_pairs");
    conn.executer("DELETE FROM p2p_oublies");
}

// 3000 fiches signées, plus anciennes que les 200 nouvelles.
void remplir(base::Connexion& conn) {
    static std::vector<p2p_identite::Fiche> fiches;
    // Built and signed on the first call only, then reused by later refills. Timestamps climb by
    // one second per card from T0 - 4000, so 3000 cards end at T0 - 1001.
    if (fiches.empty())
        for (int i = 0; i < p2p_annuaire::CAPACITE; ++i) fiches.push_back(fiche(i, T0 - 4000 + i));
    base::transaction(conn, [&] {
        for (const auto& f : fiches) p2p_annuaire::fusionner(conn, f);
    });
}

void VerifierFiche(benchmark::State& etat) {
    // Signing and conversion to JSON happen before the loop, leaving only the check in the
    // measured time.
    const nlohmann::json recue = fiche(1, T0);
    for (auto _ : etat) benchmark::DoNotOptimize(p2p_identite::verifier_fiche(recue, MAINTENANT));
}

void Fusionner200Dans3000(benchmark::State& etat) {
    tests::collection_semee();
    std::vector<p2p_identite::Fiche> nouvelles;
    // Numbering from 10000 keeps these identities apart from those of remplir, which run from 0 to
    // 2999.
    for (int i = 0; i < 200; ++i) nouvelles.push_back(fiche(10000 + i, T0));
    auto conn = base::connexion_rapide();
    for (auto _ : etat) {
        etat.PauseTiming();
        // Merging alters the directory, so each round starts from an emptied and refilled one,
        // with the clock stopped. Otherwise the second round would meet cards already merged by
        // the first.
        vider(conn);
        remplir(conn);
        etat.ResumeTiming();
        base::transaction(conn, [&] {
            for (const auto& f : nouvelles) p2p_annuaire::fusionner(conn, f, "gossip");
        });
    }
    vider(conn);
}

void ListeDuHall(benchmark::State& etat, const char* tri) {
    tests::collection_semee();
    auto conn = base::connexion_rapide();
    vider(conn);
    remplir(conn);
    for (auto _ : etat) {
        // Opened inside the loop, so the measured time includes opening this connection as well as
        // the listing.
        auto lecture = base::connexion_rapide();
        benchmark::DoNotOptimize(
            p2p_annuaire::lister(lecture, identite(5).id(), {.tri = tri, .page = 20}, MAINTENANT));
    }
    vider(conn);
}

}  // namespace

BENCHMARK(VerifierFiche)->Unit(benchmark::kMicrosecond);
// The fixed count bounds the untimed work too, since each iteration refills the whole directory.
BENCHMARK(Fusionner200Dans3000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(ListeDuHall, pseudo, "pseudo")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ListeDuHall, collection, "collection")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ListeDuHall, cartes, "cartes")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ListeDuHall, recents, "recents")->Unit(benchmark::kMillisecond);
