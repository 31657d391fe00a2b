// Une restauration tuée net (SIGKILL) à chacune de ses étapes, dans un processus fils retenu là
// par l'observateur des étapes : la base passe son contrôle d'intégrité et tient toute
// l'ancienne collection (la nouvelle ne se valide qu'avec ses réglages), la sauvegarde de sécurité
// est entière et se restaure, et aucun fichier à moitié écrit ne porte un nom final.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>

#include "outils/collection_temporaire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/parametres/enregistrement.hpp"
#include "tessilombe/sauvegardes.hpp"

namespace fs = std::filesystem;
namespace base = tessilombe::base;
namespace config = tessilombe::config;
namespace sv = tessilombe::sauvegardes;

namespace {

const std::string PNG_ENTIER = std::string("\x89PNG\r\n\x1a\n", 8) + "image entière";
const std::string IMAGE = std::string(32, 'a') + ".png";

void ajouter_carte(base::Connexion& c, const std::string& titre) {
    c.executer(
        "INSERT INTO cartes (titre, rarete, rarete_tiree, tire_le, vues_moyenne, vues_total, "
        "url_article, langue) VALUES (?, 'R', 'R', '2026-12-01T10:00:00+01:00', 1, 1, ?, 'fr')",
        titre, "https://fr.wikipedia.org/wiki/" + titre);
}

std::set<std::string> titres() {
    auto c = base::Connexion::ouvrir(config::dossiers()->FICHIER_BASE, base::Ouverture::Existante);
    std::set<std::string> resultat;
    base::Requete lignes = c.preparer("SELECT titre FROM cartes");
    while (lignes.avancer()) resultat.insert(lignes.texte(0));
    return resultat;
}

// Lance la restauration dans un fils, attend qu'il atteigne `etape`, puis le tue net.
void tuer_a_l_etape(const std::string& nom, sv::EtapeRestauration etape) {
    int tube[2];
    ASSERT_EQ(pipe(tube), 0);
    pid_t fils = fork();
    ASSERT_GE(fils, 0);
    if (fils == 0) {
        close(tube[0]);
        sv::surveiller_restauration([&](sv::EtapeRestauration e) {
            if (e != etape) return;
            char un = 1;
            if (write(tube[1], &un, 1) != 1) _exit(3);
            for (;;) pause();
        });
        try {
            sv::restaurer(nom);
        } catch (...) {
            _exit(2);
        }
        _exit(0);
    }
    close(tube[1]);
    pollfd attente{tube[0], POLLIN, 0};
    ASSERT_EQ(poll(&attente, 1, 120000), 1) << "le fils n'a pas atteint l'étape";
    char un = 0;
    ASSERT_EQ(read(tube[0], &un, 1), 1);
    close(tube[0]);
    kill(fils, SIGKILL);
    int statut = 0;
    waitpid(fils, &statut, 0);
    ASSERT_TRUE(WIFSIGNALED(statut));
}

TEST(ArretBrutal, UneRestaurationTueeAChaqueEtapeNePerdRien) {
    struct Cas {
        sv::EtapeRestauration etape;
        bool collection_nouvelle;
    };
    for (const Cas& cas :
         {Cas{sv::EtapeRestauration::Securite, false}, Cas{sv::EtapeRestauration::Fichiers, false},
          Cas{sv::EtapeRestauration::Collection, false},
          Cas{sv::EtapeRestauration::Parametres, false},
          Cas{sv::EtapeRestauration::Programme, true}}) {
        SCOPED_TRACE(static_cast<int>(cas.etape));
        tests::CollectionTemporaire collection;
        fs::path images = config::dossier_images();
        fs::create_directories(images);
        std::ofstream(images / IMAGE, std::ios::binary) << PNG_ENTIER;
        {
            auto c = base::connexion_rapide();
            tessilombe::parametres::synchroniser(c);
            ajouter_carte(c, "Lyon");
            ajouter_carte(c, "Paris");
        }
        // Ultra : l'étape du programme vient après la validation de la collection.
        std::string nom = sv::creer("ultra")["nom"];
        fs::remove(images / IMAGE);
        {
            auto c = base::connexion_rapide();
            ajouter_carte(c, "Nice");
        }
        const std::set<std::string> ancienne = {"Lyon", "Nice", "Paris"};
        const std::set<std::string> nouvelle = {"Lyon", "Paris"};

        tuer_a_l_etape(nom, cas.etape);

        {
            auto c = base::Connexion::ouvrir(config::dossiers()->FICHIER_BASE);
            EXPECT_EQ(c.valeur<std::string>("PRAGMA integrity_check"), "ok");
        }
        EXPECT_EQ(titres(), cas.collection_nouvelle ? nouvelle : ancienne);
        // Chaque fichier sous un nom final est entier.
        for (const auto& e : fs::directory_iterator(images)) {
            std::string n = e.path().filename();
            if (n.find(".partiel") != std::string::npos) continue;
            std::ifstream f(e.path(), std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), PNG_ENTIER) << n;
        }
        std::string securite;
        for (const auto& e : fs::directory_iterator(sv::dossier())) {
            std::string n = e.path().filename();
            if (!sv::nom_fichier_valide(n)) continue;
            EXPECT_NO_THROW(sv::inspecter(e.path())) << n;
            if (n.starts_with("avant-restauration-")) securite = n;
        }
        ASSERT_FALSE(securite.empty());
        // La sécurité rend l'état d'avant la restauration.
        sv::restaurer(securite);
        EXPECT_EQ(titres(), ancienne);
    }
}

}  // namespace
