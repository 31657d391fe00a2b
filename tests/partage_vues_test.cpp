// Les vues montrées aux pairs : profil et vitrines, résumé de la collection partagée, pages sous
// les filtres d'un visiteur et leurs bornes, cartes demandées par id ; les pastilles refusent
// avant toute lecture, et seules les clés prévues sortent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "outils/carte_essai.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/images_essai.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/partage.hpp"
#include "tessilombe/partage/interne.hpp"
#include "tessilombe/photo.hpp"
#include "tessilombe/theme.hpp"

using namespace tessilombe;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// ordered_json keeps insertion order, so comparing this list checks the order of the keys as well
// as their presence.
std::vector<std::string> cles(const ordered_json& objet) {
    std::vector<std::string> noms;
    for (const auto& [cle, valeur] : objet.items()) noms.push_back(cle);
    return noms;
}

// Expects an array of card objects. An empty showcase slot is null and would throw here, which is
// why the profile test reads its slots with its own loop.
std::vector<std::int64_t> ids_de(const ordered_json& cartes) {
    std::vector<std::int64_t> ids;
    for (const auto& carte : cartes) ids.push_back(carte["id"].get<std::int64_t>());
    return ids;
}

class PartageVues : public ::testing::Test {
  protected:
    // The new card gets the same current and drawn rank. The day, padded to two digits (3 gives
    // "03"), sets the draw date and so the display order; it must stay between 1 and 30 to be a
    // real November date.
    std::int64_t ranger(const std::string& titre, const std::string& rarete = "R", int jour = 1) {
        Carte c = tests::carte_de_ville(titre);
        c.rarete = c.rarete_tiree = rarete;
        c.tire_le = "2026-11-" + std::string(jour < 10 ? "0" : "") + std::to_string(jour) +
                    "T10:00:00+01:00";
        return base::ajouter_cartes(conn, {c}).at(0);
    }
    // The flag, the PERSO rank, the "perso:" address and the style are set together to build a
    // coherent handmade card. The shared collection must leave such cards out, while a showcase
    // may show them.
    std::int64_t ranger_perso(const std::string& titre) {
        Carte c = tests::carte_de_ville(titre);
        c.tire_le = "2026-11-20T10:00:00+01:00";
        c.personnalisee = true;
        c.rarete = c.rarete_tiree = "PERSO";
        c.url = "perso:" + titre;
        c.style = theme::STYLE_PERSO_DEFAUT();
        return base::ajouter_cartes(conn, {c}).at(0);
    }
    // The name also serves as cle, without any normalising, so tests look a category up by the
    // exact text given here. The id must be read right after the insert, before another one on the
    // same connection replaces it.
    std::int64_t categorie(const std::string& nom, const std::string& couleur, int position) {
        conn.executer("INSERT INTO categories (nom, cle, couleur, position) VALUES (?, ?, ?, ?)",
                      nom, nom, couleur, position);
        return conn.dernier_id();
    }
    void lier(std::int64_t carte, std::int64_t categorie) {
        conn.executer("INSERT INTO cartes_categories (carte_id, categorie_id) VALUES (?, ?)", carte,
                      categorie);
    }
    static void pastilles(bool p, bool c) {
        config::appliquer("P2P_PROFIL_PUBLIC", p);
        config::appliquer("P2P_COLLECTION_PUBLIQUE", c);
    }
    // Opens a new read connection for each call, so it sees the rows that the test has already
    // committed through conn.
    ordered_json collection(const partage::Parametres& params) {
        auto lecture = base::connexion_lecture();
        return partage::collection(lecture, params);
    }

    // Declaration order matters: the temporary collection must exist before conn opens its
    // database, and since members are destroyed in reverse, the connection closes before the
    // collection goes away.
    tests::CollectionTemporaire collection_;
    base::Connexion conn = base::connexion_rapide();
};

// Catches only the refusal. A database error passes through and fails the test, which is what lets
// the checks on an empty database prove that the refusal came before any read.
std::string refus(const std::function<void()>& action) {
    try {
        action();
    } catch (const partage::Refuse& e) {
        return e.quoi();
    }
    return "";
}

}  // namespace

TEST_F(PartageVues, ChaquePastilleRefuseSaVueAvantTouteLectureEtLaisseLAutre) {
    ranger("Lyon");
    // Une base sans aucune table : une vue qui lirait quoi que ce soit lèverait l'erreur de SQLite.
    auto vide = base::Connexion::ouvrir(collection_.racine() / "vide.db");
    pastilles(false, false);
    EXPECT_EQ(refus([&] { partage::profil(vide); }), "profil");
    EXPECT_EQ(refus([&] { partage::collection(vide, {}); }), "collection");
    EXPECT_EQ(refus([&] { partage::cartes_par_ids(vide, json::array({1})); }), "collection");
    // The summary has no switch of its own, so it reaches its queries and fails. This also proves
    // that the empty database does raise an error for a view that reads it.
    EXPECT_THROW(partage::resume(vide), base::ErreurBase);

    auto lecture = base::connexion_lecture();
    pastilles(false, true);
    EXPECT_EQ(refus([&] { partage::profil(lecture); }), "profil");
    ordered_json page = partage::collection(lecture, {});
    EXPECT_EQ(cles(page), (std::vector<std::string>{"site", "apparence", "resume", "cartes", "page",
                                                    "pages", "total_filtre", "total"}));
    EXPECT_EQ(page["cartes"].size(), 1u);
    // With the switch open, an empty request is valid and gives an empty list; the same request is
    // refused at the end of the test, once the switch is closed.
    EXPECT_EQ(partage::cartes_par_ids(lecture, json::array())["cartes"], ordered_json::array());
    pastilles(true, false);
    EXPECT_EQ(cles(partage::profil(lecture)),
              (std::vector<std::string>{"site", "apparence", "resume", "vitrines", "photo"}));
    EXPECT_EQ(refus([&] { partage::collection(lecture, {}); }), "collection");
    EXPECT_EQ(refus([&] { partage::cartes_par_ids(lecture, json::array()); }), "collection");
}

TEST_F(PartageVues, LeProfilMontreSesVitrinesDansLeursBornes) {
    pastilles(true, false);
    auto lyon = ranger("Lyon");
    auto chat = ranger_perso("Mon chat");
    auto jetee = ranger("Brest");
    auto trop_loin = ranger("Nice");
    base::placer_carte(conn, 1, 1, lyon);
    base::placer_carte(conn, 1, 3, chat);
    // This card is in range but goes to the trash below, so its slot must come back as null while
    // the showcase keeps its four slots.
    base::placer_carte(conn, 2, 1, jetee);
    // Slot 5 and, on the next line, showcase 4 lie just beyond the default 3 showcases of 4 slots.
    // Both placements are stored but stay hidden until the settings grow, as the end of the test
    // shows.
    base::placer_carte(conn, 2, 5, trop_loin);
    base::placer_carte(conn, 4, 1, trop_loin);
    base::placer_carte(conn, 3, 4, lyon);
    base::mettre_a_la_corbeille(conn, {jetee});
    base::definir_titre_vitrine(conn, 2, "Mes voyages");

    auto lecture = base::connexion_lecture();
    ordered_json profil = partage::profil(lecture);
    const ordered_json& vitrines = profil["vitrines"];
    ASSERT_EQ(vitrines.size(), 3u);
    std::vector<std::vector<std::int64_t>> placees;
    for (const auto& vitrine : vitrines) {
        EXPECT_EQ(cles(vitrine), (std::vector<std::string>{"titre", "emplacements"}));
        ASSERT_EQ(vitrine["emplacements"].size(), 4u);
        std::vector<std::int64_t> ids;
        // An empty slot is noted as 0, which keeps the positions: {lyon, 0, chat, 0} means that
        // slots 2 and 4 are empty.
        for (const auto& carte : vitrine["emplacements"])
            ids.push_back(carte.is_null() ? 0 : carte["id"].get<std::int64_t>());
        placees.push_back(ids);
    }
    EXPECT_EQ(placees, (std::vector<std::vector<std::int64_t>>{
                           {lyon, 0, chat, 0}, {0, 0, 0, 0}, {0, 0, 0, lyon}}));
    EXPECT_EQ(vitrines[0]["titre"], "");
    EXPECT_EQ(vitrines[1]["titre"], "Mes voyages");
    // La carte faite à la main se montre en vitrine, sous sa forme publique.
    EXPECT_EQ(vitrines[0]["emplacements"][2]["perso"], true);
    EXPECT_EQ(vitrines[0]["emplacements"][2]["url"], nullptr);
    EXPECT_EQ(vitrines[0]["emplacements"][2].size(), 21u);
    // Sans photo partagée : null.
    EXPECT_EQ(profil["photo"], nullptr);

    // The bounds are read at each call, so a new setting applies to the open connection. Zero
    // showcases gives an empty array, not null.
    config::appliquer("PROFIL_VITRINES", 0);
    EXPECT_EQ(partage::profil(lecture)["vitrines"], ordered_json::array());
    config::appliquer("PROFIL_VITRINES", 2);
    config::appliquer("PROFIL_EMPLACEMENTS", 5);
    // Copied rather than bound to a reference, because profil returns a temporary that dies at the
    // end of this statement.
    const ordered_json deux = partage::profil(lecture)["vitrines"];
    ASSERT_EQ(deux.size(), 2u);
    EXPECT_EQ(deux[1]["emplacements"].size(), 5u);
    // Index 4 is slot 5: the placement hidden under the default bounds appears now that five slots
    // are shown.
    EXPECT_EQ(deux[1]["emplacements"][4]["id"], trop_loin);
}

TEST_F(PartageVues, LaPhotoDuProfilDonneSaTailleEtSonEmpreinte) {
    pastilles(true, false);
    // The steps follow one another: the source picture is set aside, saved with its framing, and
    // then the square meant for peers is stored. The profile describes that square, as the size
    // check below shows.
    photo::mettre_de_cote(tests::entete_png(800, 600, 16));
    photo::enregistrer(conn, {{"zoom", 1}, {"x", 50}, {"y", 50}, {"ratio", nullptr}});
    const std::string carre = tests::entete_png(256, 256, 40);
    photo::enregistrer_partage(conn, carre);
    auto lecture = base::connexion_lecture();
    ordered_json image = partage::profil(lecture)["photo"];
    EXPECT_EQ(cles(image), (std::vector<std::string>{"taille", "empreinte"}));
    EXPECT_EQ(image["taille"], carre.size());
    const std::string empreinte = image["empreinte"];
    // The fingerprint is checked by its form alone, 16 lower-case hexadecimal digits, so the test
    // does not depend on how it is computed.
    EXPECT_EQ(empreinte.size(), 16u);
    EXPECT_EQ(empreinte.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(PartageVues, LeResumeNeCompteQueLaCollectionPartagee) {
    // Voyages is created first but has position 2, and Vide has position 1: the expected order can
    // come only from the position, not from the ids.
    auto voyages = categorie("Voyages", "#112233", 2);
    auto vide = categorie("Vide", "#445566", 1);
    auto lyon = ranger("Lyon", "R");
    auto nice = ranger("Nice", "SR");
    ranger("Brest", "SR");
    auto jetee = ranger("Pau", "L");
    auto chat = ranger_perso("Mon chat");
    lier(lyon, voyages);
    lier(nice, voyages);
    lier(jetee, voyages);
    lier(chat, voyages);
    // Handmade cards must not count even when they are filed: Vide stays at 0 despite this link,
    // and Voyages stays at 2, for Lyon and Nice. Brest is the one card without a category.
    lier(chat, vide);
    // The trashed card was the only one of rank L, so that rank must disappear from "rangs"
    // instead of staying at 0.
    base::mettre_a_la_corbeille(conn, {jetee});

    auto lecture = base::connexion_lecture();
    // Ordre des catégories : position puis id ; la catégorie sans carte partagée est là, à 0.
    EXPECT_EQ(partage::resume(lecture).dump(),
              R"({"total":3,"rangs":{"R":1,"SR":2},"categories":[{"nom":"Vide","couleur":)"
              R"("#445566","n":0},{"nom":"Voyages","couleur":"#112233","n":2}],)"
              R"("sans_categorie":1})");
}

// Le résumé se lit dans les compteurs de la base : il doit rendre exactement ce que donnent les
// requêtes directes sur la collection partagée, bandeaux automatiques compris.
TEST_F(PartageVues, LeResumeEgaleLesComptesDirectsDeLaCollectionPartagee) {
    auto sport = categorie("Sport", "#112233", 1);
    categorie("Vide", "#445566", 2);
    auto a = ranger("Lyon", "R");
    ranger("Lyon", "R", 2);  // doublon de Lyon
    auto b = ranger("Nice", "SR");
    auto c = ranger("Pau", "L");
    // Without any image, this card falls under the setting for missing illustrations; the animated
    // miniature set below does the same for the animation setting, and the second Lyon for
    // duplicates.
    conn.executer("UPDATE cartes SET url_image = NULL, url_miniature = NULL WHERE id = ?", c);
    auto d = ranger("Metz", "C");
    conn.executer(
        "UPDATE cartes SET url_miniature = 'https://upload.wikimedia.org/m.gif', "
        "gif_anime = 1 WHERE id = ?",
        d);
    auto jetee = ranger("Brest", "L");
    auto perso1 = ranger_perso("Mon chat");
    auto perso2 = ranger_perso("Mon chien");
    ranger_perso("Ma maison");
    // A handmade card carrying an ordinary rank: it must be excluded by personnalisee, because a
    // filter on the PERSO rank would wrongly add it to the R count.
    conn.executer("UPDATE cartes SET rarete = 'R' WHERE id = ?", perso2);
    // Five links but an expected count of 2: the trashed card and the two handmade ones are left
    // out, leaving Lyon and Nice.
    for (auto id : {a, b, jetee, perso1, perso2}) lier(id, sport);
    base::mettre_a_la_corbeille(conn, {jetee});

    auto lecture = base::connexion_lecture();
    // Dereferencing without a test holds because a COUNT query returns one row even when nothing
    // matches.
    auto direct = [&](const std::string& sql) { return *lecture.valeur<std::int64_t>(sql); };
    // The settings change while the data stays the same, so the counters must follow the
    // configuration at reading time. The pass with false comes last on purpose: the final check on
    // 3 uncategorised cards relies on the settings it leaves.
    for (bool actifs : {true, false}) {
        config::appliquer("DOUBLONS_ACTIFS", actifs);
        config::appliquer("ANIMEE_ACTIF", actifs);
        config::appliquer("SANS_ILLUSTRATION_ACTIF", actifs);
        ordered_json resume = partage::resume(lecture);
        const std::string partagees =
            "FROM cartes c WHERE c.supprime_le IS NULL AND c.personnalisee = 0";
        EXPECT_EQ(resume["total"], direct("SELECT COUNT(*) " + partagees));
        EXPECT_EQ(resume["sans_categorie"], direct("SELECT COUNT(*) " + partagees + " AND " +
                                                   base::sql_sans_categorie(nullptr)))
            << actifs;
        ordered_json rangs = ordered_json::object();
        base::Requete requete =
            lecture.preparer("SELECT c.rarete, COUNT(*) " + partagees + " GROUP BY c.rarete");
        while (requete.avancer()) rangs[requete.texte(0)] = requete.entier(1);
        EXPECT_EQ(resume["rangs"], rangs);
        EXPECT_EQ(resume["categories"][0]["n"], 2);
        EXPECT_EQ(resume["categories"][1]["n"], 0);
    }
    EXPECT_EQ(partage::resume(lecture)["sans_categorie"], 3);  // le doublon de Lyon, Pau, Metz
}

TEST_F(PartageVues, LApparenceDonneLesRangsLePalierPersoEtLesAngles) {
    ordered_json apparence = partage::apparence();
    EXPECT_EQ(cles(apparence), (std::vector<std::string>{"rangs", "perso", "angles"}));
    ASSERT_EQ(apparence["rangs"].size(), 6u);
    EXPECT_EQ(apparence["rangs"][0].dump(),
              R"({"code":"L","nom":"Légendaire","symbole":"L","theme":{"motif":"vagues",)"
              R"("couleurs":["#ffe680","#d49b14","#fbc90d"],"reflet":"balayage"}})");
    EXPECT_EQ(apparence["perso"].dump(),
              R"({"symbole":"PERSO","nom":"Personnalisée","theme":{"motif":"points",)"
              R"("couleurs":["#5fd0c5","#fff1c9","#f08a5d"],"reflet":"balayage"}})");
    EXPECT_EQ(apparence["angles"], "arrondis");

    // Un rang sans thème prend le thème neutre ; ses lettres, à défaut, sont son code.
    config::appliquer("PALIERS", json::parse(R"([["L", 10000, "Légendaire"], ["X", 0, "Neuf"]])"));
    // Taken by copy, since the object returned by apparence ends with the statement. The list
    // follows the new setting at once, with X at index 1 because it is second in PALIERS.
    ordered_json neuf = partage::apparence()["rangs"][1];
    EXPECT_EQ(neuf.dump(), R"({"code":"X","nom":"Neuf","symbole":"X","theme":{"motif":"vagues",)"
                           R"("couleurs":["#c9ccd6","#eceef3","#b4b9c9"],"reflet":"aucune"}})");
    EXPECT_EQ(partage::site().dump(),
              R"({"titre":"Ma collection Wikipédia","bio":"Collectionneur d'articles Wikipédia"})");
}

TEST_F(PartageVues, LesFiltresDuVisiteurSontEcartesBornesOuPrisParDefaut) {
    auto voyages = categorie("Voyages", "#112233", 1);
    auto lecture = base::connexion_lecture();
    auto filtres = [&](const partage::Parametres& params) {
        return partage::interne::filtres(params, lecture);
    };
    auto [f, tri] = filtres({{"rangs", "L,UR,,xx,PERSO, SR,L"}});
    // Codes are compared exactly: the empty piece, "xx", "PERSO" and " SR" with its leading space
    // are dropped. The repeated L is kept, so the list is not a set.
    EXPECT_EQ(f.rangs, (std::vector<std::string>{"L", "UR", "L"}));
    // Set although the visitor asked for nothing of the kind: handmade cards are shut out by the
    // filter itself, not by a parameter that could be omitted.
    EXPECT_TRUE(f.sans_personnalisees);
    EXPECT_FALSE(f.categorie);
    EXPECT_EQ(f.recherche, "");
    EXPECT_EQ(tri, "vues-desc");
    // The request holds 14 valid codes and 12 are kept, which bounds the size of the filter
    // whatever a visitor sends.
    EXPECT_EQ(filtres({{"rangs", "L,UR,SR,R,PC,C,L,UR,SR,R,PC,C,L,UR"}}).first.rangs.size(), 12u);

    // The text has 99 + 3 + 48 = 150 characters and is cut to 100, counted in characters and not
    // bytes: "é" is the hundredth and takes two bytes, so a cut at 100 bytes would split it.
    const std::string longue = std::string(99, 'a') + "éèà" + std::string(48, 'b');
    EXPECT_EQ(filtres({{"q", longue}}).first.recherche, std::string(99, 'a') + "é");

    // Four outcomes to keep apart: -1 asks for cards without a category, a real id selects that
    // category, 0 stands for an unknown name (case counts) and matches no card, and an absent
    // value means no filter.
    EXPECT_EQ(filtres({{"categorie", "@sans"}}).first.categorie, -1);
    EXPECT_EQ(filtres({{"categorie", "Voyages"}}).first.categorie, voyages);
    EXPECT_EQ(filtres({{"categorie", "voyages"}}).first.categorie, 0);
    EXPECT_EQ(filtres({{"categorie", ""}}).first.categorie, std::nullopt);

    EXPECT_EQ(filtres({{"tri", "inconnu"}}).second, "vues-desc");
    for (const auto& t : base::TRIS)
        EXPECT_EQ(filtres({{"tri", std::string(t.code)}}).second, t.code);
}

TEST_F(PartageVues, LesPagesDeLaCollectionSuiventLesFiltresEtLeursBornes) {
    pastilles(false, true);
    auto voyages = categorie("Voyages", "#112233", 1);
    // One transaction around the 130 inserts avoids a commit for each card.
    base::transaction(conn, [&] {
        for (int i = 0; i < 130; ++i) {
            // Multiples of 10 from 0 to 120 get rank L, which makes 13 cards; the days stay
            // between 1 and 28. The first 7 cards go to Voyages, which leaves 123 without a
            // category.
            auto id = ranger("Ville " + std::to_string(i), i % 10 == 0 ? "L" : "C", 1 + i % 28);
            if (i < 7) lier(id, voyages);
        }
    });
    auto chat = ranger_perso("Mon chat");
    // Linked to Voyages to show that a handmade card does not slip in through a category: the
    // filter still finds 7 cards.
    lier(chat, voyages);

    struct Cas {
        partage::Parametres params;
        std::int64_t page, pages, total_filtre;
        std::size_t cartes;
    };
    // With 24 cards a page, 130 cards make 6 pages and the last holds 130 - 120 = 10. A page size
    // of 2 rises to 5, hence 26 pages; 500 falls to 60, hence 3. A page number that is too high
    // lands on the last page, and an empty result still reports page 1 of 1. A lone "PERSO" is
    // dropped, which leaves no rank filter.
    const Cas cas[] = {
        {{}, 1, 6, 130, 24},
        {{{"page", "abc"}}, 1, 6, 130, 24},
        {{{"page", "0"}}, 1, 6, 130, 24},
        {{{"page", "250000"}}, 6, 6, 130, 10},
        {{{"page", " 2 "}, {"par_page", "60"}}, 2, 3, 130, 60},
        {{{"par_page", "2"}}, 1, 26, 130, 5},
        {{{"par_page", "500"}}, 1, 3, 130, 60},
        {{{"par_page", "x"}}, 1, 6, 130, 24},
        {{{"rangs", "L"}}, 1, 1, 13, 13},
        {{{"rangs", "PERSO"}}, 1, 6, 130, 24},
        {{{"categorie", "Voyages"}}, 1, 1, 7, 7},
        {{{"categorie", "@sans"}}, 1, 6, 123, 24},
        {{{"categorie", "Inconnue"}}, 1, 1, 0, 0},
        {{{"q", "VILLE 77"}}, 1, 1, 1, 1},
    };
    for (const Cas& c : cas) {
        ordered_json page = collection(c.params);
        std::string nom = json(c.params).dump();
        EXPECT_EQ(page["page"], c.page) << nom;
        EXPECT_EQ(page["pages"], c.pages) << nom;
        EXPECT_EQ(page["total_filtre"], c.total_filtre) << nom;
        EXPECT_EQ(page["cartes"].size(), c.cartes) << nom;
        // The total and the summary ignore the filters; only total_filtre, the pages and the cards
        // follow them.
        EXPECT_EQ(page["total"], 130) << nom;
        EXPECT_EQ(page["resume"]["total"], 130) << nom;
        for (const auto& carte : page["cartes"]) EXPECT_EQ(carte["perso"], false) << nom;
    }

    // Les pages voisines se suivent sans répétition ni trou, dans l'ordre du tri choisi.
    std::vector<std::int64_t> vues;
    for (int numero = 1; numero <= 3; ++numero) {
        auto ids = ids_de(collection({{"tri", "titre-asc"},
                                      {"page", std::to_string(numero)},
                                      {"par_page", "60"}})["cartes"]);
        vues.insert(vues.end(), ids.begin(), ids.end());
    }
    // The three pages give 60 + 60 + 10 ids. Comparing the list with the set separates the two
    // faults: a short list means a gap, a smaller set means a repetition.
    EXPECT_EQ(vues.size(), 130u);
    EXPECT_EQ(std::set<std::int64_t>(vues.begin(), vues.end()).size(), 130u);
}

TEST_F(PartageVues, LesCartesParIdNeDonnentQueLaCollectionPartagee) {
    pastilles(true, true);
    auto ancienne = ranger("Lyon", "R", 1);
    auto recente = ranger("Nice", "R", 9);
    auto jetee = ranger("Brest", "R", 5);
    auto chat = ranger_perso("Mon chat");
    // The handmade card is shown in a showcase and both switches are open, yet a request by id
    // must still not return it: this view follows the collection, not the profile.
    base::placer_carte(conn, 1, 1, chat);
    base::mettre_a_la_corbeille(conn, {jetee});
    auto lecture = base::connexion_lecture();
    auto ids = [&](const json& demande) {
        return ids_de(partage::cartes_par_ids(lecture, demande)["cartes"]);
    };
    // Ordre d'affichage (la plus récente d'abord), pas celui de la demande ; booléens, réels,
    // textes, nuls et négatifs écartés ; la corbeille et les cartes faites à la main aussi.
    EXPECT_EQ(ids(json::array({ancienne, true, 0, -3, 2.5, std::to_string(recente), recente, jetee,
                               chat, 99999, ancienne})),
              (std::vector<std::int64_t>{recente, ancienne}));
    EXPECT_EQ(ids(json::array()), std::vector<std::int64_t>{});
    // A JSON string is not an array: it gives an empty list rather than an error or an attempt to
    // split the text.
    EXPECT_EQ(ids(json("1,2")), std::vector<std::int64_t>{});

    // Seuls les 100 premiers éléments comptent, même invalides.
    json cent = json::array();
    for (int i = 0; i < 100; ++i) cent.push_back(-1);
    // This valid id is the 101st element, so it is ignored. Written at index 99 just below, it
    // becomes the 100th and is found.
    cent.push_back(ancienne);
    EXPECT_EQ(ids(cent), std::vector<std::int64_t>{});
    cent[99] = ancienne;
    EXPECT_EQ(ids(cent), std::vector<std::int64_t>{ancienne});
    EXPECT_EQ(partage::cartes_par_ids(lecture, json::array({ancienne}))["cartes"][0].size(), 21u);
}

// Les pages ne lisent exactement que les numéros jusqu'à 2^53 - 1 : au-delà, un numéro demandé
// par un pair ne désigne aucune carte, même une ligne glissée là à la main.
TEST_F(PartageVues, LesNumerosDemandesNeVontPasAuDelaDuDernierEntierExact) {
    pastilles(true, true);
    struct Cas {
        json demande;
        bool donnee;
    };
    const std::int64_t dernier = base::IDENTIFIANT_MAX;
    // One row sits on the limit and two beyond it. All three exist in the database, so an empty
    // answer proves that the number was refused, not that the card was missing.
    for (std::int64_t id : {dernier, dernier + 1, dernier + 2}) {
        Carte c = tests::carte_de_ville("Ville " + std::to_string(id - dernier));
        c.tire_le = "2026-11-01T10:00:00+01:00";
        // The id is imposed here, whereas base::ajouter_cartes, used by the other helpers, hands
        // back an id that the test does not choose.
        tests::ranger_sous_identifiant(conn, c, id);
    }
    // The value just past the limit is given in signed and in unsigned form, because the JSON
    // library stores them as two different number types and the bound must hold for both.
    const Cas cas[] = {{json(dernier), true},      {json(dernier + 1), false},
                       {json(dernier + 2), false}, {json(std::uint64_t(dernier) + 1), false},
                       {json(-1), false},          {json(0), false}};
    auto lecture = base::connexion_lecture();
    for (const Cas& c : cas)
        EXPECT_EQ(partage::cartes_par_ids(lecture, json::array({c.demande}))["cartes"].size(),
                  c.donnee ? 1u : 0u)
            << c.demande;
}
