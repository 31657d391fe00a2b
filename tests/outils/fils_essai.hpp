// Les propriétaires des fils de fond d'un binaire d'essai (fils_essais.cpp ; pour les mesures,
// mesures/principal.cpp), pour les essais qui démarrent, arrêtent ou rejoignent un travailleur
// comme le fait la racine du programme, et sur lesquels leurs tables des routes sont assemblées.
#pragma once

#include "tessilombe/projet/fils.hpp"

namespace tests {

// Entre le premier cas du binaire et son dernier.
tessilombe::projet::FilsDuProgramme& fils_du_programme();

}  // namespace tests
