// La règle des noms de fichiers son, seule : les vérifications des réglages s'en servent sans
// dépendre du dossier des sons.
#pragma once

#include <array>
#include <string_view>

namespace tessilombe::valeurs {

struct TypeSon {
    std::string_view suffixe;
    std::string_view type_mime;
};

// Les suffixes acceptés et le type sous lequel chaque son est servi.
inline constexpr std::array<TypeSon, 9> TYPES_SON = {{
    {".mp3", "audio/mpeg"},
    {".ogg", "audio/ogg"},
    {".oga", "audio/ogg"},
    {".opus", "audio/ogg"},
    {".wav", "audio/wav"},
    {".m4a", "audio/mp4"},
    {".aac", "audio/aac"},
    {".flac", "audio/flac"},
    {".webm", "audio/webm"},
}};

// Vrai pour un nom simple de fichier son (lettre ou chiffre d'abord, puis lettres, chiffres,
// espace, . _ ( ) ' -, enfin un suffixe connu ; casse indifférente ; jamais « .. »). Ne regarde
// pas le disque : le fichier n'a pas besoin d'exister.
bool nom_son_valide(std::string_view nom);

}  // namespace tessilombe::valeurs
