// Ce que les fichiers du module images partagent sans le montrer.
#pragma once

#include <cstddef>
#include <string>

namespace tessilombe::images::interne {

// « l'image est trop lourde (5.7 Mo, 5 Mo au maximum) ».
std::string message_trop_lourd(std::size_t taille);

// Les messages de GLib et de libvips au journal d'activité (jamais à la console), une fois pour
// tout le programme, avant le premier appel à la bibliothèque d'images.
void messages_au_journal();

}  // namespace tessilombe::images::interne
