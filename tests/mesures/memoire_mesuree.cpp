/*
 * Reads one named field of a process's Linux status file and converts it to megabytes; the peak
 * reading and its reset concern the calling process only.
 */
#include "mesures/memoire_mesuree.hpp"

#include <fstream>
#include <string>

namespace tests {

namespace {

// La valeur d'un champ de /proc/<pid>/status (en Kio), en mégaoctets ; 0 sans ce champ.
double champ_en_mo(pid_t pid, const std::string& champ) {
    std::ifstream status("/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) +
                         "/status");
    // stod skips the padding and stops before the unit: 2048 kB gives 2048 * 1024 / 1e6 =
    // 2.097152.
    for (std::string ligne; std::getline(status, ligne);)
        if (ligne.starts_with(champ + ":"))
            return std::stod(ligne.substr(champ.size() + 1)) * 1024.0 / 1e6;
    return 0;
}

}  // namespace

double memoire_residente_mo(pid_t pid) {
    return champ_en_mo(pid, "VmRSS");
}

double fichiers_projetes_mo(pid_t pid) {
    return champ_en_mo(pid, "RssFile");
}

double pic_memoire_mo() {
    return champ_en_mo(0, "VmHWM");
}

void remettre_pic_memoire() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace tests
