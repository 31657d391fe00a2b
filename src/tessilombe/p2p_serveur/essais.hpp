// Pour les essais seulement : la lecture de la cible et du formulaire, essayée sur des tables de
// cas sans passer par une prise.
#pragma once

#include "tessilombe/p2p_serveur/interne.hpp"
