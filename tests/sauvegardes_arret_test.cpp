// Une restauration tuée net (SIGKILL) à chacune de ses étapes, dans un processus fils retenu là
// par l'observateur des étapes : la base passe son contrôle d'intégrité et tient toute
// l'ancienne collection (la nouvelle ne se valide qu'avec ses réglages), la sauvegarde de sécurité
// est entière et se restaure, aucun fichier à moitié écrit ne porte un nom final, et le démarrage
// suivant retire les fichiers posés d'une restauration non validée, garde ceux d'une validée.
// Validée, une restauration va au bout malgré une étape qui échoue ensuite ; le disque plein en
// chemin se dit comme le contrôle de la place.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>

#include "outils/collection_temporaire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_identite.hpp"
#include "tessilombe/parametres/enregistrement.hpp"
#include "tessilombe/sauvegardes.hpp"
#include "tessilombe/sauvegardes/interne.hpp"

namespace fs = std::filesystem;
namespace base = tessilombe::base;
namespace config = tessilombe::config;
namespace sv = tessilombe::sauvegardes;

namespace {

const std::string PNG_ENTIER = std::string("\x89PNG\r\n\x1a\n", 8) + "image entière";
const std::string IMAGE = std::string(32, 'a') + ".png";
const std::string NOM_SON = "chant.mp3";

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

// Une image et un son dans leurs dossiers, une carte « Lyon », le titre « Sauvegardé » : la
// sauvegarde `type` en est faite, puis l'image et le son s'en vont, « Nice » arrive et le titre
// devient « Actuel ». Rend le nom de la sauvegarde.
std::string preparer(const std::string& type) {
    fs::path images = config::dossier_images();
    fs::path sons = config::dossiers()->DOSSIER_SONS;
    fs::create_directories(images);
    fs::create_directories(sons);
    // Les sons n'entrent dans une sauvegarde qu'avec le dossier du logo.
    fs::create_directories(config::dossiers()->DOSSIER_LOGO);
    std::ofstream(images / IMAGE, std::ios::binary) << PNG_ENTIER;
    std::ofstream(sons / NOM_SON, std::ios::binary) << "ID3" + std::string(61, 'x');
    {
        auto c = base::connexion_rapide();
        tessilombe::parametres::synchroniser(c);
        tessilombe::parametres::enregistrer_tout(c, {{"TITRE_SITE", "Sauvegardé"}});
        ajouter_carte(c, "Lyon");
    }
    std::string nom = sv::creer(type)["nom"];
    fs::remove(images / IMAGE);
    fs::remove(sons / NOM_SON);
    {
        auto c = base::connexion_rapide();
        tessilombe::parametres::enregistrer_tout(c, {{"TITRE_SITE", "Actuel"}});
        ajouter_carte(c, "Nice");
    }
    return nom;
}

bool image_et_son_poses() {
    bool image = fs::exists(config::dossier_images() / IMAGE);
    bool son = fs::exists(config::dossiers()->DOSSIER_SONS / NOM_SON);
    EXPECT_EQ(image, son);
    return image && son;
}

// Ni liste des fichiers posés ni jeton de restauration ne restent.
void rien_de_la_liste() {
    for (const auto& e : fs::directory_iterator(sv::dossier()))
        EXPECT_FALSE(e.path().filename().string().starts_with("poses-")) << e.path();
    auto c = base::connexion_rapide();
    EXPECT_EQ(c.valeur<std::int64_t>(
                  "SELECT COUNT(*) FROM parametres WHERE cle LIKE 'sauvegardes.restauration:%'"),
              0);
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
          Cas{sv::EtapeRestauration::Parametres, false}, Cas{sv::EtapeRestauration::Validee, true},
          Cas{sv::EtapeRestauration::Programme, true}}) {
        SCOPED_TRACE(static_cast<int>(cas.etape));
        tests::CollectionTemporaire collection;
        fs::path images = config::dossier_images();
        // Ultra : l'étape du programme vient après la validation de la collection.
        std::string nom = preparer("ultra");
        const std::set<std::string> ancienne = {"Lyon", "Nice"};
        const std::set<std::string> nouvelle = {"Lyon"};
        const fs::path restaurations = config::dossiers()->DOSSIER_DONNEES / "restaurations";

        tuer_a_l_etape(nom, cas.etape);
        // Le démarrage suivant.
        sv::purger_restes();
        EXPECT_EQ(image_et_son_poses(), cas.collection_nouvelle);
        EXPECT_EQ(fs::exists(restaurations) && !fs::is_empty(restaurations),
                  cas.collection_nouvelle);
        rien_de_la_liste();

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

// L'arrêt du programme annoncé à chaque étape d'une restauration : elle répond le refus de l'arrêt
// (503), la collection, les réglages en vigueur et enregistrés sont ceux d'avant, et ni fichier
// posé ni dossier de travail ne reste.
TEST(ArretAnnonce, UneRestaurationSInterromptAChaqueEtapeSansRienChanger) {
    for (auto etape : {sv::EtapeRestauration::Securite, sv::EtapeRestauration::Fichiers,
                       sv::EtapeRestauration::Collection, sv::EtapeRestauration::Parametres}) {
        SCOPED_TRACE(static_cast<int>(etape));
        tests::CollectionTemporaire collection;
        fs::path images = config::dossier_images();
        fs::create_directories(images);
        std::ofstream(images / IMAGE, std::ios::binary) << PNG_ENTIER;
        {
            auto c = base::connexion_rapide();
            tessilombe::parametres::synchroniser(c);
            tessilombe::parametres::enregistrer_tout(c, {{"TITRE_SITE", "Sauvegardé"}});
            ajouter_carte(c, "Lyon");
        }
        std::string nom = sv::creer("complete")["nom"];
        fs::remove(images / IMAGE);
        {
            auto c = base::connexion_rapide();
            tessilombe::parametres::enregistrer_tout(c, {{"TITRE_SITE", "Actuel"}});
            ajouter_carte(c, "Nice");
        }
        sv::surveiller_restauration([&](sv::EtapeRestauration e) {
            if (e == etape) sv::annoncer_arret();
        });
        try {
            sv::restaurer(nom);
            ADD_FAILURE() << "restauration faite malgré l'arrêt";
        } catch (const sv::ArretDuProgramme& refus) {
            EXPECT_EQ(refus.statut(), 503);
            EXPECT_STREQ(refus.what(),
                         "le programme s'arrête : la restauration est annulée, ta collection et "
                         "tes réglages n'ont pas changé");
        }
        sv::surveiller_restauration({});
        sv::annoncer_arret(false);

        EXPECT_EQ(titres(), (std::set<std::string>{"Lyon", "Nice"}));
        EXPECT_EQ(config::TITRE_SITE(), "Actuel");
        {
            auto c = base::connexion_rapide();
            EXPECT_EQ(c.valeur<std::string>("SELECT valeur FROM parametres WHERE cle = ?",
                                            std::string("TITRE_SITE")),
                      "\"Actuel\"");
        }
        EXPECT_FALSE(fs::exists(images / IMAGE));
        for (const auto& e : fs::directory_iterator(sv::dossier()))
            EXPECT_FALSE(e.path().filename().string().starts_with("restauration-")) << e.path();
        EXPECT_FALSE(sv::restauration_en_cours());
    }
}

// Une création demandée ou en cours d'écriture quand l'arrêt est annoncé : refus de l'arrêt,
// aucun fichier partiel ni dossier de travail ; l'archive s'interrompt entre deux membres.
TEST(ArretAnnonce, UneCreationInterrompueNeLaisseAucunFichier) {
    tests::CollectionTemporaire collection;
    {
        auto c = base::connexion_rapide();
        ajouter_carte(c, "Lyon");
    }
    sv::annoncer_arret();
    try {
        sv::creer("complete");
        ADD_FAILURE() << "sauvegarde écrite malgré l'arrêt";
    } catch (const sv::ArretDuProgramme& refus) {
        EXPECT_EQ(refus.statut(), 503);
        EXPECT_STREQ(refus.what(), "le programme s'arrête : la sauvegarde n'a pas été écrite");
    }
    sv::annoncer_arret(false);
    EXPECT_TRUE(fs::is_empty(sv::dossier()));

    const fs::path fichier = sv::dossier() / "essai.zip";
    {
        sv::interne::ArchiveEcrite archive(fichier);
        archive.ajouter_differe(
            "premier",
            [] {
                sv::annoncer_arret();
                return std::string("un");
            },
            sv::interne::Methode::Stockee);
        archive.ajouter_texte("second", std::string(1 << 20, 'x'), sv::interne::Methode::Deflate);
        EXPECT_THROW(archive.fermer(), sv::interne::Interruption);
    }
    sv::annoncer_arret(false);
    EXPECT_TRUE(fs::is_empty(sv::dossier()));
}

// Une étape qui échoue après la validation (l'observateur lève à `Validee`, comme un détachement
// de la copie ou un pragma qui échouerait) ne défait rien : la restauration répond faite, ses
// fichiers restent, ses réglages s'appliquent tout de suite et la liste des poses s'efface.
TEST(ApresValidation, UnEchecNeDefaitPasUneRestaurationFaite) {
    tests::CollectionTemporaire collection;
    std::string nom = preparer("complete");
    sv::surveiller_restauration([](sv::EtapeRestauration e) {
        if (e == sv::EtapeRestauration::Validee)
            throw base::ErreurBase(SQLITE_LOCKED, "database table is locked");
    });
    nlohmann::ordered_json resume;
    EXPECT_NO_THROW(resume = sv::restaurer(nom));
    sv::surveiller_restauration({});
    EXPECT_EQ(resume["nb_cartes"], 1);
    EXPECT_EQ(resume["images"], 1);
    EXPECT_EQ(resume["sons"], 1);
    EXPECT_EQ(titres(), (std::set<std::string>{"Lyon"}));
    EXPECT_EQ(config::TITRE_SITE(), "Sauvegardé");
    EXPECT_TRUE(image_et_son_poses());
    rien_de_la_liste();
    // Le démarrage suivant les garde.
    sv::purger_restes();
    EXPECT_TRUE(image_et_son_poses());
}

// Une écriture refusée faute de place, que le refus vienne du système, de SQLite ou de libzip, à
// chaque moment avant la validation : le refus du contrôle de la place (400), et rien n'a changé.
// Une autre erreur d'écriture reste la sienne.
TEST(DisquePlein, UneEcritureRefuseeFauteDePlaceSeDitEtNeChangeRien) {
    using Lanceur = std::function<void()>;
    const std::error_code plein = std::make_error_code(std::errc::no_space_on_device);
    const std::vector<std::pair<std::string, Lanceur>> fautes = {
        {"système", [&] { throw fs::filesystem_error("écriture impossible", plein); }},
        {"quota", [] { throw std::system_error(EDQUOT, std::generic_category(), "écriture"); }},
        {"SQLite plein", [] { throw base::ErreurBase(SQLITE_FULL, "database or disk is full"); }},
        {"SQLite entrée-sortie",
         [] { throw base::ErreurBase(SQLITE_IOERR_WRITE, "disk I/O error", ENOSPC); }},
        {"libzip", [&] { throw sv::ErreurArchive("plus de place sur le disque", plein); }},
    };
    for (auto etape : {sv::EtapeRestauration::Securite, sv::EtapeRestauration::Fichiers,
                       sv::EtapeRestauration::Collection}) {
        for (const auto& [quoi, lancer] : fautes) {
            SCOPED_TRACE(quoi + " " + std::to_string(static_cast<int>(etape)));
            tests::CollectionTemporaire collection;
            std::string nom = preparer("complete");
            sv::surveiller_restauration([&, etape](sv::EtapeRestauration e) {
                if (e == etape) lancer();
            });
            try {
                sv::restaurer(nom);
                ADD_FAILURE() << "restauration faite malgré le disque plein";
            } catch (const sv::SauvegardeInvalide& refus) {
                EXPECT_EQ(refus.statut(), 400);
                std::string phrase = refus.what();
                EXPECT_TRUE(
                    phrase.starts_with("plus de place sur le disque : la restauration de "
                                       "cette sauvegarde demande "))
                    << phrase;
                EXPECT_TRUE(phrase.ends_with(" Mo de libre")) << phrase;
            }
            sv::surveiller_restauration({});
            EXPECT_EQ(titres(), (std::set<std::string>{"Lyon", "Nice"}));
            EXPECT_EQ(config::TITRE_SITE(), "Actuel");
            EXPECT_FALSE(image_et_son_poses());
            rien_de_la_liste();
        }
    }
    tests::CollectionTemporaire collection;
    std::string nom = preparer("complete");
    sv::surveiller_restauration([](sv::EtapeRestauration e) {
        if (e == sv::EtapeRestauration::Fichiers)
            throw base::ErreurBase(SQLITE_IOERR_WRITE, "disk I/O error", EIO);
    });
    EXPECT_THROW(sv::restaurer(nom), base::ErreurBase);
    sv::surveiller_restauration({});
    EXPECT_FALSE(image_et_son_poses());
}

}  // namespace
