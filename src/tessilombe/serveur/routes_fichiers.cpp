// Les fichiers que l'utilisateur dépose et que chaque page montre : l'icône (servie avant la porte
// d'accès du mode réseau), le logo et les sons. Un nom reçu de la page n'est jamais qu'un nom
// simple cherché dans son dossier par le service du dossier ; rien d'autre ne se lit ici.
//
// Un son se sert par morceaux de 256 Kio, avec les plages d'octets des lecteurs audio : jamais
// plus d'un morceau en mémoire, même pour une musique de 60 Mio. Ces réponses s'écrivent à la
// main et ne donnent pas de ligne au journal ; les refus passent par la réponse commune.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tessilombe/favicon.hpp"
#include "tessilombe/http.hpp"
#include "tessilombe/logo.hpp"
#include "tessilombe/serveur/collection.hpp"
#include "tessilombe/serveur/outils.hpp"
#include "tessilombe/sons.hpp"

namespace tessilombe::serveur {

namespace {

constexpr std::size_t MORCEAU_SON = 262144;

std::string_view type_du_logo(const std::filesystem::path& chemin) {
    auto suffixe = chemin.extension().string();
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

// Une suite de chiffres ASCII lue comme un nombre entier, saturée : une valeur trop grande pour
// 64 bits reste au-delà de toute fin de fichier, sans déborder.
std::uint64_t nombre_sature(std::string_view chiffres) {
    constexpr auto MAXIMUM = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t valeur = 0;
    for (char c : chiffres) {
        auto chiffre = static_cast<std::uint64_t>(c - '0');
        if (valeur > (MAXIMUM - chiffre) / 10) return MAXIMUM;
        valeur = valeur * 10 + chiffre;
    }
    return valeur;
}

bool chiffres(std::string_view texte) {
    return std::all_of(texte.begin(), texte.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Une plage « bytes=debut-fin » (l'un des deux au moins), rien d'autre : pas de liste, pas
// d'espace, l'unité en minuscules.
std::optional<Plage> lire_plage(std::string_view entete) {
    entete = sans_blancs_ascii(entete);
    constexpr std::string_view UNITE = "bytes=";
    if (!entete.starts_with(UNITE)) return std::nullopt;
    entete.remove_prefix(UNITE.size());
    auto tiret = entete.find('-');
    if (tiret == std::string_view::npos) return std::nullopt;
    auto debut = entete.substr(0, tiret);
    auto fin = entete.substr(tiret + 1);
    if (!chiffres(debut) || !chiffres(fin) || (debut.empty() && fin.empty())) return std::nullopt;
    Plage plage;
    if (!debut.empty()) plage.debut = nombre_sature(debut);
    if (!fin.empty()) plage.fin = nombre_sature(fin);
    return plage;
}

std::optional<Octets> octets_de_la_plage(const Plage& plage, std::uint64_t taille) {
    Octets octets{0, taille == 0 ? 0 : taille - 1};
    if (plage.debut) {
        octets.debut = *plage.debut;
        if (plage.fin) octets.fin = *plage.fin;
    } else {
        octets.debut = taille > *plage.fin ? taille - *plage.fin : 0;
    }
    if (taille == 0 || octets.debut >= taille || octets.debut > octets.fin) return std::nullopt;
    octets.fin = std::min(octets.fin, taille - 1);
    return octets;
}

void envoyer_favicon(Echange& echange) {
    auto icone = favicon::trouver();
    if (!icone) return repondre_erreur(echange, 404, "aucun favicon");
    echange.repondre(200, icone->octets, icone->type_mime,
                     {{"Content-Security-Policy", std::string(CSP_FICHIER)}});
}

void envoyer_logo(Echange& echange) {
    auto choix = parametre(echange.parametres(), "fichier");
    if (choix && !logo::choix_valide(*choix))
        return repondre_erreur(echange, 400, "choix de logo invalide");
    auto chemin = logo::trouver(choix ? std::optional<std::string_view>(*choix) : std::nullopt);
    if (!chemin) return repondre_erreur(echange, 404, "aucun logo");
    // La taille d'abord : un fichier énorme n'est jamais lu.
    std::error_code erreur;
    auto taille = std::filesystem::file_size(*chemin, erreur);
    if (erreur) return repondre_erreur(echange, 404, "logo illisible");
    if (taille > logo::TAILLE_MAX) return repondre_erreur(echange, 413, "logo trop volumineux");
    auto octets = lire_borne(*chemin, logo::TAILLE_MAX);
    if (!octets) return repondre_erreur(echange, 404, "logo illisible");
    if (octets->size() > logo::TAILLE_MAX)
        return repondre_erreur(echange, 413, "logo trop volumineux");
    echange.repondre(200, *octets, type_du_logo(*chemin),
                     {{"Content-Security-Policy", std::string(CSP_IMAGE)}});
}

namespace {

// Le corps d'un son, morceau par morceau. Un fichier qui ne s'ouvre plus, raccourci en chemin ou
// un navigateur parti (le lecteur a sauté ailleurs) finissent la réponse sans rien dire.
void ecrire_son(Echange& echange, const std::filesystem::path& chemin, const Octets& octets) {
    std::uint64_t restant = octets.fin - octets.debut + 1;
    try {
        std::ifstream flux(chemin, std::ios::binary);
        if (!flux) return;
        flux.seekg(static_cast<std::streamoff>(octets.debut));
        std::string morceau(MORCEAU_SON, '\0');
        while (restant > 0 && flux) {
            auto voulu =
                static_cast<std::streamsize>(std::min<std::uint64_t>(restant, MORCEAU_SON));
            flux.read(morceau.data(), voulu);
            auto lus = static_cast<std::size_t>(flux.gcount());
            if (lus == 0) return;
            echange.ecrire(std::string_view(morceau.data(), lus));
            restant -= lus;
        }
    } catch (const http::ConnexionPerdue&) {
    } catch (const std::system_error&) {
    }
}

}  // namespace

void envoyer_son(Echange& echange) {
    auto nom = parametre(echange.parametres(), "fichier").value_or("");
    auto chemin = sons::chemin(nom);
    if (!chemin) return repondre_erreur(echange, 404, "son introuvable");
    std::error_code erreur;
    std::uint64_t taille = std::filesystem::file_size(*chemin, erreur);
    if (erreur) return repondre_erreur(echange, 404, "son illisible");

    Octets octets{0, taille == 0 ? 0 : taille - 1};
    int statut = 200;
    if (auto plage = lire_plage(echange.entete("Range"))) {
        auto choisis = octets_de_la_plage(*plage, taille);
        if (!choisis) {
            echange.envoyer_statut(416);
            echange.envoyer_entete("Content-Range", "bytes */" + std::to_string(taille));
            echange.envoyer_entete("Content-Length", "0");
            echange.fin_entetes();
            return;
        }
        octets = *choisis;
        statut = 206;
    }
    std::uint64_t longueur = taille == 0 ? 0 : octets.fin - octets.debut + 1;
    echange.envoyer_statut(statut);
    echange.envoyer_entete("Content-Type",
                           std::string(sons::type_mime(chemin->filename().string())));
    echange.envoyer_entete("Content-Length", std::to_string(longueur));
    echange.envoyer_entete("Accept-Ranges", "bytes");
    if (statut == 206) {
        echange.envoyer_entete("Content-Range", "bytes " + std::to_string(octets.debut) + "-" +
                                                    std::to_string(octets.fin) + "/" +
                                                    std::to_string(taille));
    }
    echange.envoyer_entete("Cache-Control", "private, max-age=600");
    echange.envoyer_entete("X-Content-Type-Options", "nosniff");
    echange.envoyer_entete("Content-Security-Policy", std::string(CSP_FICHIER));
    echange.fin_entetes();
    if (longueur > 0) ecrire_son(echange, *chemin, octets);
}

}  // namespace tessilombe::serveur
