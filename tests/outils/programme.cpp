/*
 * Launches an executable as a real child process and follows what it prints. The constructors
 * settle the executable and its arguments, then call lancer, which spawns the child with stdout
 * and stderr on one pipe and starts a thread that gathers the output in texte_. The waiting
 * methods search that shared text under verrou_ and are woken through arrivee_ when bytes arrive
 * or the output ends. attendre_fin reaps the child once and keeps its exit code, and the
 * destructor kills a child not yet reaped.
 */
#include "outils/programme.hpp"

#include "outils/chemins.hpp"
#include "outils/dossier_temporaire.hpp"
#include "tessilombe/base.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace fs = std::filesystem;

namespace tests {

nlohmann::ordered_json modele_articles_modestes() {
    nlohmann::ordered_json pages = nlohmann::ordered_json::array();
    int id = 1;
    // Braced lists are evaluated left to right, so the title reads id before id++ moves it on: the
    // first entry is "Article 1" with pageid 1, the last "Article 8" with pageid 8.
    for (int vues : {3, 20, 80, 5, 30, 150, 2, 40})
        pages.push_back({{"title", "Article " + std::to_string(id)},
                         {"pageid", id++},
                         {"vues_par_jour", vues}});
    return {{"wikis", {{"fr", {{"pages", pages}}}}}};
}

void regler_parametre(tessilombe::base::Connexion& conn, const char* cle,
                      const std::string& valeur) {
    // The row is read first because the write takes the default as well; a key with no row yet is
    // written without one.
    auto ligne = tessilombe::base::lire_parametre_brut(conn, cle);
    tessilombe::base::ecrire_parametre_brut(conn, cle, valeur,
                                            ligne ? ligne->defaut : std::nullopt);
}

fs::path faux_navigateur(const fs::path& dossier) {
    fs::create_directories(dossier / "bin");
    auto trace = dossier / "navigateur-ouvert";
    // The script writes to a ".partiel" file and then renames it, so the trace file appears only
    // once its content is complete. mv is given by absolute path because the PATH may hold nothing
    // but this bin folder.
    std::ofstream(dossier / "bin" / "xdg-open")
        << "#!/bin/sh\necho \"$1\" > '" << trace.string() << ".partiel'\n/bin/mv '"
        << trace.string() << ".partiel' '" << trace.string() << "'\n";
    fs::permissions(dossier / "bin" / "xdg-open", fs::perms::owner_all);
    return trace;
}

ProgrammeLance::ProgrammeLance(const fs::path& dossier, const std::string& path) {
    auto executable = dossier / "tessilombe";
    // Retiré avant la copie : un lancement précédent du même dossier peut encore le tenir ouvert
    // (« Text file busy ») un court instant après sa fin.
    fs::remove(executable);
    // Without an overwrite option copy_file throws when the target exists, so the removal above is
    // also what lets the same folder be used twice.
    fs::copy_file(tests::executable_programme(), executable);
    copier_actifs_du_depot(dossier);
    lancer(executable, {}, path);
}

ProgrammeLance::ProgrammeLance(const fs::path& executable,
                               const std::vector<std::string>& arguments, const std::string& path) {
    lancer(executable, arguments, path);
}

ProgrammeLance::ProgrammeLance(const fs::path& dossier, const std::string& path,
                               const Lancement& lancement) {
    auto executable = dossier / lancement.nom;
    fs::remove(executable);
    fs::copy_file(lancement.executable, executable);
    copier_actifs_du_depot(dossier);
    // devant must hold at least one element. With {"a", "b"}, "a" is spawned with the arguments
    // "b" and then the path of the copy.
    std::vector<std::string> arguments(lancement.devant.begin() + 1, lancement.devant.end());
    arguments.push_back(executable.string());
    lancer(lancement.devant.front(), arguments, path, lancement.environnement);
}

void ProgrammeLance::lancer(const fs::path& executable, const std::vector<std::string>& arguments,
                            const std::string& path, const std::vector<std::string>& donnees) {
    int tube[2];
    if (::pipe(tube) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout and stderr share the pipe, so console() gives both in a single stream.
    posix_spawn_file_actions_adddup2(&actions, tube[1], 1);
    posix_spawn_file_actions_adddup2(&actions, tube[1], 2);
    posix_spawn_file_actions_addclose(&actions, tube[0]);
    std::vector<std::string> environnement = {"PATH=" + path};
    environnement.insert(environnement.end(), donnees.begin(), donnees.end());
    // Une variable donnée ici remplace celle de l'environnement de l'essai.
    auto donnee = [&](const std::string& variable) {
        // The "=" stays in the compared prefix: "PATH=/usr/bin" gives "PATH=", which leaves
        // PATHEXT alone. An entry without "=" gives an empty prefix, matches at once and is
        // dropped.
        std::string nom = variable.substr(0, variable.find('=') + 1);
        // Only PATH and the given variables are compared, not the inherited ones that the loop
        // below appends.
        return std::any_of(environnement.begin(), environnement.begin() + 1 + donnees.size(),
                           [&](const std::string& v) { return v.starts_with(nom); });
    };
    for (char** v = environ; *v; ++v) {
        std::string variable = *v;
        if (!donnee(variable)) environnement.push_back(variable);
    }
    // Sans faux Wikipédia installé par l'essai, chaque connexion HTTPS du programme va à un port
    // fermé de 127.0.0.1 : un programme lancé par un essai ne sort jamais de la machine.
    if (std::none_of(environnement.begin(), environnement.end(), [](const std::string& v) {
            return v.starts_with("TESSILOMBE_CONNECT_TO=");
        }))
        environnement.push_back("TESSILOMBE_CONNECT_TO=::127.0.0.1:1");
    // The pointers are taken once the list is final: a later push_back could move the strings and
    // leave them dangling.
    std::vector<char*> env;
    for (auto& variable : environnement) env.push_back(variable.data());
    env.push_back(nullptr);
    std::string chemin = executable.string();
    std::vector<std::string> mots = arguments;
    std::vector<char*> argv = {chemin.data()};
    for (auto& mot : mots) argv.push_back(mot.data());
    argv.push_back(nullptr);
    // posix_spawn does not search PATH, and it returns its error code instead of setting errno.
    int erreur = posix_spawn(&pid_, chemin.c_str(), &actions, nullptr, argv.data(), env.data());
    // The parent then closes its own write end; if it stayed open, the reader thread would never
    // see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(tube[1]);
    if (erreur != 0) {
        ::close(tube[0]);
        throw std::runtime_error("lancement du programme impossible");
    }
    sortie_ = tube[0];
    lecteur_ = std::thread([this] {
        char tampon[4096];
        for (;;) {
            auto n = ::read(sortie_, tampon, sizeof tampon);
            // Locked only after read returns, so console() and the waiting methods are not blocked
            // while the child is silent.
            std::lock_guard garde(verrou_);
            if (n <= 0) {
                fini_ = true;
                arrivee_.notify_all();
                return;
            }
            texte_.append(tampon, static_cast<std::size_t>(n));
            arrivee_.notify_all();
        }
    });
}

ProgrammeLance::~ProgrammeLance() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        attendre_fin();
    }
    // attendre_fin may already have joined the thread. The descriptor is closed last because the
    // thread reads from it.
    if (lecteur_.joinable()) lecteur_.join();
    if (sortie_ >= 0) ::close(sortie_);
}

// Each wake-up splits the text again from `apres`. The predicate `voulue` runs with verrou_ held,
// so it must not call console().
std::optional<std::string> ProgrammeLance::attendre(
    const std::function<bool(const std::string& ligne)>& voulue, std::chrono::seconds delai,
    std::size_t apres) {
    std::unique_lock garde(verrou_);
    std::optional<std::string> trouvee;
    arrivee_.wait_for(garde, delai, [&] {
        // Clamped because substr throws when the start lies beyond the end of the text.
        std::istringstream flux(texte_.substr(std::min(apres, texte_.size())));
        for (std::string ligne; std::getline(flux, ligne);) {
            // getline reaches eof on a last line that has no newline yet. Such a line is ignored
            // until its newline arrives, so a half-received "port 80" is not returned in place of
            // "port 8080".
            if (voulue(ligne) && !flux.eof()) {
                trouvee = ligne;
                return true;
            }
        }
        // Once the output has ended no new line can come, so the wait stops before the delay and
        // returns nothing.
        return fini_;
    });
    return trouvee;
}

// The search restarts at the top of the console, so a line found by an earlier call is found
// again. To wait for a later one, pass an offset to attendre_contenu.
std::optional<std::string> ProgrammeLance::attendre_ligne(const std::string& debut,
                                                          std::chrono::seconds delai) {
    return attendre([&](const std::string& ligne) { return ligne.starts_with(debut); }, delai);
}

std::optional<std::string> ProgrammeLance::attendre_contenu(const std::string& morceau,
                                                            std::chrono::seconds delai,
                                                            std::size_t apres) {
    return attendre(
        [&](const std::string& ligne) { return ligne.find(morceau) != std::string::npos; }, delai,
        apres);
}

// Jamais sans enfant : kill(-1) atteindrait tous les processus de la machine, et waitpid(-1)
// récolterait n'importe quel enfant de l'essai.
void ProgrammeLance::signaler(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
}

int ProgrammeLance::attendre_fin() {
    if (pid_ <= 0) return code_fin_;
    int statut = 0;
    while (::waitpid(pid_, &statut, 0) < 0 && errno == EINTR) {
    }
    // Cleared so that neither signaler nor the destructor can reach a process that has since been
    // given the same number.
    pid_ = -1;
    // Waiting for the reader means console() holds the complete output when this method returns.
    if (lecteur_.joinable()) lecteur_.join();
    // An exit with 3 gives 3; a death by SIGKILL, signal 9, gives 137.
    code_fin_ = WIFEXITED(statut) ? WEXITSTATUS(statut) : 128 + WTERMSIG(statut);
    return code_fin_;
}

std::string ProgrammeLance::console() {
    std::lock_guard garde(verrou_);
    return texte_;
}

}  // namespace tests
