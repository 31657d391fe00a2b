// Le registre des réglages modifiables : ses lignes dans l'ordre de la page, leurs phrases de
// refus, leurs décodeurs, les préférences des pages, `valide` et le contrôle d'un lot.
#include "tessilombe/parametres.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "outils/dossier_temporaire.hpp"
#include "tessilombe/commun/json_canonique.hpp"
#include "tessilombe/commun/secret.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_export.hpp"
#include "tessilombe/config/reglages_identite.hpp"
#include "tessilombe/config/reglages_paquets.hpp"
#include "tessilombe/config/reglages_raretes.hpp"
#include "tessilombe/config/reglages_systeme.hpp"

using namespace tessilombe;
using namespace tessilombe::parametres;
using nlohmann::json;

namespace {

json j(const std::string& texte) {
    return json::parse(texte);
}

class RegistreDesReglages : public ::testing::Test {
  protected:
    void SetUp() override { config::initialiser(dossier.chemin()); }
    void TearDown() override { config::initialiser(); }
    tests::DossierTemporaire dossier;
};

std::vector<std::string> noms_du_groupe(std::string_view groupe) {
    std::vector<std::string> noms;
    for (const Param& p : PARAMETRES())
        if (p.groupe == groupe) noms.push_back(p.nom);
    return noms;
}

std::vector<std::string> cles(const Param& p) {
    std::vector<std::string> cles;
    for (const Choix& c : *p.choix)
        cles.push_back(std::holds_alternative<std::string>(c.cle)
                           ? std::get<std::string>(c.cle)
                           : std::to_string(std::get<std::int64_t>(c.cle)));
    return cles;
}

// Ce que la ligne garde de la valeur reçue, ou rien si elle la refuse.
std::optional<json> garde(std::string_view nom, const json& brut) {
    return accepter(PARAMETRES()[nom], brut);
}

std::string message_de_refus(const Lot& lot) {
    try {
        preparer(lot);
    } catch (const ValeursInvalides& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST_F(RegistreDesReglages, CentCinquanteDeuxLignesDansLOrdreDeLaPage) {
    const auto& registre = PARAMETRES();
    ASSERT_EQ(registre.size(), 152u);
    std::vector<std::string> ordre;
    for (const Param& p : registre) ordre.push_back(p.nom);
    EXPECT_EQ(ordre.front(), "TITRE_SITE");
    EXPECT_EQ(ordre.back(), "SAUVEGARDES_GARDEES");
    const std::map<std::size_t, std::string> places = {{4, "NOMBRE_CARTES_PAQUET"},
                                                       {23, "RESERVE_BLOQUER_OUVERTURE"},
                                                       {55, "PALIERS"},
                                                       {62, "P2P_ACTIF"},
                                                       {112, "ACCES_RESEAU"},
                                                       {145, "JOURNAL_ACTIF"}};
    for (const auto& [place, nom] : places) EXPECT_EQ(ordre[place], nom) << place;

    EXPECT_EQ(noms_du_groupe("apparence"),
              (std::vector<std::string>{"MOBILE_MODE", "MOBILE_ENTETE", "MENTION_AFFICHER",
                                        "ACCUEIL_AFFICHER", "THEME_SITE", "COULEUR_ACCENT",
                                        "ACCENT_DU_THEME", "ANGLES_SITE", "ANGLES_CARTES",
                                        "EFFET_SURVOL", "ANIMATION_ZOOM", "ICONE_LIEN",
                                        "ICONE_RAFRAICHIR", "LARGEUR_CARTE", "LARGEUR_APERCU"}));
    auto sons = noms_du_groupe("sons");
    ASSERT_EQ(sons.size(), 16u);
    EXPECT_EQ(sons.front(), "SONS_ACTIFS");
    EXPECT_EQ(sons.back(), "FENETRE_APPLICATION");
    EXPECT_EQ(noms_du_groupe("journal"), std::vector<std::string>{"JOURNAL_ACTIF"});
}

TEST_F(RegistreDesReglages, GenresSectionsEtRedemarrages) {
    std::map<std::string, int> par_genre;
    std::map<std::string, int> par_groupe;
    std::set<std::string> redemarrages;
    int avances = 0;
    for (const Param& p : PARAMETRES()) {
        ++par_genre[std::string(nom_du_type(p.type))];
        ++par_groupe[p.groupe];
        if (p.redemarrage) redemarrages.insert(p.nom);
        if (groupe_avance(p.groupe)) ++avances;
        // Toute ligne est un réglage de l'objet des réglages.
        EXPECT_TRUE(config::reglage_nomme(p.nom)) << p.nom;
    }
    EXPECT_EQ(par_genre, (std::map<std::string, int>{{"bool", 50},
                                                     {"entier", 30},
                                                     {"choix", 26},
                                                     {"texte", 12},
                                                     {"nombre", 10},
                                                     {"son", 9},
                                                     {"special", 7},
                                                     {"couleur", 4},
                                                     {"zone", 2},
                                                     {"papier", 1},
                                                     {"image_paquet", 1}}));
    std::map<std::string, int> attendu = {{"journal", 1}};
    const int tailles[] = {4, 15, 8, 16, 7, 19, 9, 5, 2, 10, 16, 8, 11, 10, 2, 9};
    for (std::size_t i = 0; i < GROUPES.size(); ++i)
        attendu[std::string(GROUPES[i].code)] = tailles[i];
    EXPECT_EQ(par_groupe, attendu);
    EXPECT_EQ(avances, 40);
    EXPECT_TRUE(groupe_avance(PARAMETRES()["CONFIG_AVANCE_LOCAL"].groupe));
    EXPECT_FALSE(groupe_avance(PARAMETRES()["JOURNAL_ACTIF"].groupe));
    EXPECT_EQ(redemarrages,
              (std::set<std::string>{"FENETRE_APPLICATION", "P2P_PORT", "ACCES_RESEAU",
                                     "OUVRIR_NAVIGATEUR", "PORT_SERVEUR"}));

    for (const char* hors : {"LOGO_HAUTEUR", "RESERVE_PAQUETS", "HALO_COULEUR",
                             "P2P_ADRESSE_DIRECTE", "CHEMINS_AVEC_ANTISLASH", "SERVEUR_LOCAL"})
        EXPECT_FALSE(PARAMETRES().contient(hors)) << hors;
    for (const Libelle& ligne : LECTURE_SEULE) EXPECT_FALSE(PARAMETRES().contient(ligne.code));
    EXPECT_THROW(PARAMETRES()["PAS_UN_REGLAGE"], std::out_of_range);
}

TEST_F(RegistreDesReglages, ChaqueValeurDeDepartEstAcceptee) {
    // Comme au démarrage : la valeur relue de son texte canonique passe le décodeur et le
    // vérificateur de sa ligne, et redonne la même valeur.
    for (const Param& p : PARAMETRES()) {
        json depart = config::valeur_de_depart(*config::reglage_nomme(p.nom));
        auto relue = accepter(p, json::parse(commun::json_canonique(depart)));
        ASSERT_TRUE(relue) << p.nom;
        EXPECT_EQ(commun::json_canonique(*relue), commun::json_canonique(depart)) << p.nom;
    }
}

TEST_F(RegistreDesReglages, UneValeurAccepteeSeLitParLAccesseurDuReglage) {
    // Un nombre décimal accepté par la ligne doit se relire : le réglage est donc réel.
    const std::map<Type, config::Genre> genres = {{Type::Nombre, config::Genre::Reel},
                                                  {Type::Entier, config::Genre::Entier},
                                                  {Type::Bool, config::Genre::Booleen}};
    for (const Param& p : PARAMETRES()) {
        auto attendu = genres.find(p.type);
        if (attendu == genres.end()) continue;
        EXPECT_EQ(config::genre(*config::reglage_nomme(p.nom)), attendu->second) << p.nom;
    }
    config::appliquer("IMPRESSION_LARGEUR_MM", *garde("IMPRESSION_LARGEUR_MM", 62.5));
    EXPECT_EQ(config::IMPRESSION_LARGEUR_MM(), 62.5);
}

TEST_F(RegistreDesReglages, QuelquesLignesEnDetail) {
    struct Attendu {
        const char* nom;
        const char* groupe;
        const char* libelle;
        const char* unite;
        std::optional<Nombre> mini, maxi, pas;
    };
    const Attendu lignes[] = {
        {"TITRE_SITE", "identite", "Titre", "", std::nullopt, 60, std::nullopt},
        {"TITRE_TAILLE", "identite", "Taille du titre", "px", 18, 80, 1},
        {"PAQUET_ECART", "reserve", "Espacement des requêtes à l'ouverture d'un paquet", "secondes",
         0.1, 2.0, 0.05},
        {"STATS_PAUSE_PAQUET", "reserve", "Pause entre deux requêtes de statistiques d'un paquet",
         "s", 0.1, 3, 0.1},
        {"SEUIL_TOP_UNIQUEMENT", "wikipedia", "Seuil « top des plus vus »", "vues/jour", 0,
         1000000000, 1},
        {"P2P_PORT", "partage", "Partage : port du nœud", "", 1024, 65535, 1},
        {"PAPIER_MM", "export", "Taille de la feuille", "mm", std::nullopt, std::nullopt,
         std::nullopt},
        {"GODPACK_UN_SUR", "paquets", "GOD PACK : 1 chance sur", "chance sur N", 0, 1000000, 1},
        {"PERSO_NOM", "raretes", "Nom du palier des cartes personnalisées", "", std::nullopt,
         std::nullopt, std::nullopt},
        {"ACCES_CODE", "reseau", "Code d'accès (obligatoire pour le mode réseau)", "", std::nullopt,
         64, std::nullopt},
    };
    for (const Attendu& a : lignes) {
        const Param& p = PARAMETRES()[a.nom];
        EXPECT_EQ(p.groupe, a.groupe) << a.nom;
        EXPECT_EQ(p.libelle, a.libelle) << a.nom;
        EXPECT_EQ(p.unite, a.unite) << a.nom;
        EXPECT_EQ(p.mini, a.mini) << a.nom;
        EXPECT_EQ(p.maxi, a.maxi) << a.nom;
        EXPECT_EQ(p.pas, a.pas) << a.nom;
    }
    EXPECT_EQ(PARAMETRES()["TITRE_TAILLE"].aide, "");
    EXPECT_EQ(PARAMETRES()["NOM_ANIMEE"].aide, PARAMETRES()["NOM_SANS_ILLUSTRATION"].aide);
    EXPECT_EQ(PARAMETRES()["LARGEUR_EXPORT"].aide, "Hauteur proportionnelle.");
}

TEST_F(RegistreDesReglages, LesChoixViennentDesCatalogues) {
    EXPECT_EQ(cles(PARAMETRES()["BOOSTER_THEME"]),
              (std::vector<std::string>{"classique", "or", "nuit", "holo", "braise", "ocean",
                                        "foret", "bonbon", "carbone", "cosmos", "image"}));
    EXPECT_EQ(PARAMETRES()["BOOSTER_THEME"].choix->back().libelle,
              "Image personnalisée (à téléverser ci-dessous)");
    EXPECT_EQ(cles(PARAMETRES()["BOOSTER_ANIMATION"]).back(), "aucune");
    EXPECT_EQ(cles(PARAMETRES()["NOMBRE_CARTES_PAQUET"]),
              (std::vector<std::string>{"5", "10", "20"}));
    auto pays = cles(PARAMETRES()["TOR_PAYS"]);
    ASSERT_EQ(pays.size(), 22u);
    EXPECT_EQ(pays[1], "");
    EXPECT_EQ(pays.back(), "us");
    const auto& themes = *PARAMETRES()["THEME_SITE"].choix;
    ASSERT_EQ(themes.size(), 20u);
    EXPECT_EQ(std::get<std::string>(themes.front().cle), "sombre");
    EXPECT_EQ(themes[13].libelle, "Or et noir");

    // Le vérificateur d'un choix accepte exactement les clés que la page propose.
    for (const Param& p : PARAMETRES()) {
        if (p.type != Type::Choix) continue;
        for (const Choix& c : *p.choix) {
            json cle = std::visit([](const auto& k) { return json(k); }, c.cle);
            EXPECT_TRUE(garde(p.nom, cle)) << p.nom << " " << cle;
            if (json(c.libelle) != cle) {
                EXPECT_FALSE(p.verifier(json(c.libelle))) << p.nom;
            }
        }
    }
}

TEST_F(RegistreDesReglages, PhrasesDeRefus) {
    const std::pair<const char*, const char*> phrases[] = {
        {"TITRE_TAILLE", "doit être un nombre entre 18 et 80"},
        {"PAQUET_ECART", "doit être un nombre entre 0.1 et 2.0"},
        {"STATS_PAUSE_PAQUET", "doit être un nombre entre 0.1 et 3"},
        {"BOOSTER_THEME", "choix invalide"},
        {"NOMBRE_CARTES_PAQUET", "choix invalide"},
        {"COULEUR_ACCENT", "couleur invalide (format #rrggbb)"},
        {"P2P_ACTIF", "doit être oui ou non"},
        {"FLOU_MOTS", "valeur refusée"},
        {"SON_ARRIVEE", "valeur refusée"},
        {"PAPIER_MM", "valeur refusée"},
        {"BOOSTER_IMAGE", "valeur refusée"},
        {"PALIERS", "valeur refusée"},
        {"LANGUE", "valeur refusée"},
        {"TITRE_SITE", "le titre doit faire de 1 à 60 caractères (emojis permis)"},
        {"BIO_SITE", "la biographie fait 160 caractères au maximum (emojis permis)"},
        {"BOOSTER_TEXTE", "le texte doit faire de 1 à 40 caractères"},
    };
    for (const auto& [nom, phrase] : phrases) EXPECT_EQ(PARAMETRES()[nom].message(), phrase);

    Param nu("X", "g", "Libellé", Type::Texte, [](const json&) { return true; });
    EXPECT_EQ(nu.aide, "");
    EXPECT_EQ(nu.unite, "");
    EXPECT_FALSE(nu.mini || nu.maxi || nu.pas || nu.choix || nu.redemarrage);
    EXPECT_EQ(nu.decoder(j("[1]")), j("[1]"));
    EXPECT_EQ(nu.affichage(j("\"a\"")), "a");
    Param propre("X", "g", "L", Type::Entier, nu.verifier, {.mini = 1, .maxi = 2, .erreur = "non"});
    EXPECT_EQ(propre.message(), "non");

    ValeursInvalides deux({{"TITRE_TAILLE", "doit être un nombre entre 18 et 80"},
                           {"BIO_TAILLE", "doit être plus petite que la taille du titre"}});
    EXPECT_STREQ(deux.what(),
                 "TITRE_TAILLE : doit être un nombre entre 18 et 80; BIO_TAILLE : doit être plus "
                 "petite que la taille du titre");
    EXPECT_STREQ(ValeursInvalides({}).what(), "");
    // Une page sans place par réglage les dit tous en une phrase, au statut du refus.
    const Refus pour_la_page = deux.refus_par_reglage();
    EXPECT_STREQ(pour_la_page.what(),
                 "réglage refusé : TITRE_TAILLE (doit être un nombre entre 18 et 80) ; BIO_TAILLE "
                 "(doit être plus petite que la taille du titre)");
    EXPECT_EQ(pour_la_page.statut(), 400);
    EXPECT_THROW(throw deux, ValeurInvalide);
    EXPECT_THROW(throw deux, Refus);
}

TEST_F(RegistreDesReglages, CeQueChaqueLigneGardeDeLaValeurRecue) {
    struct Cas {
        const char* nom;
        std::string brut;                  // JSON reçu
        std::optional<std::string> garde;  // JSON gardé, ou refus
    };
    const std::string quarante(40, 'x');
    const Cas cas[] = {
        {"TITRE_SITE", R"(" \n Mon titre \t")", R"("Mon titre")"},
        {"TITRE_SITE", "12", std::nullopt},
        {"BOOSTER_TEXTE", "\"  " + quarante + "  \"", '"' + quarante + '"'},
        {"BOOSTER_TEXTE", R"("")", std::nullopt},
        {"PERSO_NOM", R"("  Maison  ")", R"("Maison")"},
        {"PERSO_THEME",
         R"({"motif": "points", "couleurs": ["#5FD0C5", "#FFF1C9", "#F08A5D"], "reflet": "aurore"})",
         R"({"motif": "points", "couleurs": ["#5fd0c5", "#fff1c9", "#f08a5d"], "reflet": "aurore"})"},
        {"PERSO_THEME", R"({"motif": "points", "reflet": "aurore"})", std::nullopt},
        {"PERSO_THEME", "[]", std::nullopt},
        {"COULEUR_ACCENT", R"("#FFE680")", R"("#ffe680")"},
        {"DOUBLONS_COULEUR", R"("#FFE680")", R"("#ffe680")"},
        {"SANS_ILLUSTRATION_COULEUR", R"("#FFE680")", R"("#ffe680")"},
        {"ANIMEE_COULEUR", R"("#FFE680")", R"("#FFE680")"},
        {"NOMBRE_CARTES_PAQUET", R"("10")", "10"},
        {"NOMBRE_CARTES_PAQUET", "20", "20"},
        {"NOMBRE_CARTES_PAQUET", R"("7")", std::nullopt},
        {"NOMBRE_CARTES_PAQUET", "7", std::nullopt},
        {"NOMBRE_CARTES_PAQUET", "10.0", std::nullopt},
        {"PAPIER_MM", "[215.9, 279.4]", "[215.9, 279.4]"},
        {"PAPIER_MM", "215", std::nullopt},
        {"P2P_TOR_EXECUTABLE", R"(" \"C:\\Tor\\tor.exe\" ")", R"("C:/Tor/tor.exe")"},
        {"P2P_TOR_EXECUTABLE", R"("\\\\serveur\\partage\\tor.exe")", std::nullopt},
        {"PALIERS", "[1, 2]", std::nullopt},
        {"THEMES_PALIERS", "[]", std::nullopt},
        {"TITRE_TAILLE", "17", std::nullopt},
        {"TITRE_TAILLE", "18", "18"},
        {"TITRE_TAILLE", R"("18")", std::nullopt},
        {"GODPACK_UN_SUR", "1000000", "1000000"},
        {"GODPACK_UN_SUR", "1000001", std::nullopt},
        {"GODPACK_UN_SUR", "-1", std::nullopt},
        {"IMPRESSION_LARGEUR_MM", "63.2", "63.2"},
        {"IMPRESSION_LARGEUR_MM", "150.5", std::nullopt},
        {"PORT_SERVEUR", "1023", std::nullopt},
        {"PAQUET_ECART", "0.05", std::nullopt},
        {"SEUIL_TOP_UNIQUEMENT", "2.5", "2.5"},
        {"SAUVEGARDE_TOUS_LES_JOURS", "0.5", "0.5"},
        {"TOR_PAYS", R"("")", R"("")"},
        {"TOR_PAYS", R"("FR")", std::nullopt},
        {"P2P_TRANSPORT", R"("direct")", std::nullopt},
        {"LANGUE", R"("FR")", std::nullopt},
        {"BOOSTER_SURVOL", R"("halo")", R"("halo")"},
        {"BOOSTER_SURVOL", R"("respiration")", std::nullopt},
        {"BOOSTER_REPOS", R"("respiration")", R"("respiration")"},
        {"BOOSTER_REPOS", R"("halo")", std::nullopt},
        {"TITRE_ALIGNEMENT", R"("gauche-centre")", std::nullopt},
        {"CATEGORIES_MAX_SUR_CARTE", "6", "6"},
        {"CATEGORIES_MAX_SUR_CARTE", "7", std::nullopt},
        {"P2P_ACTIF", "1", std::nullopt},
    };
    for (const Cas& c : cas) {
        auto gardee = garde(c.nom, j(c.brut));
        if (c.garde) {
            ASSERT_TRUE(gardee) << c.nom << " " << c.brut;
            EXPECT_EQ(*gardee, j(*c.garde)) << c.nom << " " << c.brut;
        } else {
            EXPECT_FALSE(gardee) << c.nom << " " << c.brut;
        }
    }
}

TEST_F(RegistreDesReglages, LeCheminDeTorSAfficheSelonLeReglage) {
    const Param& tor = PARAMETRES()["P2P_TOR_EXECUTABLE"];
    // Les chemins ne s'écrivent avec « \\ » que là où le système les écrit ainsi.
    EXPECT_EQ(config::CHEMINS_AVEC_ANTISLASH(), plateforme::SOUS_WINDOWS);
    EXPECT_EQ(tor.affichage(json("/usr/bin/tor")),
              plateforme::SOUS_WINDOWS ? "\\usr\\bin\\tor" : "/usr/bin/tor");
    config::appliquer("CHEMINS_AVEC_ANTISLASH", true);
    EXPECT_EQ(tor.affichage(json("C:/Tor/tor.exe")), "C:\\Tor\\tor.exe");
    config::appliquer("CHEMINS_AVEC_ANTISLASH", false);
    EXPECT_EQ(tor.affichage(json("C:/Tor/tor.exe")), "C:/Tor/tor.exe");
    EXPECT_EQ(PARAMETRES()["TITRE_SITE"].affichage(json("a/b")), "a/b");
}

TEST_F(RegistreDesReglages, LeCodeDAccesNestJamaisGardeEnClair) {
    const Param& code = PARAMETRES()["ACCES_CODE"];
    auto gardee = accepter(code, json("ouvre-toi!"));
    ASSERT_TRUE(gardee);
    const std::string hache = gardee->get<std::string>();
    EXPECT_EQ(hache.find("ouvre-toi"), std::string::npos);
    EXPECT_TRUE(commun::secret_correspond("ouvre-toi!", hache));
    // Relu de la base ou d'une sauvegarde, le texte haché passe tel quel.
    EXPECT_EQ(accepter(code, json(hache)), json(hache));
    EXPECT_EQ(accepter(code, json("")), json(""));
    for (const char* refuse : {"court", "avec espace", "tab\tulation"})
        EXPECT_FALSE(accepter(code, json(refuse))) << refuse;
    EXPECT_FALSE(accepter(code, j("12345678")));
    EXPECT_FALSE(accepter(code, json(hache.substr(0, hache.size() - 1))));
    EXPECT_EQ(code.message(), "valeur refusée");
    // Le formulaire ne le réaffiche jamais.
    EXPECT_EQ(code.affichage(json(hache)), "");
    EXPECT_TRUE(valide("ACCES_CODE", json(hache)));
}

TEST_F(RegistreDesReglages, PreferencesDesPages) {
    ASSERT_EQ(PREFERENCES().size(), 14u);
    EXPECT_EQ(PREFERENCES().front().cle, "ui.flou_reveles");
    EXPECT_EQ(PREFERENCES().back().cle, "ui.recherche");
    struct Cas {
        const char* cle;
        json valeur;
        bool attendu;
    };
    const std::vector<std::string> adresses(2000, "https://fr.wikipedia.org/wiki/X");
    const std::string famille = "\U0001F468\u200D\U0001F469";
    const Cas cas[] = {
        {"ui.favoris_seulement", true, true},
        {"ui.favoris_seulement", 1, false},
        {"ui.filtre_categorie", nullptr, true},
        {"ui.filtre_categorie", -4, true},
        {"ui.filtre_categorie", 12, true},
        {"ui.filtre_categorie", 1.0, false},
        {"ui.filtre_categorie", 1.5, false},
        {"reseau.latence", 0.05, true},
        {"reseau.latence", 2, true},
        {"reseau.latence", 5.0, true},
        {"reseau.latence", 0.04, false},
        {"reseau.latence", 5.01, false},
        {"reseau.latence", true, false},
        {"reseau.latence", "1", false},
        {"reseau.latence", nullptr, false},
        {"reseau.k_paquet_p", 0.5, true},
        {"reseau.k_paquet_s", 6.5, false},
        {"profil.photo_zoom", 1, true},
        {"profil.photo_zoom", 0.99, false},
        {"profil.photo_x", 0, true},
        {"profil.photo_x", 100, true},
        {"profil.photo_x", -0.1, false},
        {"profil.photo_y", 100.5, false},
        {"profil.photo_ratio", 0.05, true},
        {"profil.photo_ratio", 20, true},
        {"profil.photo_partagee", "", true},
        {"profil.photo_partagee", std::string(200, 's'), true},
        {"profil.photo_partagee", std::string(201, 's'), false},
        {"profil.photo_partagee", nullptr, false},
        {"ui.recherche", "", true},
        {"ui.recherche", std::string(100, 'e') + "", true},
        {"ui.recherche", "épée 🎴", true},
        {"ui.recherche", std::string(101, 'e'), false},
        {"ui.recherche", "a\tb", false},
        {"ui.recherche", "a\nb", false},
        {"ui.recherche", "a\u00ADb", false},
        {"ui.recherche", famille, false},
        {"ui.recherche", 3, false},
        {"ui.filtre_rangs", json::array(), true},
        {"ui.filtre_rangs", j(R"(["SR", "L"])"), true},
        {"ui.filtre_rangs", j(R"(["SRSRSRS"])"), false},
        {"ui.filtre_rangs", j(R"(["é"])"), false},
        {"ui.filtre_rangs", "L", false},
        {"ui.tri", "vues-desc", true},
        {"ui.tri", "titre-asc", true},
        {"ui.tri", "VUES-DESC", false},
        {"ui.tri", "vues", false},
        {"ui.tri", nullptr, false},
        {"ui.flou_reveles", json::array(), true},
        {"ui.flou_reveles", adresses, true},
        {"ui.flou_reveles", j(R"([""])"), false},
        {"ui.flou_reveles", json::array({std::string(501, 'a')}), false},
        {"ui.flou_reveles", j("[3]"), false},
    };
    for (const Cas& c : cas)
        EXPECT_EQ(valide(c.cle, c.valeur), c.attendu) << c.cle << " " << c.valeur;
    std::vector<std::string> trop(adresses);
    trop.push_back("x");
    EXPECT_FALSE(valide("ui.flou_reveles", trop));

    // Réglages et préférences ne se recoupent pas ; ce que la page écrit est l'un ou l'autre.
    for (const Preference& p : PREFERENCES()) EXPECT_FALSE(PARAMETRES().contient(p.cle));
    EXPECT_FALSE(preference("LARGEUR_CARTE"));
    for (std::string_view cle : MODIFIABLES_PAR_LA_PAGE)
        EXPECT_TRUE(PARAMETRES().contient(cle) || preference(cle)) << cle;
}

TEST_F(RegistreDesReglages, ValideNeStockeRienEtNeLevePas) {
    EXPECT_TRUE(valide("TITRE_TAILLE", nullptr));
    EXPECT_FALSE(valide("ui.tri", nullptr));
    EXPECT_TRUE(valide("ui.filtre_categorie", nullptr));
    EXPECT_FALSE(valide("INCONNU", 1));
    EXPECT_FALSE(valide("ui.inconnu", nullptr));
    EXPECT_FALSE(valide("THEMES_PALIERS", j("[1, 2]")));
    EXPECT_FALSE(valide("TITRE_TAILLE", 17));
    EXPECT_TRUE(valide("TITRE_TAILLE", 18));
    EXPECT_FALSE(valide("TITRE_TAILLE", "18"));
    EXPECT_EQ(config::TITRE_TAILLE(), 36);
}

TEST_F(RegistreDesReglages, UnLotEstJugeValeurParValeurPuisSurSesReglesCommunes) {
    EXPECT_TRUE(preparer({}).empty());
    EXPECT_EQ(message_de_refus({{"INCONNU", 1}}), "INCONNU : paramètre inconnu");

    Lot decodees = preparer({{"NOMBRE_CARTES_PAQUET", "10"}, {"TITRE_SITE", "  Ma page "}});
    EXPECT_EQ(decodees, (Lot{{"NOMBRE_CARTES_PAQUET", 10}, {"TITRE_SITE", "Ma page"}}));
    EXPECT_EQ(config::NOMBRE_CARTES_PAQUET(), 5);  // rien n'est appliqué

    // Une valeur refusée cache les règles communes.
    json echelle = j(R"([["A", 10, "Haut"], ["B", 0, "Bas"]])");
    EXPECT_EQ(message_de_refus({{"PALIERS", echelle}, {"TITRE_TAILLE", 5}}),
              "TITRE_TAILLE : doit être un nombre entre 18 et 80");

    // Un rang de plus sans ses poids, thèmes et lettres : les quatre sont refusés.
    const std::string rangs =
        "les rangs doivent être les mêmes partout (noms, probabilités, "
        "thèmes, lettres)";
    try {
        preparer({{"PALIERS", echelle}});
        FAIL() << "lot accepté";
    } catch (const ValeursInvalides& e) {
        EXPECT_EQ(e.erreurs, (ValeursInvalides::Erreurs{{"PALIERS", rangs},
                                                        {"POIDS", rangs},
                                                        {"THEMES_PALIERS", rangs},
                                                        {"SYMBOLES_PALIERS", rangs}}));
    }
    json apparence = config::PERSO_THEME();
    Lot quatre = {{"PALIERS", echelle},
                  {"POIDS", j(R"({"A": 1, "B": 3})")},
                  {"THEMES_PALIERS", json{{"A", apparence}, {"B", apparence}}},
                  {"SYMBOLES_PALIERS", j(R"({"A": "A", "B": "B"})")}};
    EXPECT_EQ(preparer(quatre).size(), 4u);

    const std::string automatiques =
        "les trois catégories automatiques doivent avoir des noms différents";
    EXPECT_EQ(message_de_refus({{"NOM_ANIMEE", "DOUBLONS"}}),
              "NOM_DOUBLONS : " + automatiques + "; NOM_SANS_ILLUSTRATION : " + automatiques +
                  "; NOM_ANIMEE : " + automatiques);
    EXPECT_NE(message_de_refus({{"NOM_DOUBLONS", "Straße"}, {"NOM_ANIMEE", "STRASSE"}}), "");
    EXPECT_EQ(message_de_refus({{"NOM_DOUBLONS", "Égal"}, {"NOM_ANIMEE", "Egal"}}), "");

    EXPECT_EQ(message_de_refus({{"BIO_TAILLE", 36}}),
              "BIO_TAILLE : doit être plus petite que la taille du titre");
    EXPECT_EQ(message_de_refus({{"TITRE_TAILLE", 18}, {"BIO_TAILLE", 16}}), "");
    EXPECT_EQ(message_de_refus({{"TITRE_TAILLE", 18}}), "");
    config::appliquer("BIO_TAILLE", 20);
    EXPECT_EQ(message_de_refus({{"TITRE_TAILLE", 18}}),
              "BIO_TAILLE : doit être plus petite que la taille du titre");

    // Jugé contre un autre état que l'actuel (une restauration qui repart des valeurs de départ).
    auto depart = [](std::string_view nom) {
        return config::valeur_de_depart(*config::reglage_nomme(nom));
    };
    EXPECT_NO_THROW(preparer({{"TITRE_TAILLE", 18}}, depart));
}
