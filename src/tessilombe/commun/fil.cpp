#include "tessilombe/commun/fil.hpp"

#include "plateforme/par_fil.hpp"
#include "plateforme/plateforme.hpp"

namespace tessilombe::commun {

namespace {
// Un type à lui : l'état d'un fil se range par type.
struct NomDuFil {
    std::string nom;
};

std::string& nom_courant() {
    return plateforme::par_fil<NomDuFil>().nom;
}
}  // namespace

void nommer_fil(std::string_view nom) {
    nom_courant().assign(nom);
    plateforme::nommer_fil_systeme(nom);
}

const std::string& nom_du_fil() {
    return nom_courant();
}

}  // namespace tessilombe::commun
