// Le manifeste « manifest.json » d'une archive et la forme des deux membres JSON faits en
// mémoire. La lecture ne lit jamais plus de 200000 octets du manifeste, quelle que soit la
// taille de l'archive : la liste l'appelle pour chaque sauvegarde du dossier.
#include <algorithm>

#include "tessilombe/commun/json_canonique.hpp"
#include "tessilombe/commun/valeurs.hpp"
#include "tessilombe/sauvegardes/interne.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::sauvegardes::interne {

namespace {

using nlohmann::ordered_json;

constexpr std::uint64_t TAILLE_MAX_MANIFESTE = 200000;

void ecrire_indente(std::string& sortie, const ordered_json& valeur, int niveau) {
    auto retrait = [&](int n) { sortie.append(static_cast<std::size_t>(n), ' '); };
    if (valeur.is_object() || valeur.is_array()) {
        bool objet = valeur.is_object();
        if (valeur.empty()) {
            sortie += objet ? "{}" : "[]";
            return;
        }
        sortie += objet ? "{\n" : "[\n";
        std::size_t reste = valeur.size();
        for (auto it = valeur.begin(); it != valeur.end(); ++it) {
            retrait(niveau + 1);
            if (objet) sortie += commun::chaine_json(it.key()) + ": ";
            ecrire_indente(sortie, *it, niveau + 1);
            sortie += --reste ? ",\n" : "\n";
        }
        retrait(niveau);
        sortie += objet ? "}" : "]";
        return;
    }
    sortie += commun::json_canonique(valeur);
}

// Un entier JSON écrit comme tel : ni booléen, ni nombre à virgule ou à exposant.
bool entier_json(const ordered_json& valeur) {
    return valeur.is_number_integer();
}

bool entier_negatif(const ordered_json& valeur) {
    return valeur.is_number_integer() && !valeur.is_number_unsigned() &&
           valeur.get<std::int64_t>() < 0;
}

}  // namespace

std::string json_indente(const ordered_json& valeur) {
    std::string sortie;
    ecrire_indente(sortie, valeur, 0);
    return sortie;
}

ordered_json lire_manifeste(const ArchiveLue& archive) {
    auto index = archive.trouver("manifest.json");
    if (!index)
        throw SauvegardeInvalide(
            "ce fichier n'est pas une sauvegarde Tessilombe (manifest.json absent)");
    if (archive.membre(*index).taille > TAILLE_MAX_MANIFESTE)
        throw SauvegardeInvalide("manifeste trop gros");

    std::string octets = archive.lire_entier(*index, TAILLE_MAX_MANIFESTE);
    // nlohmann passe une marque d'ordre des octets sans rien dire : elle rend le texte illisible.
    if (octets.starts_with("\xEF\xBB\xBF") || !unicode::utf8_valide(octets) ||
        commun::json_trop_profond(octets))
        throw SauvegardeInvalide("manifeste illisible");
    ordered_json manifeste = ordered_json::parse(octets, nullptr, false);
    if (manifeste.is_discarded()) throw SauvegardeInvalide("manifeste illisible");

    if (!manifeste.is_object() || !manifeste.contains("format") ||
        manifeste["format"] != std::string(FORMAT))
        throw SauvegardeInvalide("ce fichier n'est pas une sauvegarde Tessilombe");

    const ordered_json* version =
        manifeste.contains("version_format") ? &manifeste["version_format"] : nullptr;
    if (!version || !entier_json(*version) || entier_negatif(*version) ||
        version->get<std::uint64_t>() < 1 ||
        version->get<std::uint64_t>() > static_cast<std::uint64_t>(VERSION_FORMAT))
        throw SauvegardeInvalide(
            "format de sauvegarde inconnu (créée par une autre version du programme ?)");

    if (!manifeste.contains("type") || !manifeste["type"].is_string() ||
        !type_nomme(manifeste["type"].get_ref<const std::string&>()))
        throw SauvegardeInvalide("type de sauvegarde inconnu");

    if (manifeste.contains("schema_base") && !manifeste["schema_base"].is_null()) {
        const ordered_json& schema = manifeste["schema_base"];
        if (!entier_json(schema) || entier_negatif(schema))
            throw SauvegardeInvalide("version de base invalide");
    }
    return manifeste;
}

}  // namespace tessilombe::sauvegardes::interne
