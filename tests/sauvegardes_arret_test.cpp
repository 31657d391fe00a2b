// Une restauration tuée net (SIGKILL) à chacune de ses étapes, dans un processus fils retenu là
// par l'observateur des étapes : la base passe son contrôle d'intégrité et tient toute
// l'ancienne collection (la nouvelle ne se valide qu'avec ses réglages), la sauvegarde de sécurité
// est entière et se restaure, aucun fichier à moitié écrit ne porte un nom final, et le démarrage
// suivant retire les fichiers posés d'une restauration non validée, garde ceux d'une validée.
// Validée, une restauration va au bout malgré une étape qui échoue ensuite ; le disque plein en
// chemin se dit comme le contrôle de la place.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

#include "outils/client_http.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/programme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/essais.hpp"
#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_identite.hpp"
#include "tessilombe/parametres/enregistrement.hpp"
#include "tessilombe/projet/demarrage.hpp"
#include "tessilombe/sauvegardes.hpp"
#include "tessilombe/sauvegardes/essais.hpp"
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

// Les connexions que le processus ouvre passent par ici (extension automatique de SQLite) : un
// essai y arme de vraies pannes de la base, chacune une seule fois.
std::atomic<bool> refuser_detachement{false};
std::atomic<bool> refuser_cles_etrangeres{false};
std::atomic<bool> validation_en_erreur{false};

int apres_ecriture_du_wal(void*, sqlite3*, const char*, int);

// `conn` : la connexion dont l'autorisation est demandée.
int autoriser(void* conn, int action, const char* un, const char* deux, const char*, const char*) {
    // Le crochet de SQLite qui suit chaque écriture du journal de la base, posé par l'ouverture
    // après les extensions, ne se remplace qu'au moment du COMMIT.
    if (action == SQLITE_TRANSACTION && un && sqlite3_stricmp(un, "COMMIT") == 0 &&
        validation_en_erreur)
        sqlite3_wal_hook(static_cast<sqlite3*>(conn), apres_ecriture_du_wal, nullptr);
    if (action == SQLITE_DETACH && refuser_detachement.exchange(false)) return SQLITE_DENY;
    if (action == SQLITE_PRAGMA && un && deux && sqlite3_stricmp(un, "foreign_keys") == 0 &&
        sqlite3_stricmp(deux, "ON") == 0 && refuser_cles_etrangeres.exchange(false))
        return SQLITE_DENY;
    return SQLITE_OK;
}

// Appelé une fois la validation écrite dans le journal de la base : l'erreur rendue remonte
// jusqu'au COMMIT, qui a pourtant eu lieu.
int apres_ecriture_du_wal(void*, sqlite3*, const char*, int) {
    return validation_en_erreur.exchange(false) ? SQLITE_IOERR : SQLITE_OK;
}

int instrumenter(sqlite3* db, const char**, const sqlite3_api_routines*) {
    sqlite3_set_authorizer(db, autoriser, db);
    return SQLITE_OK;
}

struct ConnexionsInstrumentees {
    ConnexionsInstrumentees() {
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(instrumenter));
        base::essais::ajouter_une_autorisation(autoriser);
    }
    ~ConnexionsInstrumentees() {
        base::essais::ajouter_une_autorisation(nullptr);
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(instrumenter));
        refuser_detachement = refuser_cles_etrangeres = validation_en_erreur = false;
    }
};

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
         {Cas{sv::EtapeRestauration::Securite, false},
          Cas{sv::EtapeRestauration::DossierDuProgramme, false},
          Cas{sv::EtapeRestauration::Copie, false}, Cas{sv::EtapeRestauration::Fichiers, false},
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

// De vraies étapes d'après la validation qui échouent : le détachement de la copie et le retour
// des clés étrangères refusés par la base, la liste des poses qui ne s'efface pas. Rien n'est
// défait : la restauration répond faite, ses fichiers restent, ses réglages s'appliquent tout de
// suite ; chaque échec se dit sur la console, le journal étant éteint.
TEST(ApresValidation, UnEchecNeDefaitPasUneRestaurationFaite) {
    tests::CollectionTemporaire collection;
    std::string nom = preparer("complete");
    ConnexionsInstrumentees instrumentees;
    const fs::path liste_a_bloquer = sv::dossier() / "bloquee";
    sv::surveiller_restauration([&](sv::EtapeRestauration e) {
        // Dans la transaction, avant sa validation : les deux refus visent ce qui la suit.
        if (e == sv::EtapeRestauration::Parametres)
            refuser_detachement = refuser_cles_etrangeres = true;
        if (e != sv::EtapeRestauration::Validee) return;
        // La liste devient un dossier non vide : son effacement échoue.
        for (const auto& f : fs::directory_iterator(sv::dossier())) {
            if (!f.path().filename().string().starts_with("poses-")) continue;
            fs::rename(f.path(), liste_a_bloquer);
            fs::create_directory(f.path());
            fs::rename(liste_a_bloquer, f.path() / "dedans");
        }
    });
    testing::internal::CaptureStdout();
    nlohmann::ordered_json resume;
    EXPECT_NO_THROW(resume = sv::restaurer(nom));
    const std::string console = testing::internal::GetCapturedStdout();
    sv::surveiller_restauration({});
    for (const char* etape : {"le détachement de la copie", "le retour des clés étrangères",
                              "l'effacement de la liste des fichiers posés"})
        EXPECT_NE(console.find(std::string("Restauration faite, mais ") + etape + " a échoué"),
                  std::string::npos)
            << console;
    EXPECT_FALSE(refuser_detachement);
    EXPECT_FALSE(refuser_cles_etrangeres);
    EXPECT_EQ(resume["nb_cartes"], 1);
    EXPECT_EQ(resume["images"], 1);
    EXPECT_EQ(resume["sons"], 1);
    EXPECT_EQ(titres(), (std::set<std::string>{"Lyon"}));
    EXPECT_EQ(config::TITRE_SITE(), "Sauvegardé");
    EXPECT_TRUE(image_et_son_poses());
    // Le démarrage suivant les garde.
    for (const auto& f : fs::directory_iterator(sv::dossier()))
        if (f.path().filename().string().starts_with("poses-")) {
            fs::path dedans = f.path() / "dedans";
            fs::rename(dedans, liste_a_bloquer);
            fs::remove(f.path());
            fs::rename(liste_a_bloquer, f.path());
        }
    sv::purger_restes();
    EXPECT_TRUE(image_et_son_poses());
    rien_de_la_liste();
}

// Une validation qui lève alors qu'elle a eu lieu (la base répond une erreur après avoir écrit
// le COMMIT) : la collection restaurée est en place, les fichiers qu'elle utilise restent, et la
// restauration répond faite.
TEST(ApresValidation, UneValidationQuiLeveMaisAEuLieuGardeSesFichiers) {
    tests::CollectionTemporaire collection;
    std::string nom = preparer("complete");
    ConnexionsInstrumentees instrumentees;
    sv::surveiller_restauration([](sv::EtapeRestauration e) {
        if (e == sv::EtapeRestauration::Parametres) validation_en_erreur = true;
    });
    testing::internal::CaptureStdout();
    nlohmann::ordered_json resume;
    EXPECT_NO_THROW(resume = sv::restaurer(nom));
    const std::string console = testing::internal::GetCapturedStdout();
    sv::surveiller_restauration({});
    EXPECT_FALSE(validation_en_erreur);
    EXPECT_NE(console.find("Restauration validée malgré une erreur à sa validation"),
              std::string::npos)
        << console;
    EXPECT_EQ(titres(), (std::set<std::string>{"Lyon"}));
    EXPECT_TRUE(image_et_son_poses());
    sv::purger_restes();
    EXPECT_TRUE(image_et_son_poses());
    rien_de_la_liste();
}

// Un disque qui a la place de sortir et de copier la sauvegarde (deux fois ses membres) mais pas
// celle de la sauvegarde de sécurité en plus : refus du contrôle de la place, rien n'a changé.
TEST(DisquePlein, LaPlaceDeLaSecuriteCompteAvantQueRienNeChange) {
    tests::CollectionTemporaire collection;
    std::string nom = preparer("complete");
    std::uint64_t membres = 0;
    {
        sv::interne::ArchiveLue archive(sv::dossier() / nom);
        for (std::uint64_t i = 0; i < archive.nombre(); ++i) membres += archive.membre(i).taille;
    }
    // La sécurité copie au moins trois fois la base.
    const std::uint64_t libre = 2 * membres + fs::file_size(config::dossiers()->FICHIER_BASE);
    sv::essais::simuler_place_libre(libre);
    try {
        sv::restaurer(nom);
        ADD_FAILURE() << "restauration faite sans la place de sa sécurité";
    } catch (const sv::SauvegardeInvalide& refus) {
        EXPECT_TRUE(std::string(refus.what()).starts_with("plus de place sur le disque : "))
            << refus.what();
    }
    sv::essais::simuler_place_libre(std::nullopt);
    EXPECT_EQ(titres(), (std::set<std::string>{"Lyon", "Nice"}));
    EXPECT_FALSE(image_et_son_poses());
    for (const auto& e : fs::directory_iterator(sv::dossier()))
        EXPECT_FALSE(e.path().filename().string().starts_with("avant-restauration-")) << e.path();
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

void poser_fichier(const fs::path& fichier, const std::string& octets) {
    fs::create_directories(fichier.parent_path());
    std::ofstream(fichier, std::ios::binary) << octets;
}

// Une liste laissée par une restauration non validée (aucun jeton dans la base).
void laisser_une_liste(const std::string& jeton, const nlohmann::json& contenu) {
    poser_fichier(sv::dossier() / ("poses-" + jeton + ".json"), contenu.dump());
}

// Des listes retouchées : « . », « .. », un lien, un dossier, le nom d'un autre dossier, un arbre
// hors du dossier daté. Rien hors de ce que la restauration a pu poser n'est retiré, et le reste
// de chaque liste est réglé.
TEST(ListeDesPoses, UneListeRetoucheeNeRetireRienHorsDeSesDossiers) {
    tests::CollectionTemporaire collection;
    auto d = config::dossiers();
    const fs::path images = config::dossier_images();
    const fs::path logo = d->DOSSIER_LOGO;
    const fs::path sons = d->DOSSIER_SONS;
    const fs::path restaurations = d->DOSSIER_DONNEES / "restaurations";
    const fs::path date = restaurations / "20260101-101010-2";
    for (const fs::path& f : {images / IMAGE, logo / "logo.png", sons / NOM_SON, date / "x.txt"})
        poser_fichier(f, PNG_ENTIER);
    const fs::path marque = d->RACINE / "marque.txt";
    poser_fichier(marque, "programme");
    const fs::path dehors = d->DOSSIER_DONNEES / "dehors.png";
    poser_fichier(dehors, PNG_ENTIER);
    const std::string lien = std::string(32, 'b') + ".png";
    fs::create_symlink(dehors, images / lien);
    const std::vector<fs::path> gardes = {
        images / (std::string(32, 'c') + ".png") / "dedans.png",  // un dossier au nom d'image
        sons / (std::string(32, 'd') + ".png"),                   // un nom d'image chez les sons
        images / "autre.mp3",                                     // un nom de son chez les images
        logo / "sous" / "logo.png",                               // pas directement dans le dossier
        restaurations / "20260101-101011" / "y.txt",              // un arbre nommé comme fichier
    };
    for (const fs::path& f : gardes) poser_fichier(f, PNG_ENTIER);

    auto texte = [](const fs::path& p) { return p.string(); };
    laisser_une_liste(
        std::string(32, '1'),
        {texte(images / ".."), texte(images / "."), texte(logo / ".."), texte(sons / ".."),
         texte(images / lien), texte(gardes[0].parent_path()), texte(gardes[1]), texte(gardes[2]),
         texte(gardes[3]), texte(gardes[4].parent_path()), texte(images / IMAGE)});
    laisser_une_liste(std::string(32, '2'),
                      {{"programme", texte(restaurations / "..")},
                       {"fichiers", {texte(logo / "logo.png"), texte(sons / NOM_SON)}}});
    laisser_une_liste(std::string(32, '3'), {{"programme", texte(date)}, {"fichiers", {}}});
    sv::purger_restes();

    EXPECT_TRUE(fs::exists(d->FICHIER_BASE));
    EXPECT_TRUE(fs::exists(marque));
    EXPECT_TRUE(fs::exists(dehors));
    EXPECT_TRUE(fs::is_symlink(images / lien));
    for (const fs::path& f : gardes) EXPECT_TRUE(fs::exists(f)) << f;
    for (const fs::path& f : {images / IMAGE, logo / "logo.png", sons / NOM_SON, date})
        EXPECT_FALSE(fs::exists(f)) << f;
    EXPECT_TRUE(fs::is_directory(restaurations));
    rien_de_la_liste();
}

// Dix ports de suite écoutés par l'essai : le serveur du programme n'en trouve aucun.
struct PortsPris {
    std::uint16_t premier = 0;
    std::vector<int> prises;
    ~PortsPris() {
        for (int prise : prises) close(prise);
    }
};

void prendre_dix_ports(PortsPris& pris) {
    for (int essai = 0; essai < 50; ++essai) {
        pris.premier = tests::port_libre();
        if (pris.premier > 65000) continue;
        for (int i = 0; i < 10; ++i) {
            int prise = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in adresse{};
            adresse.sin_family = AF_INET;
            adresse.sin_port = htons(static_cast<std::uint16_t>(pris.premier + i));
            adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (prise < 0 ||
                bind(prise, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0 ||
                listen(prise, 1) != 0) {
                if (prise >= 0) close(prise);
                break;
            }
            pris.prises.push_back(prise);
        }
        if (pris.prises.size() == 10) return;
        for (int prise : pris.prises) close(prise);
        pris.prises.clear();
    }
    FAIL() << "pas dix ports libres de suite";
}

// Le vrai programme relancé après une restauration tuée : ce qu'elle a posé est retiré avant que
// son serveur n'ouvre (ici, il ne le peut pas : tous ses ports sont pris), pour qu'aucun envoi
// des mêmes octets ne reprenne un nom que la liste retire ensuite.
TEST(ListeDesPoses, LeDemarrageLaRegleAvantDOuvrirLeServeur) {
    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    fs::create_directories(collection.racine() / "bin");  // aucun navigateur
    testing::internal::CaptureStdout();
    tessilombe::projet::ouvrir_au_demarrage();
    testing::internal::GetCapturedStdout();
    PortsPris pris;
    ASSERT_NO_FATAL_FAILURE(prendre_dix_ports(pris));
    {
        auto c = base::connexion_rapide();
        tests::regler_parametre(c, "OUVRIR_NAVIGATEUR", "false");
        tests::regler_parametre(c, "PORT_SERVEUR", std::to_string(pris.premier));
    }
    const fs::path image = config::dossier_images() / IMAGE;
    poser_fichier(image, PNG_ENTIER);
    laisser_une_liste(std::string(32, 'e'),
                      {{"programme", nullptr}, {"fichiers", {image.string()}}});

    tests::ProgrammeLance programme(collection.racine(), (collection.racine() / "bin").string());
    EXPECT_NE(programme.attendre_fin(), 0) << programme.console();
    EXPECT_NE(programme.console().find("aucun port libre"), std::string::npos)
        << programme.console();
    EXPECT_FALSE(fs::exists(image));
    rien_de_la_liste();
}

}  // namespace
