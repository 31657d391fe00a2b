// Le serveur du faux Wikipédia : un fil d'accueil, un fil par connexion (TLS, HTTP/1.1 avec
// connexions persistantes), réponses écrites à la main pour tenir la longueur déclarée, le
// délai et le corps lent. Chaque requête est notée juste avant l'envoi de ses derniers octets :
// quand le client a sa réponse entière, le journal la contient déjà.
#include "outils/faux_wikipedia.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <list>
#include <mutex>
#include <random>
#include <thread>

#include "outils/certificat_essai.hpp"
#include "tessilombe/commun/ascii.hpp"

namespace tests {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
using tessilombe::commun::minuscules_ascii;
using tcp = asio::ip::tcp;
namespace fs = std::filesystem;

namespace {

// A wildcard stands for a single label, so "fr.m.wikipedia.org" needs "*.m.wikipedia.org" beside
// "*.wikipedia.org", and the bare domains are listed apart.
const std::vector<std::string> NOMS_CERTIFIES = {
    "wikipedia.org", "*.wikipedia.org", "*.m.wikipedia.org", "wikimedia.org", "*.wikimedia.org"};

// Linear search in arrival order: with duplicates the first pair wins. An empty value gives an
// empty string, while an absent name gives nullopt.
std::optional<std::string> chercher(const Paires& paires, std::string_view nom,
                                    bool casse_ignoree) {
    for (const auto& [cle, valeur] : paires)
        if (casse_ignoree ? minuscules_ascii(cle) == minuscules_ascii(nom) : cle == nom)
            return valeur;
    return std::nullopt;
}

}  // namespace

// Copies byte by byte, so "%C3%A9" becomes two bytes. A malformed or cut-off escape raises no
// error and stays as written: "%4" at the end and "%zz" come out unchanged.
std::string decoder_pourcents(std::string_view texte, bool plus_en_espace) {
    std::string resultat;
    for (std::size_t i = 0; i < texte.size(); ++i) {
        if (plus_en_espace && texte[i] == '+') {
            resultat += ' ';
        } else if (texte[i] == '%' && i + 2 < texte.size() &&
                   std::isxdigit(static_cast<unsigned char>(texte[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(texte[i + 2]))) {
            resultat +=
                static_cast<char>(std::stoi(std::string(texte.substr(i + 1, 2)), nullptr, 16));
            // Skips the two hex digits; the loop's own increment then passes the last of the three
            // characters.
            i += 2;
        } else {
            resultat += texte[i];
        }
    }
    return resultat;
}

namespace {

// Splits on "&" and "=" before decoding, so an encoded "%26" or "%3D" stays inside its value.
// "a=1&&b" gives ("a", "1") and ("b", ""): empty pieces are dropped, and a name without "=" gets
// an empty value.
Paires decoder_requete(std::string_view requete) {
    Paires resultat;
    while (!requete.empty()) {
        auto fin = requete.find('&');
        std::string_view morceau = requete.substr(0, fin);
        if (!morceau.empty()) {
            // Only the first "=" separates: "a=b=c" gives the name "a" and the value "b=c".
            auto egal = morceau.find('=');
            resultat.emplace_back(decoder_pourcents(morceau.substr(0, egal), true),
                                  egal == std::string_view::npos
                                      ? ""
                                      : decoder_pourcents(morceau.substr(egal + 1), true));
        }
        // Must come before the removal: npos + 1 wraps to 0, which would remove nothing and loop
        // forever on the last piece.
        if (fin == std::string_view::npos) break;
        requete.remove_prefix(fin + 1);
    }
    return resultat;
}

bool correspond(const Route& route, const RequeteRecue& requete) {
    if (!route.hote.empty() && minuscules_ascii(route.hote) != requete.hote) return false;
    if (route.chemin.ends_with('*'))
        return requete.chemin.starts_with(
            std::string_view(route.chemin).substr(0, route.chemin.size() - 1));
    return route.chemin == requete.chemin;
}

}  // namespace

// Sets no Content-Type: ecrire adds the JSON one when the response carries none.
ReponseScriptee ReponseScriptee::json(int statut, const nlohmann::ordered_json& corps) {
    ReponseScriptee reponse;
    reponse.statut = statut;
    reponse.corps = corps.dump();
    return reponse;
}

ReponseScriptee ReponseScriptee::texte(int statut, std::string corps) {
    ReponseScriptee reponse;
    reponse.statut = statut;
    reponse.corps = std::move(corps);
    reponse.entetes.emplace_back("Content-Type", "text/plain; charset=utf-8");
    return reponse;
}

// Appends without replacing: the same name given twice is sent twice. Returns the object itself so
// that calls can be chained.
ReponseScriptee& ReponseScriptee::avec(std::string nom, std::string valeur) {
    entetes.emplace_back(std::move(nom), std::move(valeur));
    return *this;
}

std::optional<std::string> RequeteRecue::parametre(std::string_view nom) const {
    return chercher(requete, nom, false);
}

std::optional<std::string> RequeteRecue::entete(std::string_view nom) const {
    return chercher(entetes, nom, true);
}

// State shared by the accept thread, the connection threads and the test's own thread. Each of the
// two mutexes guards its own group of fields, and no code here holds both at once; keeping it so
// rules out a deadlock between them.
struct FauxWikipedia::Impl {
    fs::path fixtures;
    fs::path dossier_temporaire;  // créé ici quand le fichier de l'autorité n'est pas imposé
    fs::path fichier_ca;
    ssl::context contexte{ssl::context::tls_server};
    asio::io_context io;
    tcp::acceptor accepteur{io};
    std::uint16_t port = 0;
    std::thread fil_accueil;
    std::atomic<bool> arret{false};

    struct Connexion {
        std::thread fil;
        int descripteur = -1;  // -1 une fois la connexion sur le point d'être fermée
        // Set under verrou_connexions as the thread's last act, so accueillir can join it without
        // a long wait.
        bool finie = false;
    };
    std::mutex verrou_connexions;  // couvre `connexions` et leurs descripteurs
    // A list, because each thread keeps a reference to its own element, which must stay put while
    // others are added or removed.
    std::list<Connexion> connexions;

    // One entry per registration, with just one of the three answer sources filled in; choisir
    // tries them in field order.
    struct Script {
        Route route;
        std::deque<ReponseScriptee> file;  // réponses à servir une fois chacune
        std::optional<ReponseScriptee> toujours;
        std::function<std::optional<ReponseScriptee>(const RequeteRecue&)> fonction;
    };
    mutable std::mutex verrou;  // couvre tout ce qui suit
    // Serves two different waits, the peak awaited in ecrire and the return to zero awaited in
    // requetes, hence notify_all rather than notify_one.
    mutable std::condition_variable calme;
    nlohmann::ordered_json modele = nlohmann::ordered_json::object();
    std::optional<double> retard;
    std::vector<Script> scripts;
    std::vector<RequeteRecue> journal;
    std::size_t en_vol = 0;
    std::size_t plus_en_vol = 0;
    // Counts only the answers drawn from the model; scripted ones leave it unchanged.
    std::uint64_t tirages = 0;

    // Goes through the scripts in registration order and takes the first that yields an answer,
    // falling back on the model. An earlier script therefore hides later ones for the same route
    // until its queue runs out or its function returns nothing.
    ReponseScriptee choisir(const RequeteRecue& requete) {
        std::unique_lock garde(verrou);
        for (std::size_t i = 0; i < scripts.size(); ++i) {
            if (!correspond(scripts[i].route, requete)) continue;
            Script& script = scripts[i];
            if (!script.file.empty()) {
                ReponseScriptee reponse = std::move(script.file.front());
                script.file.pop_front();
                // An exhausted script is removed, so the next request reaches the following one.
                // The reference `script` is invalid after this, which is why the response was
                // moved out first.
                if (script.file.empty())
                    scripts.erase(scripts.begin() + static_cast<std::ptrdiff_t>(i));
                return reponse;
            }
            if (script.toujours) return *script.toujours;
            if (script.fonction) {
                // The function is copied and called without the lock, so it may itself call
                // methods that take `verrou`, and the scripts may change meanwhile. The search
                // then resumes by index, not through the old reference.
                auto fonction = script.fonction;
                garde.unlock();
                std::optional<ReponseScriptee> reponse = fonction(requete);
                if (reponse) return *reponse;
                garde.lock();
            }
        }
        // Working on a copy lets the answer be computed without the lock, even if definir_modele
        // replaces the model in the meantime.
        nlohmann::ordered_json copie = modele;
        std::optional<double> retard_courant = retard;
        std::uint64_t tirage = tirages++;
        garde.unlock();
        return repondre_selon_modele(copie, retard_courant, fixtures, tirage, requete);
    }

    // Keeps the path encoded but decodes the query. "/w/api.php?a=%20" gives the path "/w/api.php"
    // and the parameter ("a", " "); without "?" the whole target is the path.
    RequeteRecue lire(const http::request<http::string_body>& requete) {
        RequeteRecue recue;
        std::string_view cible(requete.target().data(), requete.target().size());
        auto interrogation = cible.find('?');
        recue.chemin = std::string(cible.substr(0, interrogation));
        if (interrogation != std::string_view::npos)
            recue.requete = decoder_requete(cible.substr(interrogation + 1));
        std::string hote(requete[http::field::host]);
        // "FR.wikipedia.org:443" becomes "fr.wikipedia.org", the form that correspond expects.
        recue.hote = minuscules_ascii(hote.substr(0, hote.find(':')));
        for (const auto& champ : requete)
            recue.entetes.emplace_back(std::string(champ.name_string()),
                                       std::string(champ.value()));
        recue.debut = tessilombe::horloge::monotone();
        return recue;
    }

    // The journal entry and the decrement share one critical section: whoever sees `en_vol` at
    // zero also finds every counted request in the journal, unless it has been cleared.
    void noter(RequeteRecue requete) {
        requete.fin = tessilombe::horloge::monotone();
        std::lock_guard garde(verrou);
        journal.push_back(std::move(requete));
        --en_vol;
        calme.notify_all();
    }

    // Écrit la réponse ; `derniers_octets` est appelé juste avant le dernier envoi (ou à l'échec).
    template <class Flux>
    bool ecrire(Flux& flux, const ReponseScriptee& reponse, bool garder,
                const std::function<void()>& derniers_octets) {
        // The test is on the peak, not the current count. With 3, the first two requests wait
        // until the third raises the peak to 3; later ones then pass at once, until vider_journal
        // lowers the peak.
        if (reponse.attendre_en_vol > 0) {
            std::unique_lock garde(verrou);
            calme.wait_for(garde, std::chrono::seconds(10),
                           [&] { return plus_en_vol >= reponse.attendre_en_vol || arret; });
        }
        tessilombe::horloge::dormir(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(reponse.delai)));
        std::string tete = "HTTP/1.1 " + std::to_string(reponse.statut) + " " +
                           std::string(http::obsolete_reason(
                               http::int_to_status(static_cast<unsigned>(reponse.statut)))) +
                           "\r\n";
        // Prevents a second Content-Type when the script supplies its own, whatever its case.
        bool type_donne = false;
        for (const auto& [nom, valeur] : reponse.entetes) {
            tete += nom + ": " + valeur + "\r\n";
            type_donne = type_donne || minuscules_ascii(nom) == "content-type";
        }
        if (!type_donne) tete += "Content-Type: application/json; charset=utf-8\r\n";
        // With Absente no length is sent at all, and the end of the body is marked by the
        // connection closing.
        if (reponse.longueur == ReponseScriptee::Longueur::Juste)
            tete += "Content-Length: " + std::to_string(reponse.corps.size()) + "\r\n";
        else if (reponse.longueur == ReponseScriptee::Longueur::Declaree)
            tete += "Content-Length: " + std::to_string(reponse.longueur_declaree) + "\r\n";
        tete += garder ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";

        boost::system::error_code erreur;
        bool note = false;
        // The guard matters because noter decrements an unsigned counter: a second call would log
        // the request twice and could wrap `en_vol` around.
        auto noter_une_fois = [&] {
            if (!note) derniers_octets();
            note = true;
        };
        auto envoyer = [&](std::string_view octets, bool dernier) {
            if (dernier) noter_une_fois();
            asio::write(flux, asio::buffer(octets.data(), octets.size()), erreur);
            return !erreur;
        };

        if (reponse.morceau_lent == 0 || reponse.corps.empty()) {
            bool ok = envoyer(tete + reponse.corps, true);
            noter_une_fois();
            return ok;
        }
        bool ok = envoyer(tete, false);
        for (std::size_t debut = 0; ok && debut < reponse.corps.size() && !arret;
             debut += reponse.morceau_lent) {
            std::this_thread::sleep_for(std::chrono::duration<double>(reponse.intervalle_lent));
            // For 10 bytes in pieces of 4, the starts are 0, 4 and 8; since 8 + 4 >= 10, the third
            // piece, 2 bytes long, is the last.
            bool dernier = debut + reponse.morceau_lent >= reponse.corps.size();
            ok = envoyer(std::string_view(reponse.corps).substr(debut, reponse.morceau_lent),
                         dernier);
        }
        // Covers a failed send or a stop before the last piece: without it the request would stay
        // in flight and requetes would wait out its full delay.
        noter_une_fois();
        return ok;
    }

    // Runs one connection from handshake to close, on its own thread: read, count in flight,
    // choose, write, and start again while the connection can be kept.
    void servir(Connexion& connexion, tcp::socket socket) {
        ssl::stream<tcp::socket> flux(std::move(socket), contexte);
        // Avant que le flux ne ferme la socket, son descripteur cesse d'être connu de l'arrêt.
        struct Oubli {
            Impl& impl;
            Connexion& connexion;
            ~Oubli() {
                // Under the same lock as the destructor's loop, so a descriptor that loop sees as
                // non-negative is still open and has not been reused by another socket.
                std::lock_guard garde(impl.verrou_connexions);
                connexion.descripteur = -1;
            }
        } oubli{*this, connexion};

        boost::system::error_code erreur;
        flux.handshake(ssl::stream_base::server, erreur);
        if (erreur) return;
        // Lives across requests, because one read may already have brought in bytes of the next.
        boost::beast::flat_buffer tampon;
        while (!arret) {
            http::request<http::string_body> requete;
            http::read(flux, tampon, requete, erreur);
            if (erreur) break;
            RequeteRecue recue = lire(requete);
            {
                std::lock_guard garde(verrou);
                plus_en_vol = std::max(plus_en_vol, ++en_vol);
            }
            calme.notify_all();
            ReponseScriptee reponse = choisir(recue);
            // Without an exact length the client could not tell where this body ends and the next
            // response begins, so the connection closes.
            bool garder =
                requete.keep_alive() && reponse.longueur == ReponseScriptee::Longueur::Juste;
            bool ecrit = ecrire(flux, reponse, garder, [&] { noter(recue); });
            if (!ecrit || !garder) break;
        }
        // Fin TLS propre (close_notify) sans attendre celle du client.
        SSL_shutdown(flux.native_handle());
    }

    void accueillir() {
        while (!arret) {
            tcp::socket socket(io);
            boost::system::error_code erreur;
            accepteur.accept(socket, erreur);
            if (arret) break;
            if (erreur) {
                // Avoids spinning at full speed when accept keeps failing.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            std::lock_guard garde(verrou_connexions);
            // Reaps finished threads at each new connection; those left over are joined by the
            // destructor.
            connexions.remove_if([](Connexion& c) {
                if (!c.finie) return false;
                c.fil.join();
                return true;
            });
            Connexion& connexion = connexions.emplace_back();
            connexion.descripteur = socket.native_handle();
            // Started with the lock held: the new thread cannot mark itself finished before `fil`
            // is assigned. The descriptor is recorded above, before the socket moves away.
            connexion.fil = std::thread([this, &connexion, s = std::move(socket)]() mutable {
                servir(connexion, std::move(s));
                std::lock_guard fin(verrou_connexions);
                connexion.finie = true;
            });
        }
    }
};

// A missing wikipedia.json leaves the model empty, but an invalid one throws. The accept thread
// starts last, once certificate, files and port are ready.
FauxWikipedia::FauxWikipedia(fs::path fixtures, std::uint16_t port, fs::path fichier_ca)
    : impl_(std::make_unique<Impl>()) {
    impl_->fixtures = std::move(fixtures);
    if (!impl_->fixtures.empty()) {
        std::ifstream fichier(impl_->fixtures / "wikipedia.json");
        if (fichier) impl_->modele = nlohmann::ordered_json::parse(fichier);
    }

    CertificatEssai certificat = fabriquer_certificat(NOMS_CERTIFIES);
    impl_->contexte.use_certificate_chain(asio::buffer(certificat.serveur_pem));
    impl_->contexte.use_private_key(asio::buffer(certificat.cle_pem), ssl::context::pem);
    if (fichier_ca.empty()) {
        std::random_device hasard;
        impl_->dossier_temporaire =
            fs::temp_directory_path() / ("faux-wikipedia-" + std::to_string(hasard()));
        fs::create_directories(impl_->dossier_temporaire);
        fichier_ca = impl_->dossier_temporaire / "autorite.pem";
    }
    impl_->fichier_ca = fichier_ca;
    // The temporary stream is closed at the end of the statement, so clients can read the file as
    // soon as the constructor returns.
    std::ofstream(impl_->fichier_ca, std::ios::binary) << certificat.autorite_pem;

    tcp::endpoint adresse(asio::ip::address_v4::loopback(), port);
    impl_->accepteur.open(adresse.protocol());
    impl_->accepteur.set_option(tcp::acceptor::reuse_address(true));
    impl_->accepteur.bind(adresse);
    impl_->accepteur.listen();
    // Read back from the socket, since port 0 lets the system choose.
    impl_->port = impl_->accepteur.local_endpoint().port();
    impl_->fil_accueil = std::thread([impl = impl_.get()] { impl->accueillir(); });
}

// The order matters: raise the flag, wake the waiters, unblock accept and join its thread, so that
// no connection is added any more; then cut the open connections and join their threads.
FauxWikipedia::~FauxWikipedia() {
    impl_->arret = true;
    impl_->calme.notify_all();
    ::shutdown(impl_->accepteur.native_handle(), SHUT_RDWR);
    impl_->fil_accueil.join();
    {
        std::lock_guard garde(impl_->verrou_connexions);
        for (auto& connexion : impl_->connexions)
            if (connexion.descripteur >= 0) ::shutdown(connexion.descripteur, SHUT_RDWR);
    }
    // Outside the lock, because each ending thread needs verrou_connexions to finish; joining
    // under it would deadlock.
    for (auto& connexion : impl_->connexions) connexion.fil.join();
    boost::system::error_code erreur;
    impl_->accepteur.close(erreur);
    std::error_code erreur_fichier;
    if (!impl_->dossier_temporaire.empty())
        fs::remove_all(impl_->dossier_temporaire, erreur_fichier);
}

std::uint16_t FauxWikipedia::port() const {
    return impl_->port;
}

const fs::path& FauxWikipedia::fichier_ca() const {
    return impl_->fichier_ca;
}

std::string FauxWikipedia::connect_to() const {
    return "::127.0.0.1:" + std::to_string(impl_->port);
}

// Overwrites existing values and applies to the whole process; the destructor does not restore
// them.
void FauxWikipedia::installer_environnement() const {
    ::setenv("TESSILOMBE_CONNECT_TO", connect_to().c_str(), 1);
    ::setenv("TESSILOMBE_CA", impl_->fichier_ca.c_str(), 1);
}

void FauxWikipedia::definir_modele(nlohmann::ordered_json modele) {
    std::lock_guard garde(impl_->verrou);
    impl_->modele = std::move(modele);
}

nlohmann::ordered_json FauxWikipedia::modele() const {
    std::lock_guard garde(impl_->verrou);
    return impl_->modele;
}

void FauxWikipedia::definir_retard(std::optional<double> secondes) {
    std::lock_guard garde(impl_->verrou);
    impl_->retard = secondes;
}

void FauxWikipedia::scripter(Route route, std::vector<ReponseScriptee> reponses) {
    // An entry without answers would match but yield nothing, and would stay in the list.
    if (reponses.empty()) return;
    std::lock_guard garde(impl_->verrou);
    impl_->scripts.push_back(
        {std::move(route),
         {std::make_move_iterator(reponses.begin()), std::make_move_iterator(reponses.end())},
         std::nullopt,
         {}});
}

void FauxWikipedia::toujours(Route route, ReponseScriptee reponse) {
    std::lock_guard garde(impl_->verrou);
    impl_->scripts.push_back({std::move(route), {}, std::move(reponse), {}});
}

// The function runs on connection threads, so several calls may overlap; whatever it shares needs
// its own protection.
void FauxWikipedia::traiter(
    Route route, std::function<std::optional<ReponseScriptee>(const RequeteRecue&)> fonction) {
    std::lock_guard garde(impl_->verrou);
    impl_->scripts.push_back({std::move(route), {}, std::nullopt, std::move(fonction)});
}

void FauxWikipedia::oublier_scripts() {
    std::lock_guard garde(impl_->verrou);
    impl_->scripts.clear();
}

// After two seconds, returns the journal as it stands. Called from a function given to traiter, it
// waits the full time, since that request is itself in flight.
std::vector<RequeteRecue> FauxWikipedia::requetes() const {
    std::unique_lock garde(impl_->verrou);
    impl_->calme.wait_for(garde, std::chrono::seconds(2), [&] { return impl_->en_vol == 0; });
    return impl_->journal;
}

std::size_t FauxWikipedia::max_en_vol() const {
    std::lock_guard garde(impl_->verrou);
    return impl_->plus_en_vol;
}

void FauxWikipedia::vider_journal() {
    std::lock_guard garde(impl_->verrou);
    impl_->journal.clear();
    // Restarts from the current count, not zero: with two requests still in flight the peak is 2.
    // Those two will still enter the cleared journal when they end.
    impl_->plus_en_vol = impl_->en_vol;
}

}  // namespace tests
