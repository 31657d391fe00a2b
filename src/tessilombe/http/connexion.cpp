// Lecture d'une requête (ligne, en-têtes, corps) et écriture d'une réponse sur une connexion.
// Chaque opération porte le délai des limites ; une connexion coupée, un délai dépassé ou un
// pair parti deviennent ConnexionPerdue, que le serveur ne journalise pas.
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <cstring>

#include "tessilombe/http/interne.hpp"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace tessilombe::http {

namespace {

struct Issue {
    beast::error_code erreur;
    std::size_t octets = 0;
};

// Lance une opération asynchrone et fait tourner le contexte de la connexion jusqu'à sa fin.
template <class Lancer>
Issue attendre(Connexion::Etat& etat, std::chrono::milliseconds delai, Lancer&& lancer) {
    if (etat.coupee) throw ConnexionPerdue("connexion coupée par l'arrêt du serveur");
    Issue issue;
    bool finie = false;
    etat.flux.expires_after(delai);
    lancer([&](beast::error_code erreur, std::size_t octets) {
        issue.erreur = erreur;
        issue.octets = octets;
        finie = true;
    });
    etat.contexte.restart();
    etat.contexte.run();
    if (!finie) throw ConnexionPerdue("connexion interrompue");
    return issue;
}

[[noreturn]] void perdue(const beast::error_code& erreur) {
    if (erreur == beast::error::timeout) throw ConnexionPerdue("délai dépassé");
    throw ConnexionPerdue(erreur.message());
}

bool nom_entete_valide(std::string_view nom) {
    static constexpr std::string_view AUTRES = "!#$%&'*+-.^_`|~";
    return !nom.empty() && std::all_of(nom.begin(), nom.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               AUTRES.find(c) != std::string_view::npos;
    });
}

bool valeur_entete_valide(std::string_view valeur) {
    return valeur.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

bool egal_sans_casse(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::optional<std::string> entete(const Entetes& entetes, std::string_view nom) {
    for (const auto& [cle, valeur] : entetes) {
        if (egal_sans_casse(cle, nom)) return valeur;
    }
    return std::nullopt;
}

std::optional<std::string> Requete::entete(std::string_view nom) const {
    return http::entete(entetes, nom);
}

std::size_t Requete::nombre_entetes(std::string_view nom) const {
    return static_cast<std::size_t>(
        std::count_if(entetes.begin(), entetes.end(),
                      [&](const auto& e) { return egal_sans_casse(e.first, nom); }));
}

std::string ligne_etat(int statut) {
    auto raison = bhttp::obsolete_reason(static_cast<bhttp::status>(statut));
    return std::to_string(statut) + " " + std::string(raison);
}

Connexion::Connexion(std::shared_ptr<Etat> etat) : etat_(std::move(etat)) {}
Connexion::~Connexion() = default;

const Limites& Connexion::limites() const {
    return etat_->limites;
}
std::string Connexion::adresse_distante() const {
    return etat_->adresse;
}

Requete Connexion::lire_requete() {
    bhttp::request_parser<bhttp::empty_body> analyseur;
    analyseur.header_limit(static_cast<std::uint32_t>(etat_->limites.entetes));
    auto issue = attendre(*etat_, etat_->limites.delai, [&](auto fin) {
        bhttp::async_read_header(etat_->flux, etat_->tampon, analyseur, fin);
    });
    if (issue.erreur) {
        if (issue.erreur == bhttp::error::header_limit)
            throw RequeteInvalide("en-têtes trop longs");
        if (issue.erreur == bhttp::error::end_of_stream || issue.erreur == net::error::eof ||
            issue.erreur.category() !=
                bhttp::make_error_code(bhttp::error::bad_method).category()) {
            perdue(issue.erreur);
        }
        throw RequeteInvalide(issue.erreur.message());
    }
    const auto& message = analyseur.get();
    Requete requete;
    requete.methode = std::string(message.method_string());
    requete.cible = std::string(message.target());
    auto point = requete.cible.find('?');
    requete.chemin = requete.cible.substr(0, point);
    if (point != std::string::npos) requete.requete_url = requete.cible.substr(point + 1);
    for (const auto& champ : message) {
        requete.entetes.emplace_back(std::string(champ.name_string()), std::string(champ.value()));
    }
    return requete;
}

std::size_t Connexion::lire(char* tampon, std::size_t taille) {
    if (taille == 0) return 0;
    auto& deja = etat_->tampon;
    if (deja.size() > 0) {
        std::size_t n = std::min(taille, deja.size());
        net::buffer_copy(net::buffer(tampon, n), deja.data());
        deja.consume(n);
        return n;
    }
    auto issue = attendre(*etat_, etat_->limites.delai, [&](auto fin) {
        etat_->flux.async_read_some(net::buffer(tampon, taille), fin);
    });
    if (issue.erreur == net::error::eof) return issue.octets;
    if (issue.erreur) perdue(issue.erreur);
    return issue.octets;
}

std::string Connexion::lire_corps(std::size_t longueur) {
    if (longueur > etat_->limites.corps) throw std::length_error("corps trop grand");
    std::string corps(longueur, '\0');
    std::size_t lus = 0;
    while (lus < longueur) {
        std::size_t n = lire(corps.data() + lus, longueur - lus);
        if (n == 0) {
            throw CorpsIncomplet("corps incomplet : " + std::to_string(lus) + " octets reçus sur " +
                                 std::to_string(longueur));
        }
        lus += n;
    }
    return corps;
}

void Connexion::ecrire(std::string_view octets) {
    if (octets.empty()) return;
    auto issue = attendre(*etat_, etat_->limites.delai, [&](auto fin) {
        net::async_write(etat_->flux, net::buffer(octets.data(), octets.size()), fin);
    });
    if (issue.erreur) perdue(issue.erreur);
}

void Connexion::ecrire_entete_reponse(int statut, const Entetes& entetes) {
    std::string texte = "HTTP/1.0 " + ligne_etat(statut) + "\r\n";
    for (const auto& [nom, valeur] : entetes) {
        if (!nom_entete_valide(nom) || !valeur_entete_valide(valeur)) {
            throw std::invalid_argument("en-tête de réponse invalide : " + nom);
        }
        texte += nom + ": " + valeur + "\r\n";
    }
    texte += "\r\n";
    ecrire(texte);
}

void Connexion::Etat::terminer() {
    beast::error_code ignoree;
    flux.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignoree);
    char poubelle[4096];
    std::size_t total = 0;
    while (!coupee && total < 1024 * 1024) {
        try {
            auto issue = attendre(*this, std::chrono::milliseconds(1000), [&](auto fin) {
                flux.async_read_some(net::buffer(poubelle), fin);
            });
            if (issue.erreur || issue.octets == 0) break;
            total += issue.octets;
        } catch (const ConnexionPerdue&) {
            break;
        }
    }
    flux.socket().close(ignoree);
}

}  // namespace tessilombe::http
