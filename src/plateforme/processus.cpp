// Lancement détaché. POSIX : double fork, pour que le programme lancé soit adopté par init et
// qu'aucun zombie ne reste sans que l'on attende l'application ; un tube fermé à l'exec rapporte
// l'échec d'execve au parent, qui ne patiente que le temps de ce lancement. Entre fork et exec,
// seuls des appels sûrs en contexte de signal (le processus a d'autres fils).
#include "plateforme/processus.hpp"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
// shellapi.h suppose windows.h déjà inclus.
#include <shellapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace plateforme {

namespace {

#ifdef _WIN32
std::wstring large(const std::string& texte) {
    int n =
        MultiByteToWideChar(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), nullptr, 0);
    std::wstring resultat(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), resultat.data(),
                        n);
    return resultat;
}

// Un argument de ligne de commande tel que CommandLineToArgvW le relira.
std::wstring argument_cite(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring cite = L"\"";
    std::size_t barres = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++barres;
            continue;
        }
        if (c == L'"')
            cite.append(barres * 2 + 1, L'\\');
        else
            cite.append(barres, L'\\');
        barres = 0;
        cite += c;
    }
    cite.append(barres * 2, L'\\');
    return cite + L"\"";
}
#else
[[noreturn]] void echec(int erreur, const std::string& quoi) {
    throw std::system_error(erreur, std::generic_category(), quoi);
}

// Le chemin exécutable de `programme`, cherché dans PATH quand il ne contient pas de « / ».
fs::path trouver_programme(const fs::path& programme) {
    const std::string nom = programme.string();
    if (nom.find('/') != std::string::npos) {
        if (::access(nom.c_str(), X_OK) != 0) echec(errno, nom);
        return programme;
    }
    const char* chemins = std::getenv("PATH");
    std::string_view reste = chemins ? chemins : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto fin = reste.find(':');
        std::string dossier(reste.substr(0, fin));
        fs::path candidat = fs::path(dossier.empty() ? "." : dossier) / nom;
        if (::access(candidat.c_str(), X_OK) == 0 && !fs::is_directory(candidat)) return candidat;
        if (fin == std::string_view::npos) break;
        reste.remove_prefix(fin + 1);
    }
    echec(ENOENT, nom + " introuvable");
}

// Dans le petit-fils : redirige l'entrée et les sorties vers /dev/null, rend au signal SIGPIPE
// son effet par défaut et ferme à l'exec tout autre descripteur (sockets du serveur compris).
void preparer_petit_fils() {
    int nul = ::open("/dev/null", O_RDWR);
    if (nul >= 0) {
        ::dup2(nul, STDIN_FILENO);
        ::dup2(nul, STDOUT_FILENO);
        ::dup2(nul, STDERR_FILENO);
        if (nul > STDERR_FILENO) ::close(nul);
    }
    struct sigaction defaut {};
    defaut.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &defaut, nullptr);
    sigset_t aucun;
    sigemptyset(&aucun);
    ::sigprocmask(SIG_SETMASK, &aucun, nullptr);
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
}
#endif

}  // namespace

void lancer_detache(const fs::path& programme, const std::vector<std::string>& arguments) {
#ifdef _WIN32
    std::wstring ligne = argument_cite(programme.wstring());
    for (const std::string& argument : arguments) ligne += L" " + argument_cite(large(argument));
    STARTUPINFOW demarrage{};
    demarrage.cb = sizeof demarrage;
    PROCESS_INFORMATION processus{};
    if (!CreateProcessW(nullptr, ligne.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr,
                        nullptr, &demarrage, &processus))
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "lancement de " + programme.string());
    CloseHandle(processus.hThread);
    CloseHandle(processus.hProcess);
#else
    const fs::path executable = trouver_programme(programme);
    // Tout ce dont l'enfant a besoin est préparé avant fork : ensuite, pas d'allocation.
    const std::string chemin = executable.string();
    const std::string nom = programme.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(nom.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int tube[2];
    if (::pipe2(tube, O_CLOEXEC) != 0) echec(errno, "lancement de " + nom);
    pid_t enfant = ::fork();
    if (enfant < 0) {
        int erreur = errno;
        ::close(tube[0]);
        ::close(tube[1]);
        echec(erreur, "lancement de " + nom);
    }
    if (enfant == 0) {
        ::close(tube[0]);
        ::setsid();
        pid_t petit_fils = ::fork();
        if (petit_fils == 0) {
            preparer_petit_fils();
            ::execve(chemin.c_str(), argv.data(), environ);
        }
        // execve ou fork a échoué : le parent le lit dans le tube.
        int erreur = errno;
        if (petit_fils > 0) ::_exit(0);
        [[maybe_unused]] auto n = ::write(tube[1], &erreur, sizeof erreur);
        ::_exit(127);
    }
    ::close(tube[1]);
    int statut = 0;
    while (::waitpid(enfant, &statut, 0) < 0 && errno == EINTR) {
    }
    int erreur = 0;
    ssize_t lus;
    do {
        lus = ::read(tube[0], &erreur, sizeof erreur);
    } while (lus < 0 && errno == EINTR);
    ::close(tube[0]);
    if (lus == static_cast<ssize_t>(sizeof erreur)) echec(erreur, "lancement de " + nom);
#endif
}

void ouvrir_avec_application(const fs::path& fichier) {
#ifdef _WIN32
    auto resultat = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", fichier.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (resultat <= 32)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "ouverture de " + fichier.string());
#else
    lancer_detache("xdg-open", {fichier.string()});
#endif
}

}  // namespace plateforme
