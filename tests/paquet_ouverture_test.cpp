// L'ouverture d'un paquet de bout en bout, contre le faux Wikipédia et une vraie base : depuis la
// réserve sans requête, en direct dans les deux modes, le flux et sa promesse, le paquet divin,
// les échecs sans rien perdre, le retrait, la remise à une page qui revient, et deux ouvertures
// à la fois. Le tirage des titres est remplacé par une liste connue du faux serveur.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>

#include "outils/carte_essai.hpp"
#include "outils/chemins.hpp"
#include "outils/client_http.hpp"
#include "outils/essai_articles.hpp"
#include "outils/essai_wikipedia.hpp"
#include "outils/fils_essai.hpp"
#include "outils/gif_essai.hpp"
#include "outils/modele_paquets.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/commun/fil.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/gifs.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/paquet.hpp"
#include "tessilombe/paquet/interne.hpp"
#include "tessilombe/projet/routes.hpp"
#include "tessilombe/reserve.hpp"
#include "tessilombe/reserve/interne.hpp"
#include "tessilombe/sauvegardes.hpp"
#include "tessilombe/serveur.hpp"
#include "tessilombe/serveur/essais.hpp"
#include "tessilombe/serveur/routes.hpp"
#include "tessilombe/stats/interne.hpp"
#include "tessilombe/tirage.hpp"
#include "tessilombe/tirage/essais.hpp"
#include "tessilombe/wikipedia/articles.hpp"
#include "tessilombe/wikipedia/essais.hpp"

using namespace tessilombe;
using paquet::Evenement;
using tests::ReponseScriptee;
using tests::Route;
using Json = nlohmann::ordered_json;

namespace {

const Route TOUT{"", "*"};

// Des vues de chaque rang de l'échelle par défaut, et toutes les statistiques.
const std::vector<std::pair<std::string, int>> ARTICLES = {
    {"Hameau", 3},    {"Village", 60}, {"Chat", 800},  {"Lyon", 2500},
    {"Paris", 12000}, {"Tour", 15000}, {"Fleuve", 20}, {"Montagne", 11000}};

Json modele() {
    Json pages = Json::array();
    int id = 1;
    for (const auto& [titre, vues] : ARTICLES) {
        pages.push_back({{"title", titre},
                         {"pageid", id++},
                         {"vues_par_jour", vues},
                         {"langlinks", 40},
                         {"edits", 900},
                         {"backlinks", 120}});
    }
    return {{"wikis", {{"fr", {{"pages", pages}}}}}};
}

// Un lot au hasard du faux serveur : (titre, vues du 14 mars 2025).
ReponseScriptee lot(std::vector<std::pair<std::string, int>> articles) {
    Json pages = Json::object();
    for (const auto& [titre, vues] : articles) {
        int id = static_cast<int>(pages.size()) + 1;
        pages[std::to_string(id)] = {
            {"pageid", id}, {"ns", 0}, {"title", titre}, {"pageviews", {{"2025-03-14", vues}}}};
    }
    return ReponseScriptee::json(200, {{"query", {{"pages", pages}}}});
}

// Le faux serveur répond aux lots au hasard par ceux de `lots`, dans l'ordre, puis par son modèle.
void servir_les_lots(tests::FauxWikipedia& serveur, std::vector<ReponseScriptee>& lots) {
    serveur.traiter(tests::ROUTE_API_FR,
                    [&lots](const tests::RequeteRecue& r) -> std::optional<ReponseScriptee> {
                        if (r.parametre("generator") != "random" || lots.empty())
                            return std::nullopt;
                        ReponseScriptee reponse = lots.front();
                        lots.erase(lots.begin());
                        return reponse;
                    });
}

// Les scripts du faux serveur qui tiennent des valeurs de l'essai partent avec elles.
struct ScriptsOublies {
    tests::FauxWikipedia& serveur;
    ~ScriptsOublies() { serveur.oublier_scripts(); }
};

std::vector<wikipedia::TitreTire> tirages(std::vector<std::string> titres) {
    std::vector<wikipedia::TitreTire> t;
    for (auto& titre : titres) t.push_back({std::move(titre), "", commun::maintenant_iso()});
    return t;
}

Carte carte_de_reserve(std::string titre, std::string rarete = "C") {
    Carte c;
    c.url = "https://fr.wikipedia.org/wiki/" + titre;
    c.titre = std::move(titre);
    c.rarete = std::move(rarete);
    c.langue = "fr";
    c.vues_moyenne = 2;
    c.vues_total = 60;
    c.nb_revisions = 10;
    c.nb_liens_entrants = 3;
    return c;
}

// Les groupes des fils que l'ouverture lance en finissant : ceux du binaire d'essai, que les
// routes prennent aussi dans leur requête.
paquet::FilsOuverture fils_de_l_ouverture() {
    auto& fils = tests::fils_du_programme();
    return {fils.candidats(), fils.stats_paquet()};
}

// Les voisins du vrai programme, sans la réserve de fond qu'une ouverture relance 1,5 s après
// sa fin : ses lots au hasard tomberaient dans le journal du faux serveur du cas suivant.
paquet::Voisins voisins_sans_remplissage() {
    auto v = paquet::voisins_par_defaut();
    v.remplir_pool_en_fond = [](tirage::FilsCandidats&, horloge::Secondes) {};
    return v;
}

class OuverturePaquet : public tests::AvecFauxWikipedia {
  protected:
    void SetUp() override {
        AvecFauxWikipedia::SetUp();
        base::connexion();  // la collection au schéma courant, dans le dossier du test
        horloge_manuelle();
        serveur().definir_modele(modele());
        config::appliquer("GODPACK_UN_SUR", 0);
        config::appliquer("PAQUET_ECART", 0.1);
        paquet::reinitialiser_etat();
        brancher({"Hameau", "Village", "Chat", "Lyon", "Paris"});
    }
    void TearDown() override {
        tests::fils_du_programme().stats_paquet().rejoindre();
        paquet::brancher_voisins(paquet::voisins_par_defaut());
        paquet::reinitialiser_etat();
        AvecFauxWikipedia::TearDown();
    }

    // Le tirage rend ces titres, sans relancer la réserve de fond ; les réveils des travailleurs
    // sont comptés.
    void brancher(std::vector<std::string> titres) {
        auto v = voisins_sans_remplissage();
        v.preparer = [](int nombre) {
            return paquet::PlanTirage{std::vector<std::string>(nombre, "C"), 1};
        };
        v.tirer_titres = [titres, this](int nombre, paquet::Annonceur*, const paquet::PlanTirage*) {
            ++tirages_demandes;
            utilisateurs_au_tirage = reserve::utilisateurs();
            auto t = tirages(titres);
            if (static_cast<int>(t.size()) > nombre) t.resize(nombre);
            return t;
        };
        v.reveiller_stats = [this] { ++reveils_stats; };
        v.reveiller_gifs = [this] { ++reveils_gifs; };
        paquet::brancher_voisins(v);
    }

    void remplir_reserve(int nombre) {
        std::vector<Carte> cartes;
        for (int i = 0; i < nombre; ++i)
            cartes.push_back(carte_de_reserve("Réserve " + std::to_string(i)));
        auto conn = base::connexion_rapide();
        base::reserve_ajouter(conn, cartes);
    }
    std::int64_t compter(const char* sql) {
        auto conn = base::connexion_rapide();
        return conn.valeur<std::int64_t>(sql).value_or(-1);
    }
    std::int64_t en_reserve() { return compter("SELECT COUNT(*) FROM reserve"); }
    std::int64_t en_collection() { return compter("SELECT COUNT(*) FROM cartes"); }

    // Un annonceur qui garde ses évènements, et l'état de l'ouverture vu à chaque promesse.
    paquet::Annonceur annonceur() {
        return paquet::Annonceur([this](const Evenement& e) {
            evenements.push_back(e);
            if (e["type"] == "plan") restant_a_la_promesse = paquet::etat_ouverture()["restant"];
        });
    }
    // Les chiffres `restantes` du flux, dans l'ordre.
    std::vector<int> chiffres() const {
        std::vector<int> c;
        for (const auto& e : evenements)
            if (e.contains("restantes")) c.push_back(e["restantes"].get<int>());
        return c;
    }
    std::vector<std::string> types() const {
        std::vector<std::string> t;
        for (const auto& e : evenements) t.push_back(e["type"]);
        return t;
    }
    bool journal_contient(std::string_view morceau) {
        auto lignes = journal();
        return std::any_of(lignes.begin(), lignes.end(), [&](const std::string& l) {
            return l.find(morceau) != std::string::npos;
        });
    }

    // Un point où la prochaine ouverture attend `relacher` ; le futur dit qu'elle y est arrivée.
    struct Retenue {
        std::shared_ptr<std::promise<void>> entre;
        std::shared_future<void> attente;
        void passer() const {
            entre->set_value();
            attente.wait();
        }
    };
    std::pair<Retenue, std::future<void>> retenue() {
        Retenue r{std::make_shared<std::promise<void>>(), repart_.get_future().share()};
        auto arrivee = r.entre->get_future();
        return {std::move(r), std::move(arrivee)};
    }
    // Au tirage.
    std::future<void> retenir_le_tirage() {
        auto [r, arrivee] = retenue();
        auto courant = *paquet::voisins();
        courant.tirer_titres = [r, tirer = courant.tirer_titres](int n, paquet::Annonceur* a,
                                                                 const paquet::PlanTirage* c) {
            r.passer();
            return tirer(n, a, c);
        };
        paquet::brancher_voisins(courant);
        return std::move(arrivee);
    }
    // Au réveil des travailleurs : les cartes sont rangées et il ne reste à la requête que sa
    // dernière ligne à écrire.
    std::future<void> retenir_au_rangement() {
        auto [r, arrivee] = retenue();
        auto courant = *paquet::voisins();
        for (auto* reveil : {&courant.reveiller_stats, &courant.reveiller_gifs}) {
            *reveil = [r, suite = *reveil] {
                r.passer();
                suite();
            };
        }
        paquet::brancher_voisins(courant);
        return std::move(arrivee);
    }
    // Une ouverture lancée dans un autre fil et retenue au tirage jusqu'à `relacher`.
    std::future<Json> ouverture_retenue() {
        auto arrivee = retenir_le_tirage();
        auto ouverture = std::async(std::launch::async,
                                    [] { return paquet::ouvrir_paquet(fils_de_l_ouverture()); });
        arrivee.wait();
        return ouverture;
    }
    void relacher() { repart_.set_value(); }

    std::promise<void> repart_;
    std::vector<Evenement> evenements;
    Json restant_a_la_promesse;
    std::atomic<int> tirages_demandes{0};
    std::atomic<std::int64_t> utilisateurs_au_tirage{0};
    std::atomic<int> reveils_stats{0};
    std::atomic<int> reveils_gifs{0};
};

TEST_F(OuverturePaquet, UneReservePleineSuffitSansAucuneRequete) {
    allumer_journal();
    remplir_reserve(7);
    auto a = annonceur();
    auto donnees = paquet::ouvrir_paquet(fils_de_l_ouverture(), &a);
    tests::fils_du_programme().stats_paquet().rejoindre();
    EXPECT_TRUE(serveur().requetes().empty());
    EXPECT_EQ(tirages_demandes, 0);
    EXPECT_EQ(evenements, (std::vector<Evenement>{{{"type", "etape"}, {"restantes", 0}}}));
    EXPECT_EQ(donnees["nombre"], 5);
    EXPECT_EQ(donnees["depuis_reserve"], 5);
    EXPECT_EQ(donnees["avertissement"], nullptr);
    EXPECT_EQ(donnees["godpack"], false);
    EXPECT_EQ(donnees["requetes_ouverture"], 0);
    EXPECT_EQ(en_reserve(), 2);
    EXPECT_EQ(en_collection(), 5);
    {
        base::Connexion conn = base::connexion_rapide();
        EXPECT_EQ(tests::qr_autres_que_leur_adresse(conn), std::vector<std::string>{});
    }
    EXPECT_TRUE(journal_contient(" (tout venait de la réserve) : "));
    EXPECT_TRUE(journal_contient("Statistiques du paquet : 5/5 cartes complètes"));
    EXPECT_EQ(reveils_stats, 0);
    EXPECT_EQ(paquet::dernier().ids.size(), 5u);
}

// En parallèle, un paquet pris entier dans la réserve garde sa prise ouverte jusqu'au
// rangement : chaque évènement envoyé à la page part sans le droit d'écrire, qu'une page qui ne
// lit plus ne retienne aucune restauration (une suspension sans attente est alors possible).
TEST_F(OuverturePaquet, UnPaquetPrisDansLaReserveNEcritRienVersLaPageSousLeDroitDEcrire) {
    config::appliquer("PAQUET_SIMULTANEES", 3);
    remplir_reserve(5);
    std::vector<bool> suspension_possible;
    paquet::Annonceur a([&](const Evenement& e) {
        evenements.push_back(e);
        suspension_possible.push_back(
            std::async(std::launch::async, [] {
                return base::suspendre_les_ecritures(std::chrono::milliseconds(0)).has_value();
            }).get());
    });
    auto donnees = paquet::ouvrir_paquet(fils_de_l_ouverture(), &a);
    EXPECT_EQ(donnees["depuis_reserve"], 5);
    EXPECT_EQ(evenements, (std::vector<Evenement>{{{"type", "etape"}, {"restantes", 0}}}));
    EXPECT_EQ(suspension_possible, std::vector<bool>{true});
    EXPECT_EQ(en_collection(), 5);
}

// Vue d'une autre connexion pendant le rangement : en parallèle, un paquet que la réserve remplit
// seul est pris, rangé et classé d'un bloc (la réserve pleine jusqu'à la validation, puis
// vidée avec le rangement) ; en série, la prise est validée avant les requêtes du paquet.
TEST_F(OuverturePaquet, LaPriseDUnPaquetDeLaReserveNeSeVoitQuAvecSonRangement) {
    auto conn = base::connexion_rapide();
    conn.executer(
        "INSERT INTO categories (nom, cle, couleur, meta1, position) VALUES "
        "('Réserve', 'reserve', '#224466', 'réserve', 1)");
    config::appliquer("CATEGORIES_AUTO", true);
    config::appliquer("STATS_AVEC_PAQUET", false);
    for (int simultanees : {3, 1}) {
        SCOPED_TRACE(simultanees);
        config::appliquer("PAQUET_SIMULTANEES", simultanees);
        remplir_reserve(5);
        std::int64_t vues_au_rangement = -1;
        auto v = *paquet::voisins();
        auto ranger = v.prises_rangees;
        v.prises_rangees = [&, ranger](base::Connexion& rangement,
                                       const std::vector<Carte>& cartes) {
            vues_au_rangement = en_reserve();
            ranger(rangement, cartes);
        };
        paquet::brancher_voisins(v);
        auto donnees = paquet::ouvrir_paquet(fils_de_l_ouverture());
        tests::fils_du_programme().stats_paquet().rejoindre();
        EXPECT_EQ(donnees["depuis_reserve"], 5);
        EXPECT_EQ(vues_au_rangement, simultanees > 1 ? 5 : 0);
        EXPECT_EQ(en_reserve(), 0);
        EXPECT_EQ(compter("SELECT COUNT(*) FROM cartes_categories"), en_collection());
        // Les compteurs du paquet, tenus pendant le classement, sont ceux que la base relit.
        EXPECT_EQ(donnees["compteurs"], base::compteurs_categories(conn));
        conn.executer("DELETE FROM cartes");
    }
}

TEST_F(OuverturePaquet, EnSerieLesStatistiquesViennentAvecLesCartesRangeesDuPlusHautRang) {
    config::appliquer("PAQUET_SIMULTANEES", 1);
    config::appliquer("STATS_PAUSE_PAQUET", 0.1);
    auto a = annonceur();
    auto donnees = paquet::ouvrir_paquet(fils_de_l_ouverture(), &a);
    EXPECT_EQ(donnees["nombre"], 5);
    EXPECT_EQ(donnees["depuis_reserve"], 0);
    EXPECT_EQ(compter("SELECT COUNT(*) FROM cartes WHERE nb_revisions = 900 AND "
                      "nb_liens_entrants = 120"),
              5);
    EXPECT_EQ(reveils_stats, 1);
    EXPECT_EQ(reveils_gifs, 0);
    // Le tirage en direct se fait dans la priorité de l'utilisateur, rendue ensuite.
    EXPECT_EQ(utilisateurs_au_tirage, 1);
    EXPECT_EQ(reserve::utilisateurs(), 0);
    // Rangées du rang le plus haut au plus bas : les identifiants suivent l'échelle.
    auto conn = base::connexion_rapide();
    auto requete = conn.preparer("SELECT rarete FROM cartes ORDER BY id");
    std::vector<std::string> ordre;
    while (requete.avancer()) ordre.push_back(requete.texte(0));
    EXPECT_EQ(ordre, (std::vector<std::string>{"L", "UR", "SR", "R", "C"}));
    // La promesse une fois, d'abord ; puis l'avancement, statistiques comprises.
    auto t = types();
    EXPECT_EQ(std::count(t.begin(), t.end(), "plan"), 1);
    EXPECT_EQ(t.front(), "plan");
    EXPECT_EQ(evenements.back(), (Evenement{{"type", "etape"}, {"restantes", 0}}));
}

// La politesse d'un paquet en série, lue dans le journal du faux serveur : entre la fin d'une
// réponse et le début de la requête suivante, PAUSE, ou STATS_PAUSE_PAQUET avant une statistique
// du paquet. Une carte dont le GIF n'a pas de métadonnées fait lire la tête du fichier juste
// avant les statistiques. L'horloge manuelle rend chaque attente exacte : un écart trop court se
// voit à chaque passage, quelle que soit la vitesse de la machine.
TEST_F(OuverturePaquet, EnSerieChaqueRequeteAttendSaPauseApresLaReponsePrecedente) {
    constexpr double PAUSE = 1.0;
    constexpr double PAUSE_STATS = 0.3;
    config::appliquer("PAQUET_SIMULTANEES", 1);
    config::appliquer("PAUSE", PAUSE);
    config::appliquer("STATS_PAUSE_PAQUET", PAUSE_STATS);
    const std::string chemin_gif = "/wikipedia/commons/a/ab/Hameau.gif";
    Json m = modele();
    m["wikis"]["fr"]["pages"][0]["original"] = "https://" + tests::HOTE_UPLOAD + chemin_gif;
    m["televersements"][chemin_gif] = tests::gif::anime();
    serveur().definir_modele(m);

    paquet::ouvrir_paquet(fils_de_l_ouverture());

    auto requetes = serveur().requetes();
    std::sort(requetes.begin(), requetes.end(),
              [](const auto& a, const auto& b) { return a.debut < b.debut; });
    auto statistique = [](const tests::RequeteRecue& r) {
        return r.chemin.ends_with("/history/counts/edits") ||
               r.parametre("list") == std::optional<std::string>("search");
    };
    auto decrire = [](const tests::RequeteRecue& r) {
        std::string texte = r.hote + r.chemin;
        for (const auto& [nom, valeur] : r.requete) texte += " " + nom + "=" + valeur;
        return texte;
    };
    ASSERT_EQ(std::count_if(requetes.begin(), requetes.end(), statistique), 10);
    auto tete_du_gif = std::find_if(requetes.begin(), requetes.end(),
                                    [&](const auto& r) { return r.chemin == chemin_gif; });
    ASSERT_NE(tete_du_gif, requetes.end());
    EXPECT_TRUE(statistique(*std::next(tete_du_gif)));
    for (std::size_t i = 1; i < requetes.size(); ++i) {
        const double attendue = statistique(requetes[i]) ? PAUSE_STATS : PAUSE;
        EXPECT_GE(ecart(requetes[i - 1].fin, requetes[i].debut), attendue - 1e-6)
            << decrire(requetes[i - 1]) << " puis " << decrire(requetes[i]);
    }
}

TEST_F(OuverturePaquet, EnParalleleUnFilFinitLesStatistiquesApresLOuverture) {
    allumer_journal();
    auto a = annonceur();
    auto donnees = paquet::ouvrir_paquet(fils_de_l_ouverture(), &a);
    EXPECT_EQ(donnees["nombre"], 5);
    tests::fils_du_programme().stats_paquet().rejoindre();
    EXPECT_EQ(compter("SELECT COUNT(*) FROM cartes WHERE nb_revisions = 900 AND "
                      "nb_liens_entrants = 120"),
              5);
    EXPECT_EQ(reveils_gifs, 1);
    EXPECT_EQ(reveils_stats, 0);
    EXPECT_TRUE(journal_contient("Statistiques du paquet : 5/5 cartes complètes, "));
    // La promesse faite une fois, notée dans l'état de l'ouverture avant d'être envoyée.
    auto t = types();
    ASSERT_EQ(t.front(), "plan");
    EXPECT_EQ(std::count(t.begin(), t.end(), "plan"), 1);
    EXPECT_NEAR(restant_a_la_promesse.get<double>(), evenements.front()["duree"].get<double>(),
                0.011);
    // Toutes les requêtes prévues : le lot du plan avec ses suites (cinquante articles, cinq pages
    // vues par réponse), les détails et les langues, et les dix statistiques, qui partent après
    // l'ouverture en parallèle.
    EXPECT_EQ(evenements.front()["restantes"], 10 + 2 + 10);
    // Après le tirage : les détails, les langues et les statistiques.
    EXPECT_EQ(evenements[1], (Evenement{{"type", "etape"}, {"restantes", 2 + 10}}));
}

// Les groupes arrêtés par l'arrêt du programme, un paquet qui finit encore se range, mais ne
// lance plus le fil de ses statistiques : rien ne les écrit, le travailleur les reprendra.
TEST_F(OuverturePaquet, UnPaquetQuiFinitApresLArretDesGroupesNeLanceAucunFil) {
    allumer_journal();
    tirage::FilsCandidats candidats;
    paquet::FilsStats stats;
    candidats.arreter();
    stats.arreter();
    auto a = annonceur();
    auto donnees = paquet::ouvrir_paquet({candidats, stats}, &a);
    EXPECT_EQ(donnees["nombre"], 5);
    EXPECT_EQ(stats.en_cours(), 0u);
    stats.rejoindre();
    EXPECT_EQ(compter("SELECT COUNT(*) FROM cartes"), 5);
    EXPECT_EQ(compter("SELECT COUNT(*) FROM cartes WHERE nb_revisions IS NOT NULL"), 0);
    EXPECT_FALSE(journal_contient("Statistiques du paquet"));
    EXPECT_FALSE(journal_contient("Paquet ouvert, mais"));
}

TEST_F(OuverturePaquet, EnParalleleLePaquetNAttendSesStatistiquesQueSiLeReglageLeDit) {
    for (int attente : {0, 5}) {
        config::appliquer("STATS_ATTENTE_PAQUET", attente);
        auto a = annonceur();
        auto donnees = paquet::ouvrir_paquet(fils_de_l_ouverture(), &a);
        tests::fils_du_programme().stats_paquet().rejoindre();
        // Les cartes telles que rangées, avant le fil des statistiques : leur pied montre le
        // nombre de modifications seulement quand il a été attendu.
        const std::string html = donnees["cartes"].get<std::string>();
        for (auto i = html.find("carte__stat--revisions"); i != std::string::npos;
             i = html.find("carte__stat--revisions", i + 1)) {
            auto stat = html.substr(i, html.find("</span>", i) - i);
            EXPECT_EQ(stat.find("<b>900</b>") != std::string::npos, attente != 0) << stat;
        }
    }
}

TEST_F(OuverturePaquet, LesDeuxLignesDuJournalDisentLePaquetEtSesPhases) {
    allumer_journal();
    std::string long_titre = "Un titre d'article bien plus long que quarante caractères";
    {
        auto conn = base::connexion_rapide();
        base::reserve_ajouter(conn, {carte_de_reserve(long_titre)});
    }
    auto a = annonceur();
    paquet::ouvrir_paquet(fils_de_l_ouverture(), &a);
    EXPECT_TRUE(journal_contient(
        "LOGICIEL Paquet ouvert : 5 carte(s), dont 1 venue(s) de la réserve · collection : 5"));
    // La liste des cartes suit sur la ligne de continuation : on la lit dans le fichier.
    std::string fichier = tests::lire_fichier(journal::chemin());
    EXPECT_NE(fichier.find(" · Un titre d'article bien plus long que qu [C]"), std::string::npos);
    auto lignes = journal();
    auto seconde = std::find_if(lignes.begin(), lignes.end(), [](const std::string& l) {
        return l.starts_with("LOGICIEL Paquet ouvert en ");
    });
    ASSERT_NE(seconde, lignes.end());
    for (const char* morceau :
         {" s : préparation ", " s · tirage ", " s · détails ", " requête(s) à Wikipédia, ",
          " en même temps au plus, ", " s en moyenne, la plus lente "}) {
        EXPECT_NE(seconde->find(morceau), std::string::npos) << morceau << " dans " << *seconde;
    }
}

TEST_F(OuverturePaquet, SansAnnonceurNiPromesseNiPreparation) {
    bool prepare = false;
    auto courant = *paquet::voisins();
    courant.preparer = [&prepare](int) {
        prepare = true;
        return paquet::PlanTirage{};
    };
    paquet::brancher_voisins(courant);
    auto donnees = paquet::ouvrir_paquet(fils_de_l_ouverture());
    EXPECT_FALSE(prepare);
    EXPECT_EQ(donnees["nombre"], 5);
    config::appliquer("PAQUET_AFFICHER_DUREE", false);
    auto sans_duree = paquet::ouvrir_paquet(fils_de_l_ouverture());
    EXPECT_FALSE(sans_duree.contains("duree_ouverture"));
    EXPECT_FALSE(sans_duree.contains("requetes_ouverture"));
}

TEST_F(OuverturePaquet, LePaquetDivinNePrendRienALaReserve) {
    allumer_journal();
    config::appliquer("GODPACK_UN_SUR", 1);
    remplir_reserve(5);
    auto courant = *paquet::voisins();
    courant.tirer_godpack = [](int, paquet::Annonceur*) {
        return tirages({"Paris", "Chat", "Tour", "Hameau", "Montagne", "Lyon", "Village"});
    };
    paquet::brancher_voisins(courant);
    auto a = annonceur();
    auto donnees = paquet::ouvrir_paquet(fils_de_l_ouverture(), &a);
    EXPECT_EQ(donnees["godpack"], true);
    EXPECT_EQ(donnees["depuis_reserve"], 0);
    EXPECT_EQ(en_reserve(), 5);
    EXPECT_EQ(compter("SELECT COUNT(*) FROM cartes WHERE rarete = 'L'"), 5);
    EXPECT_EQ(tirages_demandes, 0);
    EXPECT_TRUE(journal_contient("Paquet ouvert (GOD PACK) : 5 carte(s), dont 0 venue(s)"));

    // Sans liste des plus vus, le paquet divin redevient un paquet ordinaire, réserve comprise.
    courant.tirer_godpack = [](int, paquet::Annonceur*) {
        return std::vector<wikipedia::TitreTire>{};
    };
    paquet::brancher_voisins(courant);
    auto ordinaire = paquet::ouvrir_paquet(fils_de_l_ouverture());
    EXPECT_EQ(ordinaire["godpack"], false);
    EXPECT_EQ(ordinaire["depuis_reserve"], 5);
}

TEST_F(OuverturePaquet, LePaquetDivinDuVraiTirageVientDeLaListeDesPlusVus) {
    horloge_manuelle()->regler(tests::mi_mars_2025());
    wikipedia::vider_cache();
    Json liste = Json::array();
    for (const auto& [titre, vues] : ARTICLES)
        liste.push_back({{"article", titre}, {"views", vues * 28}});
    serveur().toujours({"wikimedia.org", "/api/rest_v1/metrics/pageviews/top/*"},
                       ReponseScriptee::json(200, {{"items", {{{"articles", liste}}}}}));
    config::appliquer("GODPACK_UN_SUR", 1);
    brancher({});  // le tirage du paquet divin reste celui par défaut
    auto a = annonceur();
    auto donnees = paquet::ouvrir_paquet(fils_de_l_ouverture(), &a);
    EXPECT_EQ(donnees["godpack"], true);
    EXPECT_EQ(compter("SELECT COUNT(*) FROM cartes WHERE rarete = 'L'"), 5);
    auto t = types();
    EXPECT_EQ(std::count(t.begin(), t.end(), "plan"), 1);  // après l'avancement de la liste
}

// Les listes des plus vus portent des redirections : le faux Wikipédia du dépôt a « Napoléon
// Bonaparte », dont la page de redirection n'a que quelques vues à elle. Le vrai tirage qui la
// prend donne, dans les deux modes, la carte de l'article visé, rangée sur ses vues à lui.
TEST_F(OuverturePaquet, UnPaquetQuiTireUneRedirectionDuTopDonneLaCarteDeLArticleVise) {
    horloge_manuelle()->regler(tests::mi_mars_2025());
    serveur().definir_modele(Json::parse(
        tests::lire_fichier(tests::dossier_sources() / "tests/fixtures/wikipedia/wikipedia.json")));
    config::appliquer("NOMBRE_CARTES_PAQUET", 1);
    // Le seul rang tiré est R : dans la liste des plus vus, seule la redirection l'a.
    config::appliquer("POIDS", {{"L", 0}, {"UR", 0}, {"SR", 0}, {"R", 1}, {"PC", 0}, {"C", 0}});
    auto v = paquet::voisins_par_defaut();
    v.remplir_pool_en_fond = [](tirage::FilsCandidats&, horloge::Secondes) {};
    v.reveiller_stats = [] {};
    v.reveiller_gifs = [] {};
    paquet::brancher_voisins(v);
    for (int simultanes : {1, 4}) {
        SCOPED_TRACE(simultanes);
        config::appliquer("PAQUET_SIMULTANEES", simultanes);
        wikipedia::vider_cache();
        auto a = annonceur();
        paquet::ouvrir_paquet(fils_de_l_ouverture(), &a);
        tests::fils_du_programme().stats_paquet().rejoindre();
        auto conn = base::connexion_rapide();
        auto carte = conn.preparer(
            "SELECT titre, rarete, rarete_tiree, vues_moyenne, intro FROM cartes ORDER BY id DESC");
        ASSERT_TRUE(carte.avancer());
        EXPECT_EQ(carte.texte(0), "Napoléon Ier");
        EXPECT_EQ(carte.texte(1), "UR");
        EXPECT_EQ(carte.texte(2), "R");
        EXPECT_EQ(carte.reel(3), 6000.0);
        EXPECT_NE(carte.texte(4).find("empereur des Français"), std::string::npos);
    }
}

TEST_F(OuverturePaquet, WikipediaInjoignableSansReserveNeRangeRienEtLeDit) {
    serveur().toujours(TOUT, ReponseScriptee::texte(500, "panne"));
    try {
        paquet::ouvrir_paquet(fils_de_l_ouverture());
        FAIL() << "le paquet aurait dû échouer";
    } catch (const paquet::PaquetImpossible& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Wikipédia est injoignable (")) << e.what();
        EXPECT_TRUE(std::string(e.what()).ends_with(").")) << e.what();
        EXPECT_EQ(paquet::etat_ouverture()["erreur"], e.what());
    }
    EXPECT_EQ(en_collection(), 0);
    EXPECT_TRUE(paquet::dernier().ids.empty());
}

TEST_F(OuverturePaquet, UnPaquetCourtAvecLaReservePorteSonAvertissement) {
    struct Cas {
        int reserve;
        bool panne;
        std::string avertissement;
    };
    // Un tirage en direct qui ne trouve des titres que pour une part des cartes : le paquet est
    // court aussi, et le dit.
    const std::string trop_peu =
        " : Wikipédia n'a pas proposé assez d'articles différents pour les rangs tirés.";
    for (const auto& cas : std::vector<Cas>{
             {3, true, "Wikipédia ne répond pas : paquet de 3 cartes au lieu de 5."},
             {1, false, "Paquet de 1 carte au lieu de 5 : Wikipédia n'a pas fourni le reste."},
             {0, false, "Paquet de 2 cartes au lieu de 5" + trop_peu},
             {1, false, "Paquet de 3 cartes au lieu de 5" + trop_peu}}) {
        SCOPED_TRACE(cas.avertissement);
        serveur().oublier_scripts();
        if (cas.panne) serveur().toujours(TOUT, ReponseScriptee::texte(500, "panne"));
        const bool partiel = cas.avertissement.ends_with(trop_peu);
        brancher(cas.panne ? std::vector<std::string>{"Paris"}
                 : partiel ? std::vector<std::string>{"Paris", "Lyon"}
                           : std::vector<std::string>{"Inconnu"});
        remplir_reserve(cas.reserve);
        auto donnees = paquet::ouvrir_paquet(fils_de_l_ouverture());
        EXPECT_EQ(donnees["avertissement"], cas.avertissement);
        EXPECT_EQ(donnees["nombre"], cas.reserve + (partiel ? 2 : 0));
        EXPECT_EQ(en_reserve(), 0);
    }
}

// Le vrai tirage contre un petit Wikipédia (huit articles, un ou deux par rang, et des lots au
// hasard qui tournent sur eux) : des cartes tirées plus haut que ce qu'il offre descendent
// l'échelle jusqu'à un rang modeste vide, et des cartes d'un même rang modeste redemanderaient le
// hasard, qui n'a pourtant plus rien de neuf à offrir. Le paquet est court, et
// aucun chiffre des requêtes restantes ne dépasse ce que l'ouverture demande ensuite (lu au journal
// du faux serveur).
TEST_F(OuverturePaquet, UnPaquetCourtDUnPetitWikipediaArreteLeHasardQuandIlNApporteRienDeNeuf) {
    struct Cas {
        const char* rang;
        int cartes;
        int lots;  // un par rang modeste cherché au hasard
    };
    horloge_manuelle()->regler(tests::mi_mars_2025());
    config::appliquer("PAQUET_SIMULTANEES", 1);
    config::appliquer("STATS_AVEC_PAQUET", false);
    config::appliquer("TAILLE_LOT", wikipedia::VUES_PAR_REPONSE);  // un lot, une requête
    Json liste = Json::array();
    for (const auto& [titre, vues] : ARTICLES)
        liste.push_back({{"article", titre}, {"views", vues * 28}});
    const Route top{"wikimedia.org", "/api/rest_v1/metrics/pageviews/top/*"};
    paquet::brancher_voisins(voisins_sans_remplissage());
    // SR : Chat (SR), Village (R), Fleuve (PC), Hameau (C), puis plus rien ; C : Hameau seul.
    for (const Cas& c : {Cas{"SR", 4, 3}, Cas{"C", 1, 1}}) {
        SCOPED_TRACE(c.rang);
        wikipedia::essais::reinitialiser();
        tirage::reinitialiser_pool();
        serveur().oublier_scripts();
        serveur().toujours(top, ReponseScriptee::json(200, {{"items", {{{"articles", liste}}}}}));
        serveur().vider_journal();
        evenements.clear();
        Json poids = Json::object();
        for (const char* code : {"L", "UR", "SR", "R", "PC", "C"})
            poids[code] = std::string_view(code) == c.rang ? 1 : 0;
        config::appliquer("POIDS", poids);
        auto a = annonceur();
        auto donnees = paquet::ouvrir_paquet(fils_de_l_ouverture(), &a);
        EXPECT_EQ(donnees["nombre"], c.cartes);
        EXPECT_EQ(donnees["avertissement"],
                  "Paquet de " + std::to_string(c.cartes) + (c.cartes > 1 ? " cartes" : " carte") +
                      " au lieu de 5 : Wikipédia n'a pas proposé assez d'articles différents "
                      "pour les rangs tirés.");
        auto recues = serveur().requetes();
        const auto lots = std::count_if(recues.begin(), recues.end(), [](const auto& r) {
            return r.parametre("generator") == std::optional<std::string>("random");
        });
        // La liste des plus vus tient déjà les huit articles : le premier lot de chaque rang
        // n'apporte rien de neuf, et sa recherche s'arrête là, au lieu de MAX_LOTS lots par rang.
        EXPECT_EQ(lots, c.lots);
    }
}

// Des lots au-delà du lot promis, MAX_LOTS au plus par recherche : des lots qui apportent
// toujours des titres neufs, mais jamais du rang voulu, arrêtent chaque recherche à MAX_LOTS, et
// la carte qui descend cherche le rang suivant ; une réserve qui ne tient que des doublons d'un
// titre déjà pris ne compte pas pour des titres libres ; une liste des plus vus qui vient de
// manquer à la préparation n'est pas redemandée par le tirage.
TEST_F(OuverturePaquet, LeVraiTirageDemandeDesLotsAuDelaDeSaPromesseDansSaLimite) {
    struct Cas {
        const char* quoi;
        const char* rang;              // le seul rang de poids non nul
        std::vector<std::string> top;  // titres de la liste des plus vus (vide : en panne)
        int hameaux;                   // « Hameau » autant de fois dans la réserve de C
        int lots;                      // lots au hasard demandés
    };
    horloge_manuelle()->regler(tests::mi_mars_2025());
    config::appliquer("PAQUET_SIMULTANEES", 1);
    config::appliquer("STATS_AVEC_PAQUET", false);
    config::appliquer("TAILLE_LOT", wikipedia::VUES_PAR_REPONSE);  // un lot, une requête
    config::appliquer("MAX_LOTS", 4);
    const int max_lots = static_cast<int>(config::MAX_LOTS());
    // Le modèle ne sert que les détails des cartes ; chaque lot au hasard tient cinq légendes
    // jamais vues, quel que soit le nombre de requêtes que les essais précédents ont faites.
    serveur().definir_modele(
        {{"wikis",
          {{"fr",
            {{"pages",
              {{{"title", "Village"}, {"pageid", 2}, {"vues_par_jour", 60}},
               {{"title", "Hameau"}, {"pageid", 1}, {"vues_par_jour", 3}}}}}}}}});
    const Route top{"wikimedia.org", "/api/rest_v1/metrics/pageviews/top/*"};
    paquet::brancher_voisins(voisins_sans_remplissage());
    const Cas cas[] = {
        // La deuxième carte cherche R, PC puis C, chacun en MAX_LOTS lots de légendes neuves ;
        // les suivantes trouvent les trois rangs épuisés et ne demandent plus rien.
        {"des lots neufs sans rang modeste", "R", {"Village"}, 0, 3 * max_lots},
        {"une réserve de doublons d'un titre pris", "C", {"Hameau"}, 4, max_lots},
        {"la liste des plus vus en panne", "C", {}, 1, max_lots},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.quoi);
        wikipedia::essais::reinitialiser();
        tirage::reinitialiser_pool();
        serveur().oublier_scripts();
        Json liste = Json::array();
        for (const std::string& titre : c.top)
            liste.push_back({{"article", titre}, {"views", titre == "Village" ? 60 * 28 : 3 * 28}});
        serveur().toujours(
            top, c.top.empty() ? ReponseScriptee::json(500, {})
                               : ReponseScriptee::json(200, {{"items", {{{"articles", liste}}}}}));
        std::atomic<int> legendes = 0;
        serveur().traiter(
            tests::ROUTE_API_FR,
            [&legendes](const tests::RequeteRecue& r) -> std::optional<ReponseScriptee> {
                if (r.parametre("generator") != "random") return std::nullopt;
                std::vector<std::pair<std::string, int>> neuves;
                for (int i = 0; i < wikipedia::VUES_PAR_REPONSE; ++i)
                    neuves.emplace_back("Légende " + std::to_string(legendes++), 20000);
                return lot(neuves);
            });
        ScriptsOublies oubli{serveur()};
        for (int i = 0; i < c.hameaux; ++i) tirage::pool()->ajouter("C", "Hameau");
        Json poids = Json::object();
        for (const char* code : {"L", "UR", "SR", "R", "PC", "C"})
            poids[code] = std::string_view(code) == c.rang ? 1 : 0;
        config::appliquer("POIDS", poids);
        serveur().vider_journal();
        evenements.clear();
        auto a = annonceur();
        auto donnees = paquet::ouvrir_paquet(fils_de_l_ouverture(), &a);
        EXPECT_GE(donnees["nombre"].get<int>(), 1);
        EXPECT_LT(donnees["nombre"].get<int>(), 5);
        auto recues = serveur().requetes();
        const auto lots = std::count_if(recues.begin(), recues.end(), [](const auto& r) {
            return r.parametre("generator") == std::optional<std::string>("random");
        });
        const auto tops = std::count_if(recues.begin(), recues.end(), [](const auto& r) {
            return r.chemin.find("/pageviews/top/") != std::string::npos;
        });
        EXPECT_EQ(lots, c.lots);
        EXPECT_EQ(tops, 1);  // à la préparation seulement, en panne ou non
        // La promesse ne compte qu'un lot ; les autres ne sont qu'un avancement.
        auto t = types();
        EXPECT_EQ(std::count(t.begin(), t.end(), "plan"), 1);
    }
}

// Le lot que la promesse compte ne suffit pas : le tirage en demande un autre, annoncé comme
// avancement, et la carte garde le rang tiré au lieu de descendre l'échelle. Le journal du faux
// serveur montre les deux lots, dans les deux modes.
TEST_F(OuverturePaquet, UnLotDeplusQueLaPromesseServitLaCarteASonRang) {
    horloge_manuelle()->regler(tests::mi_mars_2025());
    config::appliquer("NOMBRE_CARTES_PAQUET", 1);
    config::appliquer("STATS_AVEC_PAQUET", false);
    config::appliquer("TAILLE_LOT", wikipedia::VUES_PAR_REPONSE);  // un lot, une requête
    config::appliquer("POIDS", {{"L", 0}, {"UR", 0}, {"SR", 0}, {"R", 1}, {"PC", 0}, {"C", 0}});
    const Route top{"wikimedia.org", "/api/rest_v1/metrics/pageviews/top/*"};
    auto v = paquet::voisins_par_defaut();
    v.remplir_pool_en_fond = [](tirage::FilsCandidats&, horloge::Secondes) {};
    paquet::brancher_voisins(v);
    for (int simultanes : {1, 4}) {
        SCOPED_TRACE(simultanes);
        config::appliquer("PAQUET_SIMULTANEES", simultanes);
        wikipedia::essais::reinitialiser();
        tirage::reinitialiser_pool();
        serveur().oublier_scripts();
        // Rien de rare parmi les plus vus, ni dans le premier lot.
        serveur().toujours(
            top, ReponseScriptee::json(
                     200, {{"items",
                            {{{"articles", {{{"article", "Paris"}, {"views", 12000 * 28}}}}}}}}));
        std::vector<ReponseScriptee> lots = {lot({{"Hameau", 3}, {"Fleuve", 20}}),
                                             lot({{"Village", 60}})};
        servir_les_lots(serveur(), lots);
        ScriptsOublies oubli{serveur()};
        serveur().vider_journal();
        evenements.clear();
        auto a = annonceur();
        auto donnees = paquet::ouvrir_paquet(fils_de_l_ouverture(), &a);
        tests::fils_du_programme().stats_paquet().rejoindre();

        auto recues = serveur().requetes();
        EXPECT_EQ(std::count_if(recues.begin(), recues.end(),
                                [](const auto& r) { return r.parametre("generator") == "random"; }),
                  2);
        EXPECT_EQ(donnees["nombre"], 1);
        EXPECT_EQ(donnees["avertissement"], nullptr);
        auto conn = base::connexion_rapide();
        auto carte =
            conn.preparer("SELECT titre, rarete, rarete_tiree FROM cartes ORDER BY id DESC");
        ASSERT_TRUE(carte.avancer());
        EXPECT_EQ(carte.texte(0), "Village");
        EXPECT_EQ(carte.texte(1), "R");
        EXPECT_EQ(carte.texte(2), "R");
        // La promesse a compté un lot ; le second n'est qu'un avancement, qui ne touche pas au
        // compte à rebours. Chaque chiffre compte les deux requêtes qui finissent le tirage
        // (détails, langues) : la promesse (lot et fin), l'estimation une fois la liste chargée,
        // un lot et la fin avant chaque lot, puis la fin seule.
        ASSERT_TRUE(a.parametres());
        EXPECT_EQ(a.parametres()->lots, 1);
        EXPECT_EQ(types(), (std::vector<std::string>{"plan", "etape", "etape", "etape", "etape"}));
        EXPECT_EQ(chiffres(), (std::vector<int>{3, 3, 3, 3, 2}));
    }
}

// L'exemple chiffré de la promesse, par le flux : en série, sans statistiques, un lot d'une
// requête et une requête de détails pour cinq cartes. Le chiffre promis compte le lot et les
// détails (2) ; l'estimation suit la liste des plus vus, puis le lot s'annonce avec les détails,
// et la fin du tirage ne laisse que les détails.
TEST_F(OuverturePaquet, LeFluxDitLeChiffreDeLExempleDeLaPromesse) {
    horloge_manuelle()->regler(tests::mi_mars_2025());
    config::appliquer("PAQUET_SIMULTANEES", 1);
    config::appliquer("STATS_CARTES", false);
    config::appliquer("TAILLE_LOT", wikipedia::VUES_PAR_REPONSE);  // un lot, une requête
    config::appliquer("POIDS", {{"L", 0}, {"UR", 0}, {"SR", 0}, {"R", 0}, {"PC", 0}, {"C", 1}});
    paquet::brancher_voisins(voisins_sans_remplissage());
    tirage::reinitialiser_pool();
    const std::vector<std::pair<std::string, int>> hameaux = {
        {"Hameau", 3}, {"Lieu-dit", 2}, {"Écart", 1}, {"Ferme", 4}, {"Moulin", 5}};
    Json pages = Json::array();
    for (const auto& [titre, vues] : hameaux)
        pages.push_back({{"title", titre},
                         {"pageid", static_cast<int>(pages.size()) + 1},
                         {"vues_par_jour", vues}});
    serveur().definir_modele({{"wikis", {{"fr", {{"pages", pages}}}}}});
    serveur().toujours({"wikimedia.org", "/api/rest_v1/metrics/pageviews/top/*"},
                       ReponseScriptee::json(200, {{"items", {{{"articles", Json::array()}}}}}));
    std::vector<ReponseScriptee> lots = {lot(hameaux)};
    servir_les_lots(serveur(), lots);
    ScriptsOublies oubli{serveur()};
    auto a = annonceur();
    auto donnees = paquet::ouvrir_paquet(fils_de_l_ouverture(), &a);
    EXPECT_EQ(donnees["nombre"], 5);
    ASSERT_TRUE(a.parametres());
    const paquet::Annonceur::Parametres p = *a.parametres();
    EXPECT_EQ((std::vector<int>{p.lots, p.nombre, p.details, p.stats}),
              (std::vector<int>{1, 5, 1, 0}));
    EXPECT_EQ(types(), (std::vector<std::string>{"plan", "etape", "etape", "etape"}));
    EXPECT_EQ(chiffres(), (std::vector<int>{2, 2, 2, 1}));
    EXPECT_EQ(evenements.front()["pause"], config::valeur(config::Reglage::PAUSE));
}

// Des paquets tirés pour de vrai, réglages par défaut (lots de cinquante articles, statistiques
// avec le paquet), dans les deux modes : la promesse compte toutes les requêtes prévues, lots,
// détails et statistiques, et les statistiques qu'elle compte partent toutes, avant l'ouverture
// en série, après elle en parallèle (ici, leurs réponses ne viennent qu'une fois le paquet
// ouvert). En série, le compte final de la page est exactement ce que Wikipédia a reçu.
TEST_F(OuverturePaquet, LaPromesseCompteToutesLesRequetesPrevuesEtSesStatistiquesPartent) {
    horloge_manuelle()->regler(tests::mi_mars_2025());
    // Soixante articles très lus, six cents modestes.
    const Json modele = tests::modele_paquets(600, 60, "2025/02", 28);
    config::appliquer("PAQUET_AFFICHER_DUREE", true);
    auto v = paquet::voisins_par_defaut();
    v.remplir_pool_en_fond = [](tirage::FilsCandidats&, horloge::Secondes) {};
    paquet::brancher_voisins(v);
    tirage::essais::amorcer(44);
    // Les lots au hasard font tourner les articles depuis le premier, d'un essai à l'autre. Les
    // modifications et les liens entrants d'une carte attendent, en parallèle, que le paquet soit
    // ouvert (dix secondes au plus).
    std::mutex verrou;  // couvre ce qui suit, lu par les fils du faux serveur
    std::uint64_t lots_servis = 0;
    std::shared_future<void> ouverture_finie;
    auto repondre = [&](const tests::RequeteRecue& r) -> std::optional<ReponseScriptee> {
        const bool statistique = r.chemin.starts_with("/w/rest.php/") ||
                                 r.parametre("list") == std::optional<std::string>("search");
        std::shared_future<void> attente;
        std::uint64_t tirage = 0;
        {
            std::lock_guard garde(verrou);
            attente = ouverture_finie;
            if (r.parametre("generator") == "random") tirage = lots_servis++;
        }
        if (statistique && attente.valid()) attente.wait_for(std::chrono::seconds(10));
        return tests::repondre_selon_modele(modele, std::nullopt, {}, tirage, r);
    };
    serveur().traiter(Route{"", "*"}, repondre);
    ScriptsOublies oubli{serveur()};
    std::size_t lots = 0;
    for (int simultanes : {4, 1}) {
        config::appliquer("PAQUET_SIMULTANEES", simultanes);
        wikipedia::essais::reinitialiser();
        tirage::reinitialiser_pool();
        for (int paquet = 0; paquet < 4; ++paquet) {
            SCOPED_TRACE(std::to_string(simultanes) + " simultanées, paquet " +
                         std::to_string(paquet));
            serveur().vider_journal();
            evenements.clear();
            std::promise<void> ouvert;
            {
                std::lock_guard garde(verrou);
                ouverture_finie =
                    simultanes > 1 ? ouvert.get_future().share() : std::shared_future<void>();
            }
            auto a = annonceur();
            auto donnees = paquet::ouvrir_paquet(fils_de_l_ouverture(), &a);
            ouvert.set_value();
            tests::fils_du_programme().stats_paquet().rejoindre();
            const auto total = serveur().requetes();
            const auto compte = donnees["requetes_ouverture"].get<std::size_t>();
            ASSERT_TRUE(a.parametres());
            const paquet::Annonceur::Parametres p = *a.parametres();
            EXPECT_EQ(p.stats, 2 * 5);
            ASSERT_FALSE(chiffres().empty());
            EXPECT_EQ(chiffres().front(), p.lots + p.details + p.stats);
            EXPECT_EQ(std::count_if(total.begin(), total.end(),
                                    [](const auto& r) {
                                        return r.chemin.starts_with("/w/rest.php/") ||
                                               r.parametre("list") ==
                                                   std::optional<std::string>("search");
                                    }),
                      p.stats);
            if (simultanes == 1)
                EXPECT_EQ(compte, total.size());
            else
                EXPECT_LE(compte, total.size());
            lots += static_cast<std::size_t>(
                std::count_if(total.begin(), total.end(),
                              [](const auto& r) { return r.parametre("generator") == "random"; }));
        }
    }
    EXPECT_GE(lots, 2u);  // des lots au hasard ont bien été annoncés et demandés
}

TEST_F(OuverturePaquet, RienDuToutDonneAucunArticleTrouve) {
    brancher({"Inconnu"});
    EXPECT_THROW(
        {
            try {
                paquet::ouvrir_paquet(fils_de_l_ouverture());
            } catch (const paquet::PaquetImpossible& e) {
                EXPECT_STREQ(e.what(),
                             "Aucun article trouvé : Wikipédia est peut-être injoignable ou "
                             "ralentit. Réessaie dans un instant.");
                throw;
            }
        },
        paquet::PaquetImpossible);
}

// Le vrai tirage contre un Wikipédia qui ne répond plus (connexion refusée, ou 429 à tout) : ses
// sources lui manquent l'une après l'autre et il ne rend rien ; le paquet dit pourquoi.
TEST_F(OuverturePaquet, LeVraiTirageContreUnWikipediaEnPanneDitLaPanne) {
    const std::string refusee = "Wikipédia est injoignable (échec réseau (connexion impossible)).";
    const std::string limitee =
        "Wikipédia est injoignable (Wikipedia limite le débit (429). Réessaie dans quelques "
        "minutes.).";
    const std::string court = "Wikipédia ne répond pas : paquet de 3 cartes au lieu de 5.";
    struct Cas {
        bool refus;
        int reserve;
        std::string attendu;
    };
    const Cas cas[] = {
        {true, 0, refusee}, {false, 0, limitee}, {true, 3, court}, {false, 3, court}};
    const std::string ferme = "127.0.0.1:" + std::to_string(tests::port_libre());
    paquet::brancher_voisins(paquet::voisins_par_defaut());
    testing::internal::CaptureStdout();
    for (const auto& c : cas) {
        SCOPED_TRACE(std::string(c.refus ? "connexion refusée" : "429") + ", réserve " +
                     std::to_string(c.reserve));
        wikipedia::essais::reinitialiser();
        tirage::reinitialiser_pool();
        serveur().oublier_scripts();
        if (c.refus) {
            ::setenv("TESSILOMBE_CONNECT_TO",
                     ("fr.wikipedia.org:443:" + ferme + ",wikimedia.org:443:" + ferme).c_str(), 1);
        } else {
            serveur().toujours(
                TOUT, ReponseScriptee::json(429, {{"error", "lent"}}).avec("Retry-After", "1"));
        }
        remplir_reserve(c.reserve);
        std::optional<Json> donnees;
        std::string echec;
        try {
            donnees = paquet::ouvrir_paquet(fils_de_l_ouverture());
        } catch (const paquet::PaquetImpossible& e) {
            echec = e.what();
        }
        serveur().installer_environnement();
        if (c.reserve == 0) {
            EXPECT_EQ(echec, c.attendu);
            EXPECT_EQ(en_collection(), 0);
        } else {
            ASSERT_TRUE(donnees) << echec;
            EXPECT_EQ((*donnees)["avertissement"], c.attendu);
            EXPECT_EQ((*donnees)["nombre"], 3);
            EXPECT_EQ(en_reserve(), 0);
        }
    }
    testing::internal::GetCapturedStdout();
}

// Le pré-chargement interroge Wikipédia pendant qu'un paquet s'ouvre tout entier de la réserve :
// ce ne sont pas les requêtes du paquet.
TEST_F(OuverturePaquet, LePaquetNeCompteQueSesPropresRequetes) {
    serveur().toujours(tests::ROUTE_API_FR, ReponseScriptee::json(200, tests::JSON_OK));
    remplir_reserve(5);
    auto v = *paquet::voisins();
    auto prelever = v.prelever;
    v.prelever = [prelever](base::Connexion& conn, int nombre) {
        std::thread([] { wikipedia::requete(tests::API_FR); }).join();
        return prelever(conn, nombre);
    };
    paquet::brancher_voisins(v);
    auto donnees = paquet::ouvrir_paquet(fils_de_l_ouverture());
    EXPECT_EQ(serveur().requetes().size(), 1u);
    EXPECT_EQ(donnees["requetes_ouverture"], 0);
}

TEST_F(OuverturePaquet, UnEchecDuRangementRendLaReserveEtLibereLeVerrou) {
    remplir_reserve(2);
    {
        auto conn = base::connexion_rapide();
        conn.executer(
            "CREATE TRIGGER panne BEFORE INSERT ON cartes BEGIN SELECT RAISE(ABORT, 'disque "
            "plein'); END");
    }
    auto a = annonceur();
    EXPECT_THROW(paquet::ouvrir_paquet(fils_de_l_ouverture(), &a), base::ErreurBase);
    EXPECT_EQ(en_reserve(), 2);
    EXPECT_EQ(en_collection(), 0);
    EXPECT_NE(paquet::etat_ouverture()["erreur"].get<std::string>().find("disque plein"),
              std::string::npos);
    EXPECT_TRUE(paquet::dernier().ids.empty());
    {
        auto conn = base::connexion_rapide();
        conn.executer("DROP TRIGGER panne");
    }
    EXPECT_EQ(paquet::ouvrir_paquet(fils_de_l_ouverture())["nombre"], 5);
}

// Rationné, un paquet prend son jeton avec son rangement, et un rangement qui échoue n'en prend
// aucun.
TEST_F(OuverturePaquet, UnPaquetRationnePrendSonJetonAvecSonRangement) {
    config::appliquer("RESERVE_BLOQUER_OUVERTURE", true);
    config::appliquer("PAQUET_SIMULTANEES", 3);
    auto conn = base::connexion_rapide();
    base::jetons_ecrire(conn, 3.0, horloge::en_secondes(horloge::maintenant()));
    remplir_reserve(5);
    conn.executer(
        "CREATE TRIGGER panne BEFORE INSERT ON cartes BEGIN SELECT RAISE(ABORT, 'disque "
        "plein'); END");
    EXPECT_THROW(paquet::ouvrir_paquet(fils_de_l_ouverture()), base::ErreurBase);
    EXPECT_EQ(base::jetons_lire(conn).jetons, 3.0);
    conn.executer("DROP TRIGGER panne");
    EXPECT_EQ(paquet::ouvrir_paquet(fils_de_l_ouverture())["depuis_reserve"], 5);
    EXPECT_NEAR(base::jetons_lire(conn).jetons, 2.0, 0.01);
}

TEST_F(OuverturePaquet, UnEchecApresLeRangementNePerdNiNeBloqueLePaquet) {
    auto courant = *paquet::voisins();
    courant.consommer_jeton = [](base::Connexion&) { throw base::ErreurBase(5, "base occupée"); };
    paquet::brancher_voisins(courant);
    auto donnees = paquet::ouvrir_paquet(fils_de_l_ouverture());
    EXPECT_EQ(donnees["nombre"], 5);
    ASSERT_EQ(paquet::dernier().ids.size(), 5u);
    auto retrait = paquet::retirer_du_paquet(Json{paquet::dernier().ids.front()});
    EXPECT_EQ(retrait["nombre"], 4);
    EXPECT_EQ(en_collection(), 4);
}

TEST_F(OuverturePaquet, LeResultatDUnePagePartieAttendLaPageSuivante) {
    bool coupe = false;
    paquet::Annonceur a([&coupe](const Evenement&) { coupe = true; });  // la page est partie
    paquet::ouvrir_paquet(fils_de_l_ouverture(), &a);
    EXPECT_TRUE(coupe);
    auto etat = paquet::etat_ouverture(true);
    ASSERT_TRUE(etat.contains("donnees"));
    EXPECT_EQ(etat["donnees"]["ok"], true);
    EXPECT_EQ(etat["donnees"]["nombre"], 5);
    EXPECT_FALSE(paquet::etat_ouverture(true).contains("donnees"));
}

TEST_F(OuverturePaquet, UneSecondeOuvertureEchoueAussitotSansToucherALaPremiere) {
    auto premiere = ouverture_retenue();
    std::vector<Evenement> refus;
    paquet::Annonceur a([&refus](const Evenement& e) { refus.push_back(e); });
    EXPECT_THROW(paquet::ouvrir_paquet(fils_de_l_ouverture(), &a), paquet::PaquetEnCours);
    EXPECT_TRUE(refus.empty());
    EXPECT_EQ(paquet::etat_ouverture()["en_cours"], true);
    relacher();
    EXPECT_EQ(premiere.get()["nombre"], 5);
    EXPECT_EQ(paquet::etat_ouverture()["termine"], true);
}

// --- Le fil des statistiques d'un nouveau paquet ---------------------------------------------

class StatsPaquet : public OuverturePaquet {
  protected:
    // Les cartes rangées (sauf « Fantôme », qui n'a pas d'id) et leurs ids par titre.
    std::map<std::string, std::int64_t> ranger(const std::vector<Carte>& cartes) {
        std::vector<Carte> rangees;
        for (const auto& c : cartes)
            if (c.titre != "Fantôme") rangees.push_back(c);
        auto conn = base::connexion_rapide();
        auto ids = base::ajouter_cartes(conn, rangees);
        std::map<std::string, std::int64_t> par_titre;
        for (std::size_t i = 0; i < ids.size(); ++i) par_titre[rangees[i].titre] = ids[i];
        return par_titre;
    }
    static Carte carte(std::string titre, std::optional<std::int64_t> revisions,
                       std::optional<std::int64_t> liens) {
        Carte c = carte_de_reserve(std::move(titre));
        c.tire_le = "2026-03-01T10:00:00+01:00";
        c.nb_revisions = revisions;
        c.nb_liens_entrants = liens;
        return c;
    }
};

TEST_F(StatsPaquet, LeFilNeDemandeQueCeQuiManqueEtGardeLesDatesDesCartes) {
    allumer_journal();
    std::vector<Carte> articles = {carte("Paris", 5, 7), carte("Chat", 10, std::nullopt),
                                   carte("Lyon", std::nullopt, std::nullopt),
                                   carte("Fantôme", std::nullopt, std::nullopt)};
    auto ids = ranger(articles);
    paquet::travail_stats(articles, ids, nullptr, horloge::monotone());
    // Chat : ses liens ; Lyon et Fantôme : les deux ; Paris : rien. Une requête reprise après un
    // délai dépassé (machine chargée) reste la même demande.
    std::set<std::string> demandes;
    for (const auto& r : serveur().requetes()) {
        std::string texte = r.hote + r.chemin;
        for (const auto& [nom, valeur] : r.requete) texte += " " + nom + "=" + valeur;
        demandes.insert(texte);
    }
    EXPECT_EQ(demandes.size(), 5u) << testing::PrintToString(demandes);
    EXPECT_EQ(compter("SELECT COUNT(*) FROM cartes WHERE titre = 'Chat' AND nb_revisions = 10 "
                      "AND nb_liens_entrants = 120"),
              1);
    EXPECT_EQ(compter("SELECT COUNT(*) FROM cartes WHERE titre = 'Lyon' AND nb_revisions = 900 "
                      "AND nb_liens_entrants = 120 AND tire_le = '2026-03-01T10:00:00+01:00' AND "
                      "stats_maj_le IS NULL"),
              1);
    EXPECT_TRUE(journal_contient("LOGICIEL Statistiques du paquet : 3/4 cartes complètes, "));
    EXPECT_EQ(reveils_stats, 1);
}

TEST_F(StatsPaquet, UnePanneDeLaBaseArreteLeFilSansPerdreCeQuiEstEcrit) {
    allumer_journal();
    std::vector<Carte> articles = {carte("Paris", std::nullopt, 7), carte("Chat", 10, std::nullopt),
                                   carte("Lyon", std::nullopt, std::nullopt)};
    auto ids = ranger(articles);
    {
        auto conn = base::connexion_rapide();
        conn.executer(
            "CREATE TRIGGER panne BEFORE UPDATE ON cartes WHEN OLD.titre = 'Lyon' BEGIN "
            "SELECT RAISE(ABORT, 'panne'); END");
    }
    paquet::travail_stats(articles, ids, nullptr, horloge::monotone());
    EXPECT_EQ(compter("SELECT COUNT(*) FROM cartes WHERE nb_revisions IS NOT NULL AND "
                      "nb_liens_entrants IS NOT NULL"),
              2);
    EXPECT_TRUE(journal_contient("ERREUR Statistiques du paquet interrompues : ErreurBase"));
    EXPECT_EQ(reveils_stats, 1);
}

// Le fil lancé à la fin du flux d'une ouverture, pendant qu'une restauration est demandée : les
// identifiants qu'il reçoit sont ceux que sa requête a lus, et la restauration les donne à
// d'autres cartes ; il n'écrit rien sur les cartes restaurées.
TEST_F(StatsPaquet, LeFilLanceQuandUneRestaurationEstDemandeeNEcritRienSurLesCartesRestaurees) {
    std::vector<Carte> articles = {carte("Lyon", std::nullopt, std::nullopt)};
    auto ids = ranger(articles);
    base::CycleDeRequete ouverture(true);  // la requête du paquet, admise avant la restauration
    std::promise<void> demandee;
    std::promise<void> lance;
    auto restauration = std::async(std::launch::async, [&] {
        auto suspension = base::suspendre_les_ecritures(std::chrono::seconds(60));
        demandee.set_value();
        lance.get_future().wait();
        if (!suspension) return false;
        suspension->commencer();
        auto conn = base::connexion_rapide();
        conn.executer("UPDATE cartes SET titre = 'Autre ' || id");
        return true;
    });
    demandee.get_future().wait();
    paquet::FilsStats fils;
    paquet::stats_en_fond(fils, articles, ids, nullptr, horloge::monotone());
    lance.set_value();
    ASSERT_TRUE(restauration.get());
    fils.rejoindre();
    EXPECT_EQ(compter("SELECT COUNT(*) FROM cartes WHERE nb_revisions IS NOT NULL OR "
                      "nb_liens_entrants IS NOT NULL"),
              0);
}

TEST_F(StatsPaquet, SansStatistiquesAvecLePaquetRienNePartAvantLOuverture) {
    config::appliquer("PAQUET_SIMULTANEES", 1);
    config::appliquer("STATS_AVEC_PAQUET", false);
    std::vector<Carte> articles = {carte("Lyon", std::nullopt, std::nullopt)};
    auto a = annonceur();
    paquet::completer_stats_du_paquet(articles, &a);
    EXPECT_TRUE(evenements.empty());
    EXPECT_TRUE(serveur().requetes().empty());
}

// --- Les routes, contre un vrai serveur local ---------------------------------------------------

constexpr const char* JETON = "JetonDePageDEssai0123";

// La route du flux, observée : `flux_fini` tient quand l'écrivain de son flux a rendu la main (la
// dernière ligne écrite et le résultat marqué remis, ou non). Un arrêt du serveur avant couperait
// la connexion lui-même.
serveur::Gestion gestion_du_flux = nullptr;
std::promise<void> flux_fini;
serveur::Reponse flux_observe(serveur::Echange& echange) {
    serveur::Reponse reponse = gestion_du_flux(echange);
    return serveur::Reponse::flux(reponse.statut(), reponse.type(), reponse.entetes(),
                                  [ecrire = reponse.ecrivain()](Sortie& sortie) {
                                      ecrire(sortie);
                                      flux_fini.set_value();
                                  });
}
serveur::TableRoutes routes_au_flux_observe() {
    serveur::TableRoutes table;
    auto programme = projet::routes_du_programme(tests::fils_du_programme());
    for (auto route : programme.lignes()) {
        if (route.chemin == "/api/paquet/flux") {
            gestion_du_flux = route.gestion;
            route.gestion = flux_observe;
        }
        table.ajouter(route);
    }
    return table;
}

class RoutesPaquet : public OuverturePaquet {
  protected:
    void SetUp() override {
        OuverturePaquet::SetUp();
        demarrer();
    }
    void TearDown() override {
        arreter();
        OuverturePaquet::TearDown();
    }
    void demarrer() {
        flux_fini = {};
        serveur_local_ = serveur::creer_serveur(
            JETON, {false, 0, 1, std::chrono::seconds(20), serveur::GRACE_DEBIT},
            routes_au_flux_observe());
        fil_ = std::thread([this] { serveur_local_->servir(); });
    }
    // Rend la main quand chaque requête en cours a fini son gestionnaire.
    void arreter() {
        serveur_local_->arreter();
        fil_.join();
    }
    tests::ReponseHttp envoyer(std::string_view methode, std::string_view cible, bool jeton = true,
                               std::string_view corps = "") {
        return envoyer_avec(jeton ? JETON : "", methode, cible, corps);
    }
    tests::ReponseHttp envoyer_avec(const std::string& jeton, std::string_view methode,
                                    std::string_view cible, std::string_view corps = "") {
        std::vector<std::pair<std::string, std::string>> entetes;
        if (!jeton.empty()) entetes.emplace_back("X-Jeton", jeton);
        auto port = serveur_local_->port();
        // Comme un navigateur : la connexion reste ouverte dans les deux sens jusqu'à la réponse.
        return tests::echanger(port, tests::requete_http(methode, cible, port, entetes, corps),
                               tests::FinEnvoi::GarderOuvert);
    }
    void page_partie_pendant_le_flux(std::future<void> arrivee, tests::Coupure coupure);
    static std::vector<Json> lignes(const std::string& corps) {
        std::vector<Json> resultat;
        for (std::size_t debut = 0, fin; (fin = corps.find('\n', debut)) != std::string::npos;
             debut = fin + 1) {
            resultat.push_back(Json::parse(corps.substr(debut, fin - debut)));
        }
        return resultat;
    }

    std::unique_ptr<serveur::ServeurLocal> serveur_local_;
    std::thread fil_;
};

TEST_F(RoutesPaquet, LeFluxEnvoieUneLigneParEvenementPuisLaFinEtMarqueLeResultatVu) {
    auto reponse = envoyer("POST", "/api/paquet/flux");
    ASSERT_EQ(reponse.statut, 200);
    EXPECT_EQ(reponse.entetes["content-type"], "application/x-ndjson; charset=utf-8");
    EXPECT_EQ(reponse.entetes["x-accel-buffering"], "no");
    EXPECT_EQ(reponse.entetes["cache-control"], "no-store");
    EXPECT_EQ(reponse.entetes["x-content-type-options"], "nosniff");
    EXPECT_EQ(reponse.entetes.count("content-length"), 0u);
    EXPECT_NE(reponse.corps.find("{\"type\": \"etape\", \"restantes\": 12}\n"), std::string::npos);
    auto evenements = lignes(reponse.corps);
    ASSERT_GE(evenements.size(), 3u);
    EXPECT_EQ(evenements.front()["type"], "plan");
    EXPECT_EQ(evenements.back()["type"], "fin");
    EXPECT_EQ(evenements.back()["donnees"]["ok"], true);
    EXPECT_EQ(evenements.back()["donnees"]["nombre"], 5);

    auto etat = envoyer("GET", "/api/paquet/etat?recuperer=1");
    EXPECT_EQ(Json::parse(etat.corps)["termine"], false);  // déjà remis à la page du flux
}

// La page quitte le flux avant la fin, l'ouverture va à son terme et son résultat attend la page
// qui revient, remis une seule fois et seulement avec le jeton.
void RoutesPaquet::page_partie_pendant_le_flux(std::future<void> arrivee, tests::Coupure coupure) {
    auto port = serveur_local_->port();
    auto entete = tests::lire_entete_puis_couper(
        port, tests::requete_http("POST", "/api/paquet/flux", port, {{"X-Jeton", JETON}}), coupure,
        [&] { arrivee.wait(); });
    ASSERT_EQ(entete.rfind("HTTP/1.0 200", 0), 0u) << entete;
    relacher();
    flux_fini.get_future().wait();
    arreter();
    EXPECT_EQ(en_collection(), 5);

    demarrer();
    EXPECT_EQ(envoyer("GET", "/api/paquet/etat?recuperer=1", false).statut, 403);
    auto remis = Json::parse(envoyer("GET", "/api/paquet/etat?recuperer=1").corps);
    EXPECT_EQ(remis["donnees"]["nombre"], 5) << remis.dump();
    auto encore = Json::parse(envoyer("GET", "/api/paquet/etat?recuperer=1").corps);
    EXPECT_EQ(encore["termine"], false);
    EXPECT_FALSE(encore.contains("donnees"));
}

TEST_F(RoutesPaquet, UnePageCoupeePendantLeTirageRetrouveLePaquetUneSeuleFois) {
    page_partie_pendant_le_flux(retenir_le_tirage(), tests::Coupure::Net);
}

// Une page rechargée ferme sa connexion : la dernière ligne s'écrit sans erreur, mais personne ne
// la lit.
TEST_F(RoutesPaquet, UnePageRechargeeAvantLaDerniereLigneRetrouveLePaquetUneSeuleFois) {
    page_partie_pendant_le_flux(retenir_au_rangement(), tests::Coupure::Fermeture);
}

TEST_F(RoutesPaquet, LePaquetArriveRenduParLesCartesEtLaCollectionLeMontre) {
    auto reponse = envoyer("POST", "/api/paquet");
    ASSERT_EQ(reponse.statut, 200) << reponse.corps;
    auto donnees = Json::parse(reponse.corps);
    EXPECT_FALSE(donnees.contains("cartes_donnees"));
    const std::string cartes = donnees["cartes"].get<std::string>();
    EXPECT_EQ(tests::occurrences(cartes, "<div class=\"carte-cadre\">"), 5u) << cartes;
    EXPECT_EQ(tests::occurrences(cartes, "<article class=\"carte\" data-maj-stats=\"1\""), 5u);
    EXPECT_NE(cartes.find("<footer class=\"carte__pied\""), std::string::npos);

    // La page où le script revient après le paquet fait entrer les cinq cartes.
    auto page = envoyer("GET", "/?nouveau=5");
    ASSERT_EQ(page.statut, 200);
    EXPECT_EQ(tests::occurrences(page.corps, "<div class=\"carte-cadre carte-cadre--entree\""), 5u);
    EXPECT_NE(envoyer("GET", "/paquets").corps.find("<main class=\"page page--paquets\""),
              std::string::npos);
}

TEST_F(RoutesPaquet, LaRemiseDUnResultatDemandeLeJetonDePage) {
    paquet::ouvrir_paquet(fils_de_l_ouverture());  // ouvert sans page : le résultat attend
    EXPECT_EQ(envoyer("GET", "/api/paquet/etat?recuperer=1", false).statut, 403);
    auto offert = envoyer("GET", "/api/paquet/etat", false);
    EXPECT_EQ(Json::parse(offert.corps)["termine"], true);
    auto remis = Json::parse(envoyer("GET", "/api/paquet/etat?recuperer=1").corps);
    EXPECT_EQ(remis["ok"], true);
    EXPECT_EQ(remis["donnees"]["nombre"], 5);
}

// Un paquet dont Wikipédia tarde bien au-delà de la promesse, dans les deux modes : le flux ne
// promet qu'une fois et n'envoie rien pour le retard (aucune nouvelle durée), l'état de
// l'ouverture ne redonne plus de temps à une page qui revient, et le paquet finit par sa
// dernière ligne.
TEST_F(RoutesPaquet, UnPaquetEnRetardSurSaPromesseNeRedonneAucunDecompte) {
    for (int simultanees : {4, 1}) {
        SCOPED_TRACE(std::to_string(simultanees) + " simultanées");
        config::appliquer("PAQUET_SIMULTANEES", simultanees);
        paquet::reinitialiser_etat();
        std::mutex verrou;  // couvre ce qui suit, lu par les fils du faux serveur
        bool retarde = false;
        Json etat_en_retard;
        auto horloge = horloge_manuelle();
        serveur().traiter(TOUT, [&](const tests::RequeteRecue&) -> std::optional<ReponseScriptee> {
            std::lock_guard garde(verrou);
            if (!retarde) {
                // La première requête du paquet prend une minute.
                retarde = true;
                horloge->avancer(std::chrono::minutes(1));
                etat_en_retard = paquet::etat_ouverture();
            }
            return std::nullopt;
        });
        ScriptsOublies oubli{serveur()};
        auto reponse = envoyer("POST", "/api/paquet/flux");
        tests::fils_du_programme().stats_paquet().rejoindre();
        ASSERT_EQ(reponse.statut, 200);
        auto evenements = lignes(reponse.corps);
        ASSERT_GE(evenements.size(), 3u);
        const Json& plan = evenements.front();
        EXPECT_EQ(plan["type"], "plan");
        EXPECT_LT(plan["duree"].get<double>(), 60.0);
        for (std::size_t i = 1; i + 1 < evenements.size(); ++i) {
            EXPECT_EQ(evenements[i]["type"], "etape") << evenements[i].dump();
            EXPECT_FALSE(evenements[i].contains("duree")) << evenements[i].dump();
        }
        EXPECT_EQ(evenements.back()["type"], "fin");
        EXPECT_EQ(evenements.back()["donnees"]["nombre"], 5);
        {
            std::lock_guard garde(verrou);
            ASSERT_TRUE(retarde);
            EXPECT_EQ(etat_en_retard["en_cours"], true);
            EXPECT_EQ(etat_en_retard["restant"], 0.0) << etat_en_retard.dump();
        }
        // Le flux observé ne se referme qu'une fois : un serveur neuf pour le mode suivant.
        arreter();
        demarrer();
    }
}

TEST_F(RoutesPaquet, UneOuvertureEnCoursDonneUneSeuleLigneDErreur) {
    auto premiere = ouverture_retenue();
    auto flux = envoyer("POST", "/api/paquet/flux");
    EXPECT_EQ(flux.corps,
              "{\"type\": \"erreur\", \"code\": 409, \"message\": \"un paquet est "
              "déjà en cours d'ouverture\"}\n");
    auto simple = envoyer("POST", "/api/paquet");
    EXPECT_EQ(simple.statut, 409);
    relacher();
    premiere.get();
}

// Deux numéros exacts restent pour un paquet de cinq : rien n'est rangé, la réserve garde ses
// cartes, et la dernière ligne du flux (ou la réponse sans flux) dit pourquoi.
TEST_F(RoutesPaquet, SansNumeroLibrePourToutLePaquetRienNEstRangeEtLaReponseLeDit) {
    remplir_reserve(7);
    {
        auto conn = base::connexion_rapide();
        Carte haute = tests::carte_de_ville("Haute");
        haute.tire_le = "2026-12-01T10:00:00+01:00";
        tests::ranger_sous_identifiant(conn, haute, base::IDENTIFIANT_MAX - 2);
    }
    const std::string phrase =
        "plus aucun numéro de carte libre : la collection a déjà donné le plus grand numéro "
        "possible";
    auto flux = lignes(envoyer("POST", "/api/paquet/flux").corps);
    ASSERT_FALSE(flux.empty());
    EXPECT_EQ(flux.back(), (Json{{"type", "erreur"}, {"code", 500}, {"message", phrase}}));
    auto simple = envoyer("POST", "/api/paquet");
    EXPECT_EQ(simple.statut, 500);
    EXPECT_EQ(Json::parse(simple.corps), (Json{{"erreur", phrase}}));
    EXPECT_EQ(en_collection(), 1);
    EXPECT_EQ(en_reserve(), 7);
    EXPECT_TRUE(paquet::dernier().ids.empty());
}

TEST_F(RoutesPaquet, LaReserveQuiBloqueRefuseAvantToutFlux) {
    auto courant = *paquet::voisins();
    courant.statut_ouverture = [] {
        return Json{{"bloque", true},
                    {"secondes", 75},
                    {"minutes", 1},
                    {"reste", 15},
                    {"texte", "Prochain paquet dans 1 min 15"}};
    };
    paquet::brancher_voisins(courant);
    auto reponse = envoyer("POST", "/api/paquet/flux");
    EXPECT_EQ(reponse.statut, 409);
    EXPECT_EQ(Json::parse(reponse.corps),
              (Json{{"erreur",
                     "Le prochain paquet n'est pas encore prêt (prochain paquet dans 1 min 15)."},
                    {"bloque", true},
                    {"minutes", 1},
                    {"reste", 15},
                    {"secondes", 75}}));
    EXPECT_EQ(en_collection(), 0);
}

TEST_F(RoutesPaquet, LeRetraitParLaRoute) {
    auto simple = envoyer("POST", "/api/paquet");
    ASSERT_EQ(simple.statut, 200);
    auto ids = paquet::dernier().ids;
    auto retrait = envoyer("POST", "/api/paquet/retirer", true, Json{{"ids", {ids[0]}}}.dump());
    EXPECT_EQ(retrait.statut, 200);
    EXPECT_EQ(Json::parse(retrait.corps)["retirees"], 1);
    EXPECT_EQ(Json::parse(envoyer("POST", "/api/paquet/retirer", true, "[1]").corps),
              (Json{{"erreur", "demande invalide"}}));
    EXPECT_EQ(Json::parse(envoyer("POST", "/api/paquet/retirer", true, "{}").corps),
              (Json{{"erreur", "liste de cartes invalide"}}));
}

// Une restauration remplace la collection : les numéros du paquet ouvert avant elle sont ceux
// d'autres cartes. Son résultat en attente n'est plus remis et ses cartes ne se retirent plus,
// pas même depuis une page chargée après elle ; la page d'avant est priée de se recharger.
TEST_F(RoutesPaquet, LePaquetDAvantUneRestaurationNeToucheAucuneCarteRestauree) {
    {
        auto conn = base::connexion_rapide();
        for (int n = 1; n <= 16; ++n) tests::ranger_ville(conn, "Autre " + std::to_string(n));
    }
    const std::string sauvegarde = sauvegardes::creer("collection")["nom"];
    {
        // Les cinq dernières effacées : le paquet reprend leurs numéros.
        auto conn = base::connexion_rapide();
        conn.executer("DELETE FROM cartes WHERE id > 11");
        conn.executer("UPDATE sqlite_sequence SET seq = 11 WHERE name = 'cartes'");
    }
    paquet::ouvrir_paquet(fils_de_l_ouverture());  // sans page : son résultat attend
    auto ids = paquet::dernier().ids;
    std::sort(ids.begin(), ids.end());
    ASSERT_EQ(ids, (std::vector<std::int64_t>{12, 13, 14, 15, 16}));

    auto restauree = envoyer("POST", "/api/sauvegardes/restaurer", true,
                             Json{{"nom", sauvegarde}, {"confirmation", true}}.dump());
    ASSERT_EQ(restauree.statut, 200) << restauree.corps;

    const std::string retrait = Json{{"ids", {12, 13}}}.dump();
    auto depuis_la_page_d_avant = envoyer("POST", "/api/paquet/retirer", true, retrait);
    EXPECT_EQ(depuis_la_page_d_avant.statut, 403);
    EXPECT_EQ(Json::parse(depuis_la_page_d_avant.corps), (Json{{"erreur", "jeton invalide"}}));
    const std::string jeton = serveur::essais::jeton_de_page(*serveur_local_);
    auto refus = envoyer_avec(jeton, "POST", "/api/paquet/retirer", retrait);
    EXPECT_EQ(refus.statut, 400);
    EXPECT_EQ(Json::parse(refus.corps),
              (Json{{"erreur", "aucun paquet récent dont on puisse retirer des cartes"}}));
    auto remise = Json::parse(envoyer_avec(jeton, "GET", "/api/paquet/etat?recuperer=1").corps);
    EXPECT_EQ(remise["termine"], false) << remise.dump();
    EXPECT_FALSE(remise.contains("donnees"));

    auto conn = base::connexion_rapide();
    EXPECT_EQ(en_collection(), 16);
    EXPECT_EQ(conn.valeur<std::int64_t>("SELECT COUNT(*) FROM cartes WHERE id BETWEEN 12 AND 16 "
                                        "AND titre LIKE 'Autre 1_'"),
              5);
}

}  // namespace

// Un paquet n'interrompt pas un travail de fond déjà lancé : un lot du travailleur des GIF
// animés, des statistiques ou de la réserve, le préchauffage de la liste des plus vus ou la
// réserve de candidats, lancé pendant l'ouverture, finit sans attendre qu'elle se termine. Les
// travailleurs de la réserve et des statistiques, eux, ne commencent aucun tour tant qu'elle
// demande à Wikipédia. Les vingt cartes du même GIF ne coûtent qu'une vérification.
TEST_F(OuverturePaquet, UnTravailDeFondDejaLanceFinitPendantLePaquet) {
    config::appliquer("RESERVE_PAUSE", 0.0);
    config::appliquer("TAILLE_LOT", wikipedia::VUES_PAR_REPONSE);  // un lot, une requête
    stats::interne::remettre_a_zero();
    tirage::reinitialiser_pool();
    const std::string commons = "https://upload.wikimedia.org/wikipedia/commons";
    // Vingt cartes rangées du même GIF pas encore vérifié, et une dont les vues sont à relire.
    std::vector<std::int64_t> gif;
    {
        base::Connexion conn = base::connexion_rapide();
        for (int i = 0; i < gifs::LOT; ++i) {
            conn.executer(
                "INSERT INTO cartes (titre, rarete, rarete_tiree, tire_le, vues_moyenne, "
                "vues_total, url_article, langue, url_image, url_miniature) VALUES (?, "
                "'R', 'R', '2026-03-01T14:05:09+01:00', 12.5, 375, ?, 'fr', ?, ?)",
                "Fond " + std::to_string(i),
                "https://fr.wikipedia.org/wiki/Fond_" + std::to_string(i),
                commons + "/1/1a/Fond.gif", commons + "/thumb/1/1a/Fond.gif/330px-Fond.gif");
            gif.push_back(conn.dernier_id());
        }
        conn.executer(
            "INSERT INTO cartes (titre, rarete, rarete_tiree, tire_le, vues_moyenne, "
            "vues_total, url_article, langue) VALUES ('Fondvues', 'R', 'R', "
            "'2026-03-01T14:05:09+01:00', 0, 0, "
            "'https://fr.wikipedia.org/wiki/Fondvues', 'fr')");
    }
    Json m = modele();
    m["wikis"]["fr"]["pages"].push_back(
        {{"title", "Fondvues"}, {"pageid", 99}, {"vues_par_jour", 7}});
    m["wikis"]["fr"]["pages"].push_back(
        {{"title", "Fondreserve"}, {"pageid", 98}, {"edits", 50}, {"backlinks", 7}});
    m["wikis"]["fr"]["fichiers"]["Fichier:Fond.gif"] = {{"mime", "image/gif"},
                                                        {"metadata", {{"frameCount", 3}}}};
    serveur().definir_modele(m);
    const auto nomme = [](const tests::RequeteRecue& r, const std::string& mot) {
        return r.chemin.find(mot) != std::string::npos ||
               std::any_of(r.requete.begin(), r.requete.end(), [&mot](const auto& parametre) {
                   return parametre.second.find(mot) != std::string::npos;
               });
    };

    struct Cas {
        const char* nom;
        std::function<bool()> lot;
        std::string nomme;  // ce que chaque requête du fond, et aucune du paquet, nomme
        std::size_t requetes;
    } cas[] = {
        {"GIF animés", [] { return gifs::verifier_lot(); }, "Fond.gif", 1},
        {"statistiques", [] { return stats::interne::reverifier_vues(); }, "Fondvues", 1},
        // Le faux n'a pas de liste : le mois dernier, puis celui d'avant.
        {"liste des plus vus",
         [] {
             wikipedia::vider_cache();
             commun::GroupeFils groupe("top-prechauffage");
             wikipedia::prechauffer_top(groupe, horloge::Secondes(0)).wait();
             return true;
         },
         "pageviews/top", 2},
        {"réserve de candidats",
         [] {
             tirage::remplir_pool_en_fond(tests::fils_du_programme().candidats(),
                                          horloge::Secondes(0))
                 .wait();
             return true;
         },
         "random", 1},
        // En dernier : le paquet suivant prendrait sa carte dans la réserve.
        {"réserve",
         [] {
             Carte sans_stats = carte_de_reserve("Fondreserve");
             sans_stats.nb_revisions.reset();
             sans_stats.nb_liens_entrants.reset();
             auto conn = base::connexion_rapide();
             base::reserve_ajouter(conn, {sans_stats});
             return reserve::interne::completer_stats_reserve(1) == 1;
         },
         "Fondreserve", 2},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        paquet::reinitialiser_etat();
        repart_ = {};
        evenements.clear();
        serveur().vider_journal();
        auto arrivee = retenir_le_tirage();
        auto a = annonceur();
        auto ouverture = std::async(
            std::launch::async, [&a] { return paquet::ouvrir_paquet(fils_de_l_ouverture(), &a); });
        arrivee.wait();
        EXPECT_EQ(reserve::interne::tour_de_boucle(), horloge::Secondes(2));
        EXPECT_EQ(stats::interne::tour_de_boucle(), horloge::Secondes(2));
        auto lot = std::async(std::launch::async, c.lot);
        const bool fini = lot.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        EXPECT_TRUE(fini) << "le travail de fond attend la fin du paquet";
        const auto pendant = serveur().requetes();
        relacher();
        ouverture.get();
        EXPECT_TRUE(lot.get());
        tests::fils_du_programme().stats_paquet().rejoindre();
        brancher({"Hameau", "Village", "Chat", "Lyon", "Paris"});

        const auto du_fond = [&](const tests::RequeteRecue& r) { return nomme(r, c.nomme); };
        EXPECT_EQ(static_cast<std::size_t>(std::count_if(pendant.begin(), pendant.end(), du_fond)),
                  c.requetes)
            << "ses requêtes sont parties pendant l'ouverture";
    }
    base::Connexion conn = base::connexion_rapide();
    for (std::int64_t id : gif)
        EXPECT_EQ(conn.valeur<std::int64_t>("SELECT gif_anime FROM cartes WHERE id = ?", id), 1);
    EXPECT_GT(conn.valeur<std::int64_t>("SELECT vues_total FROM cartes WHERE titre = 'Fondvues'"),
              0);
}
