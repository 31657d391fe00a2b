// Les branches Windows de la couche plateforme, exécutées pour de vrai (sous Wine dans les
// essais) : noms réservés, dossier du programme, remplacement atomique, dossier privé, enfant sans
// console, objet de travail qui emporte l'enfant, ouverture d'un fichier, navigateurs (le
// gestionnaire de la console, lui, sert à l'arrêt du vrai programme dans ses essais sous Wine).
// L'exécutable se relance lui-même pour jouer l'enfant ou le parent.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <aclapi.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "plateforme/navigateurs.hpp"
#include "plateforme/par_fil.hpp"
#include "plateforme/plateforme.hpp"
#include "plateforme/processus.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path exe_courant() {
    wchar_t tampon[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, tampon, MAX_PATH);
    return fs::path(std::wstring(tampon, n));
}

class DossierEssai {
  public:
    DossierEssai() {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        chemin_ = fs::path(base) / ("tessilombe-essai-" + std::to_string(GetCurrentProcessId()) +
                                    "-" + std::to_string(compteur_++));
        fs::remove_all(chemin_);
        fs::create_directories(chemin_);
    }
    ~DossierEssai() {
        std::error_code ignoree;
        fs::remove_all(chemin_, ignoree);
    }
    const fs::path& chemin() const { return chemin_; }

  private:
    static inline int compteur_ = 0;
    fs::path chemin_;
};

std::string lire(const fs::path& chemin) {
    std::ifstream flux(chemin, std::ios::binary);
    std::ostringstream texte;
    texte << flux.rdbuf();
    return texte.str();
}

// Attend qu'un fichier paraisse (écrit par un autre processus), au plus `delai`.
bool attendre_fichier(const fs::path& chemin, std::chrono::milliseconds delai) {
    auto fin = std::chrono::steady_clock::now() + delai;
    while (!fs::exists(chemin)) {
        if (std::chrono::steady_clock::now() > fin) return false;
        Sleep(20);
    }
    return true;
}

}  // namespace

TEST(PlateformeWindows, NomsReservesDuSysteme) {
    struct Cas {
        const char* nom;
        bool reserve;
    };
    for (const Cas& c : {Cas{"CON", true}, Cas{"nul.txt", true}, Cas{"Com1.png", true},
                         Cas{"lpt9", true}, Cas{"aux", true}, Cas{"fin.", true}, Cas{"fin ", true},
                         Cas{"console", false}, Cas{"carte.png", false}, Cas{"com10", false}})
        EXPECT_EQ(plateforme::nom_reserve(c.nom), c.reserve) << c.nom;
}

TEST(PlateformeWindows, LeDossierDuProgrammeEstCeluiDeLExecutable) {
    EXPECT_EQ(fs::equivalent(plateforme::dossier_programme(), exe_courant().parent_path()), true);
    EXPECT_TRUE(plateforme::systeme_exploitation().starts_with("Windows "))
        << plateforme::systeme_exploitation();
}

TEST(PlateformeWindows, LeRemplacementEcraseLaCibleEtNeLaissePasDePartiel) {
    DossierEssai dossier;
    fs::path cible = dossier.chemin() / "collection.json";
    std::ofstream(cible, std::ios::binary) << "ancien";
    std::ofstream(dossier.chemin() / "nouveau", std::ios::binary) << "nouveau";
    plateforme::remplacer_fichier(dossier.chemin() / "nouveau", cible);
    EXPECT_EQ(lire(cible), "nouveau");
    EXPECT_FALSE(fs::exists(dossier.chemin() / "nouveau"));

    plateforme::ecrire_fichier_atomique(cible, "troisième\r\n");
    EXPECT_EQ(lire(cible), "troisième\r\n");
    EXPECT_FALSE(fs::exists(plateforme::chemin_partiel(cible)));

    // Une écriture abandonnée ne laisse rien sous aucun des deux noms.
    fs::path autre = dossier.chemin() / "abandon.txt";
    {
        plateforme::EcriturePartielle ecriture(autre);
        ecriture.flux() << "à moitié";
    }
    EXPECT_FALSE(fs::exists(autre));
    EXPECT_FALSE(fs::exists(plateforme::chemin_partiel(autre)));
}

TEST(PlateformeWindows, UnDossierPriveNAppartientQuALUtilisateur) {
    DossierEssai dossier;
    fs::path prive = dossier.chemin() / "data" / "sauvegardes";
    plateforme::creer_dossier_prive(prive);
    ASSERT_TRUE(fs::is_directory(prive));

    // Personne d'autre que l'utilisateur n'y a accès (Wine, qui ne garde pas les listes d'accès,
    // y ajoute le système, maître de toute façon de la machine) ; « Tout le monde » en lisait
    // le contenu quand le dossier héritait des droits de son parent.
    PACL liste = nullptr;
    PSECURITY_DESCRIPTOR descripteur = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(prive.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &liste, nullptr, &descripteur),
              ERROR_SUCCESS);
    ASSERT_NE(liste, nullptr);
    HANDLE jeton = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &jeton));
    char tampon[256];
    DWORD taille = 0;
    ASSERT_TRUE(GetTokenInformation(jeton, TokenUser, tampon, sizeof tampon, &taille));
    CloseHandle(jeton);
    PSID moi = reinterpret_cast<TOKEN_USER*>(tampon)->User.Sid;
    SID_IDENTIFIER_AUTHORITY autorite_nt = SECURITY_NT_AUTHORITY;
    PSID systeme = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&autorite_nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0,
                                         0, 0, &systeme));
    bool tout_pour_moi = false;
    for (DWORD i = 0; i < liste->AceCount; ++i) {
        void* entree = nullptr;
        ASSERT_TRUE(GetAce(liste, i, &entree));
        auto* permis = static_cast<ACCESS_ALLOWED_ACE*>(entree);
        if (permis->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        PSID qui = reinterpret_cast<PSID>(&permis->SidStart);
        EXPECT_TRUE(EqualSid(qui, moi) || EqualSid(qui, systeme)) << "accès donné à un autre";
        if (EqualSid(qui, moi) && (permis->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS &&
            (permis->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) ==
                (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE))
            tout_pour_moi = true;
    }
    EXPECT_TRUE(tout_pour_moi) << "l'utilisateur doit tout pouvoir, ici et dans ce qui s'y crée";
    FreeSid(systeme);
    LocalFree(descripteur);

    // Recréer un dossier qui existe ne change rien et ne lève pas.
    EXPECT_NO_THROW(plateforme::creer_dossier_prive(prive));
    // Un fichier au nom du dossier est une erreur.
    std::ofstream(dossier.chemin() / "fichier") << "x";
    EXPECT_THROW(plateforme::creer_dossier_prive(dossier.chemin() / "fichier"), std::exception);
}

// L'enfant lancé sans fenêtre de console n'en a aucune ; son code de sortie remonte.
TEST(PlateformeWindows, LEnfantTourneSansConsoleEtRendSonCode) {
    DossierEssai dossier;
    plateforme::ProcessusEnfant enfant(exe_courant(), {"--enfant-console"}, dossier.chemin());
    ASSERT_TRUE(enfant.attendre(60s));
    EXPECT_EQ(enfant.etat(), 0) << "1 : l'enfant a une fenêtre de console";

    plateforme::ProcessusEnfant code(exe_courant(), {"--sortir", "7"}, dossier.chemin());
    ASSERT_TRUE(code.attendre(60s));
    EXPECT_EQ(code.etat(), 7);

    EXPECT_THROW(plateforme::ProcessusEnfant(dossier.chemin() / "absent.exe", {}, dossier.chemin()),
                 std::system_error);
}

TEST(PlateformeWindows, LEnfantLieMeurtAvecLeProgramme) {
    DossierEssai dossier;
    fs::path trace = dossier.chemin() / "petit-enfant";
    // Le parent lance un petit-enfant qui dort, le lie à sa vie, note son pid puis sort.
    plateforme::ProcessusEnfant parent(exe_courant(), {"--parent", trace.string()},
                                       dossier.chemin());
    ASSERT_TRUE(parent.attendre(60s));
    ASSERT_EQ(parent.etat(), 0) << "le petit-enfant n'a pas pu être lié";
    ASSERT_TRUE(attendre_fichier(trace, 10s));
    DWORD pid = static_cast<DWORD>(std::stoul(lire(trace)));
    HANDLE petit = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (petit) {  // déjà parti, il ne peut plus être ouvert
        EXPECT_EQ(WaitForSingleObject(petit, 30000), WAIT_OBJECT_0)
            << "le petit-enfant survit à son parent";
        CloseHandle(petit);
    }
}

TEST(PlateformeWindows, OuvrirUnFichierAbsentEstUneErreur) {
    DossierEssai dossier;
    EXPECT_THROW(plateforme::ouvrir_avec_application(dossier.chemin() / "absent.pdf"),
                 std::system_error);
}

TEST(PlateformeWindows, EdgePuisChromeDansLesDossiersDeProgrammes) {
    DossierEssai dossier;
    fs::path programmes = dossier.chemin() / "Programmes";
    fs::path locaux = dossier.chemin() / "Local";
    fs::path edge = programmes / "Microsoft" / "Edge" / "Application" / "msedge.exe";
    fs::path chrome = locaux / "Google" / "Chrome" / "Application" / "chrome.exe";
    for (const fs::path& fichier : {edge, chrome}) {
        fs::create_directories(fichier.parent_path());
        std::ofstream(fichier) << "MZ";
    }
    _wputenv_s(L"ProgramFiles", programmes.c_str());
    _wputenv_s(L"ProgramFiles(x86)", L"");
    _wputenv_s(L"LOCALAPPDATA", locaux.c_str());
    auto trouves = plateforme::navigateurs_application();
    ASSERT_EQ(trouves.size(), 2u);
    EXPECT_EQ(trouves[0], edge);
    EXPECT_EQ(trouves[1], chrome);

    fs::remove(edge);
    trouves = plateforme::navigateurs_application();
    ASSERT_EQ(trouves.size(), 1u);
    EXPECT_EQ(trouves[0], chrome);
}

// L'état d'un fil : un objet à destructeur par fil, intact jusqu'à sa destruction à la fin du fil
// (un `thread_local` ordinaire de ce type corrompt le tas de mingw-w64 à la fin de chaque fil).
struct EtatEssai {
    static inline std::atomic<int> detruits{0};
    static inline std::atomic<int> abimes{0};
    unsigned marque = 0x7E551E0Bu;
    std::string texte = std::string(100, 'x');
    std::shared_ptr<int> partage = std::make_shared<int>(7);
    ~EtatEssai() {
        if (marque != 0x7E551E0Bu || texte != std::string(100, 'x') || !partage || *partage != 7)
            ++abimes;
        ++detruits;
    }
};

TEST(PlateformeWindows, LEtatDUnFilVitJusquALaFinDuFilEtMeurtAvecLui) {
    constexpr int TOURS = 100, FILS = 8;
    for (int tour = 0; tour < TOURS; ++tour) {
        std::vector<std::thread> fils;
        for (int i = 0; i < FILS; ++i)
            fils.emplace_back([] {
                EtatEssai& etat = plateforme::par_fil<EtatEssai>();
                EXPECT_EQ(&etat, &plateforme::par_fil<EtatEssai>());
                // Des libérations autour de la fin du fil : un tas abîmé s'y voit.
                std::vector<std::string> bruit(16, std::string(64, 'b'));
            });
        for (auto& fil : fils) fil.join();
    }
    EXPECT_EQ(EtatEssai::detruits.load(), TOURS * FILS);
    EXPECT_EQ(EtatEssai::abimes.load(), 0);
}

// Les rôles que l'exécutable joue quand il se relance lui-même.
int main(int argc, char** argv) {
    std::string role = argc > 1 ? argv[1] : "";
    if (role == "--enfant-console") return GetConsoleWindow() == nullptr ? 0 : 1;
    if (role == "--sortir" && argc > 2) return std::atoi(argv[2]);
    if (role == "--dormir") {
        Sleep(120000);
        return 0;
    }
    if (role == "--parent" && argc > 2) {
        plateforme::ProcessusEnfant petit(exe_courant(), {"--dormir"}, exe_courant().parent_path());
        if (!plateforme::lier_a_notre_vie(petit)) return 2;
        plateforme::ecrire_fichier_atomique(argv[2], std::to_string(petit.pid()));
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
