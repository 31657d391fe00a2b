// Côté client de la couche HTTP : une prise TCP sortante bloquante dont chaque attente a son
// délai, et un échange HTTP/1.1 (une requête, une réponse, connexion fermée ensuite) lu par
// l'analyseur de réponses de Beast sous le plafond du corps. Sert au transport entre pairs, au
// tunnel SOCKS5 et au port de contrôle de Tor.
//
// Chaque prise a sa propre boucle d'évènements, que seul le fil de l'opération fait tourner, le
// temps d'une attente (run_for) : une opération qui n'a pas fini à temps est annulée et rend
// std::errc::timed_out. `couper` (un autre fil) ne fait que l'appel système shutdown, sous le
// verrou de la prise ; la fermeture elle-même attend que l'opération en cours soit rendue, pour
// que le numéro de la prise ne soit jamais repris sous une opération qui s'en sert encore.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <mutex>
#include <optional>
#include <system_error>

#include "tessilombe/http/client.hpp"

namespace net = boost::asio;
namespace bhttp = boost::beast::http;
using net::ip::tcp;

namespace tessilombe::http {

struct Prise::Interne {
    explicit Interne(std::chrono::milliseconds d) : delai(d) {}
    net::io_context boucle;
    tcp::socket prise{boucle};
    std::chrono::milliseconds delai;
    std::optional<std::chrono::steady_clock::time_point> echeance;
    std::mutex verrou;  // protège coupee, occupee et la fermeture de la prise
    bool coupee = false;
    bool occupee = false;
};

namespace {

// Une erreur de Boost devenue erreur standard, avec le texte du système.
[[noreturn]] void lever(const boost::system::error_code& erreur) {
    if (erreur.category() == boost::system::system_category())
        throw std::system_error(std::error_code(erreur.value(), std::system_category()));
    if (erreur.category() == boost::system::generic_category())
        throw std::system_error(std::error_code(erreur.value(), std::generic_category()));
    throw std::system_error(std::make_error_code(std::errc::io_error), erreur.message());
}

// Le temps d'une opération : refusée sur une prise coupée ; la prise coupée pendant l'opération
// est fermée à sa fin.
class Usage {
  public:
    explicit Usage(Prise::Interne& interne) : interne_(interne) {
        std::lock_guard verrou(interne_.verrou);
        if (interne_.coupee) throw std::system_error(std::make_error_code(std::errc::not_connected));
        interne_.occupee = true;
    }
    ~Usage() {
        std::lock_guard verrou(interne_.verrou);
        interne_.occupee = false;
        boost::system::error_code ignoree;
        if (interne_.coupee) interne_.prise.close(ignoree);
    }
    Usage(const Usage&) = delete;
    Usage& operator=(const Usage&) = delete;

  private:
    Prise::Interne& interne_;
};

// Lance une opération asynchrone et fait tourner la boucle au plus `delai` ; au-delà, l'opération
// est annulée et rend timed_out. L'échéance de la prise, quand elle en a une, raccourcit le délai :
// un pair qui donne sa réponse goutte à goutte ne tient pas la prise plus longtemps que l'échange
// entier n'y a droit. Rend le nombre d'octets de l'opération.
template <class Lancer>
std::size_t attendre(Prise::Interne& interne, std::chrono::milliseconds delai, Lancer&& lancer,
                     boost::system::error_code& erreur) {
    if (interne.echeance) {
        auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(
            *interne.echeance - std::chrono::steady_clock::now());
        if (reste <= std::chrono::milliseconds(0))
            throw std::system_error(std::make_error_code(std::errc::timed_out));
        delai = std::min(delai, reste);
    }
    bool fini = false;
    std::size_t octets = 0;
    lancer([&](const boost::system::error_code& e, std::size_t n) {
        erreur = e;
        octets = n;
        fini = true;
    });
    interne.boucle.restart();
    interne.boucle.run_for(delai);
    if (!fini) {
        boost::system::error_code ignoree;
        interne.prise.cancel(ignoree);
        interne.boucle.restart();
        interne.boucle.run();
        throw std::system_error(std::make_error_code(std::errc::timed_out));
    }
    return octets;
}

}  // namespace

Prise::Prise(std::chrono::milliseconds delai) : interne_(std::make_unique<Interne>(delai)) {}

Prise::~Prise() {
    boost::system::error_code ignoree;
    interne_->prise.close(ignoree);
}

std::chrono::milliseconds Prise::delai() const {
    return interne_->delai;
}

void Prise::regler_echeance(std::chrono::steady_clock::time_point echeance) {
    interne_->echeance = echeance;
}

std::vector<std::string> resoudre(const std::string& hote, std::uint16_t port) {
    net::io_context boucle;
    tcp::resolver resolveur(boucle);
    boost::system::error_code erreur;
    auto resultats = resolveur.resolve(hote, std::to_string(port), tcp::resolver::flags(), erreur);
    if (erreur) lever(erreur);
    std::vector<std::string> adresses;
    for (const auto& entree : resultats) adresses.push_back(entree.endpoint().address().to_string());
    return adresses;
}

void Prise::connecter(const std::string& hote, std::uint16_t port,
                      std::chrono::milliseconds delai_connexion) {
    connecter_adresses(resoudre(hote, port), port, delai_connexion);
}

void Prise::connecter_adresses(const std::vector<std::string>& adresses, std::uint16_t port,
                               std::chrono::milliseconds delai_connexion) {
    Usage usage(*interne_);
    boost::system::error_code derniere = net::error::host_not_found;
    for (const std::string& texte : adresses) {
        boost::system::error_code erreur;
        auto adresse = net::ip::make_address(texte, erreur);
        if (erreur) {
            derniere = erreur;
            continue;
        }
        tcp::endpoint but(adresse, port);
        boost::system::error_code ignoree;
        interne_->prise.close(ignoree);
        try {
            attendre(
                *interne_, delai_connexion,
                [&](auto rappel) {
                    interne_->prise.async_connect(
                        but, [rappel](const boost::system::error_code& e) mutable { rappel(e, 0); });
                },
                erreur);
        } catch (const std::system_error&) {
            interne_->prise.close(ignoree);
            derniere = net::error::timed_out;
            continue;
        }
        if (!erreur) return;
        interne_->prise.close(ignoree);
        derniere = erreur;
    }
    lever(derniere);
}

void Prise::envoyer(std::string_view octets) {
    Usage usage(*interne_);
    boost::system::error_code erreur;
    attendre(
        *interne_, interne_->delai,
        [&](auto rappel) { net::async_write(interne_->prise, net::buffer(octets), rappel); },
        erreur);
    if (erreur) lever(erreur);
}

std::size_t Prise::recevoir(char* tampon, std::size_t taille) {
    Usage usage(*interne_);
    boost::system::error_code erreur;
    std::size_t n = attendre(
        *interne_, interne_->delai,
        [&](auto rappel) { interne_->prise.async_read_some(net::buffer(tampon, taille), rappel); },
        erreur);
    if (erreur == net::error::eof) return 0;
    if (erreur) lever(erreur);
    return n;
}

std::string Prise::adresse_distante() const {
    boost::system::error_code erreur;
    auto but = interne_->prise.remote_endpoint(erreur);
    return erreur ? std::string() : but.address().to_string();
}

void Prise::couper() noexcept {
    std::lock_guard verrou(interne_->verrou);
    if (interne_->coupee) return;
    interne_->coupee = true;
    boost::system::error_code ignoree;
    interne_->prise.shutdown(tcp::socket::shutdown_both, ignoree);
    if (!interne_->occupee) interne_->prise.close(ignoree);
}

std::string ecrire_requete(const RequeteSortante& requete) {
    std::string octets = requete.methode + " " + requete.cible + " HTTP/1.1\r\n";
    octets += "Host: " + requete.hote + "\r\n";
    octets += "Accept-Encoding: identity\r\n";
    if (requete.corps) octets += "Content-Length: " + std::to_string(requete.corps->size()) + "\r\n";
    for (const auto& [nom, valeur] : requete.entetes) octets += nom + ": " + valeur + "\r\n";
    octets += "\r\n";
    if (requete.corps) octets += *requete.corps;
    return octets;
}

ReponseRecue Prise::echanger(const RequeteSortante& requete, std::size_t maxi) {
    envoyer(ecrire_requete(requete));

    Interne& interne = *interne_;
    bhttp::response_parser<bhttp::string_body> analyseur;
    analyseur.header_limit(64 * 1024);
    analyseur.body_limit(maxi);
    boost::beast::flat_buffer tampon;
    Usage usage(interne);
    while (!analyseur.is_done()) {
        boost::system::error_code erreur;
        attendre(
            interne, interne.delai,
            [&](auto rappel) {
                bhttp::async_read_some(interne.prise, tampon, analyseur, rappel);
            },
            erreur);
        if (erreur == bhttp::error::body_limit)
            throw ReponseTropGrande("réponse trop volumineuse");
        if (erreur && erreur.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category())
            throw ReponseIllisible(erreur.message());
        if (erreur) lever(erreur);
    }
    auto message = analyseur.release();
    ReponseRecue reponse;
    reponse.statut = static_cast<int>(message.result_int());
    for (const auto& champ : message)
        reponse.entetes.emplace_back(std::string(champ.name_string()), std::string(champ.value()));
    reponse.corps = std::move(message.body());
    return reponse;
}

}  // namespace tessilombe::http
