// Les sauvegardes sur de vrais fichiers : noms, manifeste, inspection d'archives fabriquées,
// création (relue par la vraie commande unzip), liste, import, extraction, restauration des
// réglages et de la collection, allers-retours complets.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include "outils/collection_temporaire.hpp"
#include "outils/images_essai.hpp"
#include "outils/zip_essai.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/base/interne.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_identite.hpp"
#include "tessilombe/config/reglages_partage.hpp"
#include "tessilombe/config/reglages_sons.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/logo.hpp"
#include "tessilombe/p2p_annuaire.hpp"
#include "tessilombe/p2p_identite.hpp"
#include "tessilombe/parametres.hpp"
#include "tessilombe/parametres/enregistrement.hpp"
#include "tessilombe/sauvegardes.hpp"
#include "tessilombe/sauvegardes/interne.hpp"
#include "tessilombe/sons.hpp"

namespace fs = std::filesystem;
namespace base = tessilombe::base;
namespace config = tessilombe::config;
namespace parametres = tessilombe::parametres;
namespace sv = tessilombe::sauvegardes;
using nlohmann::ordered_json;
using tests::MembreEssai;

namespace {

// Reads the whole file byte for byte: binary mode keeps line ends as they are, and the result can
// hold NULs. A file that can't be opened gives an empty string, since the stream iterator is then
// at its end from the start, so a comparison with expected content fails rather than throws.
std::string lire(const fs::path& fichier) {
    std::ifstream flux(fichier, std::ios::binary);
    return {std::istreambuf_iterator<char>(flux), {}};
}

// Creates the parent folders first, then replaces any earlier content. The stream is a temporary,
// so it is flushed and closed at the end of that statement: the next line of a test can read, date
// or resize the file. The view carries its length, so bytes after a NUL are written too.
void ecrire(const fs::path& fichier, std::string_view octets) {
    fs::create_directories(fichier.parent_path());
    std::ofstream(fichier, std::ios::binary | std::ios::trunc) << octets;
}

// The eight-byte PNG signature followed by ten filler bytes, 18 in all. That is enough for code
// that judges a picture by its first bytes, but it is not a picture that can be decoded; tests
// that need one use tests::png_reel instead.
const std::string PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "0123456789";
// Thirty-two characters and a suffix, the shape that a picture name must have for the backup to
// take it. The letters a and b also give the two names a known order, which the checks on sorted
// members rely on.
const std::string IMAGE_A = std::string(32, 'a') + ".png";
const std::string IMAGE_B = std::string(32, 'b') + ".png";
// Un son que son dossier admet : 64 octets au moins, de la famille de son suffixe.
const std::string SON = "ID3" + std::string(61, 'x');

// Runs the call and turns its outcome into text to compare: the message of the expected exception,
// or a fixed phrase when nothing is thrown. The exception type is given by the caller and the
// callable is deduced. An exception of another type isn't caught here, so it fails the test
// instead of passing for a refusal; a class derived from the expected one is caught.
template <class Exception, class F>
std::string refus_de(F&& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.what();
    }
    return "(aucun refus)";
}

// Lists the bare names directly inside the folder, folders and links included, without going
// deeper. A directory iterator promises no order, so the names are sorted by bytes to make them
// comparable with a literal list. The folder must exist, otherwise the iterator throws.
std::vector<std::string> noms_du_dossier(const fs::path& dossier) {
    std::vector<std::string> noms;
    for (const auto& e : fs::directory_iterator(dossier)) noms.push_back(e.path().filename());
    std::ranges::sort(noms);
    return noms;
}

// The common ground of these tests. The test framework builds a new object for each test, so each
// starts from its own temporary collection. The order of the two fields matters: members are
// initialised as declared, and racine is read from collection, which must therefore come first.
class Sauvegardes : public testing::Test {
  protected:
    tests::CollectionTemporaire collection;
    fs::path racine = collection.racine();

    // The observer is set for the whole program, not for one object, and the functions put there
    // by tests capture their local variables by reference. Removing it after each test keeps a
    // later restoration from calling into variables that are gone.
    void TearDown() override { sv::surveiller_restauration({}); }

    base::Connexion conn() { return base::connexion_rapide(); }

    // Adds one card of rarity R through its own connection. Title, article and picture are the
    // three bound values, in the order of the question marks; the rest is fixed, so cards from
    // this helper differ by these alone. Without a picture the argument stays an empty optional.
    void ajouter_carte(const std::string& titre, const std::string& article,
                       std::optional<std::string> image = std::nullopt) {
        conn().executer(
            "INSERT INTO cartes (titre, rarete, rarete_tiree, tire_le, vues_moyenne, vues_total, "
            "url_article, url_image, langue) VALUES (?, 'R', 'R', '2026-12-01T10:00:00+01:00', 1, "
            "1, ?, ?, 'fr')",
            titre, article, image);
    }

    std::int64_t nombre_cartes() {
        auto c = conn();
        return base::compter(c);
    }

    // A set, so that neither the order of the rows nor two cards with the same title weigh in the
    // comparison. The connection is declared before the query and is thus destroyed after it,
    // which leaves the query a live connection to the end.
    std::set<std::string> titres_des_cartes() {
        auto c = conn();
        std::set<std::string> titres;
        base::Requete lignes = c.preparer("SELECT titre FROM cartes");
        while (lignes.avancer()) titres.insert(lignes.texte(0));
        return titres;
    }

    fs::path archives() { return sv::dossier(); }
    // An entry returned by a creation or a listing holds a bare file name, not a path. This joins
    // it to the archives folder so that the test can open the file itself.
    fs::path fichier(const ordered_json& entree) {
        return archives() / entree["nom"].get<std::string>();
    }
};

// --- Noms et dossier --------------------------------------------------------------------------

TEST(NomsDeSauvegarde, NomsDeFichier) {
    struct Cas {
        std::string nom;
        bool fichier;
    };
    // The bound is on the whole name: 121 letters and the four of the suffix make 125 characters
    // and pass, one more makes 126 and fails. The table also fixes that the first character can't
    // be a dot, a dash or an underscore, that neither kind of slash is admitted, and that the
    // suffix is compared with its case.
    for (const Cas& c : std::vector<Cas>{{"a.zip", true},
                                         {"tessilombe-complete-20261216-080000-2.zip", true},
                                         {std::string(121, 'a') + ".zip", true},
                                         {std::string(122, 'a') + ".zip", false},
                                         {".a.zip", false},
                                         {"-a.zip", false},
                                         {"_a.zip", false},
                                         {"a.ZIP", false},
                                         {"a/b.zip", false},
                                         {"a\\b.zip", false},
                                         {"a.zip.partiel", false},
                                         {".zip", false}})
        EXPECT_EQ(sv::nom_fichier_valide(c.nom), c.fichier) << c.nom;
}

TEST_F(Sauvegardes, CheminRefuseLesNomsInvalidesEtLesAbsents) {
    // The name arrives as a JSON value, so null and a number are possible inputs; they get the
    // same refusal as a badly formed name. A well-formed name that leads to no file gets another
    // message, checked further down.
    for (const ordered_json& nom :
         {ordered_json(nullptr), ordered_json(12), ordered_json("../x.zip"), ordered_json(".x.zip"),
          ordered_json("x.zip.partiel")})
        EXPECT_EQ(refus_de<sv::SauvegardeIntrouvable>([&] { sv::chemin(nom); }),
                  "nom de sauvegarde invalide")
            << nom;
    // The name of this folder is valid, so the check reaches the disk, where being a folder counts
    // the same as being absent. create_directory makes a single level: this line needs
    // sv::dossier() to have put the archives folder in place.
    fs::create_directory(archives() / "dossier.zip");
    for (const char* nom : {"absente.zip", "dossier.zip"})
        EXPECT_EQ(refus_de<sv::SauvegardeIntrouvable>([&] { sv::chemin(nom); }),
                  "sauvegarde introuvable");
    // A name of 125 characters, the longest admitted, leads to a file that isn't an archive, and
    // the path is returned all the same: sv::chemin judges the name and the presence of the file,
    // not its content. The permissions checked next are 0700, the folder being open to its owner
    // alone.
    ecrire(archives() / (std::string(121, 'a') + ".zip"), "x");
    EXPECT_NO_THROW(sv::chemin(std::string(121, 'a') + ".zip"));
    EXPECT_EQ(fs::status(archives()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// The first name found is taken by a file and the same name with -2 by a folder, so the next free
// one must end in -3. If the date in the name moved on meanwhile, the new name no longer starts
// with the old stem; it then becomes the starting point of the next attempt, three at the most.
TEST_F(Sauvegardes, NomLibreSauteLesNomsPrisMemeParUnDossier) {
    fs::path premier = sv::nom_libre("tessilombe", "complete");
    std::string base_nom = premier.stem().string();
    // Une seconde qui tourne entre deux appels changerait la date : on refait tant qu'il le faut.
    for (int essai = 0; essai < 3; ++essai) {
        ecrire(premier, "x");
        fs::create_directory(archives() / (base_nom + "-2.zip"));
        fs::path suivant = sv::nom_libre("tessilombe", "complete");
        // The name carries the date down to the second, so sharing the stem proves that both calls
        // fell within the same second. Only then does the -3 have a meaning.
        if (suivant.stem().string().starts_with(base_nom)) {
            EXPECT_EQ(suivant.filename(), base_nom + "-3.zip");
            return;
        }
        premier = suivant;
        base_nom = premier.stem().string();
    }
    FAIL() << "l'horloge n'a pas laissé deux appels dans la même seconde";
}

TEST(NomsDeMembres, LaRegleDesNomsSurs) {
    struct Cas {
        std::string nom;
        bool sur;
    };
    // The name holding a NUL is built with its length, 14, because a plain literal would stop at
    // the NUL and test images/a instead. A colon is refused anywhere, not just after a drive
    // letter. The last case, a name ending in a slash, fails this rule, while the inspection
    // further down accepts folder entries.
    for (const Cas& c : std::vector<Cas>{{"images/a.png", true},
                                         {"images/a:b.png", false},
                                         {std::string(400, 'a'), true},
                                         {std::string(401, 'a'), false},
                                         {"", false},
                                         {"/images/a.png", false},
                                         {"images//a.png", false},
                                         {"./manifest.json", false},
                                         {"images/../manifest.json", false},
                                         {"c:/x.png", false},
                                         {"c:x.png", false},
                                         {"images\\a.png", false},
                                         {std::string("images/a\0b.png", 14), false},
                                         {"images/", false}})
        EXPECT_EQ(sv::nom_membre_sur(c.nom), c.sur) << c.nom;
    // 400 caractères, pas 400 octets.
    std::string accents;
    // In UTF-8 this letter takes two bytes, so the name is 800 bytes long for 400 characters. A
    // count in bytes would refuse it.
    for (int i = 0; i < 400; ++i) accents += "é";
    EXPECT_TRUE(sv::nom_membre_sur(accents));
}

// --- Manifeste ----------------------------------------------------------------------------------

TEST_F(Sauvegardes, LeLecteurDuManifesteRefuseDansLOrdre) {
    struct Cas {
        std::string texte;
        std::string refus;  // vide : accepté
    };
    // Builds a manifest of the settings type with the given keys replaced, so each row of the
    // table shows just what sets it apart from an accepted manifest.
    auto m = [](const ordered_json& retouches) {
        return tests::manifeste_essai("parametres", retouches);
    };
    const std::string inconnu =
        "format de sauvegarde inconnu (créée par une autre version du programme ?)";
    // A discarded value is a kind apart from null. The table needs both, since a key set to null
    // and this marker are separate cases: for schema_base both are accepted, for version_format
    // both are refused.
    const ordered_json absent = ordered_json(ordered_json::value_t::discarded);
    // Several rows have two faults, and the message shows which check comes first. With a format
    // of 1 and a version of 2, the format is named; with an unknown type and a base of -1, the
    // type is. The order is thus readable JSON, format, version, type, base. The version must be
    // the integer 1: true, 1.0 and the text 1 are refused. A base of 99 passes here, its upper
    // bound being the inspection's concern.
    std::vector<Cas> cas = {
        {m({}), ""},
        {"\xEF\xBB\xBF" + m({}), "manifeste illisible"},
        {std::string("{\0\"\0", 4), "manifeste illisible"},
        {"{\"format\": ", "manifeste illisible"},
        {"[1]", "ce fichier n'est pas une sauvegarde Tessilombe"},
        {m({{"format", "tessilombe-sauvegarde "}}),
         "ce fichier n'est pas une sauvegarde Tessilombe"},
        {m({{"format", 1}}), "ce fichier n'est pas une sauvegarde Tessilombe"},
        {m({{"format", absent}}), "ce fichier n'est pas une sauvegarde Tessilombe"},
        {m({{"format", 1}, {"version_format", 2}}),
         "ce fichier n'est pas une sauvegarde Tessilombe"},
        {m({{"version_format", true}}), inconnu},
        {m({{"version_format", 1.0}}), inconnu},
        {m({{"version_format", "1"}}), inconnu},
        {m({{"version_format", 0}}), inconnu},
        {m({{"version_format", 2}}), inconnu},
        {m({{"version_format", nullptr}}), inconnu},
        {m({{"version_format", absent}}), inconnu},
        {m({{"type", "Parametres"}}), "type de sauvegarde inconnu"},
        {m({{"type", "parametres "}}), "type de sauvegarde inconnu"},
        {m({{"type", {"parametres"}}}), "type de sauvegarde inconnu"},
        {m({{"type", "x"}, {"schema_base", -1}}), "type de sauvegarde inconnu"},
        {m({{"schema_base", nullptr}}), ""},
        {m({{"schema_base", absent}}), ""},
        {m({{"schema_base", 0}}), ""},
        {m({{"schema_base", 99}}), ""},
        {m({{"schema_base", -1}}), "version de base invalide"},
        {m({{"schema_base", true}}), "version de base invalide"},
        {m({{"schema_base", 21.0}}), "version de base invalide"},
        {m({{"schema_base", "21"}}), "version de base invalide"},
        {m({{"nb_cartes", "trois"}, {"autre", 1}}), ""},
    };
    fs::path zip = racine / "m.zip";
    for (const Cas& c : cas) {
        tests::ecrire_zip(zip, {{"manifest.json", c.texte, true}});
        // The archive is opened inside the loop and closed at the end of the turn, before the next
        // case rewrites the same file. An empty expected text stands for acceptance and is turned
        // into the phrase that refus_de returns in that case.
        tessilombe::sauvegardes::interne::ArchiveLue archive(zip);
        std::string refus = refus_de<sv::SauvegardeInvalide>(
            [&] { tessilombe::sauvegardes::interne::lire_manifeste(archive); });
        EXPECT_EQ(refus, c.refus.empty() ? "(aucun refus)" : c.refus) << c.texte;
    }
    // Une clé répétée : sa dernière valeur compte ; les clés inconnues reviennent telles quelles.
    tests::ecrire_zip(zip,
                      {{"manifest.json", R"({"format": "tessilombe-sauvegarde", "version_format": 1,
        "type": "x", "type": "collection", "autre": [1]})"}});
    tessilombe::sauvegardes::interne::ArchiveLue archive(zip);
    ordered_json lu = tessilombe::sauvegardes::interne::lire_manifeste(archive);
    EXPECT_EQ(lu["type"], "collection");
    EXPECT_EQ(lu["autre"], ordered_json::array({1}));
}

TEST_F(Sauvegardes, LeManifesteEstCherchePileEtBorneAvantLecture) {
    fs::path zip = racine / "m.zip";
    const std::string absent =
        "ce fichier n'est pas une sauvegarde Tessilombe (manifest.json absent)";
    // The manifest is looked up by its exact name at the root: another case, or the same name one
    // folder down, counts as absent. The content is a good manifest both times, so the name alone
    // causes the refusal.
    for (const char* nom : {"Manifest.json", "images/manifest.json"}) {
        tests::ecrire_zip(zip, {{nom, tests::manifeste_essai("parametres")}});
        tessilombe::sauvegardes::interne::ArchiveLue archive(zip);
        EXPECT_EQ(refus_de<sv::SauvegardeInvalide>(
                      [&] { tessilombe::sauvegardes::interne::lire_manifeste(archive); }),
                  absent);
    }
    // 200000 octets : lu ; 200001 : refusé sur la taille annoncée.
    std::string texte = tests::manifeste_essai("parametres");
    // Spaces are slipped in before the closing brace, where JSON allows them. With a text of n
    // characters, n - 1 are kept, 200000 - n are spaces and the brace ends it: 200000 exactly. The
    // longer variant has one more space after the brace and is still valid JSON, so nothing but
    // its size can get it refused.
    std::string juste =
        texte.substr(0, texte.size() - 1) + std::string(200000 - texte.size(), ' ') + "}";
    ASSERT_EQ(juste.size(), 200000u);
    for (const auto& [octets, refus] : std::vector<std::pair<std::string, std::string>>{
             {juste, "(aucun refus)"}, {juste + " ", "manifeste trop gros"}}) {
        tests::ecrire_zip(zip, {{"manifest.json", octets, true}});
        tessilombe::sauvegardes::interne::ArchiveLue archive(zip);
        EXPECT_EQ(refus_de<sv::SauvegardeInvalide>(
                      [&] { tessilombe::sauvegardes::interne::lire_manifeste(archive); }),
                  refus);
    }
}

// --- Inspection ---------------------------------------------------------------------------------

TEST_F(Sauvegardes, LInspectionRefuseLesArchivesDangereuses) {
    const std::string pas_zip = "ce fichier n'est pas une archive .zip valide";
    // An absent file, an empty one and one holding plain text get the same answer: the caller
    // isn't told which of them it was, and no error of another type comes out.
    EXPECT_EQ(refus_de<sv::SauvegardeInvalide>([&] { sv::inspecter(racine / "absent.zip"); }),
              pas_zip);
    ecrire(racine / "vide.zip", "");
    ecrire(racine / "texte.zip", "bonjour");
    for (const char* nom : {"vide.zip", "texte.zip"})
        EXPECT_EQ(refus_de<sv::SauvegardeInvalide>([&] { sv::inspecter(racine / nom); }), pas_zip);

    struct Cas {
        std::vector<MembreEssai> membres;
        std::string type;
        std::string refus;
    };
    const std::string dangereux = "nom de fichier dangereux dans l'archive";
    // Folder entries aren't held to the rule for file names, so even ../x/ is accepted, there
    // being no content to write for it. The mode 0120777 carries the Unix type of a symbolic link;
    // with a bad name as well, the name is what gets reported. The two last rows have no member of
    // their own and pass, as the helper adds what the type requires.
    std::vector<Cas> cas = {
        {{{"images/", ""}, {"../x/", ""}}, "parametres", ""},
        {{{"images", "x"}, {"images/collection.db", "x"}}, "parametres", ""},
        {{{"images/a:b.png", "x"}}, "parametres", dangereux},
        {{{"images//a.png", "x"}}, "parametres", dangereux},
        {{{"c:x.png", "x"}}, "parametres", dangereux},
        {{{"images\\a.png", "x"}}, "parametres", dangereux},
        {{{"images/../manifest.json", "x", false, 0120777}}, "parametres", dangereux},
        {{{"images/a.png", "x", false, 0120777}}, "parametres", "lien symbolique dans l'archive"},
        {{{"notes.txt", "x"}}, "parametres", "fichier inattendu dans l'archive"},
        {{}, "ultra", ""},
        {{}, "complete", ""},
    };
    fs::path zip = racine / "a.zip";
    for (const Cas& c : cas) {
        tests::ecrire_sauvegarde_essai(zip, c.type, c.membres);
        EXPECT_EQ(refus_de<sv::SauvegardeInvalide>([&] { sv::inspecter(zip); }),
                  c.refus.empty() ? "(aucun refus)" : c.refus)
            << (c.membres.empty() ? c.type : c.membres.front().nom);
    }

    // Membres requis : le premier qui manque est dit.
    struct Requis {
        std::vector<MembreEssai> membres;
        std::string type;
        std::string refus;
    };
    // The members required are looked for in a fixed order: with nothing at all, parametres.json
    // is the one named, before collection.db and then programme/. In the ultra case the entry
    // programme/ is there, but an empty folder entry isn't enough: a file below it is expected.
    for (const Requis& r : std::vector<Requis>{
             {{}, "complete", "parametres.json manque dans cette sauvegarde"},
             {{{"parametres.json", "{}"}}, "collection", "(aucun refus)"},
             {{{"parametres.json", "{}"}, {"collection.db", ""}, {"programme/", ""}},
              "ultra",
              "le dossier programme/ manque dans cette sauvegarde ultra complète"},
             {{{"collection.db", ""}}, "complete", "parametres.json manque dans cette sauvegarde"},
             {{{"parametres.json", "{}"}},
              "complete",
              "collection.db manque dans cette sauvegarde"}}) {
        if (r.type == "collection") {
            tests::ecrire_sauvegarde_essai(zip, "collection", r.membres);
        } else {
            // The manifest is added by hand because ecrire_sauvegarde_essai completes the archive
            // with the members of its type, which would hide the gap under test. The collection
            // case goes through that helper, and shows that settings found in an archive of that
            // type don't get it refused.
            std::vector<MembreEssai> membres = r.membres;
            membres.push_back({"manifest.json", tests::manifeste_essai(r.type)});
            tests::ecrire_zip(zip, membres);
        }
        EXPECT_EQ(refus_de<sv::SauvegardeInvalide>([&] { sv::inspecter(zip); }), r.refus) << r.type;
    }

    // Une base plus récente que le programme.
    tests::ecrire_sauvegarde_essai(zip, "parametres", {}, {{"schema_base", 22}});
    EXPECT_EQ(refus_de<sv::SauvegardeInvalide>([&] { sv::inspecter(zip); }),
              "cette sauvegarde vient d'une version plus récente du programme (base v22, ce "
              "programme gère jusqu'à v21) : mets le programme à jour");
}

TEST_F(Sauvegardes, LInspectionLitLesOctetsRetouches) {
    fs::path zip = racine / "a.zip";
    // Deux membres du même nom (libzip n'en écrirait pas) : le second serait extrait sur le
    // premier.
    tests::ecrire_sauvegarde_essai(zip, "parametres",
                                   {{"images/a1.png", "x"}, {"images/a2.png", "y"}});
    // Both names have the same length, so the replacement leaves the offsets and sizes recorded in
    // the archive right. The duplicate is then its sole oddity.
    tests::remplacer_octets(zip, "images/a2.png", "images/a1.png");
    EXPECT_EQ(refus_de<sv::SauvegardeInvalide>([&] { sv::inspecter(zip); }),
              "deux fichiers portent le même nom dans l'archive");

    // Un octet changé dans un membre, ou une taille annoncée qui ment : la lecture de chaque
    // membre le voit.
    tests::ecrire_sauvegarde_essai(zip, "parametres", {{"images/a.png", "contenu-intact"}});
    // The text can be found in the file because the member is stored without compression. One
    // letter changes and the length stays, so the size still agrees and the checksum alone gives
    // the change away.
    tests::remplacer_octets(zip, "contenu-intact", "contenu-intacT");
    EXPECT_EQ(refus_de<sv::SauvegardeInvalide>([&] { sv::inspecter(zip); }),
              "archive abîmée : « images/a.png » est illisible (somme de contrôle ou taille "
              "fausse)");

    // Un NUL dans un nom (libzip le montrerait comme une espace).
    tests::ecrire_sauvegarde_essai(zip, "parametres", {{"images/aXb.png", "x"}});
    // The letter X gives way to a NUL, 14 bytes for 14. The replacement string needs its explicit
    // length, otherwise it would end at the NUL and shorten the name.
    tests::remplacer_octets(zip, "images/aXb.png", std::string("images/a\0b.png", 14));
    EXPECT_EQ(refus_de<sv::SauvegardeInvalide>([&] { sv::inspecter(zip); }),
              "nom de fichier dangereux dans l'archive");

    // Bit 0 des drapeaux (chiffré) dans le répertoire central ; hors des noms permis, c'est le
    // nom qui est dit d'abord.
    tests::ecrire_sauvegarde_essai(zip, "parametres", {{"images/a.png", "x"}});
    // Entry 1 is the member given above, the manifest being entry 0. In a central directory header
    // the flags are the two bytes at offset 8, and their lowest bit says that the member is
    // encrypted. Content and name stay in order.
    tests::retoucher_repertoire(zip, 1, 8, tests::u16(1));
    EXPECT_EQ(refus_de<sv::SauvegardeInvalide>([&] { sv::inspecter(zip); }),
              "archive chiffrée : non prise en charge");
    tests::ecrire_sauvegarde_essai(zip, "parametres", {{"notes.txt", "x"}});
    tests::retoucher_repertoire(zip, 1, 8, tests::u16(1));
    EXPECT_EQ(refus_de<sv::SauvegardeInvalide>([&] { sv::inspecter(zip); }),
              "fichier inattendu dans l'archive");

    // Taux de compression : 60 Mio annoncés pour 100 Kio, refusé ; pour 200 Kio, admis ; 40 Mio
    // annoncés passent à tout taux.
    struct Taux {
        std::uint32_t compresse, annonce;
        std::string refus;
    };
    // Une taille annoncée qui passe ces règles mais ment est vue à la lecture du membre.
    const std::string taille_fausse =
        "archive abîmée : « images/a.png » est illisible (somme de contrôle ou taille fausse)";
    // At offset 20 of the header come the compressed size and then the full size, four bytes each,
    // hence the two numbers written end to end. 62914560 over 102400 is a ratio of about 614 and
    // is refused; over 204800 it is about 307 and gets through. 41943040 over 1 is far higher, yet
    // the ratio isn't held against a member of that size.
    for (const Taux& t : std::vector<Taux>{
             {102400, 62914560, "taux de compression suspect (bombe de décompression ?)"},
             {204800, 62914560, taille_fausse},
             {1, 41943040, taille_fausse}}) {
        tests::ecrire_sauvegarde_essai(zip, "parametres", {{"images/a.png", "x"}});
        tests::retoucher_repertoire(zip, 1, 20, tests::u32(t.compresse) + tests::u32(t.annonce));
        EXPECT_EQ(refus_de<sv::SauvegardeInvalide>([&] { sv::inspecter(zip); }), t.refus)
            << t.annonce;
    }

    // Sept membres annoncés à 4 000 000 000 d'octets : plus de 24 Gio en tout ; six passent.
    for (int n : {6, 7}) {
        std::vector<MembreEssai> membres;
        for (int i = 0; i < n; ++i)
            membres.push_back({"images/" + std::to_string(i) + ".png", "x"});
        tests::ecrire_sauvegarde_essai(zip, "parametres", membres);
        for (int i = 0; i < n; ++i)
            tests::retoucher_repertoire(zip, static_cast<std::size_t>(i + 1), 20,
                                        tests::u32(4000000000u) + tests::u32(4000000000u));
        EXPECT_EQ(refus_de<sv::SauvegardeInvalide>([&] { sv::inspecter(zip); }),
                  n == 6 ? "archive abîmée : « images/0.png » est illisible (somme de contrôle "
                           "ou taille fausse)"
                         : "contenu décompressé trop volumineux");
    }

    // parametres.json annoncé au-delà de 8 Mio, quel que soit le type.
    tests::ecrire_sauvegarde_essai(zip, "collection", {{"parametres.json", "{}"}});
    // Offset 24 holds the full size alone. 8388609 is 8 Mio plus one byte, the smallest size
    // refused, and the limit is applied to the size announced: the member really holds two bytes.
    tests::retoucher_repertoire(zip, 1, 24, tests::u32(8388609));
    EXPECT_EQ(refus_de<sv::SauvegardeInvalide>([&] { sv::inspecter(zip); }),
              "parametres.json trop gros");
}

TEST_F(Sauvegardes, LInspectionCompteLesEntreesDossiersCompris) {
    fs::path zip = racine / "n.zip";
    // The archive already has two entries, the manifest and parametres.json, which is why two are
    // taken off the total. The added entries are folders with nothing in them, and they count: the
    // maximum passes and one more is refused.
    for (std::uint64_t total : {sv::NB_FICHIERS_MAX, sv::NB_FICHIERS_MAX + 1}) {
        tests::ecrire_sauvegarde_essai(zip, "parametres");
        tests::ajouter_dossiers(zip, total - 2);
        EXPECT_EQ(
            refus_de<sv::SauvegardeInvalide>([&] { sv::inspecter(zip); }),
            total == sv::NB_FICHIERS_MAX ? "(aucun refus)" : "trop de fichiers dans l'archive");
    }
}

// --- Création -----------------------------------------------------------------------------------

TEST_F(Sauvegardes, UneSauvegardeCompleteSuitLeFormatEtPasseUnzip) {
    ajouter_carte("Lyon", "https://fr.wikipedia.org/wiki/Lyon");
    auto d = config::dossiers();
    // IMAGE_B is written before IMAGE_A so that the order expected in the archive can't come from
    // the order of creation. The next files fail the rule for pictures one way each: a capital in
    // the name, another suffix, a folder, a link to a real picture.
    ecrire(config::dossier_images() / IMAGE_B, PNG);
    ecrire(config::dossier_images() / IMAGE_A, PNG);
    ecrire(config::dossier_images() / (std::string(31, 'a') + "A.png"), PNG);
    ecrire(config::dossier_images() / (std::string(32, 'c') + ".jpeg"), PNG);
    fs::create_directories(config::dossier_images() / (std::string(32, 'd') + ".png"));
    fs::create_symlink(config::dossier_images() / IMAGE_A,
                       config::dossier_images() / (std::string(32, 'e') + ".png"));
    // Vide ou au-delà des 5 Mio du magasin, une image au bon nom part quand même : la sauvegarde
    // ne juge que le nom et la nature du fichier.
    ecrire(config::dossier_images() / (std::string(32, 'f') + ".png"), "");
    ecrire(config::dossier_images() / (std::string(32, '9') + ".png"), PNG);
    fs::resize_file(config::dossier_images() / (std::string(32, '9') + ".png"),
                    5 * 1024 * 1024 + 1);
    ecrire(d->DOSSIER_LOGO / "Été.png", PNG);
    ecrire(d->DOSSIER_LOGO / "notes.txt", "x");
    ecrire(d->DOSSIER_LOGO / " espace.png", PNG);
    // 31457280 bytes is 30 Mio, the largest logo taken, and the next file is one byte over and
    // stays out. resize_file lengthens an empty file, so no such amount of data has to be written.
    // This name also shows that a suffix in capitals is admitted for a logo.
    ecrire(d->DOSSIER_LOGO / "GRAND.PNG", "");
    fs::resize_file(d->DOSSIER_LOGO / "GRAND.PNG", 31457280);
    ecrire(d->DOSSIER_LOGO / "trop.png", "");
    fs::resize_file(d->DOSSIER_LOGO / "trop.png", 31457281);
    ecrire(d->DOSSIER_SONS / "clic.mp3", SON);
    ecrire(d->DOSSIER_PROFIL / "profile.png", PNG);
    // Un fichier daté d'avant 1980 ne fait pas échouer la sauvegarde.
    fs::last_write_time(config::dossier_images() / IMAGE_B,
                        fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(
                            std::chrono::sys_days(std::chrono::year(1975) / 6 / 1))));
    {
        auto c = conn();
        // Raw writes go past the checks made on a setting, which lets the table hold what a normal
        // save would not: a key unknown to the program and a value that isn't JSON. Neither must
        // reach parametres.json, and neither must stop the backup.
        base::ecrire_parametre_brut(c, "TITRE_SITE", R"("Mes cartes")");
        base::ecrire_parametre_brut(c, "JOURNAL_ACTIF", "true");
        base::ecrire_parametre_brut(c, "INCONNU", "1");
        base::ecrire_parametre_brut(c, "NOMS", "{abîmé");
    }

    ordered_json entree = sv::creer("complete", true);
    fs::path zip = fichier(entree);
    EXPECT_EQ(tests::unzip("-tqq", zip), 0);
    EXPECT_EQ(tests::unzip("-l", zip), 0);
    // Pictures come sorted by name, so the digit 9 precedes the letters. GRAND.PNG precedes the
    // accented logo because the order is that of bytes, and the accented letter starts with a byte
    // above the ASCII range. The manifest comes last; it carries the list of files skipped, which
    // the other members have to be gone through to know.
    EXPECT_EQ(tests::noms_membres(zip),
              (std::vector<std::string>{
                  "parametres.json", "collection.db", "images/" + std::string(32, '9') + ".png",
                  "images/" + IMAGE_A, "images/" + IMAGE_B,
                  "images/" + std::string(32, 'f') + ".png", "profil/profile.png", "logo/GRAND.PNG",
                  "logo/Été.png", "sons/clic.mp3", "manifest.json"}));
    EXPECT_EQ(fs::status(zip).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    ordered_json manifeste = ordered_json::parse(tests::lire_membre(zip, "manifest.json"));
    std::vector<std::string> cles;
    // An ordered JSON object gives its keys back as they were written, so this checks their order
    // in the file and not just their presence.
    for (auto it = manifeste.begin(); it != manifeste.end(); ++it) cles.push_back(it.key());
    EXPECT_EQ(cles, (std::vector<std::string>{"format", "version_format", "type", "cree_le",
                                              "programme", "schema_base", "nb_cartes", "contenu",
                                              "cle_identite", "ignores"}));
    EXPECT_EQ(manifeste["contenu"], ordered_json({"parametres", "collection", "images",
                                                  "photo de profil", "logo", "sons"}));
    EXPECT_EQ(manifeste["cle_identite"], false);  // la clé ne va que dans une ultra
    EXPECT_EQ(manifeste["nb_cartes"], 1);
    EXPECT_EQ(entree["nb_cartes"], 1);
    EXPECT_EQ(entree["libelle"], "Complète");

    // Réglages du registre seulement, clés triées, une espace par niveau.
    std::string reglages = tests::lire_membre(zip, "parametres.json");
    // The two keys left are the known ones with a readable value. The comparison covers the whole
    // text: sorting, one space of indentation and no line end after the brace.
    EXPECT_EQ(reglages, "{\n \"JOURNAL_ACTIF\": true,\n \"TITRE_SITE\": \"Mes cartes\"\n}");

    // La copie de la base n'a aucune ligne de réglages ; la base vivante garde les siennes.
    fs::path copie = racine / "copie.db";
    // SQLite opens files, not strings, so the member is first written out. The application number
    // checked below is what a restoration requires of a base, so a copy without it couldn't be
    // restored.
    ecrire(copie, tests::lire_membre(zip, "collection.db"));
    {
        auto c = base::Connexion::ouvrir(copie);
        EXPECT_EQ(c.valeur<std::int64_t>("SELECT COUNT(*) FROM parametres"), 0);
        EXPECT_EQ(c.valeur<std::int64_t>("SELECT COUNT(*) FROM cartes"), 1);
        EXPECT_EQ(c.valeur<std::int64_t>("PRAGMA application_id"), base::ID_APPLICATION);
    }
    EXPECT_GT(conn().valeur<std::int64_t>("SELECT COUNT(*) FROM parametres"), 0);

    // Octets bruts : bit 11 pour le nom accentué seulement, date de 1980 pour le vieux fichier,
    // méthodes stockée et compressée selon le membre.
    std::string octets = lire(zip);
    // Finds the central directory header of a member by walking from one signature to the next.
    // The two bytes at offset 28 give the length of the name, low byte first, and the name starts
    // at offset 46. A signature met by chance inside stored data is passed over unless the right
    // name follows. When nothing matches, the result is npos, and the assertions below stop the
    // test before it is used as an offset.
    auto entete_central = [&](const std::string& nom) {
        std::size_t p = octets.find("PK\x01\x02");
        while (p != std::string::npos) {
            auto longueur = static_cast<unsigned char>(octets[p + 28]) |
                            static_cast<unsigned char>(octets[p + 29]) << 8;
            if (octets.substr(p + 46, static_cast<std::size_t>(longueur)) == nom) return p;
            p = octets.find("PK\x01\x02", p + 4);
        }
        return std::string::npos;
    };
    // Joins two bytes, low one first, as the zip format stores its numbers. The shift binds
    // tighter than the bar, and the unsigned char casts keep a byte above 127 from turning
    // negative and filling the high bits.
    auto u16_a = [&](std::size_t p) {
        return static_cast<unsigned>(static_cast<unsigned char>(octets[p]) |
                                     static_cast<unsigned char>(octets[p + 1]) << 8);
    };
    std::size_t ete = entete_central("logo/Été.png");
    std::size_t image = entete_central("images/" + IMAGE_B);
    ASSERT_NE(ete, std::string::npos);
    ASSERT_NE(image, std::string::npos);
    // The value 0x800 is bit 11 of the flags, which declares the name to be UTF-8. A plain ASCII
    // name has no need of it.
    EXPECT_TRUE(u16_a(ete + 8) & 0x800);
    EXPECT_FALSE(u16_a(image + 8) & 0x800);
    EXPECT_EQ(u16_a(image + 10), 0u);                          // stockée
    EXPECT_EQ(u16_a(ete + 10), 8u);                            // deflate
    // A zip date packs the years since 1980, the month and the day: 0, then 1 shifted by 5, then
    // 1, which gives 33. The format can't express 1975, so the earliest date it knows takes its
    // place.
    EXPECT_EQ(u16_a(image + 14), (0u << 9) | (1u << 5) | 1u);  // 1980-01-01
    // The external attributes start at offset 38 and take four bytes; their upper half, at 40,
    // holds the Unix mode. The mask 0170000 keeps the file type, and 0100000 is the one of a
    // regular file.
    EXPECT_EQ(u16_a(image + 40) & 0170000, 0100000u);          // fichier ordinaire
}

TEST_F(Sauvegardes, LesTypesEmportentCeQuIlsDoivent) {
    auto d = config::dossiers();
    ecrire(config::dossier_images() / IMAGE_A, PNG);
    ecrire(config::dossier_images() / IMAGE_B, PNG);
    {
        auto c = conn();
        // The setting names the picture by its address in the program, and its value is JSON,
        // hence the escaped quotes. A backup of the settings takes the picture named here and
        // leaves the other, as the member list just below shows.
        base::ecrire_parametre_brut(c, "BOOSTER_IMAGE", "\"/image/" + IMAGE_B + "\"");
    }
    fs::create_directories(d->DOSSIER_LOGO);
    ordered_json p = sv::creer("parametres");
    EXPECT_EQ(tests::noms_membres(fichier(p)),
              (std::vector<std::string>{"parametres.json", "images/" + IMAGE_B, "manifest.json"}));
    ordered_json m = ordered_json::parse(tests::lire_membre(fichier(p), "manifest.json"));
    // The archive has neither a logo nor a sound, yet both are named: this list says what the
    // backup covers, not what was found to put in it. The profile photo isn't named for this type,
    // unlike in a complete one.
    EXPECT_EQ(m["contenu"], ordered_json({"parametres", "image du paquet", "logo", "sons"}));
    EXPECT_EQ(m["schema_base"], 21);

    ordered_json c = sv::creer("collection");
    m = ordered_json::parse(tests::lire_membre(fichier(c), "manifest.json"));
    EXPECT_EQ(m["contenu"], ordered_json({"collection", "images"}));

    // L'arborescence d'une ultra : les dossiers exclus et les liens restent dehors, la clé n'entre
    // que sur demande, un fichier qui ne s'ouvre pas est noté avec sa raison.
    ecrire(racine / "templates" / "page.html", "<p>");
    ecrire(racine / ".git" / "config", "x");
    ecrire(racine / "a" / "node_modules" / "x.js", "x");
    ecrire(racine / "a" / "NODE_MODULES" / "y.js", "y");
    ecrire(racine / "a" / "module.pyc", "x");
    ecrire(racine / "a" / "module.PYC", "x");
    ecrire(d->DOSSIER_DONNEES / "tor" / "torrc", "x");
    ecrire(d->DOSSIER_DONNEES / "restaurations" / "x" / "y", "x");
    ecrire(d->DOSSIER_DONNEES / "identite_p2p.key", "cle");
    ecrire(d->DOSSIER_DONNEES / "identite_p2p.key.bak", "cle");
    ecrire(racine / "autre" / "collection.db", "x");
    fs::create_directory_symlink("/tmp", racine / "lien_dossier");
    fs::create_symlink(racine / "templates" / "page.html", racine / "lien_fichier");
    ecrire(racine / "a" / "prive.txt", "x");
    fs::permissions(racine / "a" / "prive.txt", fs::perms::none);
    // Permissions don't stop root from reading, so the test tries to open the file rather than
    // assume the refusal. The result decides below whether a skipped file is to be expected in the
    // manifest.
    bool racine_lit_tout = static_cast<bool>(std::ifstream(racine / "a" / "prive.txt"));

    ordered_json u = sv::creer("ultra", true);
    fs::path zip = fichier(u);
    EXPECT_EQ(tests::unzip("-tqq", zip), 0);
    std::set<std::string> programme;
    for (const std::string& nom : tests::noms_membres(zip))
        if (nom.starts_with("programme/")) programme.insert(nom.substr(10));
    for (const char* present : {"templates/page.html", "a/NODE_MODULES/y.js", "a/module.PYC",
                                "data/identite_p2p.key", "autre/collection.db"})
        EXPECT_TRUE(programme.contains(present)) << present;
    for (const char* absent : {".git/config", "a/node_modules/x.js", "a/module.pyc",
                               "data/tor/torrc", "data/restaurations/x/y",
                               "data/identite_p2p.key.bak", "data/collection.db", "lien_fichier"})
        EXPECT_FALSE(programme.contains(absent)) << absent;
    // These three are checked by prefix because the names inside aren't fixed, such as those of
    // archives, which carry a date. The folder link leads to /tmp, whose content this test doesn't
    // control: following it would bring in files from outside the program.
    for (const std::string& nom : programme) {
        EXPECT_FALSE(nom.starts_with("data/sauvegardes/")) << nom;
        EXPECT_FALSE(nom.starts_with("data/images/")) << nom;
        EXPECT_FALSE(nom.starts_with("lien_dossier/")) << nom;
    }
    m = ordered_json::parse(tests::lire_membre(zip, "manifest.json"));
    EXPECT_EQ(m["cle_identite"], true);
    // When the file could be read, as under root, it went into the archive and there is nothing to
    // compare. Otherwise the skipped entry joins the relative path and the reason given by the
    // system.
    if (!racine_lit_tout) {
        EXPECT_EQ(m["ignores"], ordered_json({"a/prive.txt (Permission denied)"}));
    }
}

TEST_F(Sauvegardes, UnFichierDuProgrammeIllisibleEstNoteEtLaSauvegardeReussit) {
    // Une socket Unix est listée comme un fichier et ne s'ouvre pas (ENXIO), même en root.
    fs::create_directories(racine / "run");
    // Binding the socket creates an entry on disk that remains after python3 has ended, which is
    // why a short command is enough. The assertion on its exit code makes a missing python3 fail
    // here, rather than further down for want of a skipped file.
    std::string socket = "python3 -c \"import socket; s=socket.socket(socket.AF_UNIX); s.bind('" +
                         (racine / "run" / "canal").string() + "')\"";
    ASSERT_EQ(std::system(socket.c_str()), 0);
    ordered_json u = sv::creer("ultra");
    ordered_json m = ordered_json::parse(tests::lire_membre(fichier(u), "manifest.json"));
    ASSERT_EQ(m["ignores"].size(), 1u);
    EXPECT_EQ(m["ignores"][0], "run/canal (No such device or address)");
    EXPECT_EQ(m["cle_identite"], false);
}

TEST_F(Sauvegardes, UneCreationALaFoisEtUnEchecNeLaisseRien) {
    EXPECT_EQ(refus_de<sv::SauvegardeInvalide>([&] { sv::creer("totale"); }),
              "type de sauvegarde inconnu");
    {
        // The object returned holds the lock for as long as it lives, here until the end of the
        // block. An unknown type is still reported as such while the lock is held, so the type is
        // judged before the lock is asked for.
        auto tenu = tessilombe::sauvegardes::interne::prendre_la_main();
        EXPECT_EQ(refus_de<sv::SauvegardeEnCours>([&] { sv::creer("complete"); }),
                  "une sauvegarde ou une restauration est déjà en cours");
        EXPECT_EQ(refus_de<sv::SauvegardeInvalide>([&] { sv::creer("totale"); }),
                  "type de sauvegarde inconnu");
    }
    // Le nom partiel occupé par un dossier : l'archive ne s'écrit pas, et rien ne reste.
    for (int decalage : {0, 1}) {
        auto instant = std::chrono::system_clock::now() + std::chrono::seconds(decalage);
        std::string date = tessilombe::commun::date_locale(instant, "%Y%m%d-%H%M%S");
        fs::create_directories(archives() / ("tessilombe-parametres-" + date + ".zip.partiel") /
                               "x");
    }
    EXPECT_ANY_THROW(sv::creer("parametres"));
    // The two patterns stand for the two things a failed creation could leave: its working folder
    // and a finished archive. The blocking folders end in .partiel and so don't trip the check.
    for (const std::string& nom : noms_du_dossier(archives())) {
        EXPECT_FALSE(nom.starts_with("sauvegarde-")) << nom;
        EXPECT_FALSE(nom.ends_with(".zip")) << nom;
    }
    // Le verrou est libre après l'échec.
    for (const std::string& nom : noms_du_dossier(archives())) fs::remove_all(archives() / nom);
    EXPECT_NO_THROW(sv::creer("parametres"));
}

// --- Liste et suppression -----------------------------------------------------------------------

TEST_F(Sauvegardes, LaListeMontreLesSauvegardesEtMarqueLesIllisibles) {
    EXPECT_TRUE(sv::lister().empty());
    // None of the next four can appear in the list: another suffix, a suffix in capitals, a folder
    // and an unfinished file. The six archives after them do, readable or not.
    ecrire(archives() / "notes.txt", "x");
    ecrire(archives() / "GRANDE.ZIP", "x");
    fs::create_directory(archives() / "dossier.zip");
    ecrire(archives() / "x.zip.partiel", "x");
    ecrire(archives() / "avant-restauration.zip", "pas un zip");
    tests::ecrire_zip(archives() / "sans-manifeste.zip", {{"images/a.png", "x"}});
    tests::ecrire_sauvegarde_essai(archives() / "avant-restauration-complete-1.zip", "complete", {},
                                   {{"cree_le", std::string(60, '7')}, {"nb_cartes", "trois"}});
    // An empty date is no date, so the entry falls back on that of the file, set to two days ago a
    // few lines down. The number 1 for the key is read as true, a looser reading than the one made
    // of the version number.
    tests::ecrire_sauvegarde_essai(archives() / "vieille.zip", "collection", {},
                                   {{"cree_le", ""}, {"nb_cartes", 12}, {"cle_identite", 1}});
    tests::ecrire_sauvegarde_essai(archives() / "retouchee.zip", "complete", {},
                                   {{"cree_le", "hier"}, {"nb_cartes", -1}});
    tests::ecrire_sauvegarde_essai(archives() / "datee.zip", "complete", {},
                                   {{"cree_le", "2026-12-18T02:23:00+01:00"}, {"nb_cartes", 3}});
    auto ancien = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(archives() / "vieille.zip", ancien);

    std::vector<ordered_json> liste = sv::lister();
    // Entries are put in a map to reach them by name whatever their rank. The vector is kept as
    // well because the order is checked too: the oldest file must close the list.
    std::map<std::string, ordered_json> par_nom;
    for (const ordered_json& e : liste) par_nom[e["nom"]] = e;
    EXPECT_EQ(par_nom.size(), 6u);
    // Le manifeste ne donne que ce qui passe sa règle : une vraie date, un nombre possible.
    EXPECT_EQ(par_nom["retouchee.zip"]["cree_le"].get<std::string>().size(), 25u);
    // The word hier is a string but not a date, so it is dropped for the date of the file. A full
    // date such as 2026-12-18T02:23:00+01:00 has 25 characters, which is the length the checks
    // look for when the exact value can't be foreseen.
    EXPECT_NE(par_nom["retouchee.zip"]["cree_le"], "hier");
    EXPECT_EQ(par_nom["retouchee.zip"]["nb_cartes"], nullptr);
    EXPECT_EQ(par_nom["datee.zip"]["cree_le"], "2026-12-18T02:23:00+01:00");
    EXPECT_EQ(par_nom["datee.zip"]["nb_cartes"], 3);
    EXPECT_EQ(liste.back()["nom"], "vieille.zip");

    const ordered_json& pas_zip = par_nom["avant-restauration.zip"];
    // An archive that can't be read stays in the list, with a reason and without a type, so it can
    // be seen and deleted by its name. It carries erreur where a readable one carries detail, and
    // the two keys don't appear together.
    EXPECT_EQ(pas_zip["invalide"], true);
    EXPECT_EQ(pas_zip["type"], nullptr);
    EXPECT_EQ(pas_zip["libelle"], "Sauvegarde illisible");
    EXPECT_EQ(pas_zip["avant_restauration"], false);
    EXPECT_EQ(pas_zip["erreur"],
              "archive illisible : ce n'est pas une archive zip valide, ou elle est abîmée");
    EXPECT_FALSE(pas_zip.contains("detail"));
    EXPECT_EQ(par_nom["sans-manifeste.zip"]["erreur"],
              "ce fichier n'est pas une sauvegarde Tessilombe (manifest.json absent)");

    const ordered_json& securite = par_nom["avant-restauration-complete-1.zip"];
    // The archive is written by the same helper as the others, with no mention of its role in the
    // keys given, so it is told apart by its name.
    EXPECT_EQ(securite["avant_restauration"], true);
    // Ni date ni nombre de cartes qui n'en sont pas : la date du fichier, et rien.
    EXPECT_EQ(securite["cree_le"].get<std::string>().size(), 25u);  // la date du fichier
    EXPECT_EQ(securite["nb_cartes"], nullptr);
    std::vector<std::string> cles;
    for (auto it = securite.begin(); it != securite.end(); ++it) cles.push_back(it.key());
    EXPECT_EQ(cles, (std::vector<std::string>{"nom", "taille", "invalide", "type", "libelle",
                                              "cree_le", "nb_cartes", "cle_identite",
                                              "avant_restauration", "detail"}));

    const ordered_json& vieille = par_nom["vieille.zip"];
    EXPECT_EQ(vieille["nb_cartes"], 12);
    EXPECT_EQ(vieille["cle_identite"], true);
    EXPECT_EQ(vieille["cree_le"].get<std::string>().size(), 25u);  // la date du fichier
    EXPECT_EQ(vieille["detail"], "Cartes, catégories, vitrines, corbeille, réserve");

    // Le dossier supprimé pendant que le programme tourne revient à la liste suivante.
    fs::remove_all(archives());
    // The folder was removed with its content on the line before. The listing must return an empty
    // result in that case, not an error from the directory iterator.
    EXPECT_TRUE(sv::lister().empty());
}

TEST_F(Sauvegardes, SupprimerNeTouchePasAuxNomsInvalides) {
    ecrire(archives() / "a.zip", "x");
    // The file a.zip does exist in the folder, so a check that dropped the path in front of the
    // name would delete it. The name is judged as received and refused, and the file is still
    // there for the valid deletion at the end.
    EXPECT_EQ(refus_de<sv::SauvegardeIntrouvable>([&] { sv::supprimer("../a.zip"); }),
              "nom de sauvegarde invalide");
    EXPECT_EQ(refus_de<sv::SauvegardeIntrouvable>([&] { sv::supprimer(nullptr); }),
              "nom de sauvegarde invalide");
    EXPECT_EQ(refus_de<sv::SauvegardeIntrouvable>([&] { sv::supprimer("b.zip"); }),
              "sauvegarde introuvable");
    sv::supprimer("a.zip");
    EXPECT_FALSE(fs::exists(archives() / "a.zip"));
}

// --- Import -------------------------------------------------------------------------------------

// Un envoi en mémoire, servi en morceaux, qui note le plus gros bloc demandé.
struct Envoi {
    // Plays the part of a network upload. The bytes are handed out from a moving position, at most
    // morceau at a time, and a return of zero means that nothing is left. The default piece of 1
    // Gio amounts to no limit for the sizes used here. The greatest size asked for is kept, to
    // check how much the receiver reads at once.
    std::string octets;
    std::size_t morceau = 1 << 30;
    std::size_t position = 0;
    std::size_t plus_gros_bloc = 0;
    sv::Lecteur lecteur() {
        // The function holds a pointer to this object, which must outlive it. The position isn't
        // reset either: a second reader made from the same upload would carry on where the first
        // one stopped.
        return [this](char* tampon, std::size_t taille) {
            plus_gros_bloc = std::max(plus_gros_bloc, taille);
            // The least of three sizes: the room in the buffer, the size of a piece and what is
            // left to send. The last one falls to zero at the end and gives the zero return that
            // marks the end of the upload.
            std::size_t n = std::min({taille, morceau, octets.size() - position});
            std::memcpy(tampon, octets.data() + position, n);
            position += n;
            return n;
        };
    }
};

TEST_F(Sauvegardes, LImportRefuseLesLongueursAvantDeLire) {
    Envoi vide;
    struct Cas {
        std::int64_t longueur;
        std::string refus;
    };
    // 4294967297 is 4 Gio plus one byte. The message rounds it to 4.0, so the size shown equals
    // the limit shown even though it exceeds it. Zero and a negative length are treated alike, as
    // an empty file.
    for (const Cas& c :
         std::vector<Cas>{{0, "fichier vide"},
                          {-5, "fichier vide"},
                          {4294967297, "fichier trop gros (4.0 Go ; 4.0 Go au maximum)"},
                          {5368709120, "fichier trop gros (5.0 Go ; 4.0 Go au maximum)"}})
        EXPECT_EQ(
            refus_de<sv::SauvegardeInvalide>([&] { sv::recevoir(vide.lecteur(), c.longueur); }),
            c.refus);
    // Still zero after four refusals: the reader wasn't called even once, so a bad length costs
    // neither a read nor a write.
    EXPECT_EQ(vide.plus_gros_bloc, 0u);
    // Exactement 4 Gio passe les contrôles de taille : l'envoi s'arrête ensuite, rien ne reste.
    EXPECT_EQ(refus_de<sv::SauvegardeInvalide>([&] { sv::recevoir(vide.lecteur(), 4294967296); }),
              "envoi interrompu");
    EXPECT_TRUE(noms_du_dossier(archives()).empty());
}

TEST_F(Sauvegardes, LImportRangeLEnvoiParBlocsEtNeGardeQueLesArchivesAcceptees) {
    fs::path zip = racine / "source.zip";
    // Three Mio of content served 100 bytes at a time: the receiver gets short reads over and over
    // and must gather them, a return smaller than the room offered not being the end of the
    // upload.
    std::string gros(3 * 1024 * 1024, 'x');
    tests::ecrire_sauvegarde_essai(zip, "parametres", {{"images/" + IMAGE_A, gros}});
    Envoi envoi{lire(zip), 100};
    std::size_t longueur = envoi.octets.size();
    // The extra bytes follow the announced length, as if something else came after on the same
    // connection. The position checked below must stop exactly at that length, and the stored file
    // must equal the source without them.
    envoi.octets += "octets de trop";
    ordered_json entree = sv::recevoir(envoi.lecteur(), static_cast<std::int64_t>(longueur));
    EXPECT_EQ(envoi.position, longueur);  // rien au-delà de la longueur annoncée
    EXPECT_LE(envoi.plus_gros_bloc, sv::HOTES_ECRITURE);
    std::string nom = entree["nom"];
    EXPECT_TRUE(nom.starts_with("importee-")) << nom;
    EXPECT_EQ(lire(archives() / nom), lire(zip));
    EXPECT_EQ(fs::status(archives() / nom).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(sv::lister().size(), 1u);
    // La même archive importée de nouveau est un second fichier, sous un autre nom.
    Envoi encore{lire(zip)};
    std::string second = sv::recevoir(encore.lecteur(), static_cast<std::int64_t>(longueur))["nom"];
    EXPECT_NE(second, nom);
    EXPECT_EQ(lire(archives() / second), lire(zip));
    // The second name isn't known in advance, and noms_du_dossier returns sorted names, so the
    // pair is sorted the same way. The list is used again at the end to show that the two failed
    // imports added nothing.
    std::vector<std::string> deux = {nom, second};
    std::ranges::sort(deux);
    EXPECT_EQ(noms_du_dossier(archives()), deux);

    // Coupé à mi-chemin, ou pas une sauvegarde : aucun fichier « importee- » ne reste.
    Envoi coupe{lire(zip).substr(0, longueur / 2)};
    EXPECT_EQ(refus_de<sv::SauvegardeInvalide>(
                  [&] { sv::recevoir(coupe.lecteur(), static_cast<std::int64_t>(longueur)); }),
              "envoi interrompu");
    tests::ecrire_zip(zip, {{"images/a.png", "x"}});
    Envoi etranger{lire(zip)};
    EXPECT_EQ(refus_de<sv::SauvegardeInvalide>([&] {
                  sv::recevoir(etranger.lecteur(),
                               static_cast<std::int64_t>(etranger.octets.size()));
              }),
              "ce fichier n'est pas une sauvegarde Tessilombe (manifest.json absent)");
    EXPECT_EQ(noms_du_dossier(archives()), deux);
}

// --- Extraction ---------------------------------------------------------------------------------

TEST_F(Sauvegardes, LExtractionResteDansSonDossierEtCompteLesOctetsEcrits) {
    fs::path zip = racine / "e.zip";
    // The order of this list is the one in which files are written, so it counts below. The member
    // under imagesx/ would match a prefix compared without its slash, and logo/ has nothing to do
    // with the one asked for; neither must come out.
    tests::ecrire_zip(zip, {{"images/", ""},
                            {"images/x.png", "xx"},
                            {"images/a/b.png", "bbb"},
                            {"imagesx/y.png", "y"},
                            {"logo/z.png", "z"},
                            {"images/vide.png", ""},
                            {"images/X.png", "deuxieme"},
                            {"images/lien/evil.png", "evil"},
                            {"images/pendu/evil.png", "evil"},
                            {"collection.db", "base"}});
    // Deux membres du même nom : libzip n'en écrit pas, on retouche le second.
    tests::remplacer_octets(zip, "images/X.png", "images/x.png");
    fs::path cible = racine / "sortie";
    fs::create_directories(cible);
    fs::create_directories(racine / "ailleurs");
    // The links are put in the target before the extraction. One leads to a real folder outside
    // it, the other to a path that doesn't exist. Writing through the first would put a file
    // outside the target, and through the second could create the missing folder.
    fs::create_directory_symlink(racine / "ailleurs", cible / "lien");
    fs::create_directory_symlink(racine / "absent", cible / "pendu");
    using tessilombe::sauvegardes::interne::ArchiveLue;
    using tessilombe::sauvegardes::interne::extraire;
    ArchiveLue archive(zip);
    // The result lists what was written, in archive order and with the real path of the target.
    // The file x.png is there twice because both members were written, the second over the first,
    // which its content confirms. The two files aimed at the links are left out without an error.
    std::vector<fs::path> ecrits = extraire(archive, "images/", cible);
    fs::path reel = fs::canonical(cible);
    EXPECT_EQ(ecrits, (std::vector<fs::path>{reel / "x.png", reel / "a" / "b.png",
                                             reel / "vide.png", reel / "x.png"}));
    EXPECT_EQ(lire(cible / "x.png"), "deuxieme");
    EXPECT_EQ(fs::file_size(cible / "vide.png"), 0u);
    EXPECT_FALSE(fs::exists(racine / "ailleurs" / "evil.png"));
    EXPECT_FALSE(fs::exists(racine / "absent"));

    // A full member name works in place of a folder prefix, and the file keeps its name inside the
    // target, which is created. With a prefix that matches nothing the list is empty and the
    // target isn't created at all.
    EXPECT_EQ(extraire(archive, "collection.db", racine / "base"),
              std::vector<fs::path>{fs::canonical(racine) / "base" / "collection.db"});
    EXPECT_TRUE(extraire(archive, "sons/", racine / "jamais").empty());
    EXPECT_FALSE(fs::exists(racine / "jamais"));

    // La limite compte ce qui est écrit (sans lien, les deux « evil » s'écrivent) : exactement la
    // limite passe, un octet de plus non.
    EXPECT_NO_THROW(extraire(archive, "images/", racine / "l1", 2 + 3 + 0 + 8 + 4 + 4));
    EXPECT_EQ(refus_de<sv::SauvegardeInvalide>(
                  [&] { extraire(archive, "images/", racine / "l2", 2 + 3 + 0 + 8 + 4 + 3); }),
              "contenu décompressé trop volumineux");
}

// --- Réglages -----------------------------------------------------------------------------------

class RestaurationReglages : public Sauvegardes {
  protected:
    // The settings table must have its rows before a test starts: one of them changes the default
    // of BIO_TAILLE with an UPDATE, which would do nothing on a missing row. The TearDown of the
    // parent class still applies.
    void SetUp() override {
        auto c = conn();
        parametres::synchroniser(c);
    }

    // The archive has just the settings in it, without a manifest: restaurer_parametres reads its
    // member directly and leaves the judgement of the whole archive to the inspection. The archive
    // is closed on return, so the next call can rewrite the same file.
    sv::interne::ResultatParametres restaurer(std::string_view texte) {
        fs::path zip = racine / "p.zip";
        tests::ecrire_zip(zip, {{"parametres.json", std::string(texte)}});
        sv::interne::ArchiveLue archive(zip);
        auto c = conn();
        return sv::interne::restaurer_parametres(archive, c);
    }
};

TEST_F(RestaurationReglages, LesValeursAccepteesSAppliquentLesAutresSontNommees) {
    auto c = conn();
    parametres::enregistrer_tout(c, {{"TITRE_SITE", "Avant"}, {"MUSIQUE_VOLUME", 3}});
    auto r = restaurer(R"({"TITRE_SITE": "Après", "LARGEUR_CARTE": "large", "INCONNU": 1})");
    EXPECT_EQ(r.appliques, 1);
    // The file gave LARGEUR_CARTE before INCONNU and the list has them the other way round, so it
    // is sorted. An unknown key and a known key with a bad value end up in the same list.
    EXPECT_EQ(r.ignores, (std::vector<std::string>{"INCONNU", "LARGEUR_CARTE"}));
    EXPECT_EQ(config::TITRE_SITE(), "Après");
    EXPECT_EQ(config::MUSIQUE_VOLUME(), 40);  // revenu à sa valeur de départ

    // An empty object is a valid file that sets nothing. It isn't the same as changing nothing:
    // the title restored just before goes back to its default, since settings missing from the
    // file are reset.
    r = restaurer("{}");
    EXPECT_EQ(r.appliques, 0);
    EXPECT_TRUE(r.ignores.empty());
    EXPECT_EQ(config::TITRE_SITE(), "Ma collection Wikipédia");
}

TEST_F(RestaurationReglages, UneTailleDeTitreTropPetiteNEcartePasTouteLaSauvegarde) {
    // La biographie, absente du fichier, reviendra à sa valeur de départ (30 ici) : un titre de
    // 20 ne va pas avec elle.
    conn().executer("UPDATE parametres SET defaut = '30' WHERE cle = 'BIO_TAILLE'");
    auto r = restaurer(R"({"TITRE_TAILLE": 20, "TITRE_SITE": "Gardé"})");
    // With a title of 20 against a biography of 30, both keys are set aside, even though the file
    // doesn't mention BIO_TAILLE, and the title returns to its default of 36. The name of the site
    // has no part in the conflict and is applied, which makes the count 1.
    EXPECT_EQ(r.appliques, 1);
    EXPECT_EQ(r.ignores, (std::vector<std::string>{"BIO_TAILLE", "TITRE_TAILLE"}));
    EXPECT_EQ(config::TITRE_SITE(), "Gardé");
    EXPECT_EQ(config::TITRE_TAILLE(), 36);
}

TEST_F(RestaurationReglages, UnFichierIllisibleNeChangeRien) {
    auto c = conn();
    parametres::enregistrer_tout(c, {{"TITRE_SITE", "Avant"}});
    // An array is proper JSON of the wrong shape and gets its own message. The other three can't
    // be parsed: a byte order mark in front, a text cut short, and a byte that isn't UTF-8. An
    // archive without the member is answered like these, as checked after the loop.
    for (const auto& [texte, refus] : std::vector<std::pair<std::string, std::string>>{
             {"[1]", "parametres.json invalide"},
             {"\xEF\xBB\xBF{}", "parametres.json illisible"},
             {"{\"a\": ", "parametres.json illisible"},
             {"\"\xFF\"", "parametres.json illisible"}})
        EXPECT_EQ(refus_de<sv::SauvegardeInvalide>([&] { restaurer(texte); }), refus) << texte;
    fs::path zip = racine / "p.zip";
    tests::ecrire_zip(zip, {{"manifest.json", "{}"}});
    sv::interne::ArchiveLue archive(zip);
    EXPECT_EQ(
        refus_de<sv::SauvegardeInvalide>([&] { sv::interne::restaurer_parametres(archive, c); }),
        "parametres.json illisible");
    EXPECT_EQ(config::TITRE_SITE(), "Avant");
}

// --- Collection ---------------------------------------------------------------------------------

class RestaurationCollection : public Sauvegardes {
  protected:
    fs::path copie = racine / "copie.db";

    // Une copie de la base vivante, retouchée par `retouche` sur une connexion nue.
    void preparer_copie(const std::function<void(base::Connexion&)>& retouche = {}) {
        // Copies the live base into the file and then lets the test alter it. The copy replaces
        // the whole content of the destination: one test calls this several times on the same
        // path, and an alteration made earlier is gone by then. The connection is a bare one,
        // which lets a test write rows that break the links between tables.
        auto c = conn();
        auto destination = base::Connexion::ouvrir(copie);
        c.copier_dans(destination);
        if (retouche) retouche(destination);
    }

    std::string refus(const fs::path& fichier) {
        auto c = conn();
        return refus_de<sv::SauvegardeInvalide>(
            [&] { sv::interne::restaurer_collection(fichier, c); });
    }
};

TEST_F(RestaurationCollection, LesCopiesRefuseesNeTouchentPasLaCollection) {
    ajouter_carte("Lyon", "https://fr.wikipedia.org/wiki/Lyon");
    // An empty file is a valid SQLite base with nothing in it, so it opens and is refused for
    // lacking the application number. The file of 4096 letters has no SQLite header and fails one
    // step earlier, hence the other message.
    ecrire(racine / "zero.db", "");
    EXPECT_EQ(refus(racine / "zero.db"), "la base de la sauvegarde n'est pas une base Tessilombe");
    ecrire(racine / "texte.db", std::string(4096, 'x'));
    EXPECT_EQ(refus(racine / "texte.db"),
              "base de la sauvegarde illisible : ce fichier n'est pas une base de données");
    preparer_copie([](base::Connexion& c) { c.executer("PRAGMA application_id = 7"); });
    EXPECT_EQ(refus(copie), "la base de la sauvegarde n'est pas une base Tessilombe");
    preparer_copie([](base::Connexion& c) { c.executer("PRAGMA user_version = 22"); });
    EXPECT_EQ(refus(copie), "la base de la sauvegarde est plus récente que ce programme");
    // The link points to card 999, which doesn't exist. The bare connection doesn't enforce
    // foreign keys and so lets the row in; the restoration has to look for broken links itself.
    preparer_copie([](base::Connexion& c) {
        c.executer("DELETE FROM cartes");
        c.executer("INSERT INTO categories (nom, cle, couleur) VALUES ('A', 'a', '#000000')");
        c.executer("INSERT INTO cartes_categories (carte_id, categorie_id) VALUES (999, 1)");
    });
    EXPECT_EQ(refus(copie), "la collection de la sauvegarde est incohérente (liens cassés)");
    // Five copies have been refused by now, at different depths of the checks, and the card added
    // at the start is still the one in the collection.
    EXPECT_EQ(nombre_cartes(), 1);
    // La connexion reste utilisable et reliée aux clés étrangères.
    EXPECT_EQ(conn().valeur<std::int64_t>("PRAGMA foreign_keys"), 1);
}

TEST_F(RestaurationCollection, UneTableParametresDeLaCopieNeRemplaceJamaisLesReglages) {
    {
        auto c = conn();
        base::ecrire_parametre_brut(c, "TITRE_SITE", R"("Vivant")");
    }
    preparer_copie([](base::Connexion& c) {
        c.executer("DELETE FROM parametres");
        // SQLite ignores case in table names, so the old table must be moved out of the way before
        // one named Parametres can be created. The false condition copies the columns without the
        // rows. An exclusion that compared names with their case would miss this table and bring
        // in its title.
        c.executer("ALTER TABLE parametres RENAME TO vieux");
        c.executer("CREATE TABLE Parametres AS SELECT * FROM vieux WHERE 0");
        c.executer("DROP TABLE vieux");
        c.executer("INSERT INTO Parametres (cle, valeur) VALUES ('TITRE_SITE', '\"Pirate\"')");
    });
    auto c = conn();
    sv::interne::restaurer_collection(copie, c);
    EXPECT_EQ(base::lire_parametre_brut(c, "TITRE_SITE")->valeur, R"("Vivant")");
}

TEST_F(RestaurationCollection, LesAdressesEtrangeresSontNettoyeesEtLesColonnesSAccordent) {
    preparer_copie([&](base::Connexion& c) {
        auto carte = [&](const std::string& article, std::optional<std::string> image) {
            c.executer(
                "INSERT INTO cartes (titre, rarete, rarete_tiree, tire_le, vues_moyenne, "
                "vues_total, url_article, url_image, langue) VALUES ('t', 'R', 'R', "
                "'2026-12-01T10:00:00+01:00', 1, 1, ?, ?, 'fr')",
                article, image);
        };
        // Five rows in a known order, read back by id below. The first two are acceptable and must
        // come out as they went in. The next three have an article or picture address outside the
        // rule: plain http, a picture path used as an article, a picture name of the wrong shape,
        // a script address, a perso: mark used as a picture.
        carte("https://fr.wikipedia.org/wiki/A", "https://upload.wikimedia.org/a.png");
        carte("perso:abc", "/image/" + IMAGE_A);
        carte("http://fr.wikipedia.org/wiki/B", "http://upload.wikimedia.org/b.png");
        carte("/image/" + IMAGE_A, "/image/xyz.png");
        carte("javascript:alert(1)", "perso:abc");
        // This puts the last card in the bin. It is restored like the others and its addresses are
        // cleaned too, but it isn't part of the counts, which is why five rows go with two results
        // of 4.
        c.executer(
            "UPDATE cartes SET supprime_le = '2026-12-02 10:00:00Z' WHERE url_article LIKE "
            "'javascript%'");
        // Une table que la base vivante n'a pas, une colonne en trop.
        c.executer("CREATE TABLE inconnue (x)");
        // The live table has no such column, so a copy that took the columns by rank or took them
        // all would fail. Those known to both sides are what can be carried over; the unknown
        // table, for its part, must not appear in the live base.
        c.executer("ALTER TABLE vitrines ADD COLUMN en_trop TEXT");
    });
    auto c = conn();
    EXPECT_EQ(sv::interne::restaurer_collection(copie, c), 4);
    std::vector<std::pair<std::string, std::optional<std::string>>> cartes;
    base::Requete lignes = c.preparer("SELECT url_article, url_image FROM cartes ORDER BY id");
    while (lignes.avancer()) cartes.emplace_back(lignes.texte(0), lignes.texte_ou_rien(1));
    ASSERT_EQ(cartes.size(), 5u);
    EXPECT_EQ(cartes[0],
              std::make_pair(std::string("https://fr.wikipedia.org/wiki/A"),
                             std::optional<std::string>("https://upload.wikimedia.org/a.png")));
    EXPECT_EQ(cartes[1].first, "perso:abc");
    EXPECT_EQ(cartes[1].second, "/image/" + IMAGE_A);
    for (std::size_t i : {2u, 3u, 4u}) {
        EXPECT_TRUE(cartes[i].first.starts_with("perso:")) << i;
        // A replaced address is the six characters of perso: and 32 more, 38 in all. The picture
        // is emptied rather than replaced, a card being able to do without one but not without an
        // article address.
        EXPECT_EQ(cartes[i].first.size(), 6u + 32u) << i;
        EXPECT_EQ(cartes[i].second, std::nullopt) << i;
    }
    EXPECT_FALSE(c.valeur<std::int64_t>("SELECT 1 FROM sqlite_schema WHERE name = 'inconnue'"));
    // The count per rarity is kept in a table of its own. It must match the restored cards outside
    // the bin, 4 of the 5, and not the base as it stood before.
    EXPECT_EQ(c.valeur<std::int64_t>("SELECT n FROM cartes_par_rang WHERE rarete = 'R'"), 4);
}

// Les trigrammes (et les tables cachées de leur index) ne viennent pas de la copie : ils suivent
// les cartes restaurées, et une carte partie ne se trouve plus.
TEST_F(RestaurationCollection, LaRechercheTrouveLesCartesRestaurees) {
    ajouter_carte("Lyon", "https://fr.wikipedia.org/wiki/Lyon");
    // Takes a new connection at each call, so the search sees what is in the base at that moment
    // and not something held by the connection that does the restoration.
    auto chercher = [&](const std::string& mot) {
        auto c = conn();
        return base::pagination_filtree(c, {.recherche = mot}, 1, 10).total_filtre;
    };
    EXPECT_EQ(chercher("lyon"), 1);
    preparer_copie([](base::Connexion& c) { c.executer("UPDATE cartes SET titre = 'Marseille'"); });
    auto c = conn();
    sv::interne::restaurer_collection(copie, c);
    EXPECT_EQ(chercher("marseille"), 1);
    EXPECT_EQ(chercher("lyon"), 0);
    // Shows that the search really goes through the trigram table. Without this, a plain
    // comparison on the titles would give the same two numbers, and they would say nothing about
    // the index having been rebuilt.
    EXPECT_NE(base::filtre_sql({.recherche = "marseille"}, &c).first.find("textes_trigrammes"),
              std::string::npos);
}

TEST_F(RestaurationCollection, UneCopieAncienneEstMigreeEtLesFichesRefuseesEcartees) {
    fs::path ancienne = racine / "ancienne.db";
    {
        // The base is built by running the program's own migrations and stopping at version 10, so
        // it has the true shape of that version. The application number is then set by hand, as a
        // file without it would be refused before any migration.
        auto c = base::Connexion::ouvrir(ancienne);
        base::interne::migrer_jusqua(c, 10);
        c.executer("PRAGMA application_id = " + std::to_string(base::ID_APPLICATION));
        for (const char* id : {"a", "b"})
            c.executer("INSERT INTO p2p_pairs (id, fiche_json, collection, t) VALUES (?, ?, '', 1)",
                       std::string(51, 'x') + id, std::string("{\"id\": \"") + id + "\"}");
    }
    sv::brancher_verification_fiche([](const std::string&, const std::string& fiche) {
        return fiche.find("\"a\"") != std::string::npos;
    });
    auto c = conn();
    sv::interne::restaurer_collection(ancienne, c);
    sv::brancher_verification_fiche({});
    EXPECT_EQ(c.valeur<std::int64_t>("SELECT COUNT(*) FROM p2p_pairs"), 1);
    // The file is opened again to see that the migration took place in the copy itself. The live
    // base was already at the current version and would prove nothing.
    auto copie_migree = base::Connexion::ouvrir(ancienne);
    EXPECT_EQ(copie_migree.valeur<std::int64_t>("PRAGMA user_version"), base::VERSION_SCHEMA);
}

// Branché sur le contrôle des fiches reçues : une fiche modifiée après signature, ou rangée sous
// l'identifiant d'un autre pair, ne revient pas d'une sauvegarde.
TEST_F(RestaurationCollection, LesFichesForgeesDeLAnnuaireNeSontPasRestaurees) {
    namespace pi = tessilombe::p2p_identite;
    // The identity is derived from 32 copies of one letter, so the same letter leads to the same
    // identity. The test counts on this to name the pair d without keeping an object for it.
    const auto signee = [](char graine) {
        pi::ValeursFiche v;
        v.pseudo = "Alice";
        v.transport = "tor";
        return pi::creer_fiche(pi::Identite(std::string(32, graine)), v);
    };
    const pi::Fiche bonne = signee('a');
    pi::Fiche retouchee = signee('b');
    // Changed after the record was signed, so the content no longer agrees with the signature,
    // while the identifier stays the right one.
    retouchee.cartes = 99999;
    const pi::Fiche autre = signee('c');
    preparer_copie([&](base::Connexion& c) {
        for (const pi::Fiche& f : {bonne, retouchee}) tessilombe::p2p_annuaire::fusionner(c, f);
        // La fiche valide de « c » rangée sous l'identifiant de « d ».
        tessilombe::p2p_annuaire::fusionner(c, autre);
        // The opposite case: the record of c is intact and its signature good, but the row says it
        // belongs to d. A check of the signature alone would accept it; the identifier of the row
        // has to be compared as well.
        c.executer("UPDATE p2p_pairs SET id = ? WHERE id = ?",
                   pi::Identite(std::string(32, 'd')).id(), autre.id);
    });
    sv::brancher_verification_fiche([](const std::string& id, const std::string& fiche) {
        return pi::fiche_gardee_valide(id, fiche);
    });
    auto c = conn();
    sv::interne::restaurer_collection(copie, c);
    sv::brancher_verification_fiche({});
    // Three records went into the copy and one comes back. The lookup by identifier shows that it
    // is the untouched one.
    EXPECT_EQ(c.valeur<std::int64_t>("SELECT COUNT(*) FROM p2p_pairs"), 1);
    EXPECT_TRUE(tessilombe::p2p_annuaire::fiche_de(c, bonne.id));
}

// --- Restauration complète ----------------------------------------------------------------------

TEST_F(Sauvegardes, UnAllerRetourCompletRendLaCollectionEtLesFichiers) {
    auto d = config::dossiers();
    ajouter_carte("Lyon", "https://fr.wikipedia.org/wiki/Lyon", "/image/" + IMAGE_A);
    ajouter_carte("Paris", "https://fr.wikipedia.org/wiki/Paris");
    ecrire(config::dossier_images() / IMAGE_A, PNG);
    ecrire(d->DOSSIER_LOGO / "logo.png", PNG);
    ecrire(d->DOSSIER_SONS / "clic.mp3", SON);
    {
        auto c = conn();
        parametres::synchroniser(c);
        parametres::enregistrer_tout(c, {{"TITRE_SITE", "Sauvé"}});
    }
    ordered_json entree = sv::creer("complete");

    // Tout change ensuite : une carte de plus, des fichiers perdus, un autre titre.
    ajouter_carte("Nice", "https://fr.wikipedia.org/wiki/Nice");
    fs::remove(config::dossier_images() / IMAGE_A);
    fs::remove(d->DOSSIER_SONS / "clic.mp3");
    // The file keeps its name and changes its content, which tells the two possible outcomes
    // apart: had the restoration written over it, the old bytes would be back.
    ecrire(d->DOSSIER_LOGO / "logo.png", "nouveau logo gardé");
    {
        auto c = conn();
        parametres::enregistrer_tout(c, {{"TITRE_SITE", "Changé"}});
    }

    std::vector<sv::EtapeRestauration> etapes;
    // The function refers to the local vector, and the TearDown takes it off after the test. The
    // second restoration at the end adds its steps too, but the comparison has been made by then.
    sv::surveiller_restauration([&](sv::EtapeRestauration e) { etapes.push_back(e); });
    ordered_json resume = sv::restaurer(entree["nom"]);
    EXPECT_EQ(resume["type"], "complete");
    EXPECT_EQ(resume["libelle"], "Complète");
    EXPECT_EQ(resume["nb_cartes"], 2);
    EXPECT_EQ(resume["images"], 1);
    EXPECT_EQ(resume["logo"], 0);  // un nom qui existe n'est jamais écrasé
    EXPECT_EQ(resume["sons"], 1);
    EXPECT_EQ(resume["profil"], 0);
    EXPECT_EQ(resume["programme"], nullptr);
    EXPECT_GT(resume["parametres"].get<int>(), 0);
    // The order is a guarantee: the security copy comes before the rest, and the files before the
    // base and the settings, with the validation at the end. A failure at the settings step thus
    // happens after files were put in place and the collection was replaced, which another test
    // makes use of.
    EXPECT_EQ(etapes, (std::vector<sv::EtapeRestauration>{
                          sv::EtapeRestauration::Securite, sv::EtapeRestauration::Copie,
                          sv::EtapeRestauration::Copie, sv::EtapeRestauration::Fichiers,
                          sv::EtapeRestauration::Collection, sv::EtapeRestauration::Parametres,
                          sv::EtapeRestauration::Validee}));

    EXPECT_EQ(nombre_cartes(), 2);
    EXPECT_EQ(lire(config::dossier_images() / IMAGE_A), PNG);
    EXPECT_EQ(lire(d->DOSSIER_LOGO / "logo.png"), "nouveau logo gardé");
    EXPECT_EQ(config::TITRE_SITE(), "Sauvé");
    // La sécurité est dans la liste, et rien du travail ne reste.
    std::string securite = resume["securite"];
    EXPECT_TRUE(securite.starts_with("avant-restauration-complete-")) << securite;
    for (const std::string& nom : noms_du_dossier(archives()))
        EXPECT_TRUE(nom.ends_with(".zip")) << nom;

    // La sécurité se restaure comme une autre et rend l'état d'avant.
    ordered_json retour = sv::restaurer(securite);
    // Three cards and the changed title: the security copy was made before the first restoration
    // touched anything, so it includes the card Nice added after the backup.
    EXPECT_EQ(retour["nb_cartes"], 3);
    EXPECT_EQ(config::TITRE_SITE(), "Changé");
}

// Une image se restaure sur son nom et le genre de ses premiers octets, quelle que soit sa
// taille (celle d'un octet de plus que 5 Mio est rangée aussi) ; celle au bon nom dont le contenu
// n'est d'aucun genre est écartée et nommée dans la réponse.
TEST_F(Sauvegardes, UneImageRestaureeSeJugeSurSonNomEtSonGenre) {
    const std::string juste = std::string(32, 'c') + ".png";
    const std::string plus_lourde = std::string(32, 'd') + ".png";
    const std::string texte = std::string(32, 'f') + ".png";
    // The member announces a size and its content is generated up to it, starting with the PNG
    // signature. Being compressed, the two large members fit in an archive of less than 1 Mio.
    // Their ratio is high, but 5 Mio is far below the 40 Mio that the inspection accepts at any
    // ratio.
    tests::MembreEssai limite("images/" + juste, PNG, true);
    limite.taille_generee = tessilombe::images::TAILLE_MAX;
    tests::MembreEssai un_de_plus("images/" + plus_lourde, PNG, true);
    un_de_plus.taille_generee = tessilombe::images::TAILLE_MAX + 1;
    tests::ecrire_sauvegarde_essai(
        archives() / "images.zip", "parametres",
        {{"images/" + IMAGE_A, PNG}, limite, un_de_plus, {"images/" + texte, "pas une image"}});
    EXPECT_LT(fs::file_size(archives() / "images.zip"), 1024u * 1024);

    ordered_json resume = sv::restaurer("images.zip");
    EXPECT_EQ(resume["images"], 3);
    EXPECT_EQ(noms_du_dossier(config::dossier_images()),
              (std::vector<std::string>{IMAGE_A, juste, plus_lourde}));
    EXPECT_EQ(fs::file_size(config::dossier_images() / plus_lourde),
              tessilombe::images::TAILLE_MAX + 1);
    EXPECT_EQ(resume["corrections"],
              (ordered_json{"fichier « images/" + texte + " » écarté : contenu refusé"}));
}

// Chaque chemin d'un dossier de l'utilisateur a sa règle, tenue par le module du dossier :
// l'envoi juge le contenu reçu, la restauration le nom et, pour les images et les sons, le genre
// des premiers octets, le service le nom (et la taille d'une image), la sauvegarde le nom et la
// nature du fichier posé. Un JPEG sous « .png » passe partout ; un son de quelques octets se
// restaure et se sert, mais ne s'envoie pas ; un son d'une autre famille que son suffixe ne se
// restaure pas.
TEST_F(Sauvegardes, ChaqueCheminDUnDossierSuitSaPropreRegle) {
    namespace images = tessilombe::images;
    namespace logo = tessilombe::logo;
    namespace sons = tessilombe::sons;
    const std::string png = tests::png_reel(20, 20);
    auto image = [](char chiffre) { return std::string(32, chiffre) + ".png"; };
    // One row per file, with the four answers expected for it: sending, restoring, serving and
    // saving. Reading a row across shows where the rules differ. The sending answer is optional
    // because there is no such path for a logo, which isn't the same as a refusal.
    struct Cas {
        std::string dossier, nom, octets;
        std::uint64_t taille_generee;
        std::optional<bool> envoye;  // le logo n'a pas d'envoi
        bool restaure, servi, emporte;
    };
    // Seventy-seven letters and the suffix make 81 characters. A logo of that name is restored and
    // saved but not served.
    const std::string nom_81 = std::string(77, 'a') + ".png";
    // Une boîte « ftyp » : la famille mp4, admise aussi sous « .aac ».
    const std::string son_mp4 = std::string("\0\0\0\x18", 4) + "ftypM4A " + std::string(56, 'x');
    const Cas cas[] = {
        // dossier, nom, octets, taille, envoyé, restauré, servi, emporté
        {"images", image('1'), png, 0, true, true, true, true},
        {"images", image('2'), tests::jpeg_reel(20, 20), 0, true, true, true, true},
        {"images", image('3'), "", 0, false, false, false, true},
        {"images", image('4'), png, images::TAILLE_MAX + 1, false, true, false, true},
        {"images", image('5'), "pas une image", 0, false, false, true, true},
        {"images", image('6'), png, images::TAILLE_MAX, true, true, true, true},
        {"images", std::string(32, '7') + ".jpeg", png, 0, true, false, false, false},
        {"sons", "clic.mp3", SON, 0, true, true, true, true},
        {"sons", "court.mp3", "ID3xx", 0, false, true, true, true},
        {"sons", "faux.ogg", SON, 0, false, false, true, true},
        {"sons", "piste.aac", son_mp4, 0, true, true, true, true},
        {"sons", "clic.txt", SON, 0, false, false, false, false},
        {"logo", "Été logo.PNG", png, 0, std::nullopt, true, true, true},
        {"logo", " espace.png", png, 0, std::nullopt, false, false, false},
        {"logo", "notes.txt", png, 0, std::nullopt, false, false, false},
        {"logo", "mon logo (2).png", png, 0, std::nullopt, false, true, false},
        {"logo", "-tiret.png", png, 0, std::nullopt, false, true, false},
        {"logo", nom_81, png, 0, std::nullopt, true, false, true},
    };
    // A size of zero means the content as written; any other lengthens it with NULs. The first
    // bytes don't change, so a picture keeps its kind, and the size alone decides at the limit and
    // one byte above it.
    auto octets_de = [](const Cas& c) {
        std::string octets = c.octets;
        if (c.taille_generee) octets.resize(c.taille_generee, '\0');
        return octets;
    };
    auto d = config::dossiers();
    const fs::path dossiers[] = {config::dossier_images(), d->DOSSIER_SONS, d->DOSSIER_LOGO};
    auto dossier_de = [&](const Cas& c) {
        return c.dossier == "images" ? dossiers[0]
               : c.dossier == "sons" ? dossiers[1]
                                     : dossiers[2];
    };
    // Run between the phases. A file left by the sending would stand in the way of the
    // restoration, which doesn't write over an existing name, and would make a refused one look
    // restored.
    auto vider = [&] {
        for (const fs::path& dossier : dossiers) fs::remove_all(dossier);
    };

    for (const Cas& c : cas) {
        if (!c.envoye) continue;
        bool envoye = true;
        try {
            // The picture module is given the bytes without a name, which is why the row with a
            // .jpeg suffix is accepted for sending and refused on the three other paths. The sound
            // module gets both, and compares the family with the suffix.
            if (c.dossier == "images")
                images::enregistrer(octets_de(c));
            else
                sons::enregistrer(c.nom, octets_de(c));
        } catch (const tessilombe::Refus&) {
            // ImageRefusee comme SonRefuse.
            envoye = false;
        }
        EXPECT_EQ(envoye, *c.envoye) << "envoi de " << c.dossier << "/" << c.nom;
    }

    vider();
    std::vector<MembreEssai> membres;
    for (const Cas& c : cas) {
        membres.emplace_back(c.dossier + "/" + c.nom, c.octets, true);
        membres.back().taille_generee = c.taille_generee;
    }
    tests::ecrire_sauvegarde_essai(archives() / "fichiers.zip", "parametres", membres);
    sv::restaurer("fichiers.zip");
    for (const Cas& c : cas)
        EXPECT_EQ(fs::exists(dossier_de(c) / c.nom), c.restaure)
            << "restauration de " << c.dossier << "/" << c.nom;
    // The JPEG stored under a .png name comes back with the very same bytes: it is neither
    // converted nor renamed on the way.
    EXPECT_EQ(images::lire(image('2')), tests::jpeg_reel(20, 20));

    // Posés à la main : ce que le service donne et ce que la sauvegarde emporte.
    vider();
    for (const Cas& c : cas) {
        // Written straight into the folders, so no module has judged them. Files that can't be
        // sent or restored are thus in place too, which shows what serving and saving decide by
        // themselves.
        ecrire(dossier_de(c) / c.nom, c.octets);
        if (c.taille_generee) fs::resize_file(dossier_de(c) / c.nom, c.taille_generee);
    }
    for (const Cas& c : cas) {
        bool servi = c.dossier == "images" ? images::chemin(c.nom).has_value()
                     : c.dossier == "sons" ? sons::chemin(c.nom).has_value()
                                           : logo::trouver(c.nom).has_value();
        EXPECT_EQ(servi, c.servi) << "service de " << c.dossier << "/" << c.nom;
    }
    std::vector<std::string> emportes = tests::noms_membres(fichier(sv::creer("complete")));
    for (const Cas& c : cas) {
        bool emporte = std::ranges::find(emportes, c.dossier + "/" + c.nom) != emportes.end();
        EXPECT_EQ(emporte, c.emporte) << "sauvegarde de " << c.dossier << "/" << c.nom;
    }
}

TEST_F(Sauvegardes, RestaurerUneSauvegardeDesReglagesGardeLaCollection) {
    ajouter_carte("Lyon", "https://fr.wikipedia.org/wiki/Lyon");
    ordered_json p = sv::creer("parametres");
    ajouter_carte("Nice", "https://fr.wikipedia.org/wiki/Nice");
    ordered_json resume = sv::restaurer(p["nom"]);
    // The archive was made with one card and the base now has two. The number in the answer is
    // that of the base after the restoration, not the one noted in the manifest.
    EXPECT_EQ(resume["nb_cartes"], 2);
    EXPECT_EQ(nombre_cartes(), 2);
}

// Une restauration qui ramène les réglages du partage fait repartir le nœud sur eux, comme la page
// des réglages : la reprise branchée les lit déjà en vigueur.
TEST_F(Sauvegardes, DesReglagesDuPartageRestauresFontRepartirLeNoeud) {
    {
        base::Connexion conn = base::connexion_rapide();
        parametres::enregistrer_tout(conn, {{"P2P_ACTIF", true}});
    }
    ordered_json p = sv::creer("parametres");
    {
        base::Connexion conn = base::connexion_rapide();
        parametres::enregistrer_tout(conn, {{"P2P_ACTIF", false}});
    }
    std::vector<bool> vus;
    // The function reads the setting at the moment it is called, so the value noted shows whether
    // the settings were already in force. The expected list has a single element: one restoration
    // means one restart.
    sv::brancher_reprise_du_partage([&] { vus.push_back(config::P2P_ACTIF()); });
    struct Retrait {
        // Takes the function off when the test ends, even through an exception from the
        // restoration. It is declared after the vector that the function refers to, so it is
        // destroyed before it, and the function can't be called on a vector that is gone.
        ~Retrait() { sv::brancher_reprise_du_partage({}); }
    } retrait;
    sv::restaurer(p["nom"]);
    EXPECT_EQ(vus, std::vector<bool>{true});
}

TEST_F(Sauvegardes, UneUltraSortDansUnDossierDateParRestauration) {
    ecrire(racine / "templates" / "page.html", "<p>");
    ecrire(config::dossiers()->DOSSIER_DONNEES / "identite_p2p.key", "secret");
    ordered_json u = sv::creer("ultra", true);
    // The same archive is restored twice in a row, possibly within one second, so a date alone
    // wouldn't be enough to tell the two folders apart. Both must hold the files: the second
    // doesn't empty or reuse the first.
    ordered_json r1 = sv::restaurer(u["nom"]);
    ordered_json r2 = sv::restaurer(u["nom"]);
    fs::path d1 = r1["programme"].get<std::string>(), d2 = r2["programme"].get<std::string>();
    EXPECT_NE(d1, d2);
    EXPECT_EQ(lire(d1 / "templates" / "page.html"), "<p>");
    EXPECT_EQ(lire(d2 / "data" / "identite_p2p.key"), "secret");
    fs::path parent = config::dossiers()->DOSSIER_DONNEES / "restaurations";
    EXPECT_EQ(d1.parent_path(), parent);
    // The mode is 0700, as for the archives folder. The files that come out can include the
    // identity key, so the folder above them is closed to other users.
    EXPECT_EQ(fs::status(parent).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(Sauvegardes, UneRestaurationRefuseeOuBloqueeNeChangeRien) {
    ajouter_carte("Lyon", "https://fr.wikipedia.org/wiki/Lyon");
    ordered_json c = sv::creer("collection");
    {
        // The lock is held until the end of this block. The existing archive meets it and is told
        // that an operation is under way, while the absent one is reported as absent: it doesn't
        // get as far as the lock.
        auto tenu = sv::interne::prendre_la_main();
        EXPECT_EQ(refus_de<sv::SauvegardeEnCours>([&] { sv::restaurer(c["nom"]); }),
                  "une sauvegarde ou une restauration est déjà en cours");
        // Le nom et l'archive sont jugés avant de prendre la main.
        EXPECT_EQ(refus_de<sv::SauvegardeIntrouvable>([&] { sv::restaurer("x.zip"); }),
                  "sauvegarde introuvable");
    }
    // Une base refusée l'est avant tout changement : ni fichier posé, ni copie de sécurité.
    tests::ecrire_sauvegarde_essai(archives() / "abimee.zip", "complete",
                                   {{"images/" + IMAGE_B, PNG}});
    // The archive passes the inspection, since its members are present and can be read, and its
    // collection.db is what gets it refused. The picture it carries is a good one, so its absence
    // below shows that nothing was put in place before the base was judged.
    EXPECT_EQ(refus_de<sv::SauvegardeInvalide>([&] { sv::restaurer("abimee.zip"); }),
              "la base de la sauvegarde n'est pas une base Tessilombe");
    EXPECT_FALSE(fs::exists(config::dossier_images() / IMAGE_B));
    EXPECT_EQ(nombre_cartes(), 1);
    for (const ordered_json& e : sv::lister()) EXPECT_FALSE(e["avant_restauration"].get<bool>());
    for (const std::string& nom : noms_du_dossier(archives()))
        EXPECT_FALSE(nom.starts_with("restauration-")) << nom;
}

// Une panne pendant l'écriture des réglages annule aussi le remplacement de la collection : la
// base, les réglages en cours et les fichiers de l'utilisateur restent ceux d'avant.
TEST_F(Sauvegardes, UnePanneDansLesReglagesAnnuleToutLaRestauration) {
    ajouter_carte("Lyon", "https://fr.wikipedia.org/wiki/Lyon", "/image/" + IMAGE_A);
    ecrire(config::dossier_images() / IMAGE_A, PNG);
    // Reads the title from the table, where it is kept as JSON, hence the quotes in the
    // comparisons. The value in use is held apart from it, and the test looks at both: one could
    // be rolled back without the other.
    auto titre_stocke = [&] {
        return conn().valeur<std::string>("SELECT valeur FROM parametres WHERE cle = 'TITRE_SITE'");
    };
    {
        auto c = conn();
        parametres::synchroniser(c);
        parametres::enregistrer_tout(c, {{"TITRE_SITE", "Sauvé"}});
    }
    const std::string complete = sv::creer("complete")["nom"];
    const std::string reglages = sv::creer("parametres")["nom"];
    ajouter_carte("Nice", "https://fr.wikipedia.org/wiki/Nice");
    fs::remove(config::dossier_images() / IMAGE_A);
    {
        auto c = conn();
        parametres::enregistrer_tout(c, {{"TITRE_SITE", "Changé"}});
    }

    // The observer is called from inside the restoration, so an exception thrown here comes out at
    // that exact step. For a complete archive the files are in place and the collection already
    // replaced, and both must be undone.
    sv::surveiller_restauration([](sv::EtapeRestauration e) {
        if (e == sv::EtapeRestauration::Parametres) throw std::runtime_error("panne simulée");
    });
    for (const std::string& nom : {complete, reglages}) {
        SCOPED_TRACE(nom);
        EXPECT_THROW(sv::restaurer(nom), std::runtime_error);
        EXPECT_EQ(titres_des_cartes(), (std::set<std::string>{"Lyon", "Nice"}));
        EXPECT_EQ(config::TITRE_SITE(), "Changé");
        EXPECT_EQ(titre_stocke(), "\"Changé\"");
        EXPECT_FALSE(fs::exists(config::dossier_images() / IMAGE_A));
        // The state is released on the way out of an exception too. If it stayed set, the second
        // turn of the loop would be refused for an operation under way, with another type of
        // exception.
        EXPECT_FALSE(sv::restauration_en_cours());
    }

    // With the observer removed, the archive that failed is restored without trouble. It shows
    // that the failures came from the simulated breakdown and that they left the base, the lock
    // and the archive usable.
    sv::surveiller_restauration({});
    sv::restaurer(complete);
    EXPECT_EQ(titres_des_cartes(), (std::set<std::string>{"Lyon"}));
    EXPECT_EQ(config::TITRE_SITE(), "Sauvé");
    EXPECT_EQ(titre_stocke(), "\"Sauvé\"");
}

namespace {

// Un octet changé au milieu des données du membre `nom`, trouvé par son en-tête local.
void alterer_membre(const fs::path& zip, const std::string& nom) {
    std::string octets = tests::lire_fichier(zip);
    // Goes from one local header to the next. In it the compressed size is at offset 18, the
    // lengths of the name and of the extra field at 26 and 28, and the name at 30; the data follow
    // the extra field. The size is read from this header, so it must be filled in there, and the
    // member must not be empty, otherwise the byte changed would belong to what comes next.
    for (std::size_t p = octets.find("PK\x03\x04"); p != std::string::npos;
         p = octets.find("PK\x03\x04", p + 4)) {
        auto u16 = [&](std::size_t i) {
            return std::size_t(static_cast<unsigned char>(octets[i])) |
                   std::size_t(static_cast<unsigned char>(octets[i + 1])) << 8;
        };
        std::size_t longueur_nom = u16(p + 26), extra = u16(p + 28);
        if (octets.compare(p + 30, longueur_nom, nom) != 0) continue;
        std::size_t compressee = u16(p + 18) | u16(p + 20) << 16;
        std::size_t donnees = p + 30 + longueur_nom + extra;
        // Flipping one bit is certain to change the byte, which writing a fixed value would not
        // be, and the length stays the same.
        octets[donnees + compressee / 2] ^= 0x20;
        std::ofstream(zip, std::ios::binary | std::ios::trunc) << octets;
        return;
    }
    // This macro leaves the function with a plain return, which is why the helper returns nothing.
    // It records the failure but doesn't stop the test that called it.
    FAIL() << "membre absent : " << nom;
}

}  // namespace

// Un octet changé dans n'importe quel membre : la restauration est refusée avant tout
// changement (l'import passait, et la restauration échouait après avoir remplacé la
// collection mais pas les réglages).
TEST_F(Sauvegardes, UnMembreAbimeEstRefuseAvantQueRienNeChange) {
    auto d = config::dossiers();
    ajouter_carte("Lyon", "https://fr.wikipedia.org/wiki/Lyon", "/image/" + IMAGE_A);
    ecrire(config::dossier_images() / IMAGE_A, PNG);
    ecrire(d->DOSSIER_SONS / "clic.mp3", SON);
    {
        auto c = conn();
        parametres::synchroniser(c);
        parametres::enregistrer_tout(c, {{"TITRE_SITE", "Sauvé"}});
    }
    const std::string nom = sv::creer("complete")["nom"];
    // The names are taken from the archive itself, manifest included, so a member added to the
    // format later is tried without touching the test.
    const std::vector<std::string> membres = tests::noms_membres(archives() / nom);
    ajouter_carte("Nice", "https://fr.wikipedia.org/wiki/Nice");
    fs::remove(config::dossier_images() / IMAGE_A);
    fs::remove(d->DOSSIER_SONS / "clic.mp3");
    {
        auto c = conn();
        parametres::enregistrer_tout(c, {{"TITRE_SITE", "Changé"}});
    }
    // Taken after the changes and before the first attempt. At the end of each turn the two
    // folders must be found exactly as listed here.
    const auto archives_avant = noms_du_dossier(archives());
    const auto images_avant = noms_du_dossier(config::dossier_images());
    for (const std::string& membre : membres) {
        if (membre.ends_with('/')) continue;
        SCOPED_TRACE(membre);
        // The archive is copied afresh at each turn, so one member at a time is damaged. The work
        // is done outside the archives folder because the inspection takes a path, while the
        // restoration wants a name inside that folder, hence the second copy.
        fs::copy_file(archives() / nom, racine / "abimee.zip",
                      fs::copy_options::overwrite_existing);
        alterer_membre(racine / "abimee.zip", membre);
        EXPECT_EQ(refus_de<sv::SauvegardeInvalide>([&] { sv::inspecter(racine / "abimee.zip"); }),
                  "archive abîmée : « " + membre +
                      " » est illisible (somme de contrôle ou taille fausse)");
        fs::copy_file(racine / "abimee.zip", archives() / "abimee.zip",
                      fs::copy_options::overwrite_existing);
        EXPECT_THROW(sv::restaurer("abimee.zip"), sv::SauvegardeInvalide);
        // Removed before the folder is compared with the earlier list, which it would otherwise
        // fail by its own presence. What remains to be seen is whether a security copy or a
        // working folder was left.
        fs::remove(archives() / "abimee.zip");
        EXPECT_EQ(titres_des_cartes(), (std::set<std::string>{"Lyon", "Nice"}));
        EXPECT_EQ(config::TITRE_SITE(), "Changé");
        EXPECT_EQ(noms_du_dossier(config::dossier_images()), images_avant);
        EXPECT_FALSE(fs::exists(d->DOSSIER_SONS / "clic.mp3"));
        EXPECT_EQ(noms_du_dossier(archives()), archives_avant);
    }
}

// La photo de l'archive remplace celle en place quand son nom et son contenu le permettent ;
// sinon elle est passée sans bruit et la photo en place reste.
TEST_F(Sauvegardes, LaPhotoDeLArchiveRemplaceCelleEnPlaceSiElleEstUneImage) {
    const std::string photo_png = tests::entete_png(800, 600, 16);
    const std::string en_place = tests::entete_jpeg(640, 480);
    struct Cas {
        std::string membre;
        std::string octets;
        int installees;
        std::vector<std::string> apres;
    };
    // The suffix of the name received can be any of the known ones, in either case, but the file
    // is stored under the suffix of its real kind: a PNG named PROFILE.WEBP becomes profile.png.
    // Content that isn't a picture, another base name or a text suffix leave the old photo as the
    // one file in the folder.
    const std::vector<Cas> cas = {
        {"profil/profile.png", photo_png, 1, {"profile.png"}},
        // Le genre vient du contenu, pas du suffixe reçu.
        {"profil/PROFILE.WEBP", photo_png, 1, {"profile.png"}},
        {"profil/profile.png", "pas une image", 0, {"profile.jpg"}},
        {"profil/avatar.png", photo_png, 0, {"profile.jpg"}},
        {"profil/profile.txt", photo_png, 0, {"profile.jpg"}},
    };
    const fs::path profil = config::dossiers()->DOSSIER_PROFIL;
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.membre + " : " + c.octets.substr(0, 8));
        // Each turn starts from one JPEG photo. Comparing the whole folder shows that an accepted
        // photo takes the place of the old one even under another suffix, where the two names
        // could otherwise sit side by side.
        fs::remove_all(profil);
        ecrire(profil / "profile.jpg", en_place);
        tests::ecrire_sauvegarde_essai(archives() / "photo.zip", "parametres",
                                       {{c.membre, c.octets}});
        ordered_json resume = sv::restaurer("photo.zip");
        EXPECT_EQ(resume["profil"], c.installees);
        EXPECT_EQ(noms_du_dossier(profil), c.apres);
        EXPECT_EQ(lire(profil / c.apres.front()), c.installees ? photo_png : en_place);
    }
}

TEST_F(Sauvegardes, LaPurgeDuDemarrageOteLesRestesDUnArretBrutal) {
    auto vieux = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* nom : {"restauration-abc", "sauvegarde-def"}) {
        ecrire(archives() / nom / "collection.db", "x");
        // The date is set after the file inside has been written, because creating an entry in a
        // folder renews the date of that folder. The other way round it would look recent again.
        fs::last_write_time(archives() / nom, vieux);
    }
    // The second name has more characters after .partiel, so a test on the end of the name alone
    // would miss it. The third lies in the picture folder, which the purge has to go through as
    // well.
    for (const fs::path& f : {archives() / "a.zip.partiel", archives() / "a.zip.partiel.Xy12ab",
                              config::dossier_images() / (IMAGE_A + ".partiel")}) {
        ecrire(f, "x");
        fs::last_write_time(f, vieux);
    }
    ecrire(archives() / "importee-en-cours.zip.partiel", "x");  // écrit par ce processus : gardé
    ecrire(archives() / "gardee.zip", "x");
    // What goes is decided by name and age together: the recent unfinished file stays although its
    // name matches, and the finished archive stays because its name doesn't.
    sv::purger_restes();
    EXPECT_EQ(noms_du_dossier(archives()),
              (std::vector<std::string>{"gardee.zip", "importee-en-cours.zip.partiel"}));
    EXPECT_TRUE(noms_du_dossier(config::dossier_images()).empty());
}

}  // namespace
