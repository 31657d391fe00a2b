// La collection de 100 000 cartes des mesures, semée une fois en SQL dans un dossier de programme
// temporaire : une seule pour tout le binaire, car les réglages ne pointent que sur un dossier à
// la fois. Catégories 1 (« Sport », une carte sur trois) et 2 (« Villes », une sur cinq) ; un
// titre sur sept finit par « tour », un sur quatre commence par « Élément », un autre par
// « Œuvre » ; une carte sur cinquante n'a pas d'image. Une seconde collection, semée de même,
// porte un code QR sur chaque carte, comme une collection de cartes enregistrées (environ 3,5 Ko
// par ligne) : ce que coûte une question qui lit les lignes entières s'y voit.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "outils/collection_temporaire.hpp"
#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/carte.hpp"

namespace tests {

inline constexpr std::int64_t NOMBRE_CARTES_SEMEES = 100000;

enum class CodesQr { Aucun, Tous };

// Les réglages repointés sur elle à chaque appel (à leurs valeurs de départ s'ils ne l'étaient
// plus). Chaque variante (codes, nombre de cartes) est semée une fois.
CollectionTemporaire& collection_semee(CodesQr codes = CodesQr::Aucun,
                                       std::int64_t nombre = NOMBRE_CARTES_SEMEES);

// Le code QR des cartes que retient `condition` (SQL sur `cartes`), tel que l'enregistrement d'une
// carte le calcule et le garde : la collection semée en SQL n'en a pas, et une page qui dessine
// ses cartes le calculerait à chaque fois. À remettre à NULL après la mesure.
void garder_qr(tessilombe::base::Connexion& conn, const std::string& condition);

// Les filtres enregistrés de la page : ceux de `filtres`, les autres à leur valeur par défaut.
void enregistrer_filtres(const nlohmann::json& filtres);

// Les cartes que dessine la page `page` des filtres enregistrés, en condition SQL.
std::string cartes_dessinees(std::int64_t page, std::int64_t par_page);

// Le plancher d'un enregistrement : les lignes de `cartes` (QR compris, tel quel) insérées en une
// seule transaction, sans rien d'autre.
void inserer_en_une_transaction(tessilombe::base::Connexion& conn,
                                const std::vector<tessilombe::Carte>& cartes);

}  // namespace tests
