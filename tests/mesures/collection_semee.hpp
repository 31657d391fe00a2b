// La collection de 100 000 cartes des mesures, semée une fois en SQL dans un dossier de programme
// temporaire : une seule pour tout le binaire, car les réglages ne pointent que sur un dossier à
// la fois. Catégories 1 (« Sport », une carte sur trois) et 2 (« Villes », une sur cinq) ; un
// titre sur sept finit par « tour », un sur quatre commence par « Élément », un autre par
// « Œuvre » ; une carte sur cinquante n'a pas d'image.
#pragma once

#include <cstdint>
#include <string>

#include "outils/collection_temporaire.hpp"
#include "tessilombe/base/sqlite.hpp"

namespace tests {

inline constexpr std::int64_t NOMBRE_CARTES_SEMEES = 100000;

// Les réglages repointés sur elle à chaque appel (à leurs valeurs de départ s'ils ne l'étaient
// plus).
CollectionTemporaire& collection_semee();

// Le code QR des cartes que retient `condition` (SQL sur `cartes`), tel que l'enregistrement d'une
// carte le calcule et le garde : la collection semée en SQL n'en a pas, et une page qui dessine
// ses cartes le calculerait à chaque fois. À remettre à NULL après la mesure.
void garder_qr(tessilombe::base::Connexion& conn, const std::string& condition);

}  // namespace tests
