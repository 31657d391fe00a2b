/*
 * Runs a request through the server's handlers in memory and collects the answer. The request
 * helpers fill a RequeteMemoire; executer, servir and aiguiller pass it to jouer, which builds the
 * context, the transport and the exchange, runs the given work and returns the response. The
 * transport feeds the request body to the handler and writes status, headers, body and the count
 * of bytes read into that same response object.
 */
#include "outils/echange_memoire.hpp"

#include <algorithm>
#include <cstring>

#include "tessilombe/http.hpp"
#include "tessilombe/serveur/essais.hpp"

namespace tests {

namespace {

namespace serveur = tessilombe::serveur;
namespace http_programme = tessilombe::http;

// Keeps a reference to the response, which must therefore outlive the transport.
class TransportMemoire final : public serveur::Transport {
  public:
    TransportMemoire(std::string corps, std::string adresse, ReponseMemoire& reponse)
        : corps_(std::move(corps)), adresse_(std::move(adresse)), reponse_(reponse) {}

    // Hands out at most what is left of the body, then returns 0 once it is used up, like a stream
    // at its end.
    std::size_t lire(char* tampon, std::size_t taille) override {
        std::size_t n = std::min(taille, corps_.size() - lu_);
        std::memcpy(tampon, corps_.data() + lu_, n);
        lu_ += n;
        reponse_.octets_lus = lu_;
        return n;
    }
    std::string lire_corps(std::size_t longueur) override {
        // lu_ never exceeds the body size, so the subtraction can't wrap. With a 10-byte body and
        // 4 bytes already read, asking for 7 exceeds the 6 left: the remainder counts as read,
        // octets_lus becomes 10 and the call throws.
        if (longueur > corps_.size() - lu_) {
            lu_ = corps_.size();
            reponse_.octets_lus = lu_;
            throw http_programme::CorpsIncomplet("corps incomplet");
        }
        std::string morceau = corps_.substr(lu_, longueur);
        lu_ += longueur;
        reponse_.octets_lus = lu_;
        return morceau;
    }
    // Appends, so a body sent in several writes ends up whole.
    void ecrire(std::string_view octets) override { reponse_.corps += octets; }
    void ecrire_entete_reponse(int statut, const http_programme::Entetes& entetes) override {
        reponse_.statut = statut;
        reponse_.entetes = entetes;
    }
    std::string adresse_distante() const override { return adresse_; }

  private:
    std::string corps_;
    std::string adresse_;
    std::size_t lu_ = 0;
    ReponseMemoire& reponse_;
};

http_programme::Requete construire(const RequeteMemoire& source,
                                   const serveur::ContexteServeur& contexte) {
    http_programme::Requete requete;
    requete.methode = source.methode;
    requete.cible = source.cible;
    auto point = source.cible.find('?');
    // For "/a?b=1", chemin is "/a" and requete_url is "b=1". Without a question mark, point is
    // npos and substr takes the whole target.
    requete.chemin = source.cible.substr(0, point);
    if (point != std::string::npos) requete.requete_url = source.cible.substr(point + 1);
    requete.entetes = source.entetes;
    auto ajouter = [&](const char* nom, std::string valeur) {
        // A header set by the test wins. That is how a test can announce a Content-Length longer
        // than the body and reach the incomplete-body case.
        if (!requete.entete(nom)) requete.entetes.emplace_back(nom, std::move(valeur));
    };
    ajouter("Host", "127.0.0.1:" + std::to_string(contexte.port));
    if (source.methode == "POST" && source.avec_jeton) ajouter("X-Jeton", contexte.jeton);
    if (!source.corps.empty()) ajouter("Content-Length", std::to_string(source.corps.size()));
    return requete;
}

// The response is declared before the transport because the transport writes into it until the
// end. If travail throws, the exception goes on to the caller and the partly filled response is
// lost.
template <class Travail>
ReponseMemoire jouer(const RequeteMemoire& source, bool reseau_ouvert, Travail&& travail) {
    serveur::ContexteServeur contexte{JETON_MEMOIRE, reseau_ouvert, PORT_MEMOIRE};
    ReponseMemoire reponse;
    TransportMemoire transport(source.corps, source.adresse_client, reponse);
    serveur::Echange echange(transport, construire(source, contexte), contexte);
    travail(echange);
    return reponse;
}

}  // namespace

std::optional<std::string> ReponseMemoire::entete(std::string_view nom) const {
    return http_programme::entete(entetes, nom);
}

nlohmann::ordered_json ReponseMemoire::json() const {
    return nlohmann::ordered_json::parse(corps, nullptr, false);
}

std::vector<std::string> cles_de(const nlohmann::ordered_json& objet) {
    std::vector<std::string> cles;
    for (const auto& [cle, valeur] : objet.items()) cles.push_back(cle);
    return cles;
}

RequeteMemoire poster_json(std::string cible, const nlohmann::ordered_json& corps) {
    return poster_texte(std::move(cible), corps.dump());
}

RequeteMemoire poster_texte(std::string cible, std::string corps) {
    RequeteMemoire requete;
    requete.cible = std::move(cible);
    requete.corps = std::move(corps);
    return requete;
}

RequeteMemoire obtenir(std::string cible) {
    RequeteMemoire requete;
    requete.methode = "GET";
    requete.cible = std::move(cible);
    return requete;
}

ReponseMemoire executer(const RequeteMemoire& requete, serveur::Gestion gestion) {
    return jouer(requete, false,
                 [&](serveur::Echange& echange) { serveur::servir(echange, gestion); });
}

ReponseMemoire servir(const RequeteMemoire& requete, serveur::Gestion gestion) {
    const std::string chemin = requete.cible.substr(0, requete.cible.find('?'));
    // A table with a single route, made to fit this request: the query is cut off the path, and a
    // method other than GET is registered as Post.
    const serveur::Route ligne[] = {
        {requete.methode == "GET" ? serveur::Methode::Get : serveur::Methode::Post, chemin, gestion,
         serveur::Porte::EchecsJson}};
    serveur::TableRoutes table;
    table.ajouter(ligne);
    return aiguiller(requete, table);
}

ReponseMemoire aiguiller(const RequeteMemoire& requete, const serveur::TableRoutes& routes,
                         bool reseau_ouvert) {
    return jouer(requete, reseau_ouvert,
                 [&](serveur::Echange& echange) { serveur::aiguiller(echange, routes); });
}

}  // namespace tests
