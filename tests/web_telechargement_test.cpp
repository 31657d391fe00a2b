#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "outils/faux_web.hpp"
#include "tessilombe/web.hpp"
#include "tessilombe/wikipedia.hpp"

namespace web = tessilombe::web;
using tests::ReponseWeb;

namespace {

const std::string NON_PUBLIQUE =
    "cette adresse n'est pas un site public d'Internet : ordinateur local et réseau local sont "
    "refusés";
const std::string INTROUVABLE = "ce site est introuvable (vérifie l'adresse)";

template <class Fonction>
std::string refus_de(Fonction&& fonction) {
    try {
        fonction();
    } catch (const tessilombe::Refus& refus) {
        return refus.what();
    }
    return "";
}

}  // namespace

TEST(AdressesPubliques, BlocsRefusesEtAdmis) {
    const char* non_publiques[] = {
        "0.1.2.3",
        "10.0.0.1",
        "100.64.0.1",
        "127.0.0.1",
        "169.254.1.1",
        "172.16.0.1",
        "172.31.255.255",
        "192.0.0.7",
        "192.0.0.170",
        "192.0.0.171",
        "192.0.2.1",
        "192.168.1.1",
        "198.18.0.1",
        "198.19.255.1",
        "198.51.100.2",
        "203.0.113.9",
        "224.0.0.1",
        "239.255.255.255",
        "240.0.0.1",
        "255.255.255.255",
        "::1",
        "::",
        "100::1",
        "2001::1",
        "2001:2::1",
        "2001:10::1",
        "2001:db8::1",
        "fc00::1",
        "fd12::1",
        "fe80::1",
        "fe80::1%eth0",
        "ff02::1",
        "::ffff:127.0.0.1",
        "::ffff:10.1.2.3",
        "::7f00:1",
        "::127.0.0.1",
        "::ffff:0:7f00:1",
        "::ffff:0:10.1.2.3",
        "64:ff9b::a00:1",
        "64:ff9b:1::1",
        "2002:a00:1::1",
        "pas une adresse",
        "",
    };
    for (const char* ip : non_publiques) EXPECT_FALSE(web::publique(ip)) << ip;
    const char* publiques[] = {"93.184.216.34", "8.8.8.8",      "192.0.0.8",       "172.32.0.1",
                               "100.128.0.1",   "2606:4700::1", "2001:200::1",     "::ffff:8.8.8.8",
                               "64:ff9c::1",    "::8.8.8.8",    "::ffff:0:8.8.8.8"};
    for (const char* ip : publiques) EXPECT_TRUE(web::publique(ip)) << ip;
}

class Telechargement : public ::testing::Test {
  protected:
    tests::FauxWeb serveur;
    tests::ReseauEssai reseau{serveur.reseau({{"exemple.test", {"93.184.216.34"}},
                                              {"autre.test", {"93.184.216.35"}},
                                              {"xn--bcher-kva.test", {"93.184.216.36"}},
                                              {"localhost", {"127.0.0.1"}},
                                              {"mixte.exemple.test", {"93.184.216.34", "10.0.0.1"}},
                                              {"vide.exemple.test", {}}})};
};

TEST_F(Telechargement, VerificationAvantConnexion) {
    struct Cas {
        std::string adresse;
        std::string refus;
    };
    const Cas cas[] = {
        {"https://jean:secret@exemple.test/", "l'adresse ne doit pas contenir d'identifiant"},
        {"https://jean@exemple.test/", "l'adresse ne doit pas contenir d'identifiant"},
        {"https://:secret@exemple.test/", "l'adresse ne doit pas contenir d'identifiant"},
        {"https://inconnu.test/", INTROUVABLE},
        {"https://exemple..test/", INTROUVABLE},
        {"https://" + std::string(64, 'a') + ".test/", INTROUVABLE},
        {"https://localhost/", NON_PUBLIQUE},
        {"http://192.168.1.1/", NON_PUBLIQUE},
        {"http://10.0.0.1/", NON_PUBLIQUE},
        {"http://100.64.0.1/", NON_PUBLIQUE},
        {"http://169.254.1.1/", NON_PUBLIQUE},
        {"http://224.0.0.1/", NON_PUBLIQUE},
        {"http://[fe80::1]/", NON_PUBLIQUE},
        {"http://[fc00::1]/", NON_PUBLIQUE},
        {"http://[::ffff:127.0.0.1]/", NON_PUBLIQUE},
        {"http://[::7f00:1]/", NON_PUBLIQUE},
        {"http://[::ffff:0:7f00:1]/", NON_PUBLIQUE},
        {"https://[::1]/", NON_PUBLIQUE},
        {"https://mixte.exemple.test/", NON_PUBLIQUE},
        {"https://vide.exemple.test/", NON_PUBLIQUE},
        {"ftp://exemple.test/", "seules les adresses http et https sont acceptées"},
        {"https://exemple.test:8443/",
         "seuls les ports 80 et 443 sont acceptés (site local ou service interne refusé)"},
    };
    for (const Cas& c : cas)
        EXPECT_EQ(refus_de([&] { web::verifier_adresse(c.adresse); }), c.refus) << c.adresse;
    EXPECT_EQ(web::verifier_adresse(" https://@exemple.test/a "), "https://@exemple.test/a");
    EXPECT_EQ(web::verifier_adresse("https://bücher.test/"), "https://bücher.test/");
    EXPECT_EQ(serveur.connexions(), 0u);
}

TEST_F(Telechargement, PageHttpEtHttpsLeNomGardePourHostEtCertificat) {
    serveur.servir("exemple.test", "/page",
                   ReponseWeb::page("<p>salut</p>", "TEXT/HTML; charset=ISO-8859-1"));
    serveur.servir("xn--bcher-kva.test", "/livre", ReponseWeb::page("livre"));
    for (const std::string schema : {"http", "https"}) {
        web::Telechargement t = web::telecharger(schema + "://Exemple.test/page?q=1#haut",
                                                 web::TAILLE_PAGE_MAX, web::TYPES_PAGE);
        EXPECT_EQ(t.octets, "<p>salut</p>");
        EXPECT_EQ(t.genre, "text/html");
        EXPECT_EQ(t.encodage, "ISO-8859-1");
        EXPECT_EQ(t.adresse_finale, schema + "://Exemple.test/page?q=1#haut");
        tests::RequeteWeb requete = serveur.requetes().back();
        EXPECT_EQ(requete.https, schema == "https");
        EXPECT_EQ(requete.hote, "exemple.test");
        EXPECT_EQ(requete.cible, "/page?q=1");
    }
    EXPECT_EQ(web::telecharger("https://bücher.test/livre", 100).octets, "livre");
    EXPECT_EQ(serveur.requetes().back().hote, "xn--bcher-kva.test");
}

TEST_F(Telechargement, EnTetesEnvoyesEtRienDeLEnvironnement) {
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
    ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
    serveur.servir("exemple.test", "/biscuit",
                   ReponseWeb::redirection(302, "/page").avec("Set-Cookie", "session=abc; Path=/"));
    serveur.servir("exemple.test", "/page", ReponseWeb::page("ok"));
    EXPECT_EQ(web::telecharger("http://exemple.test/biscuit", 100).octets, "ok");
    EXPECT_EQ(web::telecharger("http://exemple.test/page", 100).octets, "ok");
    ::unsetenv("http_proxy");
    ::unsetenv("HTTPS_PROXY");
    ::unsetenv("ALL_PROXY");

    std::vector<tests::RequeteWeb> requetes = serveur.requetes();
    ASSERT_EQ(requetes.size(), 3u);
    for (const tests::RequeteWeb& r : requetes) {
        EXPECT_EQ(r.entete("User-Agent"), std::string(web::AGENT_WEB));
        EXPECT_EQ(r.entete("User-Agent")->find('@'), std::string::npos);
        EXPECT_EQ(r.entete("Accept-Language"), "fr,en;q=0.7");
        EXPECT_EQ(r.cible.find("http"), std::string::npos);  // pas une requête de mandataire
    }
    // Le cookie revient au saut suivant du même téléchargement, jamais au suivant.
    EXPECT_EQ(requetes[1].entete("Cookie"), "session=abc");
    EXPECT_EQ(requetes[2].entete("Cookie"), std::nullopt);
}

TEST_F(Telechargement, RedirectionsSuiviesUneAUne) {
    // Cible relative, depuis la racine, « // » et absolue, puis la page.
    serveur.servir("exemple.test", "/a/1", ReponseWeb::redirection(301, "2?x=1"));
    serveur.servir("exemple.test", "/a/2", ReponseWeb::redirection(302, "/b/3?y=2"));
    serveur.servir("exemple.test", "/b/3", ReponseWeb::redirection(303, "//autre.test/4"));
    serveur.servir("autre.test", "/4", ReponseWeb::redirection(307, "https://exemple.test/5"));
    serveur.servir("exemple.test", "/5", ReponseWeb::page("fin"));
    web::Telechargement t = web::telecharger("http://exemple.test/a/1", 100);
    EXPECT_EQ(t.octets, "fin");
    EXPECT_EQ(t.adresse_finale, "https://exemple.test/5");
    std::vector<tests::RequeteWeb> requetes = serveur.requetes();
    ASSERT_EQ(requetes.size(), 5u);
    EXPECT_EQ(requetes[1].cible, "/a/2?x=1");
    EXPECT_EQ(requetes[2].cible, "/b/3?y=2");
    EXPECT_EQ(requetes[3].hote, "autre.test");
    EXPECT_FALSE(requetes[3].https);

    serveur.servir("exemple.test", "/5", ReponseWeb::redirection(308, "/6"));
    EXPECT_EQ(refus_de([] { web::telecharger("http://exemple.test/a/1", 100); }),
              "trop de redirections");
    ReponseWeb sans_destination;
    sans_destination.statut = 302;
    serveur.servir("exemple.test", "/perdue", sans_destination);
    EXPECT_EQ(refus_de([] { web::telecharger("http://exemple.test/perdue", 100); }),
              "redirection sans destination");
}

TEST_F(Telechargement, RedirectionVersLaMachineRefuseeAvantUneSecondeConnexion) {
    std::size_t connexions = 0;
    for (const char* cible : {"http://127.0.0.1:80/admin", "http://[::7f00:1]/admin",
                              "http://[::ffff:0:7f00:1]/admin"}) {
        serveur.servir("exemple.test", "/piege", ReponseWeb::redirection(302, cible));
        EXPECT_EQ(refus_de([] { web::telecharger("https://exemple.test/piege", 100); }),
                  NON_PUBLIQUE)
            << cible;
        EXPECT_EQ(serveur.connexions(), ++connexions) << cible;
    }
}

TEST(TelechargementLent, UnSiteQuiGoutteEstCoupeParLeDelaiDeToutLeTelechargement) {
    // Un octet toutes les 20 ms ne laisse jamais 10 s de silence : seul le délai de l'ensemble
    // (raccourci ici) l'arrête, bien avant les 20 s que durerait la page.
    tests::FauxWeb serveur;
    auto reseau = serveur.reseau({{"exemple.test", {"93.184.216.34"}}});
    reseau.delai_total = std::chrono::milliseconds(300);
    tests::ReseauEssai installe(std::move(reseau));
    ReponseWeb lente = ReponseWeb::page(std::string(1000, 'a'));
    lente.goutte = std::chrono::milliseconds(20);
    serveur.servir("exemple.test", "/lente", lente);
    // Le délai vaut pour l'ensemble, redirections comprises.
    serveur.servir("exemple.test", "/detour", ReponseWeb::redirection(302, "/lente"));
    for (const char* chemin : {"/lente", "/detour"})
        EXPECT_THROW(web::telecharger(std::string("https://exemple.test") + chemin, 100000),
                     tessilombe::wikipedia::EchecReseau)
            << chemin;
}

TEST_F(Telechargement, TailleBorneeDeclareeEtDecompressee) {
    const std::size_t maximum = 100000;
    std::string juste(maximum, 'a'), trop(maximum + 1, 'a');
    auto reponse = [](std::string corps, ReponseWeb::Envoi envoi, bool gzip = false) {
        ReponseWeb r = ReponseWeb::page(std::move(corps), "application/octet-stream");
        r.envoi = envoi;
        r.gzip = gzip;
        return r;
    };
    using Envoi = ReponseWeb::Envoi;
    serveur.servir("exemple.test", "/juste", reponse(juste, Envoi::Longueur));
    serveur.servir("exemple.test", "/juste-morceaux", reponse(juste, Envoi::Morceaux));
    serveur.servir("exemple.test", "/juste-gzip", reponse(juste, Envoi::Longueur, true));
    serveur.servir("exemple.test", "/trop", reponse(trop, Envoi::Longueur));
    serveur.servir("exemple.test", "/trop-morceaux", reponse(trop, Envoi::Morceaux));
    serveur.servir("exemple.test", "/trop-fin", reponse(trop, Envoi::Fermeture));
    serveur.servir("exemple.test", "/trop-gzip", reponse(trop, Envoi::Morceaux, true));
    ReponseWeb menteuse = reponse("petit", Envoi::Longueur);
    menteuse.longueur_declaree = maximum + 1;
    serveur.servir("exemple.test", "/declaree", menteuse);

    for (const char* chemin : {"/juste", "/juste-morceaux", "/juste-gzip"})
        EXPECT_EQ(web::telecharger(std::string("https://exemple.test") + chemin, maximum).octets,
                  juste)
            << chemin;
    for (const char* chemin : {"/trop", "/trop-morceaux", "/trop-fin", "/trop-gzip", "/declaree"})
        EXPECT_EQ(refus_de([&] {
                      web::telecharger(std::string("https://exemple.test") + chemin, maximum);
                  }),
                  "le contenu est trop gros")
            << chemin;
}

TEST_F(Telechargement, TypesEtStatutsFinaux) {
    serveur.servir("exemple.test", "/image", ReponseWeb::page("PNG", "image/png"));
    ReponseWeb sans_type;
    sans_type.corps = "?";
    serveur.servir("exemple.test", "/sans-type", sans_type);
    ReponseWeb absente;
    absente.statut = 404;
    serveur.servir("exemple.test", "/absente", absente);
    ReponseWeb occupee;
    occupee.statut = 503;
    serveur.servir("exemple.test", "/occupee", occupee);
    ReponseWeb choix = ReponseWeb::page("choix");
    choix.statut = 300;
    serveur.servir("exemple.test", "/choix", choix);

    EXPECT_EQ(
        refus_de([] { web::telecharger("https://exemple.test/image", 100, web::TYPES_PAGE); }),
        "contenu de type « image/png » : ce n'est pas une page web lisible");
    EXPECT_EQ(
        refus_de([] { web::telecharger("https://exemple.test/sans-type", 100, web::TYPES_PAGE); }),
        "contenu de type « inconnu » : ce n'est pas une page web lisible");
    const std::string_view images[] = {"image/jpeg"};
    EXPECT_EQ(refus_de([&] { web::telecharger("https://exemple.test/image", 100, images); }),
              "contenu de type « image/png » refusé");
    EXPECT_EQ(web::telecharger("https://exemple.test/image", 100).genre, "image/png");
    EXPECT_EQ(web::telecharger("https://exemple.test/choix", 100, web::TYPES_PAGE).octets, "choix");
    for (auto [chemin, statut] : {std::pair{"/absente", 404L}, std::pair{"/occupee", 503L}}) {
        try {
            web::telecharger(std::string("https://exemple.test") + chemin, 100);
            ADD_FAILURE() << chemin;
        } catch (const tessilombe::wikipedia::ErreurHttp& erreur) {
            EXPECT_EQ(erreur.statut(), statut);
        }
    }
}

TEST_F(Telechargement, CertificatVerifie) {
    // Le certificat du faux serveur ne couvre pas ce nom : la connexion échoue.
    tests::ReseauEssai autre{serveur.reseau({{"ailleurs.test", {"93.184.216.40"}}})};
    EXPECT_THROW(web::telecharger("https://ailleurs.test/", 100),
                 tessilombe::wikipedia::EchecReseau);
}
