// Lecture d'une requête (ligne, en-têtes, corps) et écriture d'une réponse, sur le fil de la
// requête. Chaque opération essaie d'abord la prise non bloquante ; quand elle n'est pas prête, le
// fil attend qu'elle le soit, au plus jusqu'au délai. Le corps a un délai
// commun avec la tête et un débit minimum (un corps envoyé octet par octet, ou qui se tait après
// une rafale, ne garde pas un fil) ; chaque écriture a son délai. Une connexion coupée, un délai
// dépassé ou un pair parti deviennent ConnexionPerdue, que le serveur ne journalise pas.
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "plateforme/plateforme.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/http/interne.hpp"
#include "tessilombe/refus.hpp"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using net::ip::tcp;

namespace tessilombe::http {

namespace {

constexpr const char* COUPEE = "connexion coupée par l'arrêt du serveur";
constexpr const char* SANS_PLACE =
    "Le serveur reçoit trop de requêtes à la fois : réessaie dans un instant.";

// Marking the connection lost comes first, so the flag is set whichever message is thrown. The
// stop flag is then looked at before the socket error, because a shutdown by the server also
// surfaces as an ordinary read or write error.
[[noreturn]] void perdue(Connexion::Etat& etat, const beast::error_code& erreur) {
    etat.perdue = true;
    if (etat.coupee) throw ConnexionPerdue(COUPEE);
    throw ConnexionPerdue(erreur.message());
}

// On a non-blocking socket these two codes mean "nothing possible yet": the callers wait and try
// again instead of giving up the connection.
bool pas_prete(const beast::error_code& erreur) {
    return erreur == net::error::would_block || erreur == net::error::try_again;
}

// Attend que la prise soit prête, sur le fil de la requête lui-même, sans passer par la
// boucle : celle-ci peut être celle que ce fil faisait tourner, ou n'avoir plus aucun fil libre.
// L'arrêt du serveur coupe la prise, ce qui réveille l'attente.
void attendre_prete(Connexion::Etat& etat, bool ecriture, Horloge::time_point limite) {
    if (etat.coupee) throw ConnexionPerdue(COUPEE);
    // Rounded up, so that 0.4 ms left becomes a 1 ms wait; truncation would give 0 and count as
    // expired too early.
    auto reste = std::chrono::ceil<std::chrono::milliseconds>(limite - Horloge::now());
    bool prete = reste.count() > 0 &&
                 plateforme::attendre_prise(static_cast<std::intptr_t>(etat.prise.native_handle()),
                                            ecriture, reste);
    // Checked again after the wait: the shutdown that wakes this thread can make the socket look
    // ready, and the caller would then go on with a cut connection.
    if (etat.coupee) throw ConnexionPerdue(COUPEE);
    if (!prete) {
        etat.perdue = true;
        throw ConnexionPerdue("délai dépassé");
    }
}

// Sends the whole buffer sequence or throws. The deadline is computed once, before the loop, so a
// peer that accepts a few bytes at a time does not renew it.
template <class Tampons>
void ecrire_tout(Connexion::Etat& etat, const Tampons& tampons) {
    beast::buffers_suffix<Tampons> reste(tampons);
    auto limite = Horloge::now() + etat.limites.delai;
    while (beast::buffer_bytes(reste) > 0) {
        if (etat.coupee) throw ConnexionPerdue(COUPEE);
        beast::error_code erreur;
        // A partial write drops just the bytes sent, even across the border between two buffers; a
        // failed write returns 0 and consumes nothing, so the same bytes are offered again after
        // the wait.
        reste.consume(etat.prise.write_some(reste, erreur));
        if (pas_prete(erreur)) {
            attendre_prete(etat, true, limite);
        } else if (erreur) {
            perdue(etat, erreur);
        }
    }
}

bool nom_entete_valide(std::string_view nom) {
    static constexpr std::string_view AUTRES = "!#$%&'*+-.^_`|~";
    // An empty name is refused explicitly, since all_of is true on an empty range.
    return !nom.empty() && std::all_of(nom.begin(), nom.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               AUTRES.find(c) != std::string_view::npos;
    });
}

bool valeur_entete_valide(std::string_view valeur) {
    // The length 3 is given because the literal contains a NUL, where a plain C string would stop.
    // A CR or LF let through would end the header line and let the value start another one.
    return valeur.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

bool egal_sans_casse(std::string_view a, std::string_view b) {
    // The four-iterator form also compares lengths, so a prefix such as "Hos" does not equal
    // "Host".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// The first match wins when a name is repeated; Requete::nombre_entetes lets a caller detect the
// repetition.
std::optional<std::string> entete(const Entetes& entetes, std::string_view nom) {
    for (const auto& [cle, valeur] : entetes) {
        if (egal_sans_casse(cle, nom)) return valeur;
    }
    return std::nullopt;
}

std::optional<std::string> Requete::entete(std::string_view nom) const {
    // The qualification is needed: an unqualified call would find this member instead of the free
    // function.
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

std::string date_http(std::chrono::system_clock::time_point instant) {
    static constexpr std::array<const char*, 7> JOURS = {"Sun", "Mon", "Tue", "Wed",
                                                         "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> MOIS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    using namespace std::chrono;
    // Rounds towards the past, so the time of day stays between 0 and 24 hours even for an instant
    // before 1970.
    const auto jour = floor<days>(instant);
    const year_month_day date(jour);
    const hh_mm_ss heure(floor<seconds>(instant - jour));
    char texte[40];
    // Weekdays count from 0 for Sunday and index the table directly, while months count from 1,
    // hence the subtraction. The epoch gives "Thu, 01 Jan 1970 00:00:00 GMT", 29 characters, which
    // fits the buffer.
    std::snprintf(texte, sizeof texte, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                  JOURS[weekday(jour).c_encoding()], static_cast<unsigned>(date.day()),
                  MOIS[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                  static_cast<int>(heure.hours().count()),
                  static_cast<int>(heure.minutes().count()),
                  static_cast<int>(heure.seconds().count()));
    return texte;
}

std::string tete_de_reponse(int statut, std::string_view produit) {
    std::string texte = "HTTP/1.0 " + ligne_etat(statut) + "\r\n";
    if (!produit.empty()) texte += "Server: " + std::string(produit) + "\r\n";
    // No blank line is added: the caller appends its own headers and closes the head itself.
    return texte + "Date: " + date_http(horloge::maintenant()) + "\r\n";
}

Connexion::Connexion(std::shared_ptr<Etat> etat) : etat_(std::move(etat)) {}
Connexion::~Connexion() = default;

const Limites& Connexion::limites() const {
    return etat_->limites;
}
std::string Connexion::adresse_distante() const {
    return etat_->adresse;
}

Requete requete_recue(const Connexion::Etat& etat) {
    const auto& message = etat.analyseur->get();
    Requete requete;
    requete.methode = std::string(message.method_string());
    requete.cible = std::string(message.target());
    // Splits at the first question mark only: "/a?b=1?c" gives "/a" and "b=1?c". Without one, find
    // returns npos and substr takes the whole target as the path.
    auto point = requete.cible.find('?');
    requete.chemin = requete.cible.substr(0, point);
    if (point != std::string::npos) requete.requete_url = requete.cible.substr(point + 1);
    for (const auto& champ : message) {
        requete.entetes.emplace_back(std::string(champ.name_string()), std::string(champ.value()));
    }
    return requete;
}

Requete Connexion::lire_requete() {
    // A head found unreadable is refused before anything is taken from the parser; next comes the
    // request already built on the loop, and only then a fresh copy.
    if (!etat_->invalide.empty()) throw RequeteInvalide(etat_->invalide);
    if (etat_->requete) return *etat_->requete;
    return requete_recue(*etat_);
}

std::size_t Connexion::lire(char* tampon, std::size_t taille) {
    // Returned early because 0 otherwise tells the caller that the peer has finished sending.
    if (taille == 0) return 0;
    // Comes before the buffered bytes are looked at, so that not even those are handed out.
    if (etat_->sans_place) throw Refus(SANS_PLACE, 503);
    auto& deja = etat_->tampon;
    // Bytes that arrived along with the head go out first, to keep the body in order. The call may
    // return fewer than asked rather than touch the socket, and gives no rate credit for bytes
    // received earlier.
    if (deja.size() > 0) {
        std::size_t n = std::min(taille, deja.size());
        net::buffer_copy(net::buffer(tampon, n), deja.data());
        deja.consume(n);
        etat_->corps_lus += n;
        return n;
    }
    for (;;) {
        if (etat_->coupee) throw ConnexionPerdue(COUPEE);
        beast::error_code erreur;
        std::size_t n = etat_->prise.read_some(net::buffer(tampon, taille), erreur);
        if (!erreur) {
            // Pushes the rate deadline back: at a minimum of 1000 bytes per second, 500 bytes are
            // worth half a second, up to the ceiling set in noter_corps.
            etat_->noter_corps(n, Horloge::now());
            etat_->corps_lus += n;
            return n;
        }
        if (erreur == net::error::eof) {
            // The server's own shutdown also reads as an end of stream; without this test it would
            // pass for a body ended by the client.
            if (etat_->coupee) throw ConnexionPerdue(COUPEE);
            return 0;
        }
        if (!pas_prete(erreur)) perdue(*etat_, erreur);
        // Whichever comes first applies: the limit for the whole request or the one kept by the
        // minimum rate.
        attendre_prete(*etat_, false, std::min(etat_->fin_requete, etat_->echeance_debit));
    }
}

std::string Connexion::lire_corps(std::size_t longueur) {
    // Checked before the allocation, so an excessive length reserves no memory.
    if (longueur > etat_->limites.corps) throw std::length_error("corps trop grand");
    std::string corps(longueur, '\0');
    std::size_t lus = 0;
    while (lus < longueur) {
        std::size_t n = lire(corps.data() + lus, longueur - lus);
        // The size asked for is above zero here, so 0 can only mean the peer stopped early.
        if (n == 0) {
            throw CorpsIncomplet("corps incomplet : " + std::to_string(lus) + " octets reçus sur " +
                                 std::to_string(longueur));
        }
        lus += n;
    }
    return corps;
}

void Connexion::ecrire(std::string_view octets) {
    // An empty write leaves the pending head queued; it goes out with the first real bytes, or in
    // finir_reponse.
    if (octets.empty()) return;
    std::array<net::const_buffer, 2> morceaux = {net::buffer(etat_->tete_en_attente),
                                                 net::buffer(octets.data(), octets.size())};
    ecrire_tout(*etat_, morceaux);
    etat_->tete_en_attente.clear();
}

Recu regarder(Connexion::Etat& etat) {
    char octet;
    beast::error_code erreur;
    // Peeking leaves the byte in place for the next read.
    auto lus = etat.prise.receive(net::buffer(&octet, 1), tcp::socket::message_peek, erreur);
    if (pas_prete(erreur)) return Recu::Rien;
    return erreur || lus == 0 ? Recu::Fin : Recu::Octets;
}

bool Connexion::fermee_par_le_client() {
    // Unread bytes are seen before the end that follows them, so the end shows only once they are
    // consumed. A client that merely closed its sending side counts as gone too.
    return regarder(*etat_) == Recu::Fin;
}

// Seul le fil de la requête lit l'échéance une fois la tête reçue : aucun verrou n'est utile.
void Connexion::prolonger_delai(std::chrono::milliseconds delai) {
    // Counted from acceptance, not from now, and never shortened: with a limit at 30 s, asking for
    // 20 changes nothing and asking for 60 moves it to 60.
    etat_->fin_requete = std::max(etat_->fin_requete, etat_->acceptee + delai);
}

void Connexion::ecrire_entete_reponse(int statut, const Entetes& entetes) {
    std::string texte = tete_de_reponse(statut, etat_->limites.produit);
    for (const auto& [nom, valeur] : entetes) {
        // The text is still local at this point, so a refused header leaves nothing half-queued.
        if (!nom_entete_valide(nom) || !valeur_entete_valide(valeur)) {
            throw std::invalid_argument("en-tête de réponse invalide : " + nom);
        }
        texte += nom + ": " + valeur + "\r\n";
    }
    texte += "\r\n";
    // Gardés pour partir dans le même segment que le début du corps.
    etat_->tete_en_attente += texte;
}

void finir_reponse(Connexion::Etat& etat) {
    if (etat.tete_en_attente.empty()) return;
    try {
        // A loss here is swallowed because the response is over and the state already records it,
        // through perdue or coupee.
        ecrire_tout(etat, net::buffer(etat.tete_en_attente));
    } catch (const ConnexionPerdue&) {
    }
    etat.tete_en_attente.clear();
}

}  // namespace tessilombe::http
