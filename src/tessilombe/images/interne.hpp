// Ce que les fichiers du module images partagent sans le montrer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessilombe/images.hpp"

namespace tessilombe::images::interne {

// « l'image est trop lourde (5.7 Mo, 5 Mo au maximum) ».
std::string message_trop_lourd(std::size_t taille);

// Les messages de GLib et de libvips au journal d'activité (jamais à la console), une fois pour
// tout le programme, avant le premier appel à la bibliothèque d'images.
void messages_au_journal();

struct ComposanteJpeg {
    unsigned char numero = 0;
    int h = 0;  // facteurs d'échantillonnage
    int v = 0;
    std::uint64_t blocs = 0;  // blocs de 8 × 8 que le décodeur lui donne
};

// Ce que les marqueurs d'un JPEG disent de son décodage, lus sans rien décoder.
struct StructureJpeg {
    bool trame_lue = false;
    // Une trame que le décodeur accepte : côtés non nuls, facteurs de 1 à 4.
    bool trame_decodable = false;
    bool progressif = false;
    Dimensions taille;
    std::vector<ComposanteJpeg> composantes;
    // Les débuts de passe comptés, la lecture arrêtée au premier au-delà de la borne demandée.
    int passes = 0;
    std::size_t composantes_premiere_passe = 0;
    // Le travail des passes lues : pour chacune, les blocs de ses composantes fois la largeur de
    // sa bande de coefficients.
    std::uint64_t coefficients_lus = 0;

    // Vrai quand le décodeur garde les coefficients de toute l'image avant d'en rendre une
    // ligne : un JPEG progressif, ou séquentiel dont la première passe ne tient pas toutes les
    // composantes.
    bool coefficients_gardes() const;
    // Les octets de ce tampon ; rien pour une trame que le décodeur refuserait de lui-même.
    std::optional<std::uint64_t> tampon_coefficients() const;
};

// La structure d'un JPEG jusqu'à sa fin d'image, ou jusqu'à `passes_max` + 1 passes ; vide pour
// des octets qui ne commencent pas par FF D8. Ne lève jamais.
StructureJpeg structure_jpeg(std::string_view octets, int passes_max);

}  // namespace tessilombe::images::interne
