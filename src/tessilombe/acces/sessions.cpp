// Sessions du mode réseau et blocage des essais manqués.
//
// Une session est un identifiant de 32 octets tirés au hasard, gardé en mémoire avec son
// expiration et le code haché sous lequel elle a été ouverte : changer le code ferme toutes les
// sessions. Les essais manqués sont comptés par adresse de connexion (jamais d'après un en-tête,
// qu'un client écrit comme il veut) ; chaque échec bloque l'adresse deux fois plus longtemps que
// le précédent, d'une seconde à une heure, et un code juste remet le compte à zéro.
#include <algorithm>
#include <map>
#include <mutex>

#include "tessilombe/acces.hpp"
#include "tessilombe/commun/aleatoire.hpp"
#include "tessilombe/commun/encodages.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/commun/secret.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_reseau.hpp"

namespace tessilombe::acces {

namespace {

constexpr auto BLOCAGE_MAXIMUM = std::chrono::seconds(3600);
constexpr auto OUBLI_DES_ECHECS = std::chrono::hours(24);

struct Session {
    horloge::Monotone expire;
    std::string code;  // le code haché au moment de l'ouverture
};

struct Echecs {
    int nombre = 0;
    horloge::Monotone dernier;
    horloge::Monotone bloque_jusqua;
    bool essai_en_cours = false;  // un seul essai à la fois par adresse, même en parallèle
};

// Les sessions ouvertes et les essais manqués par adresse, sous un seul verrou.
struct Tenus {
    std::map<std::string, Session, std::less<>> sessions;
    std::map<std::string, Echecs, std::less<>> echecs;
};
commun::SousVerrou<Tenus> tenus;

std::string cookie_recu(const http::Entetes& entetes) {
    for (const auto& [nom, valeur] : entetes) {
        if (!http::egal_sans_casse(nom, "Cookie")) continue;
        std::string_view reste = valeur;
        while (!reste.empty()) {
            auto fin = reste.find(';');
            std::string_view morceau = reste.substr(0, fin);
            reste = fin == std::string_view::npos ? "" : reste.substr(fin + 1);
            while (!morceau.empty() && morceau.front() == ' ') morceau.remove_prefix(1);
            auto egal = morceau.find('=');
            if (egal != std::string_view::npos && morceau.substr(0, egal) == NOM_COOKIE) {
                return std::string(morceau.substr(egal + 1));
            }
        }
    }
    return "";
}

void oublier_le_passe(Tenus& etat, horloge::Monotone maintenant) {
    std::erase_if(etat.sessions, [&](const auto& s) { return s.second.expire <= maintenant; });
    std::erase_if(etat.echecs, [&](const auto& e) {
        return e.second.bloque_jusqua <= maintenant &&
               maintenant - e.second.dernier > OUBLI_DES_ECHECS;
    });
}

std::int64_t secondes_restantes(horloge::Monotone jusqua, horloge::Monotone maintenant) {
    auto reste = std::chrono::ceil<std::chrono::seconds>(jusqua - maintenant);
    return std::max<std::int64_t>(1, reste.count());
}

}  // namespace

bool session_valide(const http::Entetes& entetes) {
    auto identifiant = cookie_recu(entetes);
    if (identifiant.empty()) return false;
    auto code = config::ACCES_CODE();
    if (code.empty()) return false;
    auto etat = tenus.verrouiller();
    auto trouvee = etat->sessions.find(identifiant);
    if (trouvee == etat->sessions.end()) return false;
    if (trouvee->second.expire <= horloge::monotone() || trouvee->second.code != code) {
        etat->sessions.erase(trouvee);
        return false;
    }
    return true;
}

Essai essayer_code(std::string_view adresse_client, std::string_view code) {
    auto garde_code = config::ACCES_CODE();
    if (!mode_reseau() || garde_code.empty()) return {Essai::Issue::SansCode, "", 0};
    {
        auto etat = tenus.verrouiller();
        auto maintenant = horloge::monotone();
        auto& compte = etat->echecs[std::string(adresse_client)];
        if (compte.essai_en_cours) return {Essai::Issue::Bloquee, "", 1};
        if (compte.bloque_jusqua > maintenant) {
            return {Essai::Issue::Bloquee, "",
                    secondes_restantes(compte.bloque_jusqua, maintenant)};
        }
        compte.essai_en_cours = true;
    }
    // Le hachage est lent exprès : il se fait hors du verrou.
    bool juste = false;
    try {
        juste = commun::secret_correspond(code, garde_code);
    } catch (...) {
        auto etat = tenus.verrouiller();
        etat->echecs[std::string(adresse_client)].essai_en_cours = false;
        throw;
    }
    auto etat = tenus.verrouiller();
    auto maintenant = horloge::monotone();
    etat->echecs[std::string(adresse_client)].essai_en_cours = false;
    oublier_le_passe(*etat, maintenant);
    if (!juste) {
        auto& compte = etat->echecs[std::string(adresse_client)];
        compte.nombre = std::min(compte.nombre + 1, 30);
        compte.dernier = maintenant;
        auto blocage = std::min<std::chrono::seconds>(
            BLOCAGE_MAXIMUM,
            std::chrono::seconds(std::int64_t{1} << (std::min(compte.nombre, 13) - 1)));
        compte.bloque_jusqua = maintenant + blocage;
        return {Essai::Issue::Refusee, "", blocage.count()};
    }
    etat->echecs.erase(std::string(adresse_client));
    auto identifiant = commun::base64_url(commun::octets_aleatoires(32));
    etat->sessions[identifiant] = {maintenant + DUREE_SESSION, garde_code};
    auto duree = std::chrono::duration_cast<std::chrono::seconds>(DUREE_SESSION).count();
    return {Essai::Issue::Acceptee,
            std::string(NOM_COOKIE) + "=" + identifiant +
                "; Path=/; Max-Age=" + std::to_string(duree) + "; HttpOnly; SameSite=Strict",
            0};
}

std::string fermer_session(const http::Entetes& entetes) {
    auto identifiant = cookie_recu(entetes);
    {
        auto etat = tenus.verrouiller();
        if (!identifiant.empty()) etat->sessions.erase(identifiant);
    }
    return std::string(NOM_COOKIE) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict";
}

}  // namespace tessilombe::acces
