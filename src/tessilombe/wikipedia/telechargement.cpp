// Le téléchargement gardé d'un fichier Wikimedia (une image, en pratique). Même courtoisie que la
// requête polie : un échange à la fois sous le verrou réseau, la pause depuis la dernière
// réponse, le même User-Agent, rien pendant un import en lot. Il ne quitte jamais Wikimedia :
// chaque adresse, redirections comprises, est vérifiée avant d'être demandée, et le corps est
// plafonné. Un saut de redirection tient le verrou du début de sa pause à la fin de son corps ;
// une limite de temps globale empêche un corps qui goutte de le tenir indéfiniment. La pause
// suivante compte de la fin du corps, pas de l'arrivée des en-têtes : un gros fichier lent ne
// l'écourte pas.
#include <charconv>

#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_systeme.hpp"
#include "tessilombe/wikipedia/interne.hpp"

namespace tessilombe::wikipedia {

namespace {

bool est_redirection(long statut) {
    return statut == 301 || statut == 302 || statut == 303 || statut == 307 || statut == 308;
}

// « Content-Length » : absent ou vide compte 0 ; une valeur qui n'est pas un entier est refusée.
std::int64_t longueur_declaree(const EnTetes& entetes) {
    std::string texte = entetes.valeur("Content-Length").value_or("");
    if (texte.empty()) return 0;
    std::string_view chiffres = texte;
    if (chiffres.front() == '+') chiffres.remove_prefix(1);
    std::int64_t longueur = 0;
    auto [fin, erreur] =
        std::from_chars(chiffres.data(), chiffres.data() + chiffres.size(), longueur);
    if (erreur != std::errc{} || fin != chiffres.data() + chiffres.size())
        throw ValeurInvalide("longueur déclarée invalide : " + texte);
    return longueur;
}

}  // namespace

std::string telecharger(const std::string& url, std::int64_t max_octets, int max_redirections) {
    if (interne::refuse_par_lot())
        throw EchecRequete("une importation en lot est en cours : patiente jusqu'à sa fin");
    interne::session().definir_agent(agent());

    std::string adresse = url;
    for (std::int64_t saut = 0; saut <= max_redirections; ++saut) {
        if (!adresse_wikimedia(adresse))
            throw ValeurInvalide("adresse non autorisée (seuls les serveurs Wikimedia le sont)");

        interne::LignesApresVerrou lignes;
        std::unique_lock garde(interne::verrou_reseau());
        interne::attendre_la_pause(horloge::Secondes(config::PAUSE()));
        interne::FinDeReponse fin_de_reponse;
        const horloge::Monotone debut = horloge::monotone();
        std::optional<std::string> suivante;
        std::string corps;
        std::int64_t total = 0;

        auto sur_entetes = [&](long statut, const EnTetes& entetes) {
            const horloge::Monotone arrivee = horloge::monotone();
            fin_de_reponse.entetes_arrives();
            lignes.reseau(adresse, {}, statut, arrivee - debut);
            if (est_redirection(statut)) {
                std::string location = entetes.valeur("Location").value_or("");
                if (!location.empty()) {
                    // Une référence illisible devient une adresse vide, que la garde refuse.
                    suivante = resoudre_reference(adresse, location).value_or("");
                    return Suite::Arreter;
                }
            }
            if (statut >= 400 && statut <= 599) throw ErreurHttp(statut, {});
            if (longueur_declaree(entetes) > max_octets) throw ValeurInvalide("fichier trop lourd");
            return Suite::Continuer;
        };
        auto sur_morceau = [&](std::string_view morceau) {
            total += static_cast<std::int64_t>(morceau.size());
            if (total > max_octets) throw ValeurInvalide("fichier trop lourd");
            corps.append(morceau);
            return Suite::Continuer;
        };
        interne::session().obtenir_en_flux(adresse, interne::options_telechargement(), sur_entetes,
                                           sur_morceau);
        if (!suivante) return corps;
        adresse = std::move(*suivante);
    }
    throw ValeurInvalide("trop de redirections");
}

}  // namespace tessilombe::wikipedia
