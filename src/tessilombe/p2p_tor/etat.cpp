// L'état de Tor pour la page du Hall : faut-il Tor, répond-il et où, quel programme a été
// trouvé, le programme l'a-t-il lancé, la dernière erreur, le torrc à copier et les adresses
// essayées. Aucune sonde ni recherche quand le mode de connexion n'a pas besoin de Tor.
#include <nlohmann/json.hpp>

#include "plateforme/plateforme.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_partage.hpp"
#include "tessilombe/p2p_tor.hpp"
#include "tessilombe/p2p_tor/interne.hpp"

namespace tessilombe::p2p_tor {

nlohmann::ordered_json etat_pour_page() {
    using Json = nlohmann::ordered_json;
    const bool requis = config::P2P_TRANSPORT() == "tor";
    DetectionTor detection;
    std::optional<std::filesystem::path> executable;
    if (requis) {
        detection = detecter();
        executable = trouver_executable();
    }
    std::string ports;
    for (const auto& [genre, valeur] :
         {std::pair<const char*, std::string>{"socks", config::P2P_TOR_SOCKS()},
          {"controle", config::P2P_TOR_CONTROLE()}})
        for (const std::string& candidat : p2p_transport::candidats_tor(genre, valeur))
            ports += (ports.empty() ? "" : " / ") + candidat;
    auto texte_ou_nul = [](const std::optional<std::string>& texte) {
        return texte ? Json(*texte) : Json(nullptr);
    };
    const auto erreur = erreur_du_dernier_lancement();

    Json etat = Json::object();
    etat["requis"] = requis;
    etat["detecte"] = detection.socks.has_value() && detection.controle.has_value();
    etat["socks"] = texte_ou_nul(detection.socks);
    etat["controle"] = texte_ou_nul(detection.controle);
    etat["navigateur"] = detection.navigateur;
    etat["executable"] =
        executable ? Json(plateforme::texte_utf8(executable->make_preferred())) : Json(nullptr);
    etat["auto"] = config::P2P_TOR_AUTO();
    etat["lance_par_nous"] = lance_par_nous();
    etat["erreur"] = erreur ? Json(*erreur) : Json(nullptr);
    etat["torrc"] = torrc_a_copier();
    etat["ports_testes"] = ports;
    etat["url_expert_bundle"] = URL_EXPERT_BUNDLE;
    etat["url_navigateur"] = URL_NAVIGATEUR;
    return etat;
}

}  // namespace tessilombe::p2p_tor
