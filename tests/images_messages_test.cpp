// Les messages de GLib et de libvips, une fois la bibliothèque d'images démarrée : au journal
// allumé, au niveau qui leur va, jamais sur la sortie d'erreur ; journal éteint, nulle part.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "outils/images_essai.hpp"
#include "outils/journal_actif.hpp"
#include "tessilombe/images.hpp"

namespace images = tessilombe::images;
using tests::NiveauGlib;

namespace {

// Les textes des lignes du journal (sans date ni niveau) qui commencent par ce niveau.
std::vector<std::string> textes(const tests::JournalActif& journal, const std::string& niveau) {
    std::vector<std::string> trouves;
    for (const std::string& ligne : journal.lignes())
        if (ligne.size() > 38 && ligne.compare(26, niveau.size(), niveau) == 0)
            trouves.push_back(ligne.substr(38));
    return trouves;
}

bool contient(const std::vector<std::string>& lignes, const std::string& texte) {
    return std::find(lignes.begin(), lignes.end(), texte) != lignes.end();
}

// Un JPEG coupé en son milieu : libvips avertit de la fin prématurée du fichier.
std::string jpeg_tronque() {
    std::string octets = tests::jpeg_reel(256, 256);
    octets.resize(octets.size() / 2);
    return octets;
}

}  // namespace

TEST(MessagesDeLaBibliotheque, VontAuJournalEtJamaisSurLaSortieDErreur) {
    tests::JournalActif journal;
    images::reduire(tests::png_reel(16, 16));  // la bibliothèque démarre

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();  // l'écho du journal allumé
    tests::message_glib("VIPS", NiveauGlib::Avertissement, "avertissement d'essai");
    tests::message_glib("GLib-GObject", NiveauGlib::Critique, "faute d'essai");
    tests::message_glib("GLib", NiveauGlib::Message, "message structuré d'essai",
                        tests::FormeGlib::Structuree);
    tests::message_glib("VIPS", NiveauGlib::MiseAuPoint, "mise au point d'essai");
    tests::message_glib("VIPS", NiveauGlib::Information, "information d'essai");
    try {
        images::reduire(jpeg_tronque());
    } catch (const images::ImageRefusee&) {
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    const auto logiciel = textes(journal, "LOGICIEL ");
    EXPECT_TRUE(contient(logiciel, "VIPS : avertissement d'essai"));
    EXPECT_TRUE(contient(logiciel, "GLib : message structuré d'essai"));
    EXPECT_TRUE(contient(textes(journal, "ERREUR   "), "GLib-GObject : faute d'essai"));
    // Le vrai avertissement de libvips sur l'image coupée, en plus de celui de l'essai.
    EXPECT_GE(std::count_if(logiciel.begin(), logiciel.end(),
                            [](const std::string& t) { return t.starts_with("VIPS : "); }),
              2)
        << testing::PrintToString(logiciel);
    // La mise au point et les informations ne s'écrivent nulle part, comme chez GLib.
    for (const std::string& ligne : journal.lignes()) {
        EXPECT_EQ(ligne.find("mise au point"), std::string::npos) << ligne;
        EXPECT_EQ(ligne.find("information d'essai"), std::string::npos) << ligne;
    }

    journal.allumer(false);
    const auto avant = journal.lignes();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    tests::message_glib("VIPS", NiveauGlib::Avertissement, "journal éteint");
    tests::message_glib("GLib", NiveauGlib::Critique, "journal éteint",
                        tests::FormeGlib::Structuree);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(journal.lignes(), avant);
}
