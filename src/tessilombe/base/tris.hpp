// Les ordres de tri de la collection : le code que la page envoie et garde dans la préférence
// ui.tri, son libellé, et la clause ORDER BY qu'il choisit (texte fixe, jamais composé à partir
// d'une entrée).
#pragma once

#include <array>
#include <string_view>

namespace tessilombe::base {

struct Tri {
    std::string_view code;
    std::string_view libelle;
    std::string_view ordre_sql;
};

inline constexpr std::array<Tri, 6> TRIS = {{
    {"date-desc", "Date · plus récentes d'abord", "c.tire_le DESC, c.id ASC"},
    {"date-asc", "Date · plus anciennes d'abord", "c.tire_le ASC, c.id DESC"},
    {"vues-desc", "Vues par jour · plus élevées d'abord",
     "c.vues_moyenne DESC, c.tire_le DESC, c.id ASC"},
    {"vues-asc", "Vues par jour · plus faibles d'abord",
     "c.vues_moyenne ASC, c.tire_le DESC, c.id ASC"},
    {"titre-asc", "Titre · de A à Z", "c.titre COLLATE francais ASC, c.tire_le DESC, c.id ASC"},
    {"titre-desc", "Titre · de Z à A", "c.titre COLLATE francais DESC, c.tire_le DESC, c.id ASC"},
}};

inline constexpr std::string_view TRI_DEFAUT = "vues-desc";

// Le tri de ce code, ou nullptr pour un code inconnu.
const Tri* tri_nomme(std::string_view code);

}  // namespace tessilombe::base
