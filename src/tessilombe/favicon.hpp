// L'icône des onglets du site : un fichier favicon.ico ou favicon.png déposé dans le dossier
// ico, vérifié sur son contenu (l'extension choisit seulement la vérification). Rien n'est gardé :
// chaque appel relit le dossier et le fichier.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessilombe::favicon {

inline constexpr std::string_view NOM = "favicon";
inline constexpr std::uintmax_t TAILLE_MAX = 262144;

struct Trouve {
    std::string octets;
    std::string_view type_mime;
    std::filesystem::path chemin;
};

std::filesystem::path dossier();
// Sans valeur quand le contenu est accepté, sinon la raison du refus en français.
std::optional<std::string> verifier_png(std::string_view octets);
std::optional<std::string> verifier_ico(std::string_view octets);
std::optional<Trouve> trouver();
// La phrase du démarrage.
std::string diagnostic();
enum class Adresse { Serveur, Relative };
// La balise link suivie d'un saut de ligne, ou le texte vide sans icône valide.
std::string lien_html(Adresse adresse = Adresse::Serveur);

}  // namespace tessilombe::favicon
