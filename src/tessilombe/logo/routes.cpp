// Le logo que chaque page montre. Un nom reçu de la page n'est jamais qu'un nom simple cherché
// dans le dossier par le service du logo ; un fichier trop gros n'est jamais lu en entier.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "plateforme/plateforme.hpp"
#include "tessilombe/http.hpp"
#include "tessilombe/logo.hpp"
#include "tessilombe/logo/routes.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/serveur/outils.hpp"

namespace tessilombe::logo {

using namespace serveur;

namespace {

std::string_view type_du_logo(const std::filesystem::path& chemin) {
    auto suffixe = plateforme::texte_utf8(chemin.extension());
    for (const auto& type : logo::TYPES)
        if (http::egal_sans_casse(type.suffixe, suffixe)) return type.type_mime;
    return "application/octet-stream";
}

// Au plus `maximum` + 1 octets : un fichier qui grandit entre sa taille et sa lecture se voit

// encore trop gros, sans être lu en entier.
std::optional<std::string> lire_borne(const std::filesystem::path& chemin, std::uintmax_t maximum) {
    std::ifstream flux(chemin, std::ios::binary);
    if (!flux) return std::nullopt;
    std::string octets(static_cast<std::size_t>(maximum) + 1, '\0');
    flux.read(octets.data(), static_cast<std::streamsize>(octets.size()));
    if (flux.bad()) return std::nullopt;
    octets.resize(static_cast<std::size_t>(flux.gcount()));
    return octets;
}

}  // namespace

Reponse envoyer_logo(Echange& echange) {
    auto choix = parametre(echange.parametres(), "fichier");
    if (choix && !logo::choix_valide(*choix)) throw Refus("choix de logo invalide");
    auto chemin = logo::trouver(choix ? std::optional<std::string_view>(*choix) : std::nullopt);
    if (!chemin) throw Refus("aucun logo", 404);
    // La taille d'abord : un fichier énorme n'est jamais lu.
    std::error_code erreur;
    auto taille = std::filesystem::file_size(*chemin, erreur);
    if (erreur) throw Refus("logo illisible", 404);
    if (taille > logo::TAILLE_MAX) throw Refus("logo trop volumineux", 413);
    auto octets = lire_borne(*chemin, logo::TAILLE_MAX);
    if (!octets) throw Refus("logo illisible", 404);
    if (octets->size() > logo::TAILLE_MAX) throw Refus("logo trop volumineux", 413);
    return Reponse::octets(200, std::move(*octets), type_du_logo(*chemin),
                           {{"Content-Security-Policy", std::string(CSP_IMAGE)}});
}

namespace {

constexpr Route ROUTES_LOGO[] = {
    {Methode::Get, "/logo", envoyer_logo, Porte::EchecsJson},
};

}  // namespace

std::span<const Route> routes() {
    return ROUTES_LOGO;
}

}  // namespace tessilombe::logo
