// Lecture d'un fichier de titres pour l'importation en lot : nettoyage d'une ligne, adresses
// d'articles, clés et doublons, limites du fichier, et l'essai à blanc sur une vraie collection.
#include <gtest/gtest.h>

#include <string>

#include "outils/carte_essai.hpp"
#include "outils/collection_temporaire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/lot.hpp"

using namespace tessilombe;
using Json = nlohmann::ordered_json;

namespace {

std::string message_de_lecture(const Json& texte) {
    try {
        lot::lire_titres(texte);
    } catch (const lot::LotImpossible& refus) {
        return refus.what();
    }
    return "";
}

std::string repeter(const std::string& motif, std::size_t fois) {
    std::string texte;
    for (std::size_t i = 0; i < fois; ++i) texte += motif;
    return texte;
}

}  // namespace

TEST(LigneDeTitre, UneLigneDonneSonTitreOuRien) {
    struct Cas {
        std::string ligne;
        std::optional<std::string> titre;
    };
    const Cas cas[] = {
        {"Tour_Eiffel", "Tour Eiffel"},
        {"  Tour   \u00a0 Eiffel  ", "Tour Eiffel"},
        {"Tour\tEiffel", "Tour Eiffel"},
        {"https://fr.wikipedia.org/wiki/Tour_Eiffel", "Tour Eiffel"},
        {"HTTPS://FR.M.WIKIPEDIA.ORG/wiki/Tour_Eiffel", "Tour Eiffel"},
        {"https://moi:secret@de.wikipedia.org:443/wiki/Berlin?action=history", "Berlin"},
        {"https://fr.wikipedia.org/wiki/Paris#Histoire", "Paris"},
        {"Paris#Histoire", "Paris"},
        {"\ufeffParis", "Paris"},
        {"Pa\u200bris", "Paris"},
        {"https://fr.wikipedia.org/wiki/Rome%2BJuliette", "Rome+Juliette"},
        {"https://fr.wikipedia.org/wiki/Caf%C3%A9", "Café"},
        {"https://fr.wikipedia.org/wiki/A%5FB", "A B"},
        {"https://fr.wikipedia.org/wiki/Caf%C3", "Caf\ufffd"},
        {"https://fr.wikipedia.org/wiki/100%", "100%"},
        {"fr.wikipedia.org/wiki/Paris", "fr.wikipedia.org/wiki/Paris"},
        {"Catégorie:Chats", "Catégorie:Chats"},
        {"#note", std::nullopt},
        {"\u200b", std::nullopt},
        {"\x01\x02", std::nullopt},
        {"https://example.org/wiki/Paris", std::nullopt},
        {"https://wikipedia.org/wiki/Paris", std::nullopt},
        {"https://fr.wikipedia.org/w/index.php?title=Paris", std::nullopt},
        {"https://fr.wikipedia.org/wiki/", std::nullopt},
        {"https://fr.wikipedia.org/WIKI/Paris", std::nullopt},
        {"https://fr.wikipedia.org/wiki/%5BX%5D", std::nullopt},
        // Autorités que le découpage d'une adresse refuse : une ligne invalide, pas une panne.
        {"https://[fr.wikipedia.org/wiki/Paris", std::nullopt},
        {"https://[::1]/wiki/Paris", std::nullopt},
        {"https://fr.wikipedia.org]/wiki/Paris", std::nullopt},
        {"Paris|Lyon", std::nullopt},
        {"[[Paris]]", std::nullopt},
        {"{{Paris}}", std::nullopt},
        {"<b>Paris</b>", std::nullopt},
        {repeter("a", 255), repeter("a", 255)},
        {repeter("a", 256), std::nullopt},
        // La limite vaut pour la clé rangée : « ß » en tête en fait deux lettres.
        {"ß" + repeter("a", 254), std::nullopt},
        {"ß" + repeter("a", 253), "ß" + repeter("a", 253)},
    };
    for (const auto& c : cas) EXPECT_EQ(lot::nettoyer_ligne(c.ligne), c.titre) << c.ligne;
}

TEST(FichierDeTitres, LesLignesSeComptentChacuneDansUneSeuleClasse) {
    auto lus = lot::lire_titres(
        "paris\nParis\nPARIS\r\n\r\n  \t\u00a0\n#note\nßeta\rTour_Eiffel\vTour Eiffel\u2028"
        "https://fr.wikipedia.org/wiki/Tour_Eiffel\n");
    EXPECT_EQ(lus.titres, (std::vector<std::string>{"Paris", "PARIS", "SSeta", "Tour Eiffel"}));
    EXPECT_EQ(lus.compteurs.lignes, 10);
    EXPECT_EQ(lus.compteurs.vides, 2);
    EXPECT_EQ(lus.compteurs.invalides, 1);
    EXPECT_EQ(lus.compteurs.doublons, 3);

    struct Coupe {
        std::string texte;
        std::int64_t lignes;
        std::int64_t vides;
    };
    const Coupe coupes[] = {{"", 0, 0},
                            {"a\nb\n", 2, 0},
                            {"a\r\nb", 2, 0},
                            {"a\r\rb", 3, 1},
                            {"a\x1c\x1d"
                             "b",
                             3, 1},
                            {"\n", 1, 1},
                            {"a\u0085b\u2029c", 3, 0}};
    for (const auto& c : coupes) {
        auto l = lot::lire_titres(c.texte);
        EXPECT_EQ(l.compteurs.lignes, c.lignes) << c.texte;
        EXPECT_EQ(l.compteurs.vides, c.vides) << c.texte;
    }
}

TEST(FichierDeTitres, UnFichierHorsLimitesEstRefuseEntier) {
    EXPECT_EQ(message_de_lecture(nullptr), "le fichier n'est pas un texte");
    EXPECT_EQ(message_de_lecture(12), "le fichier n'est pas un texte");
    EXPECT_EQ(message_de_lecture(Json::array({"Paris"})), "le fichier n'est pas un texte");

    EXPECT_EQ(message_de_lecture(std::string(lot::MAX_OCTETS, 'a')), "");
    EXPECT_EQ(message_de_lecture(std::string(lot::MAX_OCTETS + 1, 'a')),
              "le fichier est trop gros (plus de 5 Mo)");
    EXPECT_EQ(message_de_lecture(repeter("é", 2500001)), "le fichier est trop gros (plus de 5 Mo)");

    EXPECT_EQ(message_de_lecture(repeter("\n", lot::MAX_LIGNES)), "");
    EXPECT_EQ(message_de_lecture(repeter("\n", lot::MAX_LIGNES + 1)),
              "le fichier a trop de lignes (plus de 200000)");

    std::string titres;
    for (int i = 0; i < 50000; ++i)
        titres += "T" + std::to_string(i) + (i % 2 ? "\n" : "\n\n#\nT0\n");
    EXPECT_EQ(message_de_lecture(titres), "") << "vides, invalides et doublons ne comptent pas";
    EXPECT_EQ(message_de_lecture(titres + "T50000"),
              "trop de titres distincts (50001 ; 50000 au plus par importation) : coupe ton "
              "fichier en plusieurs");
}

TEST(EssaiABlanc, LesTitresPossedesSeComptentSansRienEcrire) {
    tests::CollectionTemporaire collection;
    config::appliquer("LOT_PAUSE", 3.0);
    config::appliquer("PAUSE", 1.0);
    {
        base::Connexion conn = base::connexion_rapide();
        tests::ranger_ville(conn, "Lyon");
        tests::ranger_ville(conn, "Nantes");
        std::int64_t brest = tests::ranger_ville(conn, "Brest");
        conn.executer("UPDATE cartes SET supprime_le = '2026-12-02T10:00:00+01:00' WHERE id = ?",
                      brest);
        std::int64_t perso = tests::ranger_ville(conn, "Rennes");
        conn.executer("UPDATE cartes SET personnalisee = 1 WHERE id = ?", perso);
    }
    std::string texte = "lyon\nNantes\nBrest\nRennes\nnantes\n\n<x>\n";
    for (int i = 0; i < 18; ++i) texte += "Ville " + std::to_string(i) + "\n";

    Json a = lot::analyser(texte);
    std::vector<std::string> cles;
    for (const auto& [cle, valeur] : a.items()) cles.push_back(cle);
    EXPECT_EQ(cles, (std::vector<std::string>{"ok", "lignes", "vides", "invalides", "doublons",
                                              "titres", "deja_possedes", "a_importer", "requetes",
                                              "secondes", "taille_lot", "pause", "exemples"}));
    EXPECT_EQ(a["lignes"], 25);
    EXPECT_EQ(a["vides"], 1);
    EXPECT_EQ(a["invalides"], 1);
    EXPECT_EQ(a["doublons"], 1);
    EXPECT_EQ(a["titres"], 22);
    EXPECT_EQ(a["deja_possedes"], 2) << "la corbeille et les cartes faites main ne comptent pas";
    EXPECT_EQ(a["a_importer"], 20);
    EXPECT_EQ(a["requetes"], 1);
    EXPECT_EQ(a["secondes"], 4) << "une requête de 3 s de pause et 0,5 s de latence : 3,5 → 4";
    EXPECT_EQ(a["taille_lot"], 20);
    EXPECT_EQ(a["pause"], 3.0);
    EXPECT_EQ(a["exemples"], Json::array({"Lyon", "Nantes", "Brest", "Rennes", "Ville 0"}));

    Json sans_ecart = lot::analyser(texte, false);
    EXPECT_EQ(sans_ecart["deja_possedes"], 2);
    EXPECT_EQ(sans_ecart["a_importer"], 22);
    EXPECT_EQ(sans_ecart["requetes"], 2);

    Json vide = lot::analyser("");
    EXPECT_EQ(vide["lignes"], 0);
    EXPECT_EQ(vide["requetes"], 0);
    EXPECT_EQ(vide["secondes"], 0);
    EXPECT_EQ(vide["exemples"], Json::array());
    base::Connexion conn = base::connexion_rapide();
    EXPECT_EQ(conn.valeur<std::int64_t>("SELECT COUNT(*) FROM import_lot"), 0);
}

TEST(EssaiABlanc, LaDureePrevueSuitLaPauseEtLaLatence) {
    tests::CollectionTemporaire collection;
    config::appliquer("PAUSE", 1.0);
    using horloge::Secondes;
    using Duree = std::pair<std::int64_t, Secondes>;
    EXPECT_EQ(lot::duree_estimee(0, Secondes(3.0)), (Duree{0, Secondes(0.0)}));
    EXPECT_EQ(lot::duree_estimee(21, Secondes(3.0)), (Duree{2, Secondes(7.0)}));
    EXPECT_EQ(lot::duree_estimee(20, Secondes(0.2)), (Duree{1, Secondes(1.5)}))
        << "une pause sous PAUSE monte à PAUSE";
}
