// Mesures de la base : un paquet pris tout entier dans une réserve pleine, sur une collection vide
// et sur une collection de 100 000 cartes (sans catégorie, ou rangée : une carte sur trois dans
// une catégorie, une sur cinquante sans illustration, et une catégorie dont la meta range les
// cartes du paquet), à côté d'une seule transaction SQLite qui insère les mêmes cartes (le
// plancher de ce que coûte un paquet, sur une connexion déjà ouverte, puis sur une connexion
// ouverte à chaque tour avec les QR dessinés, comme le paquet), et l'ouverture de la base au
// démarrage.
//
// Les collections sont faites une fois par processus (cartes réalistes : textes, QR, quelques
// doublons) puis copiées pour chaque mesure ; la base est ouverte comme le programme l'ouvre, avec
// sa connexion de veille.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mesures/collection_semee.hpp"
#include "outils/chemins.hpp"
#include "outils/dossier_temporaire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/paquet.hpp"
#include "tessilombe/paquet/interne.hpp"
#include "tessilombe/projet/demarrage.hpp"
#include "tessilombe/qr.hpp"
#include "tessilombe/tirage.hpp"

namespace fs = std::filesystem;
using namespace tessilombe;

namespace {

constexpr int CARTES_PAR_PAQUET = 5;

std::string intro_de(const std::string& titre) {
    std::string intro = titre + " est une commune française située dans le département.";
    while (intro.size() < 700)
        intro += " Elle compte plusieurs monuments, une église et un marché couvert.";
    return intro;
}

// Une carte comme en rend Wikipédia ; `n` la rend unique, sauf pour les doublons voulus.
Carte carte_realiste(int n, const std::string& qr) {
    Carte c;
    c.titre = "Commune " + std::to_string(n);
    c.description = "commune française";
    c.intro = intro_de(c.titre);
    c.rarete = n % 7 == 0 ? "R" : "C";
    c.rarete_tiree = c.rarete;
    c.tire_le = "2026-01-01T10:00:00+01:00";
    c.vues_moyenne = 12.5;
    c.vues_total = 375;
    c.url = "https://fr.wikipedia.org/wiki/Commune_" + std::to_string(n);
    c.image =
        "https://upload.wikimedia.org/wikipedia/commons/a/ab/Commune_" + std::to_string(n) + ".jpg";
    c.miniature = "https://upload.wikimedia.org/wikipedia/commons/thumb/a/ab/Commune_" +
                  std::to_string(n) + ".jpg/320px-Commune_" + std::to_string(n) + ".jpg";
    c.qr_svg = qr;
    c.langue = "fr";
    c.nb_langues = 12;
    c.taille_octets = 24000;
    c.nb_revisions = 300;
    c.nb_liens_entrants = 80;
    return c;
}

const std::string& qr_type() {
    static const std::string qr =
        qr::svg_article("https://fr.wikipedia.org/wiki/Commune_123456", "Commune 123456");
    return qr;
}

// Une carte sur cinquante est le doublon de la précédente (même titre, même texte, même image).
void remplir_collection(int nombre) {
    auto conn = base::connexion_rapide();
    constexpr int LOT = 2000;
    for (int debut = 0; debut < nombre; debut += LOT) {
        std::vector<Carte> lot;
        for (int n = debut; n < std::min(nombre, debut + LOT); ++n) {
            Carte c = carte_realiste(n % 50 == 49 ? n - 1 : n, qr_type());
            c.url += "#" + std::to_string(n);  // un autre tirage du même article
            lot.push_back(std::move(c));
        }
        base::ajouter_cartes(conn, lot);
    }
}

enum class Rangee { Non, Oui };

// Deux catégories : « Sport » sans meta, une carte sur trois ; « Communes », dont la meta se
// trouve dans le titre de chaque carte, et range donc celles du paquet.
void ranger_collection() {
    auto conn = base::connexion_rapide();
    base::transaction(conn, [&] {
        conn.executer(
            "INSERT INTO categories (nom, cle, couleur, meta1, position) VALUES "
            "('Sport', 'sport', '#f5a524', '', 1), "
            "('Communes', 'communes', '#64748b', 'commune', 2)");
        conn.executer(
            "INSERT INTO cartes_categories (carte_id, categorie_id) SELECT id, 1 FROM cartes "
            "WHERE id % 3 = 0");
        conn.executer("UPDATE cartes SET url_image = NULL, url_miniature = NULL WHERE id % 50 = 7");
    });
    base::compter_doublons(conn);
}

// Le dossier de programme d'une collection de `nombre` cartes, fait une fois et gardé.
const fs::path& modele(int nombre, Rangee rangee = Rangee::Non) {
    static std::map<std::pair<int, Rangee>, std::unique_ptr<tests::DossierTemporaire>> modeles;
    auto& dossier = modeles[{nombre, rangee}];
    if (!dossier) {
        dossier = std::make_unique<tests::DossierTemporaire>();
        config::initialiser(dossier->chemin());
        projet::ouvrir_au_demarrage();
        if (nombre > 0) remplir_collection(nombre);
        if (rangee == Rangee::Oui) ranger_collection();
        base::fermer_connexion_de_veille();
    }
    return dossier->chemin();
}

Rangee rangee_de(const benchmark::State& etat) {
    return etat.range(1) != 0 ? Rangee::Oui : Rangee::Non;
}

// Une copie du modèle, ouverte comme au démarrage du programme, avec les modèles des pages que
// demandent les cartes du paquet.
class Collection {
  public:
    explicit Collection(int nombre, Rangee rangee = Rangee::Non) {
        for (const char* dossier : {"templates", "static"})
            fs::copy(tests::dossier_sources() / dossier, dossier_.chemin() / dossier,
                     fs::copy_options::recursive);
        fs::create_directories(dossier_.chemin() / "data" / "sauvegardes");
        fs::copy_file(modele(nombre, rangee) / "data" / "collection.db",
                      dossier_.chemin() / "data" / "collection.db");
        // Une copie du jour déjà faite : la mesure ne compte pas la copie quotidienne.
        std::ofstream(dossier_.chemin() / "data" / "sauvegardes" / "collection_recente.db");
        config::initialiser(dossier_.chemin());
        projet::ouvrir_au_demarrage();
    }
    ~Collection() {
        base::fermer_connexion_de_veille();
        config::initialiser();
    }
    const fs::path& racine() const { return dossier_.chemin(); }

  private:
    tests::DossierTemporaire dossier_;
};

std::vector<Carte> cartes_du_paquet(int tour) {
    std::vector<Carte> cartes;
    for (int i = 0; i < CARTES_PAR_PAQUET; ++i) {
        Carte c = carte_realiste(1000000 + tour * CARTES_PAR_PAQUET + i, "");
        cartes.push_back(std::move(c));
    }
    return cartes;
}

void paquet_depuis_la_reserve(benchmark::State& etat) {
    std::streambuf* console = std::cout.rdbuf(nullptr);
    Collection collection(static_cast<int>(etat.range(0)), rangee_de(etat));
    config::appliquer("GODPACK_UN_SUR", 0);
    config::appliquer("NOMBRE_CARTES_PAQUET", CARTES_PAR_PAQUET);
    paquet::reinitialiser_etat();
    tirage::FilsCandidats candidats;
    paquet::FilsStats stats;
    int tour = 0;
    for (auto _ : etat) {
        etat.PauseTiming();
        {
            auto conn = base::connexion_rapide();
            base::reserve_ajouter(conn, cartes_du_paquet(tour++));
        }
        etat.ResumeTiming();
        auto donnees = paquet::ouvrir_paquet({candidats, stats});
        if (donnees["depuis_reserve"] != CARTES_PAR_PAQUET) etat.SkipWithError("paquet incomplet");
        benchmark::DoNotOptimize(donnees);
    }
    stats.rejoindre();
    paquet::reinitialiser_etat();
    std::cout.rdbuf(console);
}

// Le plancher : les mêmes cinq cartes, QR compris, insérées en une transaction sur une connexion
// déjà ouverte.
void transaction_seule(benchmark::State& etat) {
    std::streambuf* console = std::cout.rdbuf(nullptr);
    Collection collection(static_cast<int>(etat.range(0)), rangee_de(etat));
    auto conn = base::connexion_rapide();
    int tour = 0;
    for (auto _ : etat) {
        etat.PauseTiming();
        std::vector<Carte> cartes = cartes_du_paquet(tour++);
        for (Carte& c : cartes) {
            c.tire_le = commun::maintenant_iso();
            c.qr_svg = qr_type();
        }
        etat.ResumeTiming();
        tests::inserer_en_une_transaction(conn, cartes);
    }
    std::cout.rdbuf(console);
}

// Le même plancher à armes égales avec le paquet : la connexion du programme ouverte et fermée à
// chaque tour (chaque requête ouvre la sienne), et les QR des cinq cartes dessinés dans la mesure.
void transaction_seule_comme_un_paquet(benchmark::State& etat) {
    std::streambuf* console = std::cout.rdbuf(nullptr);
    Collection collection(static_cast<int>(etat.range(0)), rangee_de(etat));
    int tour = 0;
    for (auto _ : etat) {
        etat.PauseTiming();
        std::vector<Carte> cartes = cartes_du_paquet(tour++);
        for (Carte& c : cartes) c.tire_le = commun::maintenant_iso();
        etat.ResumeTiming();
        qr::completer(cartes);
        auto conn = base::connexion_rapide();
        tests::inserer_en_une_transaction(conn, cartes);
    }
    std::cout.rdbuf(console);
}

// Les collections d'un paquet (vide, 100 000 cartes, 100 000 cartes rangées), en un nombre de
// tours fixe : chaque passage refait sa copie de la collection.
void collections_du_paquet(benchmark::internal::Benchmark* mesure) {
    mesure->ArgNames({"cartes", "rangee"})
        ->Args({0, 0})
        ->Args({100000, 0})
        ->Args({100000, 1})
        ->Iterations(30)
        ->Unit(benchmark::kMillisecond);
}

// L'ouverture de la base au démarrage (contrôle complet, migrations, réglages, compte des
// cartes) : premier lancement, puis une collection existante. L'effacement du dossier copié se
// fait chronomètre arrêté : après la fermeture de la connexion de veille, qui a écrit la copie sur
// le disque, il coûte bien plus que celui d'une copie restée en mémoire, et aucun démarrage
// n'efface sa base.
void demarrage_de_la_base(benchmark::State& etat) {
    std::streambuf* console = std::cout.rdbuf(nullptr);
    const int nombre = static_cast<int>(etat.range(0));
    for (auto _ : etat) {
        etat.PauseTiming();
        auto dossier = std::make_unique<tests::DossierTemporaire>();
        fs::create_directories(dossier->chemin() / "data" / "sauvegardes");
        if (nombre > 0) {
            fs::copy_file(modele(nombre) / "data" / "collection.db",
                          dossier->chemin() / "data" / "collection.db");
            std::ofstream(dossier->chemin() / "data" / "sauvegardes" / "collection_recente.db");
        }
        config::initialiser(dossier->chemin());
        etat.ResumeTiming();
        projet::ouvrir_au_demarrage();
        etat.PauseTiming();
        base::fermer_connexion_de_veille();
        config::initialiser();
        dossier.reset();
        etat.ResumeTiming();
    }
    std::cout.rdbuf(console);
}

// Une copie du fichier de la collection de `nombre` cartes, à contrôler.
fs::path copier_le_modele(const tests::DossierTemporaire& dossier, int nombre) {
    fs::path fichier = dossier.chemin() / "collection.db";
    fs::copy_file(modele(nombre) / "data" / "collection.db", fichier);
    return fichier;
}

void controler(base::Connexion& conn) {
    auto controle = conn.preparer("PRAGMA quick_check");
    while (controle.avancer()) benchmark::DoNotOptimize(controle.texte(0));
}

// La référence du démarrage : le seul contrôle de SQLite sur une copie du même fichier, par une
// connexion nue ; la fermeture de la connexion et l'effacement de la copie sont chronométrés.
void controle_de_sqlite_seul(benchmark::State& etat) {
    const int nombre = static_cast<int>(etat.range(0));
    for (auto _ : etat) {
        etat.PauseTiming();
        tests::DossierTemporaire dossier;
        const fs::path fichier = copier_le_modele(dossier, nombre);
        etat.ResumeTiming();
        auto conn = base::Connexion::ouvrir(fichier, base::Ouverture::Existante);
        controler(conn);
    }
}

// La même référence mesurée comme le démarrage : la fermeture de la connexion et l'effacement de
// la copie se font chronomètre arrêté.
void controle_de_sqlite_hors_effacement(benchmark::State& etat) {
    const int nombre = static_cast<int>(etat.range(0));
    for (auto _ : etat) {
        etat.PauseTiming();
        auto dossier = std::make_unique<tests::DossierTemporaire>();
        const fs::path fichier = copier_le_modele(*dossier, nombre);
        etat.ResumeTiming();
        std::optional<base::Connexion> conn =
            base::Connexion::ouvrir(fichier, base::Ouverture::Existante);
        controler(*conn);
        etat.PauseTiming();
        conn.reset();
        dossier.reset();
        etat.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(paquet_depuis_la_reserve)->Apply(collections_du_paquet);
BENCHMARK(transaction_seule)->Apply(collections_du_paquet);
BENCHMARK(transaction_seule_comme_un_paquet)->Apply(collections_du_paquet);
BENCHMARK(demarrage_de_la_base)
    ->ArgName("cartes")
    ->Arg(0)
    ->Arg(100000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(controle_de_sqlite_seul)
    ->ArgName("cartes")
    ->Arg(100000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(controle_de_sqlite_hors_effacement)
    ->ArgName("cartes")
    ->Arg(100000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
