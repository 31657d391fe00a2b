// Le carré montré aux autres collectionneurs : la page le dessine depuis la part visible du
// cercle et l'envoie ; il est gardé avec la signature de l'état dont il est tiré (fichier de la
// photo et cadrage). Un carré qui ne correspond plus n'est jamais remis aux pairs : ils verraient
// une photo remplacée ou un cadrage abandonné jusqu'au prochain envoi de la page.
#include <nlohmann/json.hpp>
#include <system_error>

#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/commun/aleatoire.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/commun/secret.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/parametres/enregistrement.hpp"
#include "tessilombe/photo.hpp"
#include "tessilombe/photo/interne.hpp"

namespace tessilombe::photo {

namespace {

constexpr std::string_view CLE_PARTAGEE = "profil.photo_partagee";

bool format_partage(const std::optional<std::string>& ext) {
    for (std::string_view format : PARTAGE_FORMATS)
        if (ext == format) return true;
    return false;
}

}  // namespace

std::string signature_actuelle(base::Connexion& conn) {
    EtatPhoto etat = reglages(conn);
    return std::to_string(etat.version) + "|" + commun::forme_generale(etat.zoom) + "|" +
           commun::forme_generale(etat.x) + "|" + commun::forme_generale(etat.y) + "|" +
           commun::decimales_fixes(etat.ratio, 5);
}

bool partage_a_jour(base::Connexion& conn) {
    if (!trouver() || !trouver_partage()) return false;
    nlohmann::json gardee = parametres::lire_preference(conn, CLE_PARTAGEE, "");
    return gardee.is_string() && gardee.get<std::string>() == signature_actuelle(conn);
}

void enregistrer_partage(base::Connexion& conn, std::string_view octets) {
    if (!trouver()) throw PhotoRefusee("il n'y a pas de photo de profil");
    if (octets.empty() || octets.size() > PARTAGE_MAX)
        throw PhotoRefusee("la version partagée est vide ou trop lourde (" +
                           std::to_string(PARTAGE_MAX / 1024) + " Ko au maximum)");
    auto ext = type_image(octets);
    if (!format_partage(ext))
        throw PhotoRefusee("la version partagée doit être une image png, jpg ou webp");
    auto d = dimensions(octets, *ext);
    auto dans_les_bornes = [](double cote) {
        return double(PARTAGE_COTE[0]) <= cote && cote <= double(PARTAGE_COTE[1]);
    };
    if (!d || !dans_les_bornes(d->largeur) || !dans_les_bornes(d->hauteur))
        throw PhotoRefusee("dimensions refusées (de " + std::to_string(PARTAGE_COTE[0]) + " à " +
                           std::to_string(PARTAGE_COTE[1]) + " pixels de côté)");
    {
        std::lock_guard garde(interne::verrou());
        interne::remplacer_famille(PARTAGE, *ext, [&](const std::filesystem::path& cible) {
            interne::ecrire_octets(cible, octets);
        });
    }
    parametres::ecrire(conn, CLE_PARTAGEE, signature_actuelle(conn));
    journal::logiciel("Photo de profil : version partagée avec le Hall enregistrée (" +
                      std::to_string(octets.size() / 1024) + " Ko, " +
                      commun::decimales_fixes(d->largeur, 0) + "\u00D7" +
                      commun::decimales_fixes(d->hauteur, 0) + ")");
}

// Un carré périmé (photo repositionnée, remplacée, revenue d'une sauvegarde) reste remis tel quel
// jusqu'au suivant : sans lui, les autres ne verraient aucune photo en attendant.
std::optional<CarrePartage> partage_pour_le_hall() {
    try {
        auto fichier = trouver_partage();
        if (!fichier || !trouver()) return std::nullopt;
        std::string octets = interne::lire_tout(*fichier);
        if (!format_partage(type_image(octets)) || octets.size() > PARTAGE_MAX) return std::nullopt;
        std::string empreinte = commun::hexadecimal(commun::sha256(octets)).substr(0, 16);
        return CarrePartage{std::move(octets), type_mime(*fichier), std::move(empreinte)};
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace tessilombe::photo
