// L'ouverture de la base au démarrage du programme, en une étape : ouverture complète (contrôle,
// récupération, migrations), synchronisation des réglages, copie quotidienne quand elle est due
// et compte des cartes, sur une seule connexion, gardée ensuite en veille jusqu'à l'arrêt
// (`base::garder_en_veille`). Écrit ses lignes de console.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessilombe::projet {

struct Demarrage {
    std::vector<std::string> reglages_repris;
    std::optional<std::filesystem::path> sauvegarde;
    std::int64_t nombre_cartes = 0;
};

// Lève `base::BaseTropRecente` pour une base d'une version plus récente, `base::ErreurBase` quand
// la base reste inutilisable, ou l'erreur du système de fichiers ; le démarrage s'arrête alors.
Demarrage ouvrir_au_demarrage();

}  // namespace tessilombe::projet
