// Les routes des sauvegardes : portes (jeton, réglage avancé) dans leur ordre, corps et champs
// stricts, statuts des refus ; en mémoire, puis un aller-retour sur un vrai serveur local.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "outils/attente.hpp"
#include "outils/client_http.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/echange_memoire.hpp"
#include "outils/fils_essai.hpp"
#include "outils/zip_essai.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/base/essais.hpp"
#include "tessilombe/collection/routes.hpp"
#include "tessilombe/commun/attentes.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_partage.hpp"
#include "tessilombe/hall_api/essais.hpp"
#include "tessilombe/hall_api/interne.hpp"
#include "tessilombe/p2p_identite.hpp"
#include "tessilombe/projet/routes.hpp"
#include "tessilombe/sauvegardes.hpp"
#include "tessilombe/sauvegardes/interne.hpp"
#include "tessilombe/serveur.hpp"
#include "tessilombe/serveur/essais.hpp"
#include "tessilombe/serveur/routes.hpp"

namespace fs = std::filesystem;
namespace sv = tessilombe::sauvegardes;
namespace serveur = tessilombe::serveur;
using nlohmann::ordered_json;

namespace {

// Compared in full with the `erreur` field of the answers, so a change to this wording on the
// server side has to be repeated here.
const std::string AVANCE = "réglage avancé : réservé à cet ordinateur et au réseau local";

// Un autre envoi brut, lu jusqu'au bout sous le délai commun du serveur.
serveur::Reponse lire_l_envoi(serveur::Echange& echange) {
    // Reads up to the announced Content-Length. If a client announces 200000 bytes and sends
    // 100000, this call is still waiting for the rest when the server's common delay runs out, and
    // the `ok` answer below is not reached.
    echange.lire_corps(static_cast<std::size_t>(echange.longueur()));
    return ordered_json{{"ok", true}};
}

class RoutesSauvegardes : public testing::Test {
  protected:
    // Declared before `table`, so the temporary collection is in place before `sv::routes()` is
    // called and outlives the table. GoogleTest builds a new fixture object for each test, so
    // backups and routes added by one test do not carry over to the next.
    tests::CollectionTemporaire collection;
    serveur::TableRoutes table{sv::routes()};

    // The in-memory requests of these tests end here and are dispatched against the current
    // content of `table`. A test that replaces or extends `table` therefore changes what its
    // following requests can reach, with no socket involved.
    tests::ReponseMemoire demander(tests::RequeteMemoire requete) {
        return tests::aiguiller(requete, table);
    }
    tests::ReponseMemoire get(std::string cible, bool jeton = true,
                              std::string adresse = "127.0.0.1") {
        tests::RequeteMemoire r;
        r.methode = "GET";
        r.cible = std::move(cible);
        r.adresse_client = std::move(adresse);
        // With `jeton` false the header is left out altogether, not sent empty. The download tests
        // rely on this: they pass the token in the query string, and a header would hide whether
        // the query alone is enough.
        if (jeton) r.entetes.emplace_back("X-Jeton", tests::JETON_MEMOIRE);
        return demander(r);
    }
    tests::ReponseMemoire poster(std::string cible, const ordered_json& corps) {
        return demander(tests::poster_json(std::move(cible), corps));
    }
};

TEST_F(RoutesSauvegardes, LaListeVerifieLeJetonPuisLeReglageAvance) {
    // The order of the two gates shows in these three requests. With both faults at once (no
    // token, outside address) the token error is returned, so the token is checked first; the
    // advanced-setting refusal appears once the token is right.
    EXPECT_EQ(get("/api/sauvegardes", false).json(), ordered_json({{"erreur", "jeton invalide"}}));
    EXPECT_EQ(get("/api/sauvegardes", false, "8.8.8.8").json()["erreur"], "jeton invalide");
    EXPECT_EQ(get("/api/sauvegardes", true, "8.8.8.8").json()["erreur"], AVANCE);
    tests::RequeteMemoire accent;
    accent.methode = "GET";
    accent.cible = "/api/sauvegardes";
    // The last two bytes are a UTF-8 "é". A token outside ASCII must be turned down with the same
    // 403 as a wrong one, without upsetting the comparison or the reading of the header.
    accent.entetes.emplace_back("X-Jeton", "Jeton\xC3\xA9");
    EXPECT_EQ(demander(accent).statut, 403);

    sv::creer("parametres");
    auto reponse = get("/api/sauvegardes");
    ASSERT_EQ(reponse.statut, 200);
    ordered_json corps = reponse.json();
    EXPECT_EQ(corps["ok"], true);
    EXPECT_EQ(corps["sauvegardes"].size(), 1u);
    // Comparing the dumped text also pins the order of the keys: `ordered_json` keeps insertion
    // order, so moving one type before another fails here even though the content is the same.
    EXPECT_EQ(
        corps["types"].dump(),
        R"({"ultra":"Ultra complète","complete":"Complète","parametres":"Uniquement les paramètres","collection":"Uniquement la collection"})");
}

TEST_F(RoutesSauvegardes, LeTelechargementPasseLaPorteAvanceePuisLeJetonPuisLeNom) {
    std::string jeton = std::string("jeton=") + tests::JETON_MEMOIRE;
    // The query token is valid and no a.zip exists yet, still the answer is the advanced-setting
    // refusal: the client's address is judged before the file is looked for, so an outside client
    // learns nothing about which backups exist.
    EXPECT_EQ(
        get("/sauvegardes/telecharger?" + jeton + "&nom=a.zip", false, "8.8.8.8").json()["erreur"],
        AVANCE);
    EXPECT_EQ(get("/sauvegardes/telecharger?nom=a.zip", false).json()["erreur"], "jeton invalide");
    // Four ways to be a bad name: "..%2Fa.zip" decodes to "../a.zip" and would leave the folder,
    // "a.txt" has the wrong extension, one is empty, and "a.zip.partiel" contains ".zip" without
    // ending in it. A well-formed but absent name, "a.zip" just below, gets a 404 instead.
    for (const char* nom : {"..%2Fa.zip", "a.txt", "", "a.zip.partiel"})
        EXPECT_EQ(get("/sauvegardes/telecharger?" + jeton + "&nom=" + nom, false).json(),
                  ordered_json({{"erreur", "nom de sauvegarde invalide"}}))
            << nom;
    EXPECT_EQ(get("/sauvegardes/telecharger?" + jeton + "&nom=a.zip", false).statut, 404);

    ordered_json entree = sv::creer("parametres");
    std::string nom = entree["nom"];
    auto reponse = get("/sauvegardes/telecharger?" + jeton + "&nom=" + nom, false);
    ASSERT_EQ(reponse.statut, 200);
    // The file is reopened in binary and compared byte for byte with the body, since a text-mode
    // read could alter an archive on some platforms and make the comparison meaningless.
    std::ifstream fichier(sv::dossier() / nom, std::ios::binary);
    EXPECT_EQ(reponse.corps, std::string(std::istreambuf_iterator<char>(fichier), {}));
    EXPECT_EQ(reponse.entete("Content-Type"), "application/zip");
    EXPECT_EQ(reponse.entete("Content-Length"), std::to_string(reponse.corps.size()));
    EXPECT_EQ(reponse.entete("Content-Disposition"), "attachment; filename=\"" + nom + "\"");
    EXPECT_EQ(reponse.entete("Cache-Control"), "no-store");
}

TEST_F(RoutesSauvegardes, LesActionsLisentLeursChampsStrictement) {
    // One row is a request and the exact refusal expected. The whole JSON body is compared, so an
    // extra field in an error answer also fails the row.
    struct Cas {
        std::string cible;
        ordered_json corps;
        int statut;
        std::string erreur;
    };
    // Several rows fix a rule. "Complete" fails where "complete" is accepted, so types are
    // case-sensitive. The string "true" and the number 1 do not count as a confirmation. The row
    // with "../x" has a bad name too, yet gets the confirmation error, so confirmation is checked
    // before the name. For a deletion, a null name and a missing name give the same 404.
    for (const Cas& c : std::vector<Cas>{
             {"/api/sauvegardes/creer", {{"type", 5}}, 400, "type de sauvegarde inconnu"},
             {"/api/sauvegardes/creer", {{"type", "Complete"}}, 400, "type de sauvegarde inconnu"},
             {"/api/sauvegardes/creer", ordered_json::array(), 400, "demande invalide"},
             {"/api/sauvegardes/restaurer",
              {{"nom", "x.zip"}, {"confirmation", "true"}},
              400,
              "confirmation nécessaire"},
             {"/api/sauvegardes/restaurer",
              {{"nom", "../x"}, {"confirmation", 1}},
              400,
              "confirmation nécessaire"},
             {"/api/sauvegardes/restaurer", {{"nom", "x.zip"}}, 400, "confirmation nécessaire"},
             {"/api/sauvegardes/restaurer",
              {{"nom", "x.zip"}, {"confirmation", true}},
              404,
              "sauvegarde introuvable"},
             {"/api/sauvegardes/supprimer", {{"nom", nullptr}}, 404, "nom de sauvegarde invalide"},
             {"/api/sauvegardes/supprimer", ordered_json::object(), 404,
              "nom de sauvegarde invalide"}}) {
        auto reponse = poster(c.cible, c.corps);
        EXPECT_EQ(reponse.statut, c.statut) << c.cible << " " << c.corps;
        EXPECT_EQ(reponse.json(), ordered_json({{"erreur", c.erreur}}))
            << c.cible << " " << c.corps;
    }
    // A 2000-character type is also an unknown type, but the answer is "corps invalide": the body
    // is refused before its `type` field is examined.
    auto long_corps =
        tests::poster_json("/api/sauvegardes/creer", {{"type", std::string(2000, 'x')}});
    EXPECT_EQ(demander(long_corps).json()["erreur"], "corps invalide");

    // 1 n'est pas vrai : une complète sans la clé.
    auto creee = poster("/api/sauvegardes/creer", {{"type", "complete"}, {"avec_cle", 1}});
    ASSERT_EQ(creee.statut, 200);
    EXPECT_EQ(creee.json()["sauvegarde"]["cle_identite"], false);
    EXPECT_EQ(creee.json()["sauvegarde"]["type"], "complete");

    // Une création pendant une autre : 409.
    {
        // Held by this same thread until the end of the block. The creation must therefore refuse
        // at once; if it waited for its turn instead, the test would block on itself.
        auto tenu = sv::interne::prendre_la_main();
        auto occupee = poster("/api/sauvegardes/creer", {{"type", "complete"}});
        EXPECT_EQ(occupee.statut, 409);
        EXPECT_EQ(occupee.json()["erreur"], "une sauvegarde ou une restauration est déjà en cours");
    }
    // The name comes from the creation answer, so the deletion is tried on a file that really
    // existed, and the check on disk shows that `ok` was more than a reply.
    std::string nom = creee.json()["sauvegarde"]["nom"];
    EXPECT_EQ(poster("/api/sauvegardes/supprimer", {{"nom", nom}}).json(),
              ordered_json({{"ok", true}}));
    EXPECT_FALSE(fs::exists(sv::dossier() / nom));
}

TEST_F(RoutesSauvegardes, LImportRefuseLesLongueursEtLesEnvoisCoupes) {
    // `longueur` announces a size independent of the real body, which is how truncated and
    // oversized uploads are simulated. With `std::nullopt` no Content-Length is added here. The
    // method is left at the default of `RequeteMemoire`.
    auto importer = [&](std::string corps, std::optional<std::string> longueur) {
        tests::RequeteMemoire r;
        r.cible = "/api/sauvegardes/importer";
        r.corps = std::move(corps);
        if (longueur) r.entetes.emplace_back("Content-Length", *longueur);
        return demander(r);
    };
    // A negative length gets the same answer as zero. Converted to an unsigned size without this
    // check, -3 would become an enormous length.
    for (const char* longueur : {"0", "-3"})
        EXPECT_EQ(importer("", longueur).json(), ordered_json({{"erreur", "fichier vide"}}));
    // 4294967297 is 2^32 + 1, which would become 1 if cut down to 32 bits. `octets_lus` at 0 shows
    // that the refusal rests on the header alone, before any of the body is read.
    auto gros = importer("", "4294967297");
    EXPECT_EQ(gros.statut, 400);
    EXPECT_EQ(gros.octets_lus, 0u);
    // Three bytes arrive out of the ten announced. The empty listing on the next line then shows
    // that none of the refused uploads left a backup behind.
    EXPECT_EQ(importer("abc", "10").json(), ordered_json({{"erreur", "envoi interrompu"}}));
    EXPECT_TRUE(sv::lister().empty());

    // The source archive is written at the root of the temporary collection and sent as raw bytes.
    // The stored copy gets a name of its own, with the "importee-" prefix, since the request
    // carries no file name.
    fs::path zip = collection.racine() / "s.zip";
    tests::ecrire_sauvegarde_essai(zip, "parametres");
    std::ifstream flux(zip, std::ios::binary);
    std::string octets(std::istreambuf_iterator<char>(flux), {});
    auto reponse = importer(octets, std::nullopt);
    ASSERT_EQ(reponse.statut, 200) << reponse.corps;
    EXPECT_TRUE(reponse.json()["sauvegarde"]["nom"].get<std::string>().starts_with("importee-"));
}

// The text shared by the writes turned down because of a restoration. It differs from the message
// of a backup creation refused at the same moment, and the tests use that difference to tell which
// of the two guards answered.
const std::string ECRITURE_REFUSEE =
    "une restauration de sauvegarde est en cours : rien n'est enregistré, réessaie une fois "
    "qu'elle sera finie";

// La restauration de `nom` dans son fil, arrêtée après sa sauvegarde de sécurité jusqu'à
// `reprendre` : les écritures sont alors suspendues.
class RestaurationRetenue {
  public:
    // The watcher is installed before the thread starts, otherwise the restoration could pass its
    // security step unseen and `arrivee` would wait for nothing. The thread takes its own copy of
    // `nom`, because the caller's string may be gone before the restoration reads it.
    explicit RestaurationRetenue(const std::string& nom) {
        sv::surveiller_restauration([this](sv::EtapeRestauration e) {
            // Other steps go through without stopping. On the security step the callback signals,
            // then blocks, which holds the restoration where it is. A promise can be fulfilled
            // once, so one object follows one restoration. The 60-second limit keeps a failed test
            // from hanging for good.
            if (e != sv::EtapeRestauration::Securite) return;
            arrivee_.set_value();
            libre_.wait_for(std::chrono::seconds(60));
        });
        fil_ = std::thread([this, nom] { sv::restaurer(nom); });
    }
    // Runs too when an ASSERT leaves the test early. The order matters: the thread is released and
    // joined first, then the watcher is removed, because the callback captures `this` and would
    // otherwise use members already destroyed.
    ~RestaurationRetenue() {
        reprendre();
        sv::surveiller_restauration({});
    }
    // To be called once per object: `get_future` throws on a second call for the same promise.
    // False means the restoration did not reach its security step within 60 seconds.
    bool arrivee() {
        return arrivee_.get_future().wait_for(std::chrono::seconds(60)) ==
               std::future_status::ready;
    }
    void reprendre() {
        // Makes a second call harmless. A test may call this and then let the destructor call it
        // again; without the guard, `set_value` on a promise already fulfilled would throw. On
        // return the thread has been joined, so the restoration is over.
        if (!fil_.joinable()) return;
        liberation_.set_value();
        fil_.join();
    }

  private:
    std::promise<void> arrivee_;
    std::promise<void> liberation_;
    // Initialised from `liberation_`, so it must stay declared after it: members are built in
    // declaration order, whatever the order of use.
    std::shared_future<void> libre_ = liberation_.get_future().share();
    std::thread fil_;
};

// Les POST qui n'écrivent rien, sauf ceux des sauvegardes (leur propre verrou) et ceux qui
// parlent à Wikipédia (aucun essai ne sort de la machine).
std::vector<const serveur::Route*> posts_sans_ecriture(const serveur::TableRoutes& table) {
    std::vector<const serveur::Route*> lignes;
    // The result holds pointers to the rows of `table`, not copies. Adding routes or replacing the
    // table while the vector is in use could leave them dangling.
    for (const serveur::Route& route : table.lignes())
        if (route.methode == serveur::Methode::Post && !serveur::ecrit(route) &&
            !std::string_view(route.chemin).starts_with("/api/sauvegardes/") &&
            !serveur::contient(route.portes, serveur::Porte::Wikipedia))
            lignes.push_back(&route);
    return lignes;
}

// Une demande que le gestionnaire de `chemin` accepte (sur la carte `carte`) : une ligne qui écrit
// et qui se dirait sans écriture va jusqu'à son écriture au lieu de s'arrêter sur sa demande.
// Les lignes absentes prennent un corps vide, qui leur suffit.
struct DemandeValide {
    std::string cible;
    ordered_json corps = ordered_json::object();
};
DemandeValide demande_valide(const std::string& chemin, std::int64_t carte) {
    // The map is keyed by the bare route path, while the request may carry a query. With card 7,
    // "/api/favori" gives "/api/favori?id=7&valeur=1" and an empty object as body. A path not in
    // the map is sent as it is, also with an empty object.
    const std::string id = std::to_string(carte);
    const std::string adresse = "https://fr.wikipedia.org/wiki/%C3%89l%C3%A9phant";
    const std::map<std::string, DemandeValide> demandes = {
        {"/api/flou", {"/api/flou", {{"url", adresse}, {"revele", true}}}},
        {"/api/favori", {"/api/favori?id=" + id + "&valeur=1"}},
        {"/api/corbeille/mettre", {"/api/corbeille/mettre", {{"ids", {carte}}}}},
        {"/api/fullart/apercu", {"/api/fullart/apercu", {{"id", carte}}}},
        {"/api/lot/analyser", {"/api/lot/analyser", {{"texte", "Paris\nLyon\n"}}}},
        {"/api/journal/lire", {"/api/journal/lire", {{"position", 0}}}},
    };
    auto trouvee = demandes.find(chemin);
    return trouvee != demandes.end() ? trouvee->second : DemandeValide{chemin};
}

// Pendant une restauration, chaque POST du programme qui écrit la collection ou les réglages est
// refusé tout de suite ; ceux qui n'écrivent rien et chaque GET sont servis comme hors d'une
// restauration sans rien écrire, même quand l'état gardé les fait écrire en passant (une
// recherche enregistrée sur des cartes aux clés à refaire, un filtre d'une catégorie disparue,
// une identité pas encore notée dans l'annuaire). Une création de sauvegarde garde son propre
// refus. Une fois finie, les réglages s'enregistrent et les ménages se font.
TEST_F(RoutesSauvegardes, UneRestaurationEnCoursRefuseChaqueRouteQuiEcrit) {
    // The fixture's table has the backup routes alone; the full table of the program is needed
    // here, since the test goes through its rows.
    table = tessilombe::projet::routes_du_programme(tests::fils_du_programme());
    {
        auto conn = tessilombe::base::connexion();
        // Written before the backup is made, so the value 999 is inside it and comes back with the
        // restoration. The last part of the test depends on this to see the clean-up done on
        // restored settings.
        tessilombe::base::ecrire_parametre_brut(conn, "ui.filtre_categorie", "999");
    }
    const std::string nom = sv::creer("complete")["nom"];
    // Après la sauvegarde : la collection en cours a une carte dont les clés de recherche sont
    // à refaire, une recherche enregistrée, et une identité que l'annuaire ne connaît pas.
    std::int64_t carte = 0;
    {
        auto conn = tessilombe::base::connexion();
        // Inserted with plain SQL, after the backup. The card is thus visible while the
        // restoration is held and gone once it is finished, and its search keys have not been
        // prepared by the program.
        conn.executer(
            "INSERT INTO cartes (titre, rarete, rarete_tiree, tire_le, vues_moyenne, vues_total, "
            "url_article, langue) VALUES ('Éléphant', 'R', 'R', '2026-03-01T14:05:09+01:00', 1, "
            "30, 'https://fr.wikipedia.org/wiki/%C3%89l%C3%A9phant', 'fr')");
        carte = conn.dernier_id();
        tessilombe::base::ecrire_parametre_brut(conn, "ui.recherche", "\"elephant\"");
    }
    if (tessilombe::p2p_identite::disponible())
        tessilombe::p2p_identite::charger_ou_creer(tessilombe::p2p_identite::Creation::Oui);
    tessilombe::hall_api::interne::oublier_identite_suivie();
    const std::vector<std::string> pages = {"/api/collection", "/", "/corbeille"};

    RestaurationRetenue restauration(nom);
    ASSERT_TRUE(restauration.arrivee());
    EXPECT_TRUE(sv::restauration_en_cours());

    int ecrivent = 0;
    // The rows are taken from the table itself, so a new writing route is covered without touching
    // the test. Most bodies are an empty object, yet the answer must be the 409: the refusal comes
    // before the request is validated.
    for (const serveur::Route& route : table.lignes()) {
        if (route.methode != serveur::Methode::Post || !serveur::ecrit(route)) continue;
        ++ecrivent;
        const DemandeValide demande = demande_valide(std::string(route.chemin), carte);
        auto refus = poster(demande.cible, demande.corps);
        EXPECT_EQ(refus.statut, 409) << route.chemin;
        EXPECT_EQ(refus.json()["erreur"], ECRITURE_REFUSEE) << route.chemin;
    }
    // Without a floor on the count, an empty or partial table would let the loop above pass
    // without checking anything.
    EXPECT_GT(ecrivent, 40) << "la table du programme est bien celle-ci";
    auto ecritures_vues = [] {
        return tessilombe::base::essais::ecritures_sans_droit() +
               tessilombe::base::essais::tentatives_des_routes_sans_ecriture();
    };

    std::vector<std::string> ecrivent_sans_porte;
    auto sans_ecriture = [&](const std::string& chemin, auto&& demande) {
        // The counters are read around each request, so an attempted write is charged to the route
        // that made it. Paths are collected instead of failing at once, and the comparison with an
        // empty list further down then names all the culprits together.
        const int avant = ecritures_vues();
        auto reponse = demande();
        if (ecritures_vues() != avant) ecrivent_sans_porte.push_back(chemin);
        return reponse;
    };
    std::map<std::string, int> pendant;
    for (const std::string& chemin : pages)
        EXPECT_EQ(sans_ecriture(chemin, [&] { return get(chemin); }).statut, 200) << chemin;
    // The restoration is held before it replaces anything, so the current collection with its
    // single card still answers. The saved search "elephant" has to find "Éléphant" although its
    // stored keys are out of date and cannot be rewritten now.
    const auto trouvees = get("/api/collection").json();
    EXPECT_EQ(trouvees["total"], 1) << "la recherche trouve sans ses clés stockées";
    for (const serveur::Route* route : posts_sans_ecriture(table)) {
        const std::string chemin(route->chemin);
        const DemandeValide demande = demande_valide(chemin, carte);
        // The status is kept to be compared with the one given by the same request after the
        // restoration; a difference would mean that the restoration changed the answer of a route
        // that writes nothing.
        pendant[chemin] =
            sans_ecriture(chemin, [&] { return poster(demande.cible, demande.corps); }).statut;
    }
    // GET rows are called with their bare path and may well answer an error for lack of
    // parameters. Their status is ignored; what counts is whether they tried to write.
    for (const serveur::Route& route : table.lignes())
        if (route.methode == serveur::Methode::Get)
            sans_ecriture(std::string(route.chemin),
                          [&] { return get(std::string(route.chemin)); });
    EXPECT_EQ(ecrivent_sans_porte, std::vector<std::string>{});
    EXPECT_EQ(pendant["/api/fullart/apercu"], 200) << "lu et servi, pas un 409";
    EXPECT_EQ(pendant["/api/hall/tor/arreter"], 200);
    EXPECT_EQ(tessilombe::hall_api::essais::identite_suivie(), "")
        << "la note de l'identité attend la fin de la restauration";
    EXPECT_EQ(get("/api/sauvegardes").statut, 200);
    auto creation = poster("/api/sauvegardes/creer", {{"type", "complete"}});
    EXPECT_EQ(creation.statut, 409);
    EXPECT_EQ(creation.json()["erreur"], "une sauvegarde ou une restauration est déjà en cours");

    // Finie, chaque POST qui n'écrit rien répond comme pendant ; la carte de l'aperçu n'est pas
    // dans la collection restaurée.
    pendant["/api/fullart/apercu"] = 404;
    // Returns after the restoration thread has been joined, so the checks below need no waiting of
    // their own.
    restauration.reprendre();
    EXPECT_FALSE(sv::restauration_en_cours());
    EXPECT_EQ(poster("/api/configuration", {{"valeurs", {{"TITRE_SITE", "Après"}}}}).statut, 200);
    EXPECT_EQ(tessilombe::config::TITRE_SITE(), "Après");
    for (const serveur::Route* route : posts_sans_ecriture(table)) {
        const std::string chemin(route->chemin);
        const DemandeValide demande = demande_valide(chemin, carte);
        EXPECT_EQ(poster(demande.cible, demande.corps).statut, pendant[chemin]) << chemin;
    }
    EXPECT_EQ(get("/api/collection").statut, 200);
    // Opened after the restoration, so it reads the restored database. The filter came back as
    // 999, a category that does not exist, and must have been replaced by "null" while the
    // requests above were served.
    auto conn = tessilombe::base::connexion();
    EXPECT_EQ(
        conn.valeur<std::string>("SELECT valeur FROM parametres WHERE cle = 'ui.filtre_categorie'"),
        std::optional<std::string>("null"))
        << "le ménage se fait sur les réglages restaurés, une fois la restauration finie";
    if (tessilombe::p2p_identite::disponible()) {
        // `Creation::Non` loads the existing identity without making one, so the comparison below
        // cannot succeed thanks to an identity created on the spot.
        const auto moi =
            tessilombe::p2p_identite::charger_ou_creer(tessilombe::p2p_identite::Creation::Non);
        EXPECT_EQ(tessilombe::hall_api::essais::identite_suivie(), moi->id());
        EXPECT_EQ(conn.valeur<std::string>("SELECT dernier_id FROM p2p_moi WHERE id = 1"),
                  std::optional<std::string>(moi->id()))
            << "la note refusée pendant la restauration se refait sur l'annuaire restauré";
    }
}

// Une transaction ouverte quand la restauration est demandée : la restauration ne commence rien
// (ni sauvegarde de sécurité, ni changement) tant qu'elle n'est pas validée, et refuse tout de
// suite les écritures qui arrivent pendant cette attente.
struct EcritureRetenue {
    // `entree` is fulfilled by the route once it is where the test wants it, `liberation` by the
    // test to let it go on. Both promises serve once, so each held request needs a new object.
    std::promise<void> entree;
    std::promise<void> liberation;
};
// Route handlers here are plain functions that receive just the exchange, so the test reaches them
// through this global. It must be set before the request is sent and may be cleared only when the
// handler has finished with it.
EcritureRetenue* ecriture_retenue = nullptr;

serveur::Reponse ecrire_dans_une_transaction(serveur::Echange&) {
    auto conn = tessilombe::base::connexion_rapide();
    tessilombe::base::transaction(conn, [&] {
        // Sets each value to itself: the transaction has truly written, but the data stays the
        // same. The signal comes after this statement, so the test resumes with the transaction
        // open and already writing.
        conn.executer("UPDATE parametres SET valeur = valeur");
        ecriture_retenue->entree.set_value();
        ecriture_retenue->liberation.get_future().wait_for(std::chrono::seconds(60));
    });
    return ordered_json{{"ok", true}};
}

// Les étapes de la restauration vues jusqu'ici.
struct EtapesVues {
    // The watcher adds steps from the restoration's side while the test thread calls `vide`, so
    // both go through this lock.
    std::mutex verrou;
    std::vector<sv::EtapeRestauration> etapes;
    bool vide() {
        std::lock_guard garde(verrou);
        return etapes.empty();
    }
};

TEST_F(RoutesSauvegardes, LaRestaurationAttendLaTransactionEnCoursAvantDeRienCommencer) {
    EcritureRetenue retenue;
    ecriture_retenue = &retenue;
    table.ajouter({serveur::Methode::Post, "/essai/ecrire", ecrire_dans_une_transaction});
    // Brings in "/api/favori", used below as an ordinary write arriving from outside the open
    // transaction.
    table.ajouter(tessilombe::collection::routes());
    const std::string nom = sv::creer("complete")["nom"];
    auto ecriture = std::async(
        std::launch::async, [&] { return poster("/essai/ecrire", ordered_json::object()).statut; });
    ASSERT_EQ(retenue.entree.get_future().wait_for(std::chrono::seconds(60)),
              std::future_status::ready);

    EtapesVues vues;
    // The callback keeps a reference to `vues`, a local of this test, which is why it is removed
    // at the end before `vues` goes away.
    sv::surveiller_restauration([&](sv::EtapeRestauration e) {
        std::lock_guard garde(vues.verrou);
        vues.etapes.push_back(e);
    });
    auto restauration = std::async(std::launch::async, [&] { return sv::restaurer(nom); });
    // Elle attend l'écriture, ou (si elle ne l'attendait pas) passe à sa première étape.
    ASSERT_TRUE(tests::attendre_que([&] {
        // Either outcome ends the wait, so a restoration that starts too early is reported at once
        // by the next check instead of by a timeout.
        return tessilombe::base::essais::restauration_en_attente_des_ecritures() || !vues.vide();
    }));
    EXPECT_TRUE(vues.vide()) << "la restauration a commencé sous une transaction en cours";
    auto pendant = poster("/api/favori", {{"id", 1}, {"favori", true}});
    EXPECT_EQ(pendant.statut, 409);
    EXPECT_EQ(pendant.json()["erreur"], ECRITURE_REFUSEE);

    // The open transaction must still succeed with 200: asking for a restoration refuses new
    // writes but does not cancel the one under way. The steps seen afterwards also prove that the
    // watcher was working when it was found empty above.
    retenue.liberation.set_value();
    EXPECT_EQ(ecriture.get(), 200);
    EXPECT_EQ(restauration.get()["type"], "complete");
    EXPECT_FALSE(vues.vide());
    sv::surveiller_restauration({});
    ecriture_retenue = nullptr;
}

// Une requête longue entre sa lecture et son écriture (un envoi lent, une copie qui attend le
// réseau) ne retient pas la restauration : celle-ci se fait sans l'attendre, et l'écriture qui
// vient après reçoit le 409 sans rien changer de la collection restaurée.
serveur::Reponse lire_attendre_ecrire(serveur::Echange&) {
    // The signal is given before any connection is opened, so the request holds no write right
    // while it waits. The connection and the update come after the restoration, and that is where
    // the refusal has to occur.
    ecriture_retenue->entree.set_value();
    ecriture_retenue->liberation.get_future().wait_for(std::chrono::seconds(60));
    auto conn = tessilombe::base::connexion_rapide();
    conn.executer("UPDATE categories SET nom = 'Tardive' WHERE cle = 'sauvee'");
    return ordered_json{{"ok", true}};
}

TEST_F(RoutesSauvegardes, UneLongueRequeteNeRetientPasLaRestaurationEtNEcritPasApres) {
    EcritureRetenue retenue;
    ecriture_retenue = &retenue;
    table.ajouter({serveur::Methode::Post, "/api/essai/lent", lire_attendre_ecrire});
    auto conn = tessilombe::base::connexion_rapide();
    // Three names tell the outcomes apart: "Sauvée" is in the backup, "Après" is set once the
    // backup is made, and "Tardive" is what the slow request tries to write. Reading "Sauvée" at
    // the end means the restoration took place and the late write did not.
    conn.executer(
        "INSERT INTO categories (nom, cle, couleur) VALUES ('Sauvée', 'sauvee', "
        "'#123456')");
    const std::string nom = sv::creer("complete")["nom"];
    conn.executer("UPDATE categories SET nom = 'Après' WHERE cle = 'sauvee'");
    auto lente = std::async(std::launch::async,
                            [&] { return poster("/api/essai/lent", ordered_json::object()); });
    ASSERT_EQ(retenue.entree.get_future().wait_for(std::chrono::seconds(60)),
              std::future_status::ready);
    // Run on the test's own thread while the slow request is still blocked. It is released on the
    // next line, so a restoration that waited for it could not finish normally here.
    EXPECT_EQ(sv::restaurer(nom)["type"], "complete") << "la restauration ne l'attend pas";
    retenue.liberation.set_value();
    auto reponse = lente.get();
    EXPECT_EQ(reponse.statut, 409);
    EXPECT_EQ(reponse.json()["erreur"], ECRITURE_REFUSEE);
    EXPECT_EQ(conn.valeur<std::string>("SELECT nom FROM categories WHERE cle = 'sauvee'"),
              std::optional<std::string>("Sauvée"));
    ecriture_retenue = nullptr;
}

// Une écriture qui ne finit pas : la restauration l'attend un temps borné, puis renonce sans
// rien changer, et les écritures reprennent.
TEST_F(RoutesSauvegardes, UneRestaurationQuiAttendTropLesEcrituresRenonce) {
    const std::string nom = sv::creer("complete")["nom"];
    auto horloge = std::make_shared<tessilombe::horloge::HorlogeManuelle>(
        tessilombe::horloge::Instant(std::chrono::seconds(1800000000)));
    tessilombe::horloge::remplacer(horloge);
    // Puts the real clock back even when an ASSERT leaves the test early. Declared before the
    // futures, it is destroyed after them; a future from `std::async` waits for its task in its
    // destructor, so the tasks end under the manual clock.
    struct HorlogeRendue {
        ~HorlogeRendue() { tessilombe::horloge::remplacer(nullptr); }
    } rendue;
    std::promise<void> prise;
    std::promise<void> liberation;
    auto ecriture = std::async(std::launch::async, [&] {
        // The right is held by this local until the lambda returns, so the write counts as in
        // progress until `liberation` is set.
        auto droit = tessilombe::base::ecriture_admise();
        prise.set_value();
        liberation.get_future().wait_for(std::chrono::seconds(60));
        return droit.has_value();
    });
    ASSERT_EQ(prise.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto restauration = std::async(std::launch::async, [&] { return sv::restaurer(nom); });
    // Moves the manual clock to the deadline of the restoration's wait, which makes the bounded
    // wait expire without spending real time. False means no wait was found to advance to.
    ASSERT_TRUE(tessilombe::horloge::avancer_a_la_prochaine_attente(*horloge));
    try {
        // `get` rethrows here the exception raised in the task. If it returns normally the
        // restoration went through, and the line after it marks the failure.
        restauration.get();
        ADD_FAILURE() << "la restauration aurait dû renoncer";
    } catch (const sv::SauvegardeEnCours& refus) {
        EXPECT_EQ(refus.statut(), 409);
        EXPECT_STREQ(refus.what(),
                     "des enregistrements sont en cours : la restauration n'a pas commencé, "
                     "réessaie dans un instant");
    }
    EXPECT_FALSE(sv::restauration_en_cours());
    // Asked for while the first right is still held: giving up must reopen the door to new writes
    // without needing the stuck one to finish.
    EXPECT_TRUE(tessilombe::base::ecriture_admise().has_value());
    liberation.set_value();
    EXPECT_TRUE(ecriture.get());
    EXPECT_EQ(sv::lister().size(), 1u) << "pas de sauvegarde de sécurité";
}

// Une page porte les numéros des cartes qu'elle montre. Pendant une restauration, la page
// d'avant reçoit le 409 des restaurations ; après elle, ni elle ni une page servie pendant la
// restauration (qui peut montrer la collection d'avant) n'écrivent plus rien : « jeton
// invalide », que les scripts des pages remplacent par la phrase qui dit de recharger. Une page
// rechargée écrit de nouveau.
TEST_F(RoutesSauvegardes, UnePageDAvantUneRestaurationNEcritPasSurLesCartesRestaurees) {
    table = tessilombe::projet::routes_du_programme(tests::fils_du_programme());
    const std::string lancement = "JetonDuVraiServeur42";
    auto serveur_local =
        serveur::creer_serveur(lancement, {false, 0, 1, std::chrono::seconds(20)}, table);
    std::thread fil([&] { serveur_local->servir(); });
    // Stops the server, then joins, since `servir` has to return before the join can complete. The
    // guard matters because the ASSERTs below can leave the test early, and destroying a thread
    // that is still joinable ends the process.
    struct Arret {
        serveur::ServeurLocal& serveur;
        std::thread& fil;
        ~Arret() {
            serveur.arreter();
            fil.join();
        }
    } arret{*serveur_local, fil};
    const std::uint16_t port = serveur_local->port();
    auto jeton_de_la_page = [&] {
        auto page = tests::echanger(port, tests::requete_http("GET", "/", port));
        const std::string balise = "<meta name=\"jeton\" content=\"";
        const auto debut = page.corps.find(balise);
        if (debut == std::string::npos) return std::string();
        // Takes what lies between the opening tag and the next quote. The tag is 28 characters
        // long, so with `debut` at 100 and the closing quote at 148, it copies 148 - 100 - 28 = 20
        // characters from position 128. A page without the tag gives an empty string.
        return page.corps.substr(
            debut + balise.size(),
            page.corps.find('"', debut + balise.size()) - debut - balise.size());
    };
    auto etoile = [&](const std::string& jeton) {
        return tests::echanger(port, tests::requete_http("POST", "/api/favori?id=1&valeur=1", port,
                                                         {{"X-Jeton", jeton}}));
    };
    // Opens a connection at each call, so the value is read from the database in place at that
    // moment, before or after the restoration.
    auto favori = [] {
        auto conn = tessilombe::base::connexion_rapide();
        return conn.valeur<std::int64_t>("SELECT favori FROM cartes WHERE id = 1");
    };
    {
        auto conn = tessilombe::base::connexion_rapide();
        conn.executer(
            "INSERT INTO cartes (titre, rarete, rarete_tiree, tire_le, vues_moyenne, vues_total, "
            "url_article, langue) VALUES ('Autre 1', 'R', 'R', '2026-12-01T10:00:00+01:00', 1, "
            "1, 'https://fr.wikipedia.org/wiki/Autre_1', 'fr')");
    }
    // The backup already contains the card, so the restored collection has a card numbered 1
    // again. An old page's request would find a target, and only its token can stop it.
    const std::string nom = sv::creer("collection")["nom"];
    const std::string avant = jeton_de_la_page();
    ASSERT_EQ(avant, lancement);

    std::string pendant;
    {
        // The closing brace of this block is what finishes the restoration: the destructor
        // releases the thread and joins it, so the checks after the block run on the restored
        // collection.
        RestaurationRetenue restauration(nom);
        ASSERT_TRUE(restauration.arrivee());
        auto refus = etoile(avant);
        EXPECT_EQ(refus.statut, 409);
        EXPECT_EQ(ordered_json::parse(refus.corps)["erreur"], ECRITURE_REFUSEE);
        pendant = jeton_de_la_page();
        EXPECT_EQ(etoile(pendant).statut, 409);
    }
    // Both pages now get a 403 for their token, no longer the 409 of a running restoration. The
    // download link carries its token in the query and has to expire in the same way.
    for (const std::string& perime : {avant, pendant}) {
        auto refus = etoile(perime);
        EXPECT_EQ(refus.statut, 403);
        EXPECT_EQ(ordered_json::parse(refus.corps), ordered_json({{"erreur", "jeton invalide"}}));
        auto lien = tests::echanger(
            port, tests::requete_http(
                      "GET", "/sauvegardes/telecharger?jeton=" + perime + "&nom=" + nom, port));
        EXPECT_EQ(lien.statut, 403);
    }
    EXPECT_EQ(favori(), 0);

    // The new token differs from that of the page served during the restoration too, so the change
    // of token is tied to the end of the restoration and not just to its start.
    const std::string apres = jeton_de_la_page();
    EXPECT_NE(apres, avant);
    EXPECT_NE(apres, pendant);
    EXPECT_EQ(apres, serveur::essais::jeton_de_page(*serveur_local));
    EXPECT_EQ(etoile(apres).statut, 200);
    EXPECT_EQ(favori(), 1);
}

TEST_F(RoutesSauvegardes, UnAllerRetourSurLeVraiServeur) {
    const std::string jeton = "JetonDuVraiServeur42";
    auto serveur_local =
        serveur::creer_serveur(jeton, {false, 0, 1, std::chrono::seconds(20)}, table);
    std::thread fil([&] { serveur_local->servir(); });
    std::uint16_t port = serveur_local->port();
    auto poster_reel = [&](std::string_view cible, std::string_view corps) {
        return tests::echanger(
            port,
            tests::requete_http("POST", cible, port,
                                {{"X-Jeton", jeton}, {"Content-Type", "application/json"}}, corps));
    };

    auto creee = poster_reel("/api/sauvegardes/creer", R"({"type": "complete"})");
    ASSERT_EQ(creee.statut, 200) << creee.corps;
    std::string nom = ordered_json::parse(creee.corps)["sauvegarde"]["nom"];
    auto liste = tests::echanger(
        port, tests::requete_http("GET", "/api/sauvegardes", port, {{"X-Jeton", jeton}}));
    EXPECT_EQ(ordered_json::parse(liste.corps)["sauvegardes"][0]["nom"], nom);
    auto telechargee = tests::echanger(
        port, tests::requete_http("GET", "/sauvegardes/telecharger?jeton=" + jeton + "&nom=" + nom,
                                  port));
    ASSERT_EQ(telechargee.statut, 200);
    // The downloaded bytes are sent back untouched as the request body, without a form around
    // them. The comparison of the two files below shows that the import stores exactly what it
    // received.
    auto importee =
        tests::echanger(port, tests::requete_http("POST", "/api/sauvegardes/importer", port,
                                                  {{"X-Jeton", jeton}}, telechargee.corps));
    ASSERT_EQ(importee.statut, 200) << importee.corps;
    std::string nom_import = ordered_json::parse(importee.corps)["sauvegarde"]["nom"];
    {
        std::ifstream a(sv::dossier() / nom, std::ios::binary),
            b(sv::dossier() / nom_import, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}),
                  std::string(std::istreambuf_iterator<char>(b), {}));
    }
    // Restores the imported copy, not the original, so that the whole loop is exercised. The name
    // is pasted straight into the JSON text, which works as long as it has no quote or backslash.
    auto restauree = poster_reel("/api/sauvegardes/restaurer",
                                 R"({"nom": ")" + nom_import + R"(", "confirmation": true})");
    ASSERT_EQ(restauree.statut, 200) << restauree.corps;
    ordered_json resume = ordered_json::parse(restauree.corps)["resume"];
    EXPECT_EQ(resume["type"], "complete");
    EXPECT_EQ(resume["nb_cartes"], 0);

    serveur_local->arreter();
    fil.join();
}

// Un import plus lent que le délai commun aboutit ; un autre envoi aussi lent est coupé. L'import
// est accepté le premier : quand l'autre envoi est coupé, le délai commun de l'import est passé.
TEST_F(RoutesSauvegardes, LImportDureAuDelaDuDelaiCommunQuiCoupeLesAutresEnvois) {
    const std::string jeton = "JetonDuVraiServeur42";
    // A separate table, since a route subject to the common delay has to be added next to the
    // backup routes for comparison.
    serveur::TableRoutes routes{sv::routes()};
    routes.ajouter(serveur::Route{serveur::Methode::Post, "/essai/envoi", lire_l_envoi});
    auto serveur_local =
        serveur::creer_serveur(jeton, {false, 0, 1, std::chrono::milliseconds(500)}, routes);
    std::thread fil([&] { serveur_local->servir(); });
    std::uint16_t port = serveur_local->port();

    // Plus grosse que ce que la boucle du serveur lit avant de choisir la route.
    fs::path zip = collection.racine() / "lente.zip";
    tests::ecrire_sauvegarde_essai(zip, "parametres",
                                   {{"sons/long.mp3", std::string(200000, 'x')}});
    std::ifstream flux(zip, std::ios::binary);
    std::string archive(std::istreambuf_iterator<char>(flux), {});
    // The archive goes out in two halves. The pause between them is the time the server takes to
    // cut the other upload, so the test needs no sleep of its own.
    const std::size_t moitie = archive.size() / 2;

    tests::ConnexionEssai import(port);
    import.envoyer(tests::requete_http("POST", "/api/sauvegardes/importer", port,
                                       {{"X-Jeton", jeton},
                                        { "Content-Length",
                                          std::to_string(archive.size()) }}) +
                   archive.substr(0, moitie));
    // Announces 200000 bytes, sends 100000 and keeps the connection open, so only the server can
    // end the exchange. The call returns once the 500 ms delay has cut it, and status 0 means no
    // HTTP answer came back.
    auto autre =
        tests::echanger(port,
                        tests::requete_http("POST", "/essai/envoi", port,
                                            {{"X-Jeton", jeton}, {"Content-Length", "200000"}},
                                            std::string(100000, 'y')),
                        tests::FinEnvoi::GarderOuvert);
    EXPECT_EQ(autre.statut, 0) << autre.brut;

    import.envoyer(std::string_view(archive).substr(moitie));
    // The second half leaves after the cut above, when the import has already lasted longer than
    // the common delay. A 200 here shows that the import route is not held to that delay.
    auto importee = import.lire_reponse();
    ASSERT_EQ(importee.statut, 200) << importee.brut;
    EXPECT_TRUE(
        ordered_json::parse(importee.corps)["sauvegarde"]["nom"].get<std::string>().starts_with(
            "importee-"));

    serveur_local->arreter();
    fil.join();
}

}  // namespace
