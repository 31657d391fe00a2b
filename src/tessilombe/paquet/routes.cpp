// Les routes des paquets. L'ouverture en flux envoie une ligne JSON par évènement (NDJSON), sans
// longueur, chaque ligne aussitôt écrite ; une page partie ne coupe jamais l'ouverture : les
// lignes suivantes sont perdues, les cartes rangées quand même, et le résultat attend la page
// suivante dans l'état de l'ouverture. Une page rechargée a souvent déjà fermé sa connexion
// quand la dernière ligne part : l'écriture réussit quand même (le noyau la prend), d'où la
// question posée à la connexion avant de tenir le résultat pour remis.
//
// La remise de ce résultat consomme un état : le GET qui la demande porte le jeton de page comme
// un POST, pour qu'une page d'un autre site ne puisse pas la prendre.
//
// La réserve se pilote d'ici aussi : remplir (réveil du pré-chargeur, sous son plafond et ses
// pauses), vider, et son état pour la configuration et la page des paquets.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <system_error>

#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/commun/ascii.hpp"
#include "tessilombe/commun/json_canonique.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_reserve.hpp"
#include "tessilombe/http.hpp"
#include "tessilombe/paquet/interne.hpp"
#include "tessilombe/paquet/routes.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/reserve.hpp"
#include "tessilombe/serveur/outils.hpp"
#include "tessilombe/serveur/routes.hpp"
#include "tessilombe/stats.hpp"
#include "tessilombe/tirage.hpp"

namespace tessilombe::paquet {

namespace {

nlohmann::ordered_json avec_ok(const nlohmann::ordered_json& donnees) {
    nlohmann::ordered_json reponse = {{"ok", true}};
    for (const auto& [cle, valeur] : donnees.items()) reponse[cle] = valeur;
    return reponse;
}

// Quand la réserve refuse le clic : un Refus 409 qui dit combien attendre. Une erreur de la base
// ou du système en lisant son état ne bloque pas l'ouverture.
void refuser_si_bloque() {
    nlohmann::ordered_json statut;
    try {
        statut = voisins()->statut_ouverture();
    } catch (const base::ErreurBase&) {
        return;
    } catch (const std::system_error&) {
        return;
    }
    if (!statut.value("bloque", false)) return;
    throw Refus("Le prochain paquet n'est pas encore prêt (" +
                    commun::minuscules_ascii(statut.value("texte", std::string())) + ").",
                409,
                {{"bloque", true},
                 {"minutes", statut.value("minutes", nlohmann::ordered_json(0))},
                 {"reste", statut.value("reste", nlohmann::ordered_json(0))},
                 {"secondes", statut.value("secondes", nlohmann::ordered_json(0))}});
}

// L'échec d'une ouverture dans le flux, dont l'en-tête est déjà parti : son statut et son
// message deviennent le dernier événement.
struct Echec {
    int code;
    std::string message;
};

template <class F>
std::optional<Echec> essayer_dans_le_flux(F&& travail, std::string_view prefixe_base) {
    try {
        serveur::travailler(prefixe_base, travail);
        return std::nullopt;
    } catch (const Refus& refus) {
        return Echec{refus.statut(), refus.what()};
    } catch (const serveur::EchecStockage& echec) {
        serveur::noter(echec);
        return Echec{500, echec.what()};
    }
}

constexpr std::string_view ENREGISTREMENT = "enregistrement impossible : ";

}  // namespace

serveur::Reponse api_paquet(serveur::Echange&, tirage::FilsCandidats& candidats, FilsStats& stats) {
    const FilsOuverture fils{candidats, stats};
    refuser_si_bloque();
    nlohmann::ordered_json resultat;
    serveur::travailler(ENREGISTREMENT, [&] { resultat = ouvrir_paquet(fils); });
    marquer_vu();
    return avec_ok(resultat);
}

// Le refus d'un paquet pas encore prêt part avant l'en-tête ; l'ouverture elle-même s'écrit dans
// le flux, une fois l'en-tête parti.
serveur::Reponse api_paquet_flux(serveur::Echange&, tirage::FilsCandidats& candidats,
                                 FilsStats& stats) {
    const FilsOuverture fils{candidats, stats};
    refuser_si_bloque();
    return serveur::Reponse::flux(
        200, "application/x-ndjson; charset=utf-8", {{"X-Accel-Buffering", "no"}},
        [fils](Sortie& sortie) {
            std::atomic<bool> coupe{false};
            Emission emettre = [&sortie, &coupe](const Evenement& evenement) {
                if (coupe.load()) return;
                try {
                    sortie.ecrire(commun::json_ordonne(evenement) + "\n");
                } catch (const http::ConnexionPerdue&) {
                    coupe.store(true);
                } catch (const std::system_error&) {
                    coupe.store(true);
                }
            };
            Annonceur annonceur(emettre);
            auto echec = essayer_dans_le_flux(
                [&] {
                    auto resultat = ouvrir_paquet(fils, &annonceur);
                    emettre({{"type", "fin"}, {"donnees", avec_ok(resultat)}});
                    if (!coupe.load() && !sortie.client_parti()) marquer_vu();
                },
                ENREGISTREMENT);
            if (echec)
                emettre({{"type", "erreur"}, {"code", echec->code}, {"message", echec->message}});
        });
}

serveur::Reponse api_paquet_retirer(serveur::Echange& echange) {
    const auto demande = serveur::objet_du_corps(echange, 2000);
    nlohmann::ordered_json ids = demande.contains("ids") ? demande["ids"] : nullptr;
    nlohmann::ordered_json resultat;
    serveur::travailler(serveur::PREFIXE_SUPPRESSION, [&] { resultat = retirer_du_paquet(ids); });
    return avec_ok(resultat);
}

serveur::Reponse api_paquet_etat(serveur::Echange& echange) {
    auto parametres = echange.parametres();
    auto valeurs = parametres.find("recuperer");
    // La variante qui consomme le résultat a déjà passé le jeton de page à sa porte.
    bool recuperer =
        valeurs != parametres.end() && !valeurs->second.empty() && valeurs->second.front() == "1";
    return avec_ok(etat_ouverture(recuperer));
}

namespace {

// L'état de la réserve à plat après "ok", celui des statistiques de fond sous "stats".
nlohmann::ordered_json etat_de_la_reserve() {
    auto reponse = avec_ok(nlohmann::ordered_json(reserve::etat()));
    reponse["stats"] = stats::etat();
    return reponse;
}

}  // namespace

serveur::Reponse api_reserve_remplir(serveur::Echange&) {
    bool desactive = false;
    nlohmann::ordered_json reponse;
    serveur::travailler(serveur::PREFIXE_ECRITURE, [&] {
        desactive = !config::RESERVE_ACTIVE();
        if (desactive) return;
        reserve::reveiller(reserve::Demande::Oui);
        reponse = etat_de_la_reserve();
    });
    if (desactive) throw Refus("le pré-chargement est désactivé", 409);
    return reponse;
}

serveur::Reponse api_reserve_vider(serveur::Echange&) {
    nlohmann::ordered_json reponse;
    serveur::travailler(serveur::PREFIXE_ECRITURE, [&] {
        reserve::vider();
        reponse = etat_de_la_reserve();
    });
    return reponse;
}

serveur::Reponse envoyer_reserve(serveur::Echange&) {
    nlohmann::ordered_json reponse;
    serveur::travailler(serveur::PREFIXE_LECTURE, [&] { reponse = etat_de_la_reserve(); });
    return reponse;
}

serveur::Reponse envoyer_ouverture_reserve(serveur::Echange&) {
    nlohmann::ordered_json reponse;
    serveur::travailler(serveur::PREFIXE_LECTURE, [&] {
        reponse = avec_ok(nlohmann::ordered_json(reserve::statut_ouverture()));
    });
    return reponse;
}

namespace {

using serveur::Methode;
using serveur::Porte;

using serveur::lier;

}  // namespace

std::vector<serveur::Route> routes(tirage::FilsCandidats& candidats, FilsStats& stats) {
    return {
        {Methode::Post, "/api/paquet", lier<api_paquet>(candidats, stats), Porte::Wikipedia},
        {Methode::Post, "/api/paquet/flux", lier<api_paquet_flux>(candidats, stats),
         Porte::Wikipedia},
        {Methode::Post, "/api/paquet/retirer", api_paquet_retirer, Porte::Wikipedia},
        {Methode::Get, "/api/paquet/etat", api_paquet_etat, Porte::JetonPourRecuperer},
        {Methode::Post, "/api/reserve/remplir", api_reserve_remplir,
         Porte::Wikipedia | Porte::Avance},
        {Methode::Post, "/api/reserve/vider", api_reserve_vider, Porte::Avance},
        {Methode::Get, "/api/reserve", envoyer_reserve},
        {Methode::Get, "/api/reserve/ouverture", envoyer_ouverture_reserve},
    };
}

}  // namespace tessilombe::paquet
