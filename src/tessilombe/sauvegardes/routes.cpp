// Les routes du bloc des sauvegardes de la configuration : liste, téléchargement, création,
// import, restauration et suppression. Toutes sont des réglages avancés et demandent le jeton de
// page (dans l'en-tête X-Jeton, ou dans la requête d'adresse pour un lien de téléchargement).
// Les refus des sauvegardes passent à l'aiguillage, qui répond leur statut et leur phrase ; une
// erreur de la base ou du système devient 500 avec le préfixe de la route, notée au journal.
#include <fstream>

#include "plateforme/plateforme.hpp"
#include "tessilombe/acces.hpp"
#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/sauvegardes.hpp"
#include "tessilombe/serveur/outils.hpp"

namespace fs = std::filesystem;

namespace tessilombe::sauvegardes {

namespace {

using nlohmann::ordered_json;
using serveur::Echange;

constexpr std::int64_t CORPS_MAX = 2000;

ordered_json types_par_code() {
    ordered_json types = ordered_json::object();
    for (const TypeSauvegarde& type : TYPES) types[std::string(type.code)] = type.libelle;
    return types;
}

// Une erreur de la base, de l'archive ou du système de fichiers sort en échec du stockage avec
// `prefixe` ; les refus des sauvegardes passent tels quels à l'aiguillage.
template <class Action>
void stocker(std::string_view prefixe, Action&& action) {
    try {
        serveur::travailler(prefixe, action);
    } catch (const ErreurArchive& erreur) {
        throw serveur::EchecStockage(prefixe, erreur, std::current_exception());
    }
}

// Le corps JSON d'une action, un objet.
ordered_json demande(Echange& echange) {
    return serveur::objet_du_corps(echange, CORPS_MAX);
}

ordered_json nom_demande(const ordered_json& corps) {
    auto it = corps.find("nom");
    return it == corps.end() ? ordered_json() : *it;
}

serveur::Reponse api_liste(Echange&) {
    ordered_json sauvegardes;
    stocker(serveur::PREFIXE_LECTURE, [&] { sauvegardes = lister(); });
    return ordered_json{{"ok", true}, {"sauvegardes", sauvegardes}, {"types", types_par_code()}};
}

serveur::Reponse telecharger(Echange& echange) {
    fs::path fichier;
    std::uintmax_t taille = 0;
    stocker(serveur::PREFIXE_LECTURE, [&] {
        fichier = chemin(serveur::parametre(echange.parametres(), "nom").value_or(""));
        taille = fs::file_size(fichier);
    });
    // Les cinq en-têtes d'un téléchargement, sans politique : l'archive s'enregistre, elle ne
    // s'ouvre jamais dans la page.
    http::Entetes entetes = {
        {"Content-Length", std::to_string(taille)},
        {"Content-Disposition",
         "attachment; filename=\"" + plateforme::texte_utf8(fichier.filename()) + "\""},
        {"Content-Security-Policy", std::string(serveur::SANS_POLITIQUE)}};
    return serveur::Reponse::flux(
        200, "application/zip", std::move(entetes), [fichier](Sortie& sortie) {
            // Un fichier qui ne se lit plus ou un navigateur parti terminent l'envoi sans rien
            // dire.
            try {
                std::ifstream flux(fichier, std::ios::binary);
                std::vector<char> bloc(HOTES_ECRITURE);
                while (flux) {
                    flux.read(bloc.data(), static_cast<std::streamsize>(bloc.size()));
                    auto lus = static_cast<std::size_t>(flux.gcount());
                    if (lus == 0) break;
                    sortie.ecrire(std::string_view(bloc.data(), lus));
                }
            } catch (const std::exception&) {
            }
        });
}

serveur::Reponse api_creer(Echange& echange) {
    auto corps = demande(echange);
    ordered_json entree;
    stocker(serveur::PREFIXE_OPERATION, [&] {
        auto type = corps.find("type");
        if (type == corps.end() || !type->is_string() ||
            !type_nomme(type->get_ref<const std::string&>()))
            throw SauvegardeInvalide("type de sauvegarde inconnu");
        auto cle = corps.find("avec_cle");
        bool avec_cle = cle != corps.end() && cle->is_boolean() && cle->get<bool>();
        entree = creer(type->get_ref<const std::string&>(), avec_cle);
    });
    return ordered_json{{"ok", true}, {"sauvegarde", entree}};
}

serveur::Reponse api_importer(Echange& echange) {
    ordered_json entree;
    stocker(serveur::PREFIXE_OPERATION, [&] {
        entree =
            recevoir([&](char* tampon, std::size_t taille) { return echange.lire(tampon, taille); },
                     echange.longueur());
    });
    return ordered_json{{"ok", true}, {"sauvegarde", entree}};
}

serveur::Reponse api_restaurer(Echange& echange) {
    auto corps = demande(echange);
    auto confirmation = corps.find("confirmation");
    if (confirmation == corps.end() || *confirmation != true)
        throw Refus("confirmation nécessaire");
    ordered_json resume;
    stocker(serveur::PREFIXE_OPERATION, [&] {
        Demandeur demandeur =
            acces::client_de_cet_ordinateur(echange.adresse_client(), echange.requete().entetes)
                ? Demandeur::CetOrdinateur
                : Demandeur::AutreAppareil;
        resume = restaurer(nom_demande(corps), demandeur);
    });
    return ordered_json{{"ok", true}, {"resume", resume}};
}

serveur::Reponse api_supprimer(Echange& echange) {
    auto corps = demande(echange);
    stocker(serveur::PREFIXE_OPERATION, [&] { supprimer(nom_demande(corps)); });
    return ordered_json{{"ok", true}};
}

using serveur::Methode;
using serveur::Porte;

// Une archive se lit en flux sur le fil de sa requête, sans taille lue d'avance. Son délai suit
// la longueur qu'elle annonce (serveur::delai_de_la_requete) ; celui de la plus grande archive
// admise, au débit minimum, n'en est que le plafond. Une archive qui n'arrive plus est coupée par
// le débit minimum bien avant.
constexpr std::chrono::milliseconds DELAI_IMPORT = serveur::delai_envoi(TAILLE_MAX_IMPORT);

// La liste vérifie elle-même le jeton, puis le réglage avancé ; le téléchargement passe le
// réglage avancé d'abord, puis vérifie le jeton de sa requête d'adresse.
constexpr serveur::Route ROUTES[] = {
    {Methode::Get, "/api/sauvegardes", api_liste, Porte::Jeton | Porte::Avance},
    {Methode::Get, "/sauvegardes/telecharger", telecharger,
     Porte::JetonAdresse | Porte::Avance | Porte::EchecsJson},
    {Methode::Post, "/api/sauvegardes/creer", api_creer, Porte::Avance | Porte::SansEcriture},
    {Methode::Post, "/api/sauvegardes/importer", api_importer,
     Porte::Avance | Porte::EnvoiSauvegarde | Porte::SansEcriture, serveur::Correspondance::Exacte,
     DELAI_IMPORT},
    {Methode::Post, "/api/sauvegardes/restaurer", api_restaurer,
     Porte::Avance | Porte::SansEcriture},
    {Methode::Post, "/api/sauvegardes/supprimer", api_supprimer,
     Porte::Avance | Porte::SansEcriture},
};

}  // namespace

std::span<const serveur::Route> routes() {
    return ROUTES;
}

}  // namespace tessilombe::sauvegardes
