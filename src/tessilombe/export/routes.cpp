// Les deux routes des exports. La longueur déclarée est jugée avant toute lecture (rien sans
// longueur, rien au-delà de la limite de la route), puis exactement cette longueur est lue : un
// corps qui s'arrête avant n'est jamais rangé comme complet.
#include <functional>
#include <nlohmann/json.hpp>
#include <system_error>

#include "plateforme/plateforme.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/export.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/serveur/outils.hpp"

namespace fs = std::filesystem;

namespace tessilombe::export_ {

namespace {

std::string lire_corps(serveur::Echange& echange, std::size_t maximum) {
    std::int64_t longueur = echange.longueur();
    if (longueur <= 0) throw Refus("corps vide");
    if (static_cast<std::uint64_t>(longueur) > maximum) throw TropVolumineuse();
    // La longueur est déjà jugée : seul l'envoi interrompu peut encore être refusé.
    return serveur::envoi_entier(echange, longueur, "corps vide");
}

// Le fichier rangé et sa réponse ; un refus passe à l'aiguillage avec son statut, un échec du
// système devient « écriture impossible : ».
serveur::Reponse ranger(const std::function<fs::path()>& rangement) {
    fs::path ecrit;
    serveur::travailler(serveur::PREFIXE_ECRITURE, [&] { ecrit = rangement(); });
    std::string relatif =
        plateforme::texte_utf8_generique(ecrit.lexically_relative(config::dossiers()->RACINE));
    return nlohmann::ordered_json{{"fichier", relatif}};
}

std::string parametre(const serveur::Parametres& parametres, std::string_view nom) {
    return serveur::parametre(parametres, nom).value_or("");
}

}  // namespace

serveur::Reponse api_export(serveur::Echange& echange) {
    serveur::Parametres parametres = echange.parametres();
    const std::string corps = lire_corps(echange, TAILLE_MAX);
    return ranger([&] {
        return enregistrer(parametre(parametres, "rarete"), parametre(parametres, "fichier"),
                           corps);
    });
}

serveur::Reponse api_export_document(serveur::Echange& echange) {
    serveur::Parametres parametres = echange.parametres();
    const std::string corps = lire_corps(echange, TAILLE_MAX_DOCUMENT);
    return ranger([&] {
        return enregistrer_document(parametre(parametres, "format"),
                                    parametre(parametres, "rarete"),
                                    parametre(parametres, "fichier"), corps);
    });
}

namespace {

constexpr serveur::Route ROUTES_EXPORT[] = {
    serveur::envoi("/export", api_export, TAILLE_MAX, serveur::Porte::EnvoiExport,
                   serveur::Porte::EchecsJson | serveur::Porte::SansEcriture),
    serveur::envoi("/export-document", api_export_document, TAILLE_MAX_DOCUMENT,
                   serveur::Porte::EnvoiExport,
                   serveur::Porte::EchecsJson | serveur::Porte::SansEcriture),
};

}  // namespace

std::span<const serveur::Route> routes() {
    return ROUTES_EXPORT;
}

}  // namespace tessilombe::export_
