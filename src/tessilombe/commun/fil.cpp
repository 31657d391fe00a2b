#include "tessilombe/commun/fil.hpp"

#include "plateforme/plateforme.hpp"

namespace tessilombe::commun {

namespace {
thread_local std::string nom_courant;
}

void nommer_fil(std::string_view nom) {
    nom_courant.assign(nom);
    plateforme::nommer_fil_systeme(nom);
}

const std::string& nom_du_fil() {
    return nom_courant;
}

}  // namespace tessilombe::commun
