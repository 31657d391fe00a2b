// La mémoire d'un processus telle que les mesures la rapportent : toujours en mégaoctets
// (millions d'octets), lue dans /proc/<pid>/status.
#pragma once

#include <sys/types.h>

namespace tests {

// Mémoire résidente (VmRSS) du processus `pid`, de celui des mesures par défaut.
double memoire_residente_mo(pid_t pid = 0);
// La part de cette mémoire faite de pages de fichiers projetés (RssFile).
double fichiers_projetes_mo(pid_t pid = 0);
// Plus haute mémoire résidente (VmHWM) des mesures depuis leur départ ou la dernière remise.
double pic_memoire_mo();
// Ramène le plus haut à la mémoire résidente de maintenant.
void remettre_pic_memoire();

}  // namespace tests
