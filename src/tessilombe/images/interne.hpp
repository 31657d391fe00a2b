// Ce que les fichiers du module images partagent sans le montrer.
#pragma once

#include <cstddef>
#include <string>

namespace tessilombe::images::interne {

// « l'image est trop lourde (5.7 Mo, 5 Mo au maximum) ».
std::string message_trop_lourd(std::size_t taille);

}  // namespace tessilombe::images::interne
