// Annuaire des pairs contre un vrai fichier SQLite : fusion des fiches (plus récente, oubliés,
// forcée, capacité), purge à la borne exacte, propriété des pseudos, échantillon et contacts,
// invitations, liste du Hall (filtres, pastilles, tris, pages), le fichier refermé puis relu.
#include "tessilombe/p2p_annuaire.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "outils/collection_temporaire.hpp"
#include "tessilombe/base.hpp"

using namespace tessilombe;
using namespace tessilombe::p2p_annuaire;

namespace {

constexpr std::int64_t T0 = 1800000000;
const horloge::Instant MAINTENANT{std::chrono::seconds(T0)};

horloge::Instant a(std::int64_t secondes) {
    return horloge::Instant{std::chrono::seconds(secondes)};
}

// Un identifiant canonique différent pour chaque numéro.
std::string id_numero(int numero) {
    std::string pub(32, '\0');
    pub[0] = static_cast<char>(numero >> 8);
    pub[1] = static_cast<char>(numero & 0xFF);
    return p2p_identite::id_depuis_pub(pub);
}

Fiche fiche(int numero, std::int64_t t, std::optional<std::string> pseudo = std::nullopt,
            std::int64_t depuis = 0) {
    Fiche f;
    f.id = id_numero(numero);
    f.pseudo = std::move(pseudo);
    f.collection = "Collection " + std::to_string(numero);
    f.cartes = numero;
    f.p = true;
    f.c = numero % 2 == 0;
    f.transport = "tor";
    f.t = t;
    f.depuis = depuis;
    f.sig = std::string(86, 'A');
    return f;
}

class Annuaire : public ::testing::Test {
  protected:
    tests::CollectionTemporaire collection;
    base::Connexion conn = base::connexion_rapide();

    std::int64_t lignes() { return *conn.valeur<std::int64_t>("SELECT COUNT(*) FROM p2p_pairs"); }
    void remplir(int nombre, std::int64_t t_min) {
        base::transaction(conn, [&] {
            for (int i = 0; i < nombre; ++i) ASSERT_TRUE(fusionner(conn, fiche(i, t_min + i)));
        });
    }
};

}  // namespace

TEST_F(Annuaire, SeuleLaFicheLaPlusRecenteReste) {
    const Fiche f = fiche(1, T0, "Élodie", T0 - 5);
    EXPECT_TRUE(fusionner(conn, f, "annonce"));
    EXPECT_FALSE(fusionner(conn, f));
    EXPECT_TRUE(fusionner(conn, f, std::nullopt, Fusion::Forcee));
    EXPECT_TRUE(fusionner(conn, f, std::nullopt, Fusion::Forcee));
    EXPECT_FALSE(fusionner(conn, fiche(1, T0 - 1)));
    marquer_vu(conn, f.id, a(T0 + 7));
    marquer_echec(conn, f.id);
    marquer_echec(conn, f.id);
    // Une fiche plus récente arrivée par le bouche-à-oreille : la source, le dernier contact et
    // les échecs restent.
    EXPECT_TRUE(fusionner(conn, fiche(1, T0 + 10, "Élodie"), id_numero(9)));
    auto ligne = conn.preparer("SELECT * FROM p2p_pairs WHERE id = ?");
    ligne.lier(1, f.id);
    ASSERT_TRUE(ligne.avancer());
    EXPECT_EQ(ligne.texte("source"), "annonce");
    EXPECT_EQ(ligne.entier("vu_le"), T0 + 7);
    EXPECT_EQ(ligne.entier("echecs"), 2);
    EXPECT_EQ(ligne.entier("t"), T0 + 10);
    EXPECT_EQ(ligne.texte("pseudo_cle"), p2p_identite::cle_pseudo("Élodie"));
    const std::string texte = ligne.texte("fiche_json");
    EXPECT_TRUE(texte.starts_with(R"({"adresse": null, "c": false, "cartes": 1, "collection": )"))
        << texte;
    EXPECT_NE(texte.find(R"("pseudo": "Élodie", "sig": )"), std::string::npos) << texte;
    marquer_vu(conn, f.id, a(T0 + 8));
    EXPECT_EQ(*conn.valeur<std::int64_t>("SELECT echecs FROM p2p_pairs"), 0);

    // Forcée, une fiche plus ancienne remplace tout, valeurs anciennes comprises.
    EXPECT_TRUE(fusionner(conn, fiche(1, T0 - 100), std::nullopt, Fusion::Forcee));
    EXPECT_EQ(*conn.valeur<std::int64_t>("SELECT t FROM p2p_pairs"), T0 - 100);
    EXPECT_FALSE(conn.valeur<std::string>("SELECT pseudo_cle FROM p2p_pairs"));
    EXPECT_FALSE(conn.valeur<std::string>("SELECT pseudo FROM p2p_pairs"));

    Fiche vide = fiche(2, T0, "");
    EXPECT_TRUE(fusionner(conn, vide));
    EXPECT_EQ(conn.valeur<std::string>("SELECT pseudo FROM p2p_pairs WHERE id = ?", vide.id), "");
    EXPECT_FALSE(
        conn.valeur<std::string>("SELECT pseudo_cle FROM p2p_pairs WHERE id = ?", vide.id));

    // Fichier refermé puis rouvert : la fiche se relit telle qu'elle a été rangée.
    conn = base::Connexion::ouvrir(collection.fichier_base(), base::Ouverture::Existante);
    const auto relue = fiche_de(conn, f.id);
    ASSERT_TRUE(relue);
    EXPECT_EQ(p2p_identite::fiche_json(*relue), p2p_identite::fiche_json(fiche(1, T0 - 100)));
    EXPECT_FALSE(fiche_de(conn, id_numero(3)));
}

TEST_F(Annuaire, UnPairOublieNeRevientQueParUneFusionForceeOuRepris) {
    const Fiche f = fiche(1, T0);
    EXPECT_TRUE(fusionner(conn, f));
    EXPECT_TRUE(oublier_definitivement(conn, f.id, MAINTENANT));
    EXPECT_FALSE(oublier_definitivement(conn, f.id, MAINTENANT));
    EXPECT_TRUE(est_oublie(conn, f.id));
    EXPECT_FALSE(fusionner(conn, fiche(1, T0 + 1)));
    EXPECT_EQ(lignes(), 0);
    EXPECT_TRUE(fusionner(conn, fiche(1, T0 + 1), "moi", Fusion::Forcee));
    reprendre(conn, f.id);
    EXPECT_FALSE(est_oublie(conn, f.id));
    oublier(conn, f.id);
    EXPECT_FALSE(est_oublie(conn, f.id));
    EXPECT_TRUE(fusionner(conn, fiche(1, T0 + 2)));

    // 1001 oubliés : le plus anciennement oublié part.
    base::transaction(conn, [&] {
        for (int i = 0; i <= 1000; ++i) oublier_definitivement(conn, id_numero(100 + i), a(T0 + i));
    });
    EXPECT_EQ(*conn.valeur<std::int64_t>("SELECT COUNT(*) FROM p2p_oublies"), 1000);
    EXPECT_FALSE(est_oublie(conn, id_numero(100)));
    EXPECT_TRUE(est_oublie(conn, id_numero(101)));
}

TEST_F(Annuaire, UnAnnuairePleinNAccueilleQuUnNouveauVenuPlusRecentQueLaPlusVieilleFiche) {
    remplir(3000, T0 - 5000);  // la plus vieille : T0 - 5000, numéro 0
    EXPECT_FALSE(fusionner(conn, fiche(5000, T0 - 5000), std::nullopt, Fusion::Forcee));
    EXPECT_EQ(lignes(), 3000);
    EXPECT_TRUE(fiche_de(conn, id_numero(0)));
    EXPECT_TRUE(fusionner(conn, fiche(5000, T0 - 4999)));
    EXPECT_EQ(lignes(), 3000);
    EXPECT_FALSE(fiche_de(conn, id_numero(0)));
    // Un pair déjà connu se met à jour sans rien évincer.
    EXPECT_TRUE(fusionner(conn, fiche(1, T0)));
    EXPECT_EQ(lignes(), 3000);
    EXPECT_TRUE(fiche_de(conn, id_numero(2)));
}

TEST_F(Annuaire, NettoyerGardeLaBorneExacte) {
    const std::int64_t limite = T0 - p2p_identite::AGE_MAX_FICHE;
    fusionner(conn, fiche(1, limite));
    fusionner(conn, fiche(2, limite - 1));
    fusionner(conn, fiche(3, limite - 2));
    EXPECT_EQ(nettoyer(conn, MAINTENANT), 2);
    EXPECT_TRUE(fiche_de(conn, id_numero(1)));
    EXPECT_EQ(lignes(), 1);
}

TEST_F(Annuaire, LIdentifiantDuNoeudEstSuivi) {
    fusionner(conn, fiche(1, T0));
    EXPECT_EQ(suivre_mon_identifiant(conn, id_numero(1), MAINTENANT), std::nullopt);
    EXPECT_EQ(conn.valeur<std::string>("SELECT dernier_id FROM p2p_moi"), id_numero(1));
    EXPECT_EQ(suivre_mon_identifiant(conn, id_numero(1), MAINTENANT), std::nullopt);
    EXPECT_FALSE(est_oublie(conn, id_numero(1)));
    EXPECT_EQ(suivre_mon_identifiant(conn, id_numero(2), MAINTENANT), id_numero(1));
    EXPECT_EQ(conn.valeur<std::string>("SELECT dernier_id FROM p2p_moi"), id_numero(2));
    EXPECT_FALSE(fiche_de(conn, id_numero(1)));
    EXPECT_TRUE(est_oublie(conn, id_numero(1)));
}

TEST_F(Annuaire, LePseudoEstALaPlusAncienneRevendicationPuisAuPlusPetitIdentifiant) {
    const std::string a1 = id_numero(1), a2 = id_numero(2), a3 = id_numero(3);
    // La date déclarée décide, pas le moment où le nœud a vu chaque fiche.
    fusionner(conn, fiche(1, T0, "Alice", 100), std::nullopt, Fusion::Normale, a(T0 - 300));
    fusionner(conn, fiche(2, T0, "A1ICE", 50), std::nullopt, Fusion::Normale, a(T0));
    fusionner(conn, fiche(3, T0, "al.ice", 50), std::nullopt, Fusion::Normale, a(T0 - 5));
    const std::string premier = std::min(a2, a3);
    EXPECT_EQ(gagnants(conn, MAINTENANT).at("allce"), premier);
    EXPECT_FALSE(pseudo_pris(conn, "Àlice", premier, MAINTENANT));
    EXPECT_TRUE(pseudo_pris(conn, "Àlice", a1, MAINTENANT));
    EXPECT_TRUE(pseudo_pris(conn, "Àlice", std::nullopt, MAINTENANT));
    EXPECT_FALSE(pseudo_pris(conn, "Bob", a1, MAINTENANT));

    // Une fiche muette depuis exactement 30 jours compte encore, une seconde de plus non.
    const std::int64_t limite = T0 - EXPIRATION_PSEUDO;
    fusionner(conn, fiche(2, limite, "A1ICE", 50), std::nullopt, Fusion::Forcee);
    fusionner(conn, fiche(3, limite - 1, "al.ice", 50), std::nullopt, Fusion::Forcee);
    EXPECT_EQ(gagnants(conn, MAINTENANT).at("allce"), a2);
    fusionner(conn, fiche(2, limite - 1, "A1ICE", 50), std::nullopt, Fusion::Forcee);
    EXPECT_EQ(gagnants(conn, MAINTENANT).at("allce"), a1);

    EXPECT_EQ(mon_pseudo(conn).pseudo, std::nullopt);
    definir_pseudo(conn, std::string("Alice"), 123);
    EXPECT_EQ(mon_pseudo(conn).pseudo, "Alice");
    EXPECT_EQ(mon_pseudo(conn).depuis, 123);
    conn.executer("UPDATE p2p_moi SET pseudo_depuis = NULL");
    EXPECT_EQ(mon_pseudo(conn).depuis, 0);
    definir_pseudo(conn, std::string("Alice"));
    EXPECT_GT(mon_pseudo(conn).depuis, 1700000000);
    definir_pseudo(conn, std::nullopt, 5);
    EXPECT_FALSE(conn.valeur<std::int64_t>("SELECT pseudo_depuis FROM p2p_moi"));
    conn.executer("UPDATE p2p_moi SET pseudo = ''");
    EXPECT_EQ(mon_pseudo(conn).pseudo, std::nullopt);
}

namespace {

// Un nœud du réseau : son annuaire dans un fichier à lui, au schéma courant, et son identifiant.
struct Noeud {
    Noeud(const std::filesystem::path& fichier, int numero)
        : conn(base::Connexion::ouvrir(fichier)), id(id_numero(numero)), numero(numero) {
        base::migrer(conn);
        suivre_mon_identifiant(conn, id, MAINTENANT);
    }
    // Le collectionneur du nœud prend ce pseudo à cette date ; le nœud range sa propre fiche.
    void prendre(const std::string& pseudo, std::int64_t depuis) {
        definir_pseudo(conn, pseudo, depuis);
        fusionner(conn, fiche(numero, depuis, pseudo, depuis), "moi", Fusion::Mienne, a(depuis));
    }
    void voir(const Fiche& f, std::int64_t le) {
        fusionner(conn, f, std::nullopt, Fusion::Normale, a(le));
    }
    std::string proprietaire(const std::string& pseudo) {
        return gagnants(conn, MAINTENANT).at(p2p_identite::cle_pseudo(pseudo));
    }

    base::Connexion conn;
    std::string id;
    int numero;
};

}  // namespace

// Trois nœuds voient les trois mêmes revendications de « Marin » dans des ordres et à des moments
// différents : chacun range la date que la fiche déclare, et tous donnent le pseudo au même pair,
// la revendication vue la dernière comprise. Seul le pseudo du collectionneur d'un nœud est gardé
// chez lui contre une revendication antidatée ; rendu, il revient à la règle commune.
TEST_F(Annuaire, TroisNoeudsSAccordentSurLePseudoQuelQueSoitLOrdreDesRencontres) {
    std::vector<std::unique_ptr<Noeud>> noeuds;
    for (int n = 1; n <= 3; ++n)
        noeuds.push_back(std::make_unique<Noeud>(
            collection.donnees() / ("noeud" + std::to_string(n) + ".db"), 100 + n));
    const std::vector<Fiche> rivales = {fiche(11, T0 - 60, "Marin", T0 - 5000),
                                        fiche(12, T0 - 60, "MARIN", T0 - 9000),
                                        fiche(13, T0 - 60, "marin", T0 - 7000)};
    const std::vector<std::vector<int>> ordres = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}};
    for (std::size_t n = 0; n < noeuds.size(); ++n)
        for (std::size_t rang = 0; rang < 3; ++rang)
            noeuds[n]->voir(rivales[ordres[n][rang]], T0 - 50 + static_cast<std::int64_t>(rang));
    for (auto& noeud : noeuds) {
        EXPECT_EQ(noeud->proprietaire("Marin"), id_numero(12)) << noeud->numero;
        EXPECT_TRUE(pseudo_pris(noeud->conn, "marin", noeud->id, MAINTENANT));
    }

    // Le collectionneur du premier nœud tient « Zoé » depuis T0 - 1000 ; un autre pair annonce
    // « ZOE » revendiqué à 0, vu à T0 - 10. Chez le premier, la revendication ne compte que de ce
    // moment : son collectionneur garde son pseudo, même quand une fiche plus récente de l'autre
    // redit 0. Les deux autres nœuds suivent la date déclarée, et s'accordent entre eux.
    Noeud& premier = *noeuds[0];
    premier.prendre("Zoé", T0 - 1000);
    const Fiche antidatee = fiche(14, T0 - 10, "ZOE", 0);
    for (auto& noeud : noeuds) {
        noeud->voir(fiche(premier.numero, T0 - 1000, "Zoé", T0 - 1000), T0 - 900);
        noeud->voir(antidatee, T0 - 10);
    }
    premier.voir(fiche(14, T0 - 5, "zoe", 0), T0 - 5);
    EXPECT_EQ(premier.proprietaire("zoe"), premier.id);
    EXPECT_FALSE(pseudo_pris(premier.conn, "Zoé", premier.id, MAINTENANT));
    EXPECT_EQ(premier.proprietaire("Marin"), id_numero(12));
    EXPECT_EQ(noeuds[1]->proprietaire("zoe"), antidatee.id);
    EXPECT_EQ(noeuds[2]->proprietaire("zoe"), antidatee.id);

    // Une revendication plus tardive que celle du collectionneur ne l'emporte pas davantage, et
    // la fiche du nœud lui revenue par le bouche-à-oreille garde sa date.
    premier.voir(fiche(premier.numero, T0 - 2, "Zoé", T0 - 1000), T0 - 2);
    EXPECT_EQ(premier.proprietaire("zoe"), premier.id);

    // Le collectionneur rend « Zoé » : chez lui aussi, la date déclarée redécide.
    definir_pseudo(premier.conn, std::nullopt);
    EXPECT_EQ(premier.proprietaire("zoe"), antidatee.id);
}

TEST_F(Annuaire, EchantillonEtPairsAContacter) {
    const std::int64_t quatorze_jours = 1209600;
    fusionner(conn, fiche(1, T0 - quatorze_jours));
    fusionner(conn, fiche(2, T0 - quatorze_jours - 1));
    EXPECT_EQ(echantillon_gossip(conn, 0, MAINTENANT).size(), 1u);
    EXPECT_EQ(echantillon_gossip(conn, -3, MAINTENANT).at(0).id, id_numero(1));
    remplir(300, T0 - 100);
    EXPECT_EQ(echantillon_gossip(conn, 500, MAINTENANT).size(), 200u);
    std::set<std::string> ids;
    for (const auto& f : echantillon_gossip(conn, 200, MAINTENANT)) ids.insert(f.id);
    EXPECT_EQ(ids.size(), 200u);

    for (int i = 0; i < 10; ++i) marquer_echec(conn, id_numero(5));
    for (int i = 0; i < 4; ++i) marquer_echec(conn, id_numero(6));
    fusionner(conn, fiche(1000, T0 - FRAICHEUR));
    fusionner(conn, fiche(1001, T0 - FRAICHEUR - 1));
    const auto tous = pairs_a_contacter(conn, 1000, id_numero(7), MAINTENANT);
    const std::set<std::string> contactes(tous.begin(), tous.end());
    EXPECT_EQ(contactes.size(), 299u);  // les 300 récents et 1000, moins 5 et 7
    EXPECT_FALSE(contactes.contains(id_numero(5)));
    EXPECT_TRUE(contactes.contains(id_numero(6)));
    EXPECT_FALSE(contactes.contains(id_numero(7)));
    EXPECT_TRUE(contactes.contains(id_numero(1000)));
    EXPECT_FALSE(contactes.contains(id_numero(1001)));
    EXPECT_EQ(pairs_a_contacter(conn, 5, std::nullopt, MAINTENANT).size(), 5u);
    EXPECT_TRUE(pairs_a_contacter(conn, 0, std::nullopt, MAINTENANT).empty());
}

TEST(P2PInvitation, EcriteEtRelue) {
    Fiche f = fiche(1, T0);
    EXPECT_EQ(invitation(f), "qxp1:" + f.id);
    f.transport = "direct";
    f.adresse = "[::1]:8766";
    EXPECT_EQ(invitation(f), "qxp1:" + f.id + "@[::1]:8766");

    const auto lue = lire_invitation(" \n" + invitation(f) + "\n ");
    EXPECT_EQ(lue.id, f.id);
    EXPECT_EQ(lue.adresse, "[::1]:8766");
    EXPECT_EQ(lire_invitation("qxp1:" + f.id).adresse, std::nullopt);
    EXPECT_EQ(lire_invitation("qxp1:" + f.id + "@h:0").adresse, "h:0");
    EXPECT_EQ(lire_invitation("qxp1:" + f.id + "@h:99999").adresse, "h:99999");

    const std::string invalide = "invitation invalide (attendu : qxp1:<identifiant>[@hôte:port])";
    for (const nlohmann::json& mauvaise :
         {nlohmann::json("QXP1:" + f.id), nlohmann::json("qxp1:" + f.id.substr(1)),
          nlohmann::json("qxp1:" + f.id + "@h"), nlohmann::json("qxp1:" + f.id + "@h:123456"),
          nlohmann::json("qxp1:" + f.id + "@"), nlohmann::json("qxp1:" + f.id + "x"),
          nlohmann::json(5), nlohmann::json(nullptr)}) {
        try {
            lire_invitation(mauvaise);
            ADD_FAILURE() << mauvaise;
        } catch (const p2p::ValeurInvalide& erreur) {
            EXPECT_EQ(erreur.what(), invalide) << mauvaise;
        }
    }
    std::string non_canonique = f.id;
    non_canonique.back() = 'b';
    try {
        lire_invitation("qxp1:" + non_canonique);
        ADD_FAILURE();
    } catch (const p2p::IdentifiantInvalide& erreur) {
        EXPECT_STREQ(erreur.what(), "identifiant pair non canonique");
    }
}

TEST_F(Annuaire, LaListeDuHallFiltreTriePagineEtColoreLesPastilles) {
    // 1 : moi ; 2 : en ligne par sa fiche ; 3 : fiche de 5400 s, vu il y a 5399 s ; 4 : fiche de
    // 5400 s, vu il y a 5400 s ; 5 : sans pseudo ; 6 : même clé que 2, revendiquée plus tard.
    fusionner(conn, fiche(1, T0 - 10000, "Zoé", 10));
    fusionner(conn, fiche(2, T0 - 5399, "Élise", 20));
    fusionner(conn, fiche(3, T0 - 5400, "Bruno", 30));
    fusionner(conn, fiche(4, T0 - 5400, "Chloé", 40));
    fusionner(conn, fiche(5, T0));
    fusionner(conn, fiche(6, T0, "elise", 25));
    marquer_vu(conn, id_numero(3), a(T0 - 5399));
    marquer_vu(conn, id_numero(4), a(T0 - 5400));
    conn.executer("UPDATE p2p_pairs SET profil = 0 WHERE id = ?", id_numero(2));

    const auto liste = lister(conn, id_numero(1), {}, MAINTENANT);
    EXPECT_EQ(liste["total"], 5);
    EXPECT_EQ(liste["pages"], 1);
    std::map<std::string, nlohmann::ordered_json> par_pseudo;
    for (const auto& entree : liste["pairs"]) par_pseudo[entree["pseudo"]] = entree;
    const auto moi = par_pseudo["Zoé"];
    std::vector<std::string> cles;
    for (const auto& [cle, valeur] : moi.items()) cles.push_back(cle);
    EXPECT_EQ(cles,
              (std::vector<std::string>{"id", "pseudo", "repere", "collection", "cartes", "p", "c",
                                        "en_ligne", "conflit", "moi", "t", "transport"}));
    EXPECT_EQ(moi["repere"], p2p_identite::repere(id_numero(1)));
    EXPECT_EQ(moi["transport"], "tor");
    EXPECT_TRUE(moi["moi"]);
    EXPECT_TRUE(moi["en_ligne"]);
    EXPECT_EQ(moi["p"], "vert");
    EXPECT_EQ(moi["c"], "rouge");
    // Mes interrupteurs tels que mon nœud les connaît l'emportent sur ma fiche rangée, filtres
    // compris ; ma fiche a beau être vieille, je reste en ligne, mes badges jamais gris.
    conn.executer("UPDATE p2p_pairs SET vu_le = NULL WHERE id = ?", id_numero(1));
    for (const EtatPropre& propre : {EtatPropre{false, true}, EtatPropre{true, false}}) {
        FiltresHall filtres;
        filtres.propre = propre;
        filtres.en_ligne = true;
        const auto pairs = lister(conn, id_numero(1), filtres, MAINTENANT)["pairs"];
        const auto mien = std::find_if(pairs.begin(), pairs.end(),
                                       [](const auto& entree) { return entree["moi"] == true; });
        ASSERT_NE(mien, pairs.end());
        EXPECT_TRUE((*mien)["en_ligne"]);
        EXPECT_EQ((*mien)["p"], propre.profil ? "vert" : "rouge");
        EXPECT_EQ((*mien)["c"], propre.collection ? "vert" : "rouge");
    }
    EXPECT_EQ(par_pseudo["Élise"]["p"], "rouge");
    EXPECT_EQ(par_pseudo["Élise"]["c"], "vert");
    EXPECT_TRUE(par_pseudo["Élise"]["en_ligne"]);
    EXPECT_TRUE(par_pseudo["Bruno"]["en_ligne"]);
    EXPECT_FALSE(par_pseudo["Chloé"]["en_ligne"]);
    EXPECT_EQ(par_pseudo["Chloé"]["p"], "gris");
    EXPECT_FALSE(par_pseudo["Élise"]["conflit"]);
    EXPECT_TRUE(par_pseudo["elise"]["conflit"]);

    const auto pseudos = [&](const FiltresHall& filtres) {
        std::vector<std::string> noms;
        const auto liste = lister(conn, id_numero(1), filtres, MAINTENANT);
        for (const auto& entree : liste["pairs"]) noms.push_back(entree["pseudo"]);
        return noms;
    };
    using V = std::vector<std::string>;
    const std::string repere3 = p2p_identite::repere(id_numero(3));
    std::string repere3_minuscules = repere3;
    for (char& c : repere3_minuscules) c = static_cast<char>(std::tolower(c));
    // Tri par pseudo normalisé, puis par identifiant pour « Élise » et « elise ».
    const V elises = id_numero(2) < id_numero(6) ? V{"Élise", "elise"} : V{"elise", "Élise"};
    V attendu = {"Bruno", "Chloé"};
    attendu.insert(attendu.end(), elises.begin(), elises.end());
    attendu.push_back("Zoé");
    EXPECT_EQ(pseudos({.tri = "inconnu"}), attendu);
    EXPECT_EQ(pseudos({}), attendu);
    EXPECT_EQ(pseudos({.tri = "cartes"}), (V{"elise", "Chloé", "Bruno", "Élise", "Zoé"}));
    EXPECT_EQ(pseudos({.tri = "recents"}).front(), "elise");
    EXPECT_EQ(pseudos({.tri = "collection"}),
              (V{"Zoé", "Élise", "Bruno", "Chloé", "elise"}));  // « Collection 1 », « 2 »…
    EXPECT_EQ(pseudos({.q = "ELISE"}), elises);
    EXPECT_EQ(pseudos({.q = "  chloe   collection "}), V{"Chloé"});
    EXPECT_EQ(pseudos({.q = repere3_minuscules}), V{"Bruno"});
    EXPECT_EQ(pseudos({.q = "bruno chloe"}), V{});
    EXPECT_EQ(pseudos({.p = true}), (V{"Bruno", "elise", "Zoé"}));
    EXPECT_EQ(pseudos({.c = true}), (V{"Élise", "elise"}));
    EXPECT_EQ(pseudos({.min_cartes = 4}), (V{"Chloé", "elise"}));
    EXPECT_EQ(pseudos({.en_ligne = true}), (V{"Bruno", elises[0] == "Élise" ? "Élise" : "elise",
                                              elises[0] == "Élise" ? "elise" : "Élise", "Zoé"}));

    const auto page = [&](std::int64_t numero, std::int64_t par_page) {
        return lister(conn, id_numero(1), {.page = numero, .par_page = par_page}, MAINTENANT);
    };
    EXPECT_EQ(page(2, 2)["pairs"].size(), 2u);
    EXPECT_EQ(page(2, 2)["pages"], 3);
    EXPECT_EQ(page(9, 2)["page"], 3);
    EXPECT_EQ(page(9, 2)["pairs"].size(), 1u);
    EXPECT_EQ(page(-1, 0)["page"], 1);
    EXPECT_EQ(page(1, 0)["pages"], 5);
    EXPECT_EQ(page(1, 100)["pairs"].size(), 5u);
    const auto vide = lister(conn, "", {.q = "personne"}, MAINTENANT);
    EXPECT_EQ(vide.dump(), R"({"pairs":[],"total":0,"page":1,"pages":1})");
}

TEST_F(Annuaire, UnConflitSuitLaFraicheurDesRevendications) {
    const std::int64_t vieux = T0 - EXPIRATION_PSEUDO - 1;
    fusionner(conn, fiche(1, vieux, "Alice", 10));
    fusionner(conn, fiche(2, T0, "ALICE", 20));
    auto conflits = [&] {
        std::map<std::string, bool> resultat;
        const auto liste = lister(conn, "", {}, MAINTENANT);
        for (const auto& e : liste["pairs"]) resultat[e["pseudo"]] = e["conflit"];
        return resultat;
    };
    EXPECT_EQ(conflits(), (std::map<std::string, bool>{{"ALICE", false}, {"Alice", true}}));
    fusionner(conn, fiche(2, vieux, "ALICE", 20), std::nullopt, Fusion::Forcee);
    EXPECT_EQ(conflits(), (std::map<std::string, bool>{{"ALICE", false}, {"Alice", false}}));
    EXPECT_EQ(etat_pastille(false, true), "rouge");
    EXPECT_EQ(etat_pastille(true, true), "vert");
    EXPECT_EQ(etat_pastille(true, false), "gris");
    EXPECT_EQ(normaliser("Éﬁß"), "efiss");
}
