/*
 * Launches small real programs through plateforme::lancer_detache and checks what they leave
 * behind or which error comes back. The scripts live in a temporary folder, and the launched one
 * reports through a file, since a detached program has no result to wait for.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "outils/attente.hpp"
#include "outils/dossier_temporaire.hpp"
#include "plateforme/processus.hpp"

namespace fs = std::filesystem;

namespace {

fs::path script(const fs::path& dossier, const std::string& nom, const std::string& corps) {
    fs::path chemin = dossier / nom;
    // The stream is a temporary, closed at the end of this statement; Linux refuses to execute a
    // file still open for writing.
    std::ofstream(chemin) << corps;
    fs::permissions(chemin, fs::perms::owner_all);
    return chemin;
}

}  // namespace

TEST(LancementDetache, LesArgumentsPassentTelsQuelsSansShellEtSansEnfantAAttendre) {
    tests::DossierTemporaire dossier;
    const fs::path notes = dossier.chemin() / "notes";
    // printf repeats its format for each argument, so the brackets show even the empty one.
    // Writing aside and then renaming makes notes appear complete, as the wait below only checks
    // that it exists.
    fs::path programme =
        script(dossier.chemin(), "noter",
               "#!/bin/sh\nprintf '[%s]\\n' \"$@\" > \"" + notes.string() + ".tmp\"\nmv \"" +
                   notes.string() + ".tmp\" \"" + notes.string() + "\"\n");
    plateforme::lancer_detache(programme, {"a b", "$(touch pirate)", "; rm -rf x", ""});
    EXPECT_TRUE(tests::attendre_que([&] { return fs::exists(notes); }, std::chrono::seconds(5)));
    EXPECT_EQ(tests::lire_fichier(notes), "[a b]\n[$(touch pirate)]\n[; rm -rf x]\n[]\n");
    EXPECT_FALSE(fs::exists(fs::current_path() / "pirate"));
    // Le programme lancé est adopté par init : aucun enfant du processus n'attend d'être recueilli.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(LancementDetache, UnProgrammeIntrouvableOuNonExecutableEstUneErreurDuSysteme) {
    tests::DossierTemporaire dossier;
    EXPECT_THROW(plateforme::lancer_detache(dossier.chemin() / "absent", {}), std::system_error);
    EXPECT_THROW(plateforme::lancer_detache("programme-qui-n-existe-nulle-part", {}),
                 std::system_error);
    // The file has execute permission but no runnable format, so the failure comes from exec
    // itself and must still reach the caller with its code.
    fs::path illisible = script(dossier.chemin(), "pas-un-programme", "\x7f\x45\x4c\x46 faux");
    try {
        plateforme::lancer_detache(illisible, {});
        ADD_FAILURE() << "lancement accepté";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOEXEC) << e.what();
    }
}
