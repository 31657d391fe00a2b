// Les sons : un son servi à la page, l'ajout et la suppression d'un son du dossier sons depuis
// la page de configuration. Un nom reçu de la page n'est jamais qu'un nom simple cherché dans le
// dossier par son service ; toutes les vérifications du son (nom, taille, contenu, nombre de
// fichiers) sont celles du dossier ; la route borne l'envoi sur sa longueur annoncée avant d'en
// lire un octet, refuse un envoi coupé en chemin (jamais rangé comme s'il était complet) et rend la
// liste à jour.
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

#include "plateforme/plateforme.hpp"
#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/http.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/serveur/outils.hpp"
#include "tessilombe/sons.hpp"
#include "tessilombe/sons/routes.hpp"

namespace tessilombe::sons {

using namespace serveur;

// Un son se sert par morceaux de 256 Kio, avec les plages d'octets des lecteurs audio : jamais
// plus d'un morceau en mémoire, même pour une musique de 60 Mio. Ces réponses partent en flux, avec
// leurs seuls en-têtes, et ne donnent pas de ligne au journal ; les refus se lèvent.
namespace {

constexpr std::size_t MORCEAU_SON = 262144;

// Plage d'octets demandée par l'en-tête Range, telle qu'écrite (nombres saturés à 2^64 - 1).
struct Plage {
    std::optional<std::uint64_t> debut;
    std::optional<std::uint64_t> fin;  // sans début : les `fin` derniers octets
};
// Les octets servis, bornes comprises.
struct Octets {
    std::uint64_t debut = 0;
    std::uint64_t fin = 0;
};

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

// Les octets servis d'un fichier de `taille` octets ; rien : 416.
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

// Le corps d'un son, morceau par morceau. Un fichier qui ne s'ouvre plus, raccourci en chemin ou
// un navigateur parti (le lecteur a sauté ailleurs) finissent la réponse sans rien dire.
void ecrire_son(Sortie& sortie, const std::filesystem::path& chemin, const Octets& octets) {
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
            sortie.ecrire(std::string_view(morceau.data(), lus));
            restant -= lus;
        }
    } catch (const http::ConnexionPerdue&) {
    } catch (const std::system_error&) {
    }
}

}  // namespace

Reponse envoyer_son(Echange& echange) {
    auto nom = parametre(echange.parametres(), "fichier").value_or("");
    auto chemin = sons::chemin(nom);
    if (!chemin) throw Refus("son introuvable", 404);
    std::error_code erreur;
    std::uint64_t taille = std::filesystem::file_size(*chemin, erreur);
    if (erreur) throw Refus("son illisible", 404);

    Octets octets{0, taille == 0 ? 0 : taille - 1};
    int statut = 200;
    if (auto plage = lire_plage(echange.entete("Range"))) {
        auto choisis = octets_de_la_plage(*plage, taille);
        if (!choisis) {
            return Reponse::flux(
                416, "",
                {{"Content-Range", "bytes */" + std::to_string(taille)}, {"Content-Length", "0"}},
                [](Sortie&) {});
        }
        octets = *choisis;
        statut = 206;
    }
    std::uint64_t longueur = taille == 0 ? 0 : octets.fin - octets.debut + 1;
    http::Entetes entetes = {{"Content-Length", std::to_string(longueur)},
                             {"Accept-Ranges", "bytes"}};
    if (statut == 206) {
        entetes.emplace_back("Content-Range", "bytes " + std::to_string(octets.debut) + "-" +
                                                  std::to_string(octets.fin) + "/" +
                                                  std::to_string(taille));
    }
    entetes.emplace_back("Cache-Control", "private, max-age=600");
    return Reponse::flux(statut, sons::type_mime(plateforme::texte_utf8(chemin->filename())),
                         std::move(entetes), [chemin = *chemin, octets, longueur](Sortie& sortie) {
                             if (longueur > 0) ecrire_son(sortie, chemin, octets);
                         });
}

namespace {

Reponse televerser_son(Echange& echange) {
    const std::string phrase = "fichier vide ou trop lourd (" +
                               std::to_string(sons::TAILLE_MAX / 1024 / 1024) + " Mo au maximum)";
    auto octets = envoi_entier(echange, sons::TAILLE_MAX, phrase);
    auto nom = parametre(echange.parametres(), "nom").value_or("");
    std::string enregistre;
    nlohmann::ordered_json liste;
    // Un son refusé (SonRefuse) passe à l'aiguillage, qui répond son statut et sa phrase. Le
    // corps lu, le son se pose sous le droit d'écrire : une restauration passée pendant l'envoi
    // rend le 409, et rien n'arrive dans le dossier qu'elle a posé.
    const base::Ecriture droit = base::droit_d_ecrire();
    travailler(PREFIXE_ENREGISTREMENT, [&] {
        enregistre = sons::enregistrer(nom, octets);
        liste = sons::lister();
    });
    return nlohmann::ordered_json{{"ok", true}, {"nom", enregistre}, {"sons", liste}};
}

Reponse supprimer_son(Echange& echange) {
    auto demande = echange.json_du_corps(echange.longueur(), 2000);
    if (!demande.is_object()) throw Refus("introuvable", 404);
    const auto* nom = champ(demande, "nom");
    if (!nom || !nom->is_string() || !sons::nom_valide(nom->get_ref<const std::string&>()))
        throw Refus("son introuvable", 404);
    bool supprime = false;
    nlohmann::ordered_json liste;
    // Un fichier ouvert ailleurs ou protégé : la page reçoit la raison, jamais le silence.
    const base::Ecriture droit = base::droit_d_ecrire();
    travailler(PREFIXE_SUPPRESSION, [&] {
        supprime = sons::supprimer(nom->get_ref<const std::string&>());
        if (supprime) liste = sons::lister();
    });
    if (!supprime) throw Refus("son introuvable", 404);
    return nlohmann::ordered_json{{"ok", true}, {"sons", liste}};
}

}  // namespace

namespace {

constexpr Route ROUTES_SONS[] = {
    {Methode::Get, "/son", envoyer_son, Porte::EchecsJson},
    envoi("/api/sons/televerser", televerser_son, sons::TAILLE_MAX, Porte::EnvoiSon),
    {Methode::Post, "/api/sons/supprimer", supprimer_son},
};

}  // namespace

std::span<const Route> routes() {
    return ROUTES_SONS;
}

}  // namespace tessilombe::sons
