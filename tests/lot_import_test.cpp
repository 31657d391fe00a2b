// L'importation en lot de bout en bout contre le faux Wikipédia, sur une horloge accélérée : le
// fil, ses lots et leur rangement, sa politesse (une requête à la fois, la pause, les attentes
// des ralentissements et des échecs), ses fins, l'arrêt et la reprise.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "outils/attente.hpp"
#include "outils/carte_essai.hpp"
#include "outils/essai_articles.hpp"
#include "outils/essai_wikipedia.hpp"
#include "outils/restauration_renoncee.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/categories.hpp"
#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/base/essais.hpp"
#include "tessilombe/commun/attentes.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/lot.hpp"
#include "tessilombe/lot/interne.hpp"
#include "tessilombe/sauvegardes.hpp"
#include "tessilombe/wikipedia/articles.hpp"
#include "tessilombe/wikipedia/essais.hpp"

using namespace tessilombe;
using tests::API;
using tests::ReponseScriptee;
using Json = nlohmann::ordered_json;

namespace {

// The default is added when the key is absent, and a null passed by the caller counts as present:
// "Muet" thus keeps null views instead of 30.
Json page(const std::string& titre, Json champs = Json::object()) {
    champs["title"] = titre;
    if (!champs.contains("vues_par_jour")) champs["vues_par_jour"] = 30;
    return champs;
}

// « Titre 0 » à « Titre n-1 », et quelques pages à part pour le rangement.
Json modele_import(int n) {
    Json pages = Json::array();
    // Identifiers from 1000 up keep the numbered titles apart from the special pages, which use 1
    // to 6.
    for (int i = 0; i < n; ++i)
        pages.push_back(page("Titre " + std::to_string(i), {{"pageid", 1000 + i}}));
    pages.push_back(page("Paris", {{"pageid", 1}, {"description", "capitale de la France"}}));
    pages.push_back(page("Chat", {{"pageid", 2}}));
    pages.push_back(page("Lyon", {{"pageid", 3}}));
    pages.push_back(page("Mercure", {{"pageid", 4}, {"disambiguation", true}}));
    pages.push_back(page("Catégorie:Chats", {{"pageid", 5}, {"ns", 14}}));
    pages.push_back(page("Muet", {{"pageid", 6}, {"vues_par_jour", nullptr}}));
    return {{"wikis",
             {{"fr",
               {{"pages", pages},
                {"redirects", {{"Ville Lumière", "Paris"}, {"Felis catus", "Chat"}}}}}}}};
}

// One title per line over a half-open range: fichier(0, 45) goes from "Titre 0" to "Titre 44".
std::string fichier(int debut, int fin) {
    std::string texte;
    for (int i = debut; i < fin; ++i) texte += "Titre " + std::to_string(i) + "\n";
    return texte;
}

// La requête de détails d'un lot ; ses suites (« continue », les vues des pages suivantes)
// partent aussitôt derrière elle et ne comptent pas.
bool premiere_du_lot(const tests::RequeteRecue& r) {
    return r.parametre("ppprop") && !r.parametre("continue");
}

// Runs the import thread against the fake Wikipedia with a manual clock. SetUp loads a model with
// 45 numbered titles; a case then starts the import through fils_, waits with attendre_fin(), and
// reads the state, the database, the requests received or the journal. The thread's waits move the
// clock instead of passing, so 900 s cost nothing, and a request held by an event is released by
// the case itself.
class Importation : public tests::AvecFauxWikipedia {
  protected:
    void SetUp() override {
        AvecFauxWikipedia::SetUp();
        base::connexion();
        serveur().definir_modele(modele_import(45));
        horloge_ = horloge_manuelle();  // elle remet aussi la couche de requêtes à zéro
        // Must follow horloge_manuelle(), whose reset of the request layer would undo it. It lets
        // that layer refuse other callers while the import is active.
        wikipedia::remplacer_bloque_par_lot(lot::actif);
        recommencer();
    }
    void TearDown() override {
        // The thread is joined before the base class takes down what it set up, as a running
        // import could still be using it.
        lot::interne::essais::remettre_a_zero(fils_);
        AvecFauxWikipedia::TearDown();
    }
    // Les espions du fil. L'horloge est manuelle : chaque tranche d'attente l'avance d'autant, si
    // bien que les attentes et les pauses sont exactes et que les requêtes ne durent rien.
    void espionner(std::function<void(double, const lot::interne::Vivant&)> attente,
                   std::function<void(double)> tranche = {}) {
        // The spy gets its own copy of the shared pointer, so the clock lives as long as the spy
        // does, whatever happens to the fixture's member.
        auto horloge = horloge_;
        std::function<void(horloge::Secondes, const lot::interne::Vivant&)> espion;
        // An empty attente leaves espion empty as well; wrapping it regardless would end in a call
        // to an empty std::function, which throws.
        if (attente)
            espion = [attente](horloge::Secondes s, const lot::interne::Vivant& v) {
                attente(s.count(), v);
            };
        // The case's callback runs before the clock moves, so it can ask for a stop during the
        // slice. Advancing here is what brings the wait to its end.
        lot::interne::essais::espionner(std::move(espion), [horloge, tranche](horloge::Secondes t) {
            if (tranche) tranche(t.count());
            horloge->avancer(t);
        });
    }
    // Fil rejoint, arrêt baissé, relevé remis à zéro ; puis l'horloge suit de nouveau les attentes.
    void recommencer() {
        // espionner({}) then puts the default spy in place of the one set by the previous part.
        // Without a spy, nothing here would move the manual clock during a wait.
        lot::interne::essais::remettre_a_zero(fils_);
        espionner({});
    }
    static void avancer(horloge::HorlogeManuelle& horloge, double secondes) {
        horloge.avancer(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(secondes)));
    }
    // Attend la fin du fil (il finit toujours de lui-même : fin, arrêt ou échecs).
    void attendre_fin() { fils_.rejoindre(); }

    // La première requête de lot attend au faux Wikipédia : `arrivee` se lève quand elle y est, et
    // elle repart quand le cas lève `reprise`.
    struct Retenue {
        // Shared, because the handler keeps a copy of the Retenue while the case holds another:
        // both must act on the same events.
        std::shared_ptr<commun::Evenement> arrivee = std::make_shared<commun::Evenement>();
        std::shared_ptr<commun::Evenement> reprise = std::make_shared<commun::Evenement>();
    };
    Retenue retenir_la_premiere_requete() {
        Retenue retenue;
        serveur().traiter(API, [retenue](const tests::RequeteRecue& r) {
            std::optional<ReponseScriptee> aucune;
            // Once arrivee is up, later requests pass straight through, so a batch after the first
            // is not held. The empty optional hands the answer over to the model.
            if (premiere_du_lot(r) && !retenue.arrivee->est_leve()) {
                retenue.arrivee->lever();
                retenue.reprise->attendre(horloge::Secondes(1e9));
            }
            return aucune;
        });
        return retenue;
    }
    std::vector<tests::RequeteRecue> requetes_du_lot() {
        std::vector<tests::RequeteRecue> choisies;
        for (auto& r : tests::recues(serveur(), API))
            if (premiere_du_lot(r)) choisies.push_back(std::move(r));
        return choisies;
    }
    // Opens a connection for the read. A NULL column gives an empty optional, which the checks on
    // termine_le rely on to tell an unfinished import from a finished one.
    template <class T = std::int64_t>
    std::optional<T> valeur(const std::string& sql) {
        base::Connexion conn = base::connexion_rapide();
        return conn.valeur<T>(sql);
    }
    std::int64_t titres_dans(int etat) {
        base::Connexion conn = base::connexion_rapide();
        return *conn.valeur<std::int64_t>("SELECT COUNT(*) FROM import_lot_titre WHERE etat = ?",
                                          etat);
    }
    std::vector<std::string> lignes_du_lot() {
        std::vector<std::string> choisies;
        // The prefix "LOGICIEL " has 9 characters; cutting it leaves the message.
        for (const std::string& l : journal())
            if (l.starts_with("LOGICIEL Importation en lot")) choisies.push_back(l.substr(9));
        return choisies;
    }

    std::shared_ptr<horloge::HorlogeManuelle> horloge_;
    // Le groupe du fil, propre au cas.
    lot::FilsImportation fils_;
};

// Les attentes du fil : (secondes, phase, message), relevées au début de chacune.
struct Attente {
    double secondes;
    std::string phase;
    std::string message;
};
// Le refus d'un abandon, ou "" quand il passe.
std::string refus_abandon() {
    try {
        lot::abandonner();
    } catch (const lot::LotImpossible& refus) {
        return refus.what();
    }
    return "";
}

}  // namespace

TEST_F(Importation, UnFichierSImporteParLotsUneRequeteALaFoisAvecSaPause) {
    config::appliquer("LOT_PAUSE", 10.0);
    allumer_journal();
    {
        base::Connexion conn = base::connexion_rapide();
        tests::ranger_ville(conn, "Titre 3");
    }
    // 46 lines are given: "titre 0" repeats "Titre 0" in another case and is not counted, so 45
    // distinct titles remain. "Titre 3" is owned and set aside, leaving 44 to request in batches
    // of 20, 20 and 4.
    Json depart = lot::demarrer(fils_, fichier(0, 45) + "titre 0\n", "films.txt");
    EXPECT_TRUE(depart["actif"].get<bool>());
    attendre_fin();

    auto envoyees = requetes_du_lot();
    ASSERT_EQ(envoyees.size(), 3u) << "44 titres à demander : trois lots";
    EXPECT_EQ(serveur().max_en_vol(), 1u);
    EXPECT_EQ(envoyees[0].parametre("titles")->substr(0, 16), "Titre 0|Titre 1|");
    for (std::size_t i = 1; i < envoyees.size(); ++i) {
        // The first check compares the end of a request with the start of the next; the second
        // compares the two starts, and that gap must reach the 10 s pause.
        EXPECT_GE(ecart(envoyees[i - 1].fin, envoyees[i].debut), 0.0) << "jamais deux à la fois";
        EXPECT_GE(ecart(envoyees[i - 1].debut, envoyees[i].debut), 10.0) << i;
    }

    Json e = lot::etat();
    EXPECT_EQ(e["etat"], "termine");
    EXPECT_EQ(e["phase"], "termine");
    EXPECT_EQ(e["message"], "Importation terminée.");
    EXPECT_EQ(e["total"], 45);
    EXPECT_EQ(e["importes"], 44);
    EXPECT_EQ(e["possedes"], 1);
    EXPECT_EQ(e["restantes"], 0);
    EXPECT_EQ(e["requetes"], 3);
    EXPECT_EQ(e["pourcentage"], 100.0);
    EXPECT_TRUE(e["eta_s"].is_null());
    EXPECT_EQ(e["pause"], 10.0);
    EXPECT_FALSE(e["actif"].get<bool>());
    EXPECT_EQ(valeur("SELECT COUNT(*) FROM cartes"), 45);
    EXPECT_TRUE(valeur<std::string>("SELECT termine_le FROM import_lot"));
    EXPECT_EQ(valeur("SELECT COUNT(DISTINCT url_article) FROM cartes"), 45);

    auto lignes = lignes_du_lot();
    ASSERT_EQ(lignes.size(), 5u);
    EXPECT_EQ(lignes[0],
              "Importation en lot démarrée : fichier « films.txt », 45 titres distincts, 1 déjà "
              "possédés écartés, 3 requête(s) prévue(s), pause 10 s");
    EXPECT_EQ(lignes[1],
              "Importation en lot : 20 importée(s), 0 introuvable(s), 0 ignorée(s), 0 "
              "déjà possédée(s) · 20 titres traités");
    EXPECT_EQ(lignes[4], "Importation en lot terminée : Importation terminée.");
}

TEST_F(Importation, LesAttentesSuiventLesRalentissementsEtLesEchecs) {
    wikipedia::essais::regler_delais({.requete = std::chrono::milliseconds(3000)});
    const auto ralenti = ReponseScriptee::json(429, {{"erreur", "trop"}});
    const auto illisible = ReponseScriptee::texte(200, "pas du json");
    // Sans réponse jusqu'à la fin du cas : le client abandonne au bout de 3 s de vrai temps.
    auto muet = ReponseScriptee::texte(0, "");
    // Une réponse scriptée par requête du lot, dans l'ordre ; rien : celle du modèle.
    using Reponses = std::vector<std::optional<ReponseScriptee>>;
    struct Cas {
        const char* nom;
        Reponses reponses;
        std::vector<double> attentes;  // celles des ralentissements et des échecs, dans l'ordre
        std::string fin;
        std::int64_t ralentissements;
    };
    // Slowdowns: the wait starts at 20 s and doubles up to 640 s, and the seventh in a row ends
    // the import without a wait. Failures: 5 s, then 15 s, and the third ends it; the slowdown
    // between them waits its own 20 s and leaves their count alone. In the last case a good answer
    // comes between two slowdowns, so the second waits 20 s again and not 40 s.
    const Cas cas[] = {
        {"sept ralentissements d'affilée",
         Reponses(7, ralenti),
         {20, 40, 80, 160, 320, 640},
         "Wikipédia demande sans cesse de ralentir : importation interrompue par prudence. "
         "Reprends-la plus tard.",
         7},
        {"échec, échec, ralentissement, échec : le ralentissement ne remet pas les échecs à zéro",
         {illisible, muet, ralenti, illisible},
         {5, 15, 20},
         "Wikipédia ne répond pas (réponse illisible : ce n'est pas du JSON) : importation "
         "interrompue. Reprends-la quand la connexion est revenue.",
         1},
        {"ralentissement, réponse, ralentissement : la réponse remet le compte à zéro",
         {ralenti, std::nullopt, ralenti},
         {20, 20},
         "Importation terminée.",
         2},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        recommencer();
        auto attentes = std::make_shared<std::vector<Attente>>();
        // Courtesy pauses reach the same spy under another phase; they are filtered out so that
        // the list holds just the slowdown and failure waits.
        espionner([attentes](double s, const lot::interne::Vivant& v) {
            if (v.phase == "ralentissement") attentes->push_back({s, v.phase, v.message});
        });
        auto numero = std::make_shared<std::atomic<std::size_t>>(0);
        auto liberer = std::make_shared<commun::Evenement>();
        serveur().oublier_scripts();
        serveur().traiter(API, [&c, numero, liberer](const tests::RequeteRecue& r) {
            std::optional<ReponseScriptee> reponse;
            if (!premiere_du_lot(r)) return reponse;
            // Counted after the filter above, so continuation requests do not shift the script.
            // Past the end of the list, the empty optional lets the model answer.
            std::size_t n = (*numero)++;
            if (n < c.reponses.size()) reponse = c.reponses[n];
            // Status 0 marks the silent answer: the handler holds the request until the import has
            // ended, then lets the model answer a client that gave up after its 3 s.
            if (reponse && reponse->statut == 0) {
                liberer->attendre(horloge::Secondes(1e6));
                reponse.reset();
            }
            return reponse;
        });
        // Clears the task left by the previous round before a new one starts; in the first round
        // there is none, and the call must pass as well.
        lot::abandonner();
        lot::demarrer(fils_, fichier(0, 30));
        attendre_fin();
        // Raised after the import has ended, so that the silent request has really run out of
        // time, and before requetes(), where that request is left to finish.
        liberer->lever();
        serveur().requetes();  // la requête abandonnée finit ici, pas dans le cas suivant
        std::vector<double> secondes;
        for (const auto& a : *attentes) secondes.push_back(a.secondes);
        EXPECT_EQ(secondes, c.attentes);
        Json e = lot::etat();
        EXPECT_EQ(e["message"], c.fin);
        EXPECT_EQ(e["ralentissements"], c.ralentissements);
        for (const auto& a : *attentes) {
            if (a.secondes == 20) {
                EXPECT_EQ(a.message,
                          "Wikipédia demande de patienter : attente de 20 s, puis on ralentit.");
            }
            if (a.secondes == 15) {
                EXPECT_EQ(a.message, "Pas de réponse de Wikipédia : nouvelle tentative dans 15 s…");
            }
        }
    }
    // This is the state left by the last case, which saw slowdown, answer, slowdown, answer. From
    // a pause of 2 s that gives 3, 2.7, 4.05, then 3.645 s. Another case placed last would change
    // the expected value.
    ASSERT_TRUE(lot::interne::vivant()->pause);
    EXPECT_DOUBLE_EQ(lot::interne::vivant()->pause->count(), 2.0 * 1.5 * 0.9 * 1.5 * 0.9)
        << "la pause monte de moitié par ralentissement et perd un dixième par réponse";
    // The handler in place holds a reference to an element of the local array, so it must go
    // before that array does.
    serveur().oublier_scripts();
}

TEST_F(Importation, UnLongDelaiDemandeLEmporteJusquaNeufCentsSecondes) {
    auto attentes = std::make_shared<std::vector<Attente>>();
    espionner([this, attentes](double s, const lot::interne::Vivant& v) {
        attentes->push_back({s, v.phase, v.message});
        fils_.arreter();  // la première attente suffit : l'arrêt la coupe aussitôt
    });
    // The header asks for 3600 s and the expected wait is 900 s, the ceiling. The spy records one
    // wait and stops the thread, which would otherwise go on to another attempt.
    serveur().scripter(API,
                       {ReponseScriptee::json(503, Json::object()).avec("Retry-After", "3600")});
    lot::demarrer(fils_, fichier(0, 5));
    attendre_fin();
    ASSERT_EQ(attentes->size(), 1u);
    EXPECT_EQ(attentes->front().secondes, 900.0);
    EXPECT_EQ(attentes->front().message,
              "Wikipédia demande de patienter : attente de 900 s, puis on ralentit.");
    EXPECT_EQ(lot::etat()["message"], "Interrompue : tu peux la reprendre quand tu veux.");

    recommencer();
    lot::abandonner();
    wikipedia::essais::reinitialiser();  // l'hôte reste retenu 3600 s après sa demande
    wikipedia::remplacer_bloque_par_lot(lot::actif);
    serveur().oublier_scripts();
    serveur().definir_retard(2.0);  // maxlag : le serveur demande 5 s, le fil en attend 20
    espionner([this, attentes](double s, const lot::interne::Vivant& v) {
        attentes->push_back({s, v.phase, v.message});
        fils_.arreter();
    });
    attentes->clear();
    lot::demarrer(fils_, fichier(0, 5));
    attendre_fin();
    ASSERT_EQ(attentes->size(), 1u);
    EXPECT_EQ(attentes->front().secondes, 20.0);
}

TEST_F(Importation, UnArretPendantUneRequeteLaisseRangerSonLotEtLaRepriseContinue) {
    auto arrivee = std::make_shared<commun::Evenement>();
    auto reprise = std::make_shared<commun::Evenement>();
    auto numero = std::make_shared<std::atomic<int>>(0);
    serveur().traiter(API, [=](const tests::RequeteRecue& r) -> std::optional<ReponseScriptee> {
        // Thanks to the short circuit, the counter moves just for the first request of a batch.
        // The second batch is held once the first is stored; after the resume the count goes to 3,
        // so nothing is held again.
        if (premiere_du_lot(r) && ++*numero == 2) {
            arrivee->lever();
            reprise->attendre(horloge::Secondes(1e9));
        }
        return std::nullopt;
    });
    // The last argument keeps owned titles in the list instead of setting them aside beforehand.
    lot::demarrer(fils_, fichier(0, 45), "", false);
    ASSERT_TRUE(arrivee->attendre(horloge::Secondes(1e9)));
    EXPECT_EQ(lot::etat()["requetes"], 2) << "la requête en vol compte déjà parmi les requêtes";
    Json pendant = lot::interrompre(fils_);
    EXPECT_TRUE(pendant["actif"].get<bool>()) << "la requête en vol n'est pas coupée";
    // An import still running cannot be abandoned, even with its stop already requested.
    EXPECT_EQ(refus_abandon(), "interromps d'abord l'importation en cours");
    reprise->lever();
    attendre_fin();

    Json e = lot::etat();
    EXPECT_EQ(e["etat"], "interrompu");
    EXPECT_EQ(e["message"], "Interrompue : tu peux la reprendre quand tu veux.");
    EXPECT_EQ(e["importes"], 40) << "le lot en vol est rangé avant la fin";
    // Two batches of 20 are stored out of 45, which leaves 5 titles and so one request.
    EXPECT_EQ(e["restantes"], 5);
    EXPECT_EQ(e["requetes_restantes"], 1);
    EXPECT_TRUE(e["eta_s"].is_null());
    EXPECT_FALSE(valeur<std::string>("SELECT termine_le FROM import_lot"));
    EXPECT_EQ(requetes_du_lot().size(), 2u);

    Json repris = lot::reprendre(fils_);
    EXPECT_TRUE(repris["actif"].get<bool>());
    attendre_fin();
    EXPECT_EQ(lot::etat()["etat"], "termine");
    // Two requests before the stop and one after: the resumed run starts at "Titre 40" and does
    // not ask again for stored titles.
    EXPECT_EQ(requetes_du_lot().size(), 3u);
    EXPECT_EQ(requetes_du_lot().back().parametre("titles")->substr(0, 8), "Titre 40");
    EXPECT_EQ(valeur("SELECT COUNT(*) FROM cartes"), 45) << "rien n'est rangé deux fois";
}

TEST_F(Importation, UnArretPendantLaPauseDeCourtoisieNEnvoiePlusRien) {
    espionner([this](double, const lot::interne::Vivant& v) {
        // The stop is asked from the import thread itself, inside the spy, as the first courtesy
        // pause begins. The first 20 titles are stored by then, and the second request must not
        // leave.
        if (v.phase == "pause") lot::interrompre(fils_);
    });
    lot::demarrer(fils_, fichier(0, 45));
    attendre_fin();
    EXPECT_EQ(requetes_du_lot().size(), 1u);
    EXPECT_EQ(lot::etat()["message"], "Interrompue : tu peux la reprendre quand tu veux.");
    EXPECT_EQ(titres_dans(lot::IMPORTE), 20);
}

TEST_F(Importation, UnFichierDontToutEstPossedeFinitSansRequete) {
    {
        base::Connexion conn = base::connexion_rapide();
        tests::ranger_ville(conn, "Titre 0");
        tests::ranger_ville(conn, "Titre 1");
    }
    // Ownership ignores case, since "titre 0" matches the card "Titre 0". With nothing left to
    // ask, the import goes to its end without a request.
    Json e = lot::demarrer(fils_, "titre 0\nTitre 1\n");
    attendre_fin();
    EXPECT_TRUE(requetes_du_lot().empty());
    EXPECT_EQ(lot::etat()["etat"], "termine");
    EXPECT_EQ(titres_dans(lot::POSSEDE), 2);
}

TEST_F(Importation, UnLotSeRangeSelonCeQueWikipediaRepond) {
    allumer_journal();
    {
        base::Connexion conn = base::connexion_rapide();
        // This card is reached through "Felis catus", which redirects to Chat: the title given
        // matches no card, so ownership shows once Wikipedia has named the article.
        Carte chat = tests::carte_de_ville("Chat");
        chat.url = "https://fr.wikipedia.org/wiki/Chat";
        chat.tire_le = "2026-12-01T10:00:00+01:00";
        base::ajouter_cartes(conn, {chat});
        std::int64_t lyon = tests::ranger_ville(conn, "Lyon");
        // A card with a deletion date does not count as owned, so "Lyon" is imported again.
        conn.executer("UPDATE cartes SET supprime_le = '2026-12-02T10:00:00+01:00' WHERE id = ?",
                      lyon);
        // The word in meta1 occurs in the description of Paris, "capitale de la France", so the
        // new card must be put in this category without being asked.
        conn.executer(
            "INSERT INTO categories (nom, cle, couleur, meta1) VALUES ('Capitales', 'capitales', "
            "'#112233', 'capitale')");
    }
    const std::string texte =
        "Paris\nVille Lumière\nMercure\nCatégorie:Chats\nInexistant\nFelis catus\nLyon\nMuet\n";
    lot::demarrer(fils_, texte);
    attendre_fin();
    auto etat_de = [&](const std::string& titre) {
        base::Connexion conn = base::connexion_rapide();
        return *conn.valeur<std::int64_t>("SELECT etat FROM import_lot_titre WHERE titre = ?",
                                          titre);
    };
    struct Cas {
        const char* titre;
        int etat;
    };
    // "Ville Lumière" leads to Paris, which the same batch imports, so it counts as owned. The
    // disambiguation page and the page of namespace 14 are ignored. "Muet" is imported despite its
    // null views and counted in sans_vues.
    const Cas cas[] = {{"Paris", lot::IMPORTE},          {"Ville Lumière", lot::POSSEDE},
                       {"Mercure", lot::IGNORE},         {"Catégorie:Chats", lot::IGNORE},
                       {"Inexistant", lot::INTROUVABLE}, {"Felis catus", lot::POSSEDE},
                       {"Lyon", lot::IMPORTE},           {"Muet", lot::IMPORTE}};
    for (const auto& c : cas) EXPECT_EQ(etat_de(c.titre), c.etat) << c.titre;
    Json e = lot::etat();
    EXPECT_EQ(e["sans_vues"], 1);
    EXPECT_EQ(e["requetes"], 1);
    EXPECT_EQ(e["titres_introuvables"], Json::array({"Inexistant"}));
    EXPECT_EQ(valeur("SELECT COUNT(*) FROM cartes WHERE titre = 'Paris'"), 1);
    EXPECT_EQ(valeur("SELECT COUNT(*) FROM cartes_categories"), 1) << "Paris, capitale";
    auto lignes = lignes_du_lot();
    ASSERT_GE(lignes.size(), 2u);
    // 3 + 1 + 2 + 2 = 8: each title given ends in exactly one of the four counts.
    EXPECT_EQ(lignes[1],
              "Importation en lot : 3 importée(s), 1 introuvable(s), 2 ignorée(s), 2 "
              "déjà possédée(s) · 8 titres traités");

    // Sans écarter les possédés, le même article entre une seconde fois ; deux titres d'un même
    // lot qui mènent au même article n'en font toujours qu'une carte.
    recommencer();
    lot::abandonner();
    avancer(*horloge_, 5);  // une autre date de tirage que les cartes d'avant
    // With automatic categories off, the cards of this run get none and the count checked below
    // stays at 1.
    config::appliquer("CATEGORIES_AUTO", false);
    lot::demarrer(fils_, "Felis catus\nParis\nVille Lumière\n", "", false);
    attendre_fin();
    EXPECT_EQ(etat_de("Felis catus"), lot::IMPORTE);
    EXPECT_EQ(etat_de("Ville Lumière"), lot::POSSEDE);
    EXPECT_EQ(valeur("SELECT COUNT(*) FROM cartes WHERE titre = 'Chat'"), 2);
    EXPECT_EQ(valeur("SELECT COUNT(*) FROM cartes_categories"), 1);
}

TEST_F(Importation, UnePanneApresLInsertionNeRangeRienEtLaRepriseNeDoubleRien) {
    {
        base::Connexion conn = base::connexion_rapide();
        // The trigger blocks the update of title states, which comes after the cards are inserted.
        // The whole batch must be rolled back: no card, no request counted and 25 titles still to
        // do. With the trigger removed, the resume stores 25 cards, none twice.
        conn.executer(
            "CREATE TRIGGER panne BEFORE UPDATE ON import_lot_titre BEGIN SELECT "
            "RAISE(ABORT, 'panne simulée'); END");
    }
    lot::demarrer(fils_, fichier(0, 25), "", false);
    attendre_fin();
    EXPECT_EQ(lot::etat()["message"],
              "Erreur d'enregistrement (panne simulée) : importation interrompue.");
    EXPECT_EQ(valeur("SELECT COUNT(*) FROM cartes"), 0) << "les cartes partent avec les états";
    EXPECT_EQ(valeur("SELECT requetes FROM import_lot"), 0);
    EXPECT_EQ(titres_dans(lot::A_FAIRE), 25);
    {
        base::Connexion conn = base::connexion_rapide();
        conn.executer("DROP TRIGGER panne");
    }
    lot::reprendre(fils_);
    attendre_fin();
    EXPECT_EQ(lot::etat()["etat"], "termine");
    EXPECT_EQ(valeur("SELECT COUNT(*) FROM cartes"), 25);
}

// Plus aucun numéro de carte qu'une page lise exactement : la course s'arrête sur la phrase de la
// base, rien n'est rangé, et le lot reste à reprendre.
TEST_F(Importation, PlusAucunNumeroLibreArreteLImportationSurSaPhrase) {
    {
        base::Connexion conn = base::connexion_rapide();
        Carte haute = tests::carte_de_ville("Haute");
        haute.tire_le = "2026-12-01T10:00:00+01:00";
        // One card under the highest number is enough: lower numbers are unused, but the next one
        // given would have to exceed the maximum.
        tests::ranger_sous_identifiant(conn, haute, base::IDENTIFIANT_MAX);
    }
    lot::demarrer(fils_, fichier(0, 5), "", false);
    attendre_fin();
    EXPECT_EQ(lot::etat()["message"],
              "Erreur d'enregistrement (plus aucun numéro de carte libre : la collection a déjà "
              "donné le plus grand numéro possible) : importation interrompue.");
    EXPECT_EQ(valeur("SELECT COUNT(*) FROM cartes"), 1);
    EXPECT_EQ(titres_dans(lot::A_FAIRE), 5);
}

TEST_F(Importation, UnAutreFilEstRefusePendantLImportation) {
    auto [arrivee, reprise] = retenir_la_premiere_requete();
    lot::demarrer(fils_, fichier(0, 5));
    ASSERT_TRUE(arrivee->attendre(horloge::Secondes(1e9)));
    try {
        // A direct call is refused with an EchecRequete. In the background mode below, the same
        // refusal arrives as a LimiteDebit, which also carries a delay of 30 s.
        wikipedia::details_par_titres({"Paris"});
        ADD_FAILURE() << "refus attendu";
    } catch (const wikipedia::EchecRequete& e) {
        EXPECT_STREQ(e.what(), "une importation en lot est en cours : patiente jusqu'à sa fin");
    }
    wikipedia::en_arriere_plan(wikipedia::OptionsArrierePlan(horloge::Secondes::zero()),
                               [](wikipedia::ModeArrierePlan&) {
                                   try {
                                       wikipedia::details_par_titres({"Paris"});
                                       ADD_FAILURE() << "refus attendu";
                                   } catch (const wikipedia::LimiteDebit& e) {
                                       EXPECT_EQ(e.delai(), horloge::Secondes(30.0));
                                       EXPECT_STREQ(e.what(), "importation en lot en cours");
                                   }
                               });
    reprise->lever();
    attendre_fin();
    EXPECT_FALSE(lot::actif());
    EXPECT_NO_THROW(wikipedia::details_par_titres({"Paris"})) << "le fil fini, Wikipédia se rouvre";
}

TEST_F(Importation, UnArretDemandeAvantLeDepartDuFilNEstPasPerdu) {
    lot::interrompre(fils_);  // sans fil : la création suivante l'oublie
    lot::demarrer(fils_, fichier(0, 5));
    attendre_fin();
    EXPECT_EQ(lot::etat()["etat"], "termine");

    // La commande baisse l'arrêt sous son verrou ; le départ du fil, lui, le garde.
    recommencer();
    {
        base::Connexion conn = base::connexion_rapide();
        // Puts the finished task back to its starting state directly in the tables, because going
        // through a command would lower the stop that this part needs raised.
        conn.executer("UPDATE import_lot SET etat = 'en_cours'");
        conn.executer("UPDATE import_lot_titre SET etat = 0");
    }
    {
        // The stop is raised first and the thread launched next, under the lock. The thread finds
        // the stop already up and must end without sending anything: the request counted below is
        // the one from the first part.
        std::lock_guard garde(lot::interne::verrou());
        fils_.arreter();
        lot::interne::lancer_fil(fils_);
    }
    attendre_fin();
    EXPECT_EQ(lot::etat()["etat"], "interrompu");
    EXPECT_EQ(requetes_du_lot().size(), 1u);
}

// La fermeture du programme arrête le fil pour de bon : la course en vol range son lot et finit
// « interrompu ». Une reprise, puis une création, qui arriveraient ensuite répondent comme
// d'habitude, sans baisser l'arrêt ni lancer de fil ; la tâche créée sans fil est dite
// interrompue au lancement suivant.
TEST_F(Importation, LaFermetureArreteLeFilPourDeBon) {
    auto [arrivee, reprise] = retenir_la_premiere_requete();
    lot::demarrer(fils_, fichier(0, 45));
    ASSERT_TRUE(arrivee->attendre(horloge::Secondes(1e9)));
    // Unlike lot::interrompre(), this stop is final: the commands below do not lower it.
    lot::arreter(fils_);
    reprise->lever();
    attendre_fin();
    EXPECT_EQ(lot::etat()["message"], "Interrompue : tu peux la reprendre quand tu veux.");
    EXPECT_EQ(titres_dans(lot::IMPORTE), 20);

    // Order matters: the resume needs the interrupted task, which the second command abandons to
    // create a new one.
    const std::function<Json()> commandes[] = {
        [this] { return lot::reprendre(fils_); },
        [this] {
            lot::abandonner();
            return lot::demarrer(fils_, fichier(0, 5));
        },
    };
    for (const auto& commande : commandes) {
        Json reponse = commande();
        EXPECT_TRUE(reponse["presente"].get<bool>());
        EXPECT_FALSE(reponse["actif"].get<bool>());
        // The state says running although no thread exists; "actif" is the field that shows it,
        // and initialiser() later turns such a task into an interrupted one.
        EXPECT_EQ(reponse["etat"], "en_cours");
        EXPECT_FALSE(lot::actif());
        EXPECT_EQ(fils_.en_cours(), 0u) << "aucun fil lancé";
        EXPECT_TRUE(fils_.arret().est_leve()) << "l'arrêt de la fermeture reste levé";
    }
    EXPECT_EQ(lot::etat()["total"], 5);
    lot::initialiser();
    EXPECT_EQ(lot::etat()["etat"], "interrompu");
    recommencer();
    EXPECT_TRUE(fils_.arret().est_leve()) << "même la remise à zéro des essais ne le baisse pas";
    EXPECT_EQ(requetes_du_lot().size(), 1u);
}

// Après deux échecs, la troisième requête échoue une fois la fermeture demandée (l'arrêt du
// programme coupe les requêtes vers Wikipédia) : ce n'est pas un échec de Wikipédia, la course
// finit comme après toute interruption.
TEST_F(Importation, UneRequeteEchoueeApresLaFermetureFinitInterrompue) {
    auto arrivee = std::make_shared<commun::Evenement>();
    auto reprise = std::make_shared<commun::Evenement>();
    auto numero = std::make_shared<std::atomic<int>>(0);
    serveur().traiter(API, [=](const tests::RequeteRecue& r) -> std::optional<ReponseScriptee> {
        if (!premiere_du_lot(r)) return std::nullopt;
        // The first two unreadable answers are ordinary failures, waited out on the manual clock.
        // The third is held until the stop has been requested; without that stop, a third failure
        // would end with the message that Wikipedia does not respond.
        if (++*numero == 3) {
            arrivee->lever();
            reprise->attendre(horloge::Secondes(1e9));
        }
        return ReponseScriptee::texte(200, "pas du json");
    });
    lot::demarrer(fils_, fichier(0, 30));
    ASSERT_TRUE(arrivee->attendre(horloge::Secondes(1e9)));
    lot::arreter(fils_);
    reprise->lever();
    attendre_fin();
    EXPECT_EQ(lot::etat()["message"], "Interrompue : tu peux la reprendre quand tu veux.");
    EXPECT_EQ(titres_dans(lot::A_FAIRE), 30);
    EXPECT_EQ(requetes_du_lot().size(), 3u);
    EXPECT_TRUE(lot::attendre_la_fin(horloge::Secondes(0))) << "le fil a fini";
}

TEST_F(Importation, LAttenteSeFaitParTranchesEtSArreteALaDemande) {
    auto tranches = std::make_shared<std::vector<double>>();
    espionner({}, [tranches](double t) { tranches->push_back(t); });
    const horloge::Monotone avant = horloge::monotone();
    // attendre() returns true when a stop was asked and false when the time ran out. Here 2.2 s is
    // cut into four slices of 0.5 s and a remainder of 0.2 s, compared with a tolerance because
    // 2.2 has no exact binary value.
    EXPECT_FALSE(lot::interne::attendre(fils_.arret(), horloge::Secondes(2.2)));
    EXPECT_DOUBLE_EQ(horloge::Secondes(horloge::monotone() - avant).count(), 2.2);
    ASSERT_EQ(tranches->size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ((*tranches)[i], 0.5);
    EXPECT_NEAR(tranches->back(), 0.2, 1e-9);

    tranches->clear();
    // A zero or negative wait ends at once without a slice, but a stop already raised is still
    // reported, as shown after arreter().
    EXPECT_FALSE(lot::interne::attendre(fils_.arret(), horloge::Secondes(0)));
    EXPECT_FALSE(lot::interne::attendre(fils_.arret(), horloge::Secondes(-3)));
    EXPECT_TRUE(tranches->empty());

    fils_.arreter();
    EXPECT_TRUE(lot::interne::attendre(fils_.arret(), horloge::Secondes(0)));
    EXPECT_TRUE(lot::interne::attendre(fils_.arret(), horloge::Secondes(900)));
    EXPECT_EQ(tranches->size(), 1u) << "l'arrêt déjà demandé coupe la première tranche";

    recommencer();
    espionner({}, [this, tranches](double) {
        // The spy raises the stop during the third slice; the wait must end there, after 3 of the
        // 1800 slices that 900 s would take.
        tranches->push_back(0);
        if (tranches->size() == 3) fils_.arreter();
    });
    tranches->clear();
    EXPECT_TRUE(lot::interne::attendre(fils_.arret(), horloge::Secondes(900)));
    EXPECT_EQ(tranches->size(), 3u);
}

TEST_F(Importation, LaFinDUneCourseGardeSonMessageSaDureeEtSonJournal) {
    allumer_journal();
    {
        base::Connexion conn = base::connexion_rapide();
        // terminer() is called here without a thread, so the row it updates has to be created by
        // hand.
        conn.executer(
            "INSERT INTO import_lot (id, etat, cree_le) VALUES (1, 'en_cours', "
            "'2026-12-14T16:05:09+01:00')");
    }
    const std::string long_message(450, 'x');
    // Replaces the live state by one whose start lies the given number of seconds in the past; the
    // clock stands still, so the elapsed time is exact.
    auto depuis = [](double secondes) {
        lot::interne::Vivant v;
        v.debut = horloge::monotone() - horloge::en_nanosecondes(horloge::Secondes(secondes));
        lot::interne::vivant_remplacer(v);
    };
    depuis(60);
    lot::interne::terminer("interrompu", long_message);
    // The stored message is cut to 400 characters, while the live state and the journal keep the
    // 450.
    EXPECT_EQ(valeur("SELECT length(message) FROM import_lot"), 400);
    EXPECT_EQ(lot::interne::vivant()->message, long_message);
    EXPECT_EQ(lot::interne::vivant()->phase, "interrompu");
    EXPECT_FALSE(valeur<std::string>("SELECT termine_le FROM import_lot"));

    depuis(30);
    lot::interne::terminer("interrompu", "");
    // 60 s from the first run and 30 s from the second: the active time adds up across
    // interruptions.
    EXPECT_DOUBLE_EQ(*valeur<double>("SELECT duree_active FROM import_lot"), 90);

    lot::interne::terminer("termine", "Importation terminée.");
    auto termine_le = valeur<std::string>("SELECT termine_le FROM import_lot");
    ASSERT_TRUE(termine_le);
    // 25 characters is the length of a date with its offset, such as 2026-12-14T16:05:09+01:00.
    EXPECT_EQ(termine_le->size(), 25u) << *termine_le;
    auto lignes = lignes_du_lot();
    ASSERT_EQ(lignes.size(), 3u);
    EXPECT_EQ(lignes[0], "Importation en lot interrompue : " + long_message);
    // An empty message also drops the colon before it.
    EXPECT_EQ(lignes[1], "Importation en lot interrompue");
    EXPECT_EQ(lignes[2], "Importation en lot terminée : Importation terminée.");
}

TEST_F(Importation, LeDemarrageDitInterrompueUneTacheRestéeEnCours) {
    {
        base::Connexion conn = base::connexion_rapide();
        conn.executer(
            "INSERT INTO import_lot (id, etat, cree_le) VALUES (1, 'en_cours', "
            "'2026-12-14T16:05:09+01:00')");
        // State 1 is an imported title and 0 one still to do, so the resume has to ask for "Titre
        // 1" alone.
        conn.executer(
            "INSERT INTO import_lot_titre (rang, titre, etat) VALUES (0, 'Titre 0', 1), "
            "(1, 'Titre 1', 0)");
    }
    lot::initialiser();
    Json e = lot::etat();
    EXPECT_EQ(e["etat"], "interrompu");
    EXPECT_EQ(e["message"], "Interrompue par la fermeture du programme : tu peux la reprendre.");
    EXPECT_EQ(e["importes"], 1);
    lot::reprendre(fils_);
    attendre_fin();
    EXPECT_EQ(lot::etat()["etat"], "termine");
    EXPECT_EQ(requetes_du_lot().size(), 1u);
    EXPECT_EQ(requetes_du_lot()[0].parametre("titles"), "Titre 1");

    lot::initialiser();
    EXPECT_EQ(lot::etat()["etat"], "termine") << "une tâche finie ne change pas";
}

// --- Une restauration pendant la course ---

namespace {

// La collection sauvegardée : une carte, aucune importation.
std::string sauvegarder_une_carte() {
    base::Connexion conn = base::connexion_rapide();
    tests::ranger_ville(conn, "Paris");
    return sauvegardes::creer("collection")["nom"];
}

}  // namespace

TEST_F(Importation, UneRestaurationPendantUneRequeteNeRangeRienDansLaCollectionRestauree) {
    const std::string nom = sauvegarder_une_carte();
    Retenue retenue = retenir_la_premiere_requete();
    lot::demarrer(fils_, fichier(0, 5), "", false);
    ASSERT_TRUE(retenue.arrivee->attendre(horloge::Secondes(1e9)));
    // The backup holds no import, so the task and its titles vanish while a request is in flight.
    // The batch it brings back must then be dropped instead of being written into the restored
    // tables.
    EXPECT_EQ(sauvegardes::restaurer(nom)["nb_cartes"], 1);
    retenue.reprise->lever();
    attendre_fin();
    EXPECT_EQ(valeur("SELECT COUNT(*) FROM cartes"), 1) << "le lot lu avant n'entre pas";
    EXPECT_EQ(valeur("SELECT COUNT(*) FROM import_lot"), 0);
    EXPECT_EQ(valeur("SELECT COUNT(*) FROM import_lot_titre"), 0);
}

// La restauration attend en vain une écriture en cours et renonce : le lot, dont le rangement
// attendait son issue, se range, et la course finit comme sans elle.
TEST_F(Importation, UneRestaurationQuiNeCommencePasLaisseLaCourseFinirCommeAvant) {
    const std::string nom = sauvegarder_une_carte();
    Retenue retenue = retenir_la_premiere_requete();
    lot::demarrer(fils_, fichier(0, 5), "", false);
    ASSERT_TRUE(retenue.arrivee->attendre(horloge::Secondes(1e9)));

    tests::RestaurationRenoncee restauration(nom);
    ASSERT_TRUE(restauration.attend_l_ecriture());
    retenue.reprise->lever();
    // Waiting for this count fixes the order: the batch must be blocked on the restoration before
    // the clock moves. Advancing sooner could let the restoration give up first, and the case
    // would no longer test the wait.
    ASSERT_TRUE(tests::attendre_que([] {
        return base::essais::ecritures_qui_attendent_l_issue() == 1;
    })) << "le rangement du lot attend l'issue de la restauration";
    // The restoration's time limit runs on the manual clock, so this step makes it give up.
    ASSERT_TRUE(horloge::avancer_a_la_prochaine_attente(*horloge_));
    EXPECT_EQ(restauration.issue(),
              "des enregistrements sont en cours : la restauration n'a pas commencé, réessaie "
              "dans un instant");
    attendre_fin();
    EXPECT_TRUE(restauration.liberer());

    Json e = lot::etat();
    EXPECT_EQ(e["etat"], "termine");
    EXPECT_EQ(e["importes"], 5);
    // The card stored before the backup plus the 5 imported ones: the delayed batch is stored
    // once.
    EXPECT_EQ(valeur("SELECT COUNT(*) FROM cartes"), 6);
}
