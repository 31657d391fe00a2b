// Chemins, variables d'environnement et erreurs du système sous Windows (sous Wine dans les
// essais), là où la page de code ANSI abîmait tout caractère hors de l'ASCII : noms de fichiers
// accentués dans les deux sens, USERPROFILE d'un utilisateur « Zoé », erreurs dites en français,
// et la recherche de tor.exe qui ne regarde que des emplacements Windows.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "plateforme/plateforme.hpp"
#include "plateforme/processus.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/p2p_tor.hpp"

namespace fs = std::filesystem;

namespace {

// Un dossier temporaire dont le nom porte un accent et une espace.
class DossierAccentue {
  public:
    DossierAccentue() {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        chemin_ = fs::path(base) / (L"Mes cartes \u00e9 " + std::to_wstring(GetCurrentProcessId()));
        fs::remove_all(chemin_);
        fs::create_directories(chemin_);
    }
    ~DossierAccentue() {
        std::error_code ignoree;
        fs::remove_all(chemin_, ignoree);
    }
    const fs::path& chemin() const { return chemin_; }

  private:
    fs::path chemin_;
};

// Une variable d'environnement posée pour un essai, puis remise comme elle était.
class VariablePosee {
  public:
    VariablePosee(const wchar_t* nom, const wchar_t* valeur) : nom_(nom) {
        if (const wchar_t* avant = _wgetenv(nom)) avant_ = avant;
        _wputenv_s(nom, valeur ? valeur : L"");
    }
    ~VariablePosee() { _wputenv_s(nom_.c_str(), avant_.c_str()); }
    VariablePosee(const VariablePosee&) = delete;
    VariablePosee& operator=(const VariablePosee&) = delete;

  private:
    std::wstring nom_;
    std::wstring avant_;
};

fs::path exe_courant() {
    wchar_t tampon[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, tampon, MAX_PATH);
    return fs::path(std::wstring(tampon, n));
}

}  // namespace

TEST(CheminsWindows, UnNomAccentueVaEtRevientEnUtf8) {
    const std::string nom = "Fanfare \u00e9 Zo\u00e9 \u2014 \U0001F3BA.wav";
    EXPECT_EQ(plateforme::chemin_utf8(nom).native(),
              L"Fanfare \u00e9 Zo\u00e9 \u2014 \U0001F3BA.wav");
    EXPECT_EQ(plateforme::texte_utf8(plateforme::chemin_utf8(nom)), nom);
    EXPECT_EQ(plateforme::texte_utf8_generique(plateforme::chemin_utf8("a\\\u00e9\\b")),
              "a/\u00e9/b");
    EXPECT_EQ(plateforme::texte_utf8_a_montrer(plateforme::chemin_utf8("a/\u00e9/b")),
              "a\\\u00e9\\b");
    // Une moitié de paire UTF-16 dans un nom de fichier ne fait pas lever une liste de dossier.
    EXPECT_EQ(plateforme::texte_utf8(fs::path(std::wstring{L'a', wchar_t(0xD800)})),
              "a\xEF\xBF\xBD");

    DossierAccentue dossier;
    plateforme::ecrire_fichier_atomique(dossier.chemin() / plateforme::chemin_utf8(nom), "son");
    EXPECT_TRUE(
        fs::is_regular_file(dossier.chemin() / L"Fanfare \u00e9 Zo\u00e9 \u2014 \U0001F3BA.wav"));
    std::vector<std::string> lus;
    for (const auto& entree : fs::directory_iterator(dossier.chemin()))
        lus.push_back(plateforme::texte_utf8(entree.path().filename()));
    EXPECT_EQ(lus, std::vector<std::string>{nom});
}

TEST(CheminsWindows, LesVariablesDEnvironnementSeLisentEnUtf8) {
    VariablePosee profil(L"TESSILOMBE_ESSAI_PROFIL", L"C:\\Users\\Zo\u00e9");
    EXPECT_EQ(plateforme::variable_environnement("TESSILOMBE_ESSAI_PROFIL"), "C:\\Users\\Zo\u00e9");
    EXPECT_EQ(plateforme::variable_environnement("TESSILOMBE_ESSAI_ABSENTE"), std::nullopt);
    VariablePosee maison(L"USERPROFILE", L"C:\\Users\\H\u00e9l\u00e8ne");
    EXPECT_EQ(plateforme::dossier_personnel().native(), L"C:\\Users\\H\u00e9l\u00e8ne");
}

TEST(CheminsWindows, LesErreursDuSystemeSontDitesEnFrancais) {
    const auto& categorie = plateforme::categorie_systeme();
    EXPECT_EQ(categorie.message(ERROR_FILE_NOT_FOUND), "le fichier est introuvable");
    EXPECT_EQ(categorie.message(ERROR_ACCESS_DENIED), "accès refusé");
    EXPECT_EQ(categorie.message(ERROR_NO_ASSOCIATION),
              "aucune application n'est associée à ce type de fichier");
    EXPECT_EQ(categorie.message(987654), "erreur du système Windows n° 987654");

    // ShellExecuteW dit son échec par sa valeur de retour : le message ne peut pas être celui
    // d'un GetLastError() resté à zéro (« Unknown error »).
    DossierAccentue dossier;
    const fs::path absent = dossier.chemin() / L"absent \u00e9.pdf";
    try {
        plateforme::ouvrir_avec_application(absent);
        ADD_FAILURE() << "ouvrir un fichier absent a réussi";
    } catch (const std::system_error& e) {
        const std::string quoi = e.what();
        EXPECT_EQ(&e.code().category(), &categorie);
        EXPECT_NE(e.code().value(), 0);
        EXPECT_TRUE(quoi.starts_with("ouverture de " + plateforme::texte_utf8(absent) + ": "))
            << quoi;
        EXPECT_EQ(quoi.find("Unknown"), std::string::npos) << quoi;
    }
}

TEST(CheminsWindows, TorSeChercheDansLeDossierDuProgrammeEtLeNavigateurTorDeZoe) {
    namespace config = tessilombe::config;
    namespace p2p_tor = tessilombe::p2p_tor;
    DossierAccentue dossier;
    config::initialiser(dossier.chemin());
    const fs::path maison = dossier.chemin() / L"Users" / L"Zo\u00e9";
    const fs::path navigateur =
        maison / "Desktop" / "Tor Browser" / "Browser" / "TorBrowser" / "Tor" / "tor.exe";
    const fs::path du_programme = dossier.chemin() / "tor" / "tor.exe";
    for (const fs::path& cible : {navigateur, du_programme}) {
        fs::create_directories(cible.parent_path());
        fs::copy_file(exe_courant(), cible);
    }
    VariablePosee profil(L"USERPROFILE", maison.c_str());
    VariablePosee local(L"LOCALAPPDATA", nullptr);

    // La valeur par défaut du réglage : <dossier du programme>\tor\tor.exe.
    EXPECT_EQ(p2p_tor::trouver_executable(), du_programme);
    config::appliquer(config::Reglage::P2P_TOR_EXECUTABLE, "");
    EXPECT_EQ(p2p_tor::trouver_executable(), navigateur);
    // Un chemin réglé à la main, accentué, écrit avec « \ ».
    config::appliquer(config::Reglage::P2P_TOR_EXECUTABLE,
                      plateforme::texte_utf8_a_montrer(du_programme));
    EXPECT_EQ(p2p_tor::trouver_executable(), du_programme);
    // Aucun emplacement Unix : sous Wine, /usr/bin/tor serait le tor de Linux.
    for (const std::string& candidat : p2p_tor::candidats_executables())
        EXPECT_FALSE(candidat.starts_with("/")) << candidat;
}
