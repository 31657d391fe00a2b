// Mesures des documents à imprimer et du contrôle d'une photo : un PDF et un DOCX tirés de deux
// JPEG réels de 750 × 1050 pixels (la carte ordinaire à 300 points par pouce), et le jugement
// d'une photo JPEG de 15 Mo, le plus gros envoi admis.
#include <benchmark/benchmark.h>

#include "outils/collection_temporaire.hpp"
#include "outils/images_essai.hpp"
#include "tessilombe/documents.hpp"
#include "tessilombe/photo.hpp"

namespace {

const std::string& carte_jpeg() {
    static const std::string jpeg = tests::jpeg_reel(750, 1050);
    return jpeg;
}

void pdf_de_carte(benchmark::State& etat) {
    tests::CollectionTemporaire dossier(tests::CollectionTemporaire::Schema::Non);
    for (auto _ : etat)
        benchmark::DoNotOptimize(tessilombe::documents::creer_pdf(carte_jpeg(), carte_jpeg()));
}
BENCHMARK(pdf_de_carte)->Unit(benchmark::kMicrosecond);

void docx_de_carte(benchmark::State& etat) {
    tests::CollectionTemporaire dossier(tests::CollectionTemporaire::Schema::Non);
    for (auto _ : etat)
        benchmark::DoNotOptimize(tessilombe::documents::creer_docx(carte_jpeg(), carte_jpeg()));
}
BENCHMARK(docx_de_carte)->Unit(benchmark::kMicrosecond);

void photo_de_15_mo(benchmark::State& etat) {
    std::string photo = tests::entete_jpeg(4000, 3000);
    photo.resize(tessilombe::photo::TAILLE_MAX, '\0');
    for (auto _ : etat) benchmark::DoNotOptimize(tessilombe::photo::verifier(photo));
}
BENCHMARK(photo_de_15_mo)->Unit(benchmark::kMicrosecond);

}  // namespace
