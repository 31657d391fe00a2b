// Le dossier des sons : un son se désigne toujours par un nom simple, jamais par un chemin.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessilombe/commun/fichier_examine.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/parametres.hpp"
#include "tessilombe/valeurs/nom_son.hpp"

namespace tessilombe::sons {

using TypeSon = valeurs::TypeSon;
inline constexpr const auto& TYPES = valeurs::TYPES_SON;
inline bool nom_valide(std::string_view nom) {
    return valeurs::nom_son_valide(nom);
}

inline constexpr std::int64_t TAILLE_MAX = 62914560;  // 60 Mio
inline constexpr std::size_t NB_MAX = 200;

struct EvenementSon {
    config::Reglage reglage;  // le réglage qui nomme le fichier
    std::string_view evenement;
};

// Les évènements des pages qui jouent un son, dans l'ordre où les pages les reçoivent.
inline constexpr std::array<EvenementSon, 8> EVENEMENTS = {{
    {config::Reglage::SON_EFFET_PAQUET, "effet"},
    {config::Reglage::SON_OUVERTURE, "ouverture"},
    {config::Reglage::SON_CARTE_FENETRE, "carte"},
    {config::Reglage::SON_ARRIVEE, "arrivee"},
    {config::Reglage::SON_CORBEILLE, "corbeille"},
    {config::Reglage::SON_RESTAURATION, "restauration"},
    {config::Reglage::SON_SUPPRESSION, "suppression"},
    {config::Reglage::SON_RETRAIT, "retrait"},
}};

// Un envoi de son refusé ; `what()` est la phrase montrée telle quelle.
class SonRefuse : public parametres::ValeurInvalide {
  public:
    using parametres::ValeurInvalide::ValeurInvalide;
};

std::filesystem::path dossier();
// Les sons du dossier (fichiers ordinaires, pas de lien, nom valide), triés sans égard à la
// casse, au plus NB_MAX.
std::vector<std::string> lister();
// Le fichier d'un nom simple : fichier ordinaire, pas un lien, directement dans le dossier.
std::optional<std::filesystem::path> chemin(std::string_view nom);
std::string_view type_mime(std::string_view nom);
// "mp3", "ogg", "wav", "flac", "mp4", "webm" ou "aac" d'après les 16 premiers octets.
std::optional<std::string_view> famille(std::string_view octets);
// La famille lue convient-elle au suffixe (en minuscules, avec son point) ?
bool famille_admise(std::string_view suffixe_minuscule, std::string_view famille);
std::string nom_propre(std::string_view nom);
// La règle de l'envoi : le refus (la phrase de SonRefuse) d'un fichier qui n'a pas un suffixe de
// son, pèse moins de 64 octets ou plus de TAILLE_MAX, dont les premiers octets ne sont pas d'une
// famille de son suffixe, dont le nom n'est pas valide ou qui n'est pas un fichier ordinaire ;
// rien s'il est admis.
std::optional<std::string> refus(const commun::FichierExamine& fichier);
// Ce que la restauration remet dans le dossier : un nom valide, au plus TAILLE_MAX octets, des
// premiers octets d'une famille de son suffixe. Sans taille minimale, qui n'est que celle de
// l'envoi. La sauvegarde, elle, emporte ce que lister et chemin donnent, sans rien lire.
bool fichier_restaurable(const std::filesystem::path& fichier);
// Range un son envoyé par le navigateur et rend son nom dans le dossier ; lève SonRefuse. Le
// fichier est écrit sous « .partiel » puis renommé ; un dossier qui tient NB_MAX sons refuse
// aussi une copie numérotée.
std::string enregistrer(std::string_view nom, std::string_view octets);
bool supprimer(std::string_view nom);

}  // namespace tessilombe::sons
