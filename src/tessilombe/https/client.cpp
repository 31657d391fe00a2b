// Le client HTTPS sur libcurl. Un handle « easy » ne sert qu'à un fil à la fois : les handles
// sont empruntés à une petite réserve et rendus après l'échange, chacun gardant ses connexions
// ouvertes ; un fil reprend ainsi les connexions laissées par un autre sans jamais les partager
// en même temps. Résolutions de noms et sessions TLS passent par un « share handle » sous verrous.
#include "tessilombe/commun/ascii.hpp"
#include "tessilombe/https.hpp"

#include "plateforme/plateforme.hpp"

#include "plateforme/reseau.hpp"
#include "tessilombe/commun/sous_verrou.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <utility>

namespace tessilombe::https {

namespace {

// Caps the idle handles only, not the exchanges in flight: ten parallel requests create ten
// handles, then rendre keeps the first eight returned and frees the other two.
constexpr std::size_t RESERVE_MAX = 8;  // handles gardés entre deux échanges
constexpr long MORCEAU_MAX = 65536;
constexpr long REDIRECTIONS_MAX = 30;

// Global initialisation must come before other libcurl use and run once per process, which
// call_once ensures across threads. The free functions below call this too, so they work even if
// no ClientHttps has been built.
void initialiser_curl() {
    static std::once_flag fait;
    std::call_once(fait, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The result is a view into the argument, so it must not outlive that text. Text made only of
// blanks gives an empty view, which recevoir_entete relies on to recognise the line that ends a
// header block.
std::string_view sans_blancs(std::string_view texte) {
    auto blanc = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!texte.empty() && blanc(texte.front())) texte.remove_prefix(1);
    while (!texte.empty() && blanc(texte.back())) texte.remove_suffix(1);
    return texte;
}

// Owns a curl_slist until the end of the scope. libcurl copies each string into the list but an
// option such as CURLOPT_HTTPHEADER only keeps the list pointer, so the object must outlive the
// transfer. Pass it by reference: a copy would free the same list twice.
struct ListeCurl {
    curl_slist* liste = nullptr;
    ~ListeCurl() { curl_slist_free_all(liste); }
    void ajouter(const std::string& texte) { liste = curl_slist_append(liste, texte.c_str()); }
};

// Les redirections de connexion de TESSILOMBE_CONNECT_TO.
void lire_connect_to(ListeCurl& liste) {
    const auto valeur = plateforme::variable_environnement("TESSILOMBE_CONNECT_TO");
    if (!valeur) return;
    std::stringstream flux{*valeur};
    std::string entree;
    while (std::getline(flux, entree, ',')) {
        std::string_view propre = sans_blancs(entree);
        // Blank entries are dropped, so "a, ,b" yields two entries. When nothing remains, the list
        // stays null and executer does not set CURLOPT_CONNECT_TO.
        if (!propre.empty()) liste.ajouter(std::string(propre));
    }
}

// Le paquet de certificats de TESSILOMBE_CA, lu à chaque échange (les tests en changent).
std::optional<std::string> lire_paquet_ca() {
    const auto chemin = plateforme::variable_environnement("TESSILOMBE_CA");
    // An unset variable, an empty path and a file that cannot be opened all give nullopt, and
    // executer then leaves the certificate settings as they were.
    if (!chemin || chemin->empty()) return std::nullopt;
    std::ifstream fichier(plateforme::chemin_utf8(*chemin), std::ios::binary);
    if (!fichier) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(fichier), {});
}

// Ce que les rappels de libcurl partagent pendant un échange.
struct Echange {
    bool en_flux = false;
    EnTetes entetes;
    // Set first by lire_statut as each status line arrives, since the streaming callback needs it
    // before the body, then overwritten by executer with libcurl's own value once the transfer
    // succeeds.
    long statut = 0;
    bool entetes_complets = false;
    std::string corps;
    // Both pointers are read only when en_flux is true. They refer to the caller's functions,
    // which stay alive because the transfer blocks inside obtenir_en_flux.
    const std::function<Suite(long, const EnTetes&)>* sur_entetes = nullptr;
    const std::function<Suite(std::string_view)>* sur_morceau = nullptr;
    bool arrete = false;              // arrêt voulu par l'appelant
    std::exception_ptr echec_rappel;  // exception d'un rappel, relancée après l'échange
};

// Reads the digits after the first space and stops at the first other character: "HTTP/1.1 200 OK"
// goes through 2, 20, 200. No space, or no digit after it, gives 0, which recevoir_entete treats
// as not being a final response.
long lire_statut(std::string_view ligne) {
    // « HTTP/1.1 200 OK » ou « HTTP/2 200 »
    auto espace = ligne.find(' ');
    if (espace == std::string_view::npos) return 0;
    long statut = 0;
    for (std::size_t i = espace + 1;
         i < ligne.size() && std::isdigit(static_cast<unsigned char>(ligne[i])); ++i)
        statut = statut * 10 + (ligne[i] - '0');
    return statut;
}

// libcurl calls this once per header line, including the blank line that closes a block. Returning
// anything other than the byte count received makes libcurl abort, so 0 serves as the stop signal;
// executer then tells a wanted stop from a failure by looking at arrete and echec_rappel.
size_t recevoir_entete(char* donnees, size_t taille, size_t nombre, void* utilisateur) {
    auto& echange = *static_cast<Echange*>(utilisateur);
    std::string_view ligne(donnees, taille * nombre);
    std::string_view propre = sans_blancs(ligne);
    try {
        // Clearing on each status line means that, after redirections, only the headers of the
        // last response remain.
        if (propre.starts_with("HTTP/")) {
            // Un nouveau bloc d'en-têtes (réponse 1xx, ou réponse suivante d'une redirection).
            echange.entetes.lignes.clear();
            echange.statut = lire_statut(propre);
            echange.entetes_complets = false;
        } else if (propre.empty()) {
            // A 1xx block also ends with a blank line but is not the answer, so sur_entetes is not
            // called for it and the next status line starts afresh.
            if (echange.statut >= 200) {
                echange.entetes_complets = true;
                if (echange.en_flux &&
                    (*echange.sur_entetes)(echange.statut, echange.entetes) == Suite::Arreter) {
                    echange.arrete = true;
                    return 0;
                }
            }
        } else if (auto deux_points = propre.find(':'); deux_points != std::string_view::npos) {
            echange.entetes.lignes.emplace_back(
                std::string(sans_blancs(propre.substr(0, deux_points))),
                std::string(sans_blancs(propre.substr(deux_points + 1))));
        }
    } catch (...) {
        // An exception must not cross libcurl's C frames. It is stored here and thrown again by
        // executer once curl_easy_perform has returned.
        echange.echec_rappel = std::current_exception();
        return 0;
    }
    return taille * nombre;
}

// Without streaming, the pieces accumulate in memory until the transfer ends. With streaming, each
// piece goes straight to the caller, and the view is valid only during the call because the buffer
// belongs to libcurl.
size_t recevoir_corps(char* donnees, size_t taille, size_t nombre, void* utilisateur) {
    auto& echange = *static_cast<Echange*>(utilisateur);
    std::string_view morceau(donnees, taille * nombre);
    if (!echange.en_flux) {
        echange.corps.append(morceau);
        return morceau.size();
    }
    try {
        if ((*echange.sur_morceau)(morceau) == Suite::Arreter) {
            echange.arrete = true;
            return 0;
        }
    } catch (...) {
        echange.echec_rappel = std::current_exception();
        return 0;
    }
    return morceau.size();
}

}  // namespace

// The groups are coarse on purpose of display: a TLS handshake that fails for any reason also
// reads as "certificat", and a code without its own case, such as a refused protocol, falls under
// "réseau".
std::string genre_echec(int code_curl) {
    switch (static_cast<CURLcode>(code_curl)) {
        case CURLE_OPERATION_TIMEDOUT:
            return "délai dépassé";
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "nom d'hôte introuvable";
        case CURLE_COULDNT_CONNECT:
            return "connexion impossible";
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
            return "certificat";
        case CURLE_TOO_MANY_REDIRECTS:
            return "trop de redirections";
        // This code results from progression returning 1, and the text matches the one executer
        // throws when the stop was requested before the start, so callers see the same kind in
        // both cases.
        case CURLE_ABORTED_BY_CALLBACK:
            return "arrêt du programme";
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_WEIRD_SERVER_REPLY:
            return "transfert interrompu";
        default:
            return "réseau";
    }
}

std::optional<std::string> EnTetes::valeur(std::string_view nom) const {
    // Both names are lowered before comparison, so "content-type" finds "Content-Type". The values
    // were already trimmed when recevoir_entete stored them.
    std::string cherche = commun::minuscules_ascii(nom);
    for (const auto& [cle, valeur] : lignes)
        if (commun::minuscules_ascii(cle) == cherche) return valeur;
    return std::nullopt;
}

struct ClientHttps::Impl {
    CURLSH* partage = nullptr;
    // Un par genre de données que libcurl partage entre ses handles : libcurl les prend et les
    // rend lui-même par deux rappels distincts, ce qu'aucune portée de `SousVerrou` ne sait faire.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> verrous;
    // Each exchange loads its own shared_ptr, so replacing the agent never frees a string that
    // another thread is still reading.
    std::atomic<std::shared_ptr<const std::string>> agent{std::make_shared<const std::string>()};
    // Les handles rendus, prêts à resservir.
    commun::SousVerrou<std::vector<CURL*>> reserve;
    std::atomic<bool> coupe{false};

    // Appelé par libcurl pendant l'échange, même sans octet reçu : non nul pour l'arrêter.
    static int progression(void* utilisateur, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        // A non-zero result makes curl_easy_perform return CURLE_ABORTED_BY_CALLBACK. This is how
        // the flag set by couper reaches a transfer already running in another thread.
        return static_cast<Impl*>(utilisateur)->coupe.load() ? 1 : 0;
    }

    // The kind of data serves as the index into verrous, so name resolutions and TLS sessions do
    // not block each other. The access mode is ignored: readers take the mutex exclusively too.
    static void verrouiller(CURL*, curl_lock_data donnees, curl_lock_access, void* utilisateur) {
        static_cast<Impl*>(utilisateur)->verrous[donnees].lock();
    }
    static void deverrouiller(CURL*, curl_lock_data donnees, void* utilisateur) {
        static_cast<Impl*>(utilisateur)->verrous[donnees].unlock();
    }

    // Takes the most recently returned handle, or creates one if the reserve is empty. The lock
    // covers only the removal from the vector; after that the handle belongs to this thread alone.
    CURL* emprunter() {
        CURL* handle = reserve.avec([](std::vector<CURL*>& rendus) -> CURL* {
            if (rendus.empty()) return nullptr;
            CURL* dernier = rendus.back();
            rendus.pop_back();
            return dernier;
        });
        if (handle) {
            // The reset wipes the previous exchange's options, including pointers to its dead
            // Echange, but keeps open connections. Every option must therefore be set again in
            // executer.
            curl_easy_reset(handle);
            return handle;
        }
        handle = curl_easy_init();
        if (!handle) throw EchecReseau("réseau", "curl_easy_init a échoué");
        return handle;
    }

    void rendre(CURL* handle) {
        const bool garde = reserve.avec([handle](std::vector<CURL*>& rendus) {
            if (rendus.size() >= RESERVE_MAX) return false;
            rendus.push_back(handle);
            return true;
        });
        // A handle that does not fit is freed outside the lock, since closing its connections may
        // take time.
        if (!garde) curl_easy_cleanup(handle);
    }

    // Un échange complet sur un handle emprunté ; lève EchecReseau sur un échec de libcurl.
    void executer(const std::string& url, const OptionsEchange& options, bool suivre,
                  Echange& echange) {
        // Checked before borrowing, so nothing is sent after couper. If the stop comes just after
        // this test, progression catches it during the transfer.
        if (coupe.load()) throw EchecReseau("arrêt du programme", "requête annulée par l'arrêt");
        struct Emprunt {
            Impl& impl;
            CURL* handle;
            // Gives the handle back on every exit, exceptions included. As emprunt is declared
            // before the lists and the error buffer, it is destroyed after them, which is why the
            // pointers to them are removed from the handle by hand below.
            ~Emprunt() { impl.rendre(handle); }
        } emprunt{*this, emprunter()};
        CURL* h = emprunt.handle;

        char erreur[CURL_ERROR_SIZE] = {};
        ListeCurl connect_to;
        lire_connect_to(connect_to);
        std::optional<std::string> paquet_ca = lire_paquet_ca();
        auto agent_courant = agent.load();
        // Rounds up to whole seconds, the unit of CURLOPT_LOW_SPEED_TIME: 1500 ms gives 2, 15000
        // ms gives 15. The floor of 1 matters because 0 would turn the stall detection off.
        long attente_s =
            std::max<long>(1, static_cast<long>((options.attente.count() + 999) / 1000));

        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_SHARE, partage);
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        // Keeps libcurl from using signals for its timeouts, which does not work when several
        // threads run transfers.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 requires the certificate to match the host name, in addition to the chain
        // check above.
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_USERAGENT, agent_courant->c_str());
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options.connexion.value_or(options.attente).count()));
        ListeCurl entetes;
        for (const auto& [nom, valeur] : options.entetes) entetes.ajouter(nom + ": " + valeur);
        if (entetes.liste) curl_easy_setopt(h, CURLOPT_HTTPHEADER, entetes.liste);
        // Together with the next option, aborts when the rate stays below one byte per second for
        // attente_s seconds. A slow transfer that keeps moving is limited only by options.total.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, attente_s);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total.count()));
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, MORCEAU_MAX);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, erreur);
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, suivre ? 1L : 0L);
        if (suivre) {
            curl_easy_setopt(h, CURLOPT_MAXREDIRS, REDIRECTIONS_MAX);
            // Applies the https restriction to redirection targets as well: a Location pointing to
            // http makes the exchange fail instead of being followed.
            curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        }
        if (connect_to.liste) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.liste);
        if constexpr (plateforme::AUTORITES_DU_MAGASIN_SYSTEME)
            curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
        curl_blob blob{};
        if (paquet_ca) {
            blob.data = paquet_ca->data();
            blob.len = paquet_ca->size();
            // With this flag libcurl makes its own copy during curl_easy_setopt, so the handle
            // never points into paquet_ca, unlike the lists it only refers to.
            blob.flags = CURL_BLOB_COPY;
            curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
        }
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, recevoir_entete);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &echange);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, recevoir_corps);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &echange);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Impl::progression);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
        // Progress calls are disabled by default; without this line progression would never run
        // and couper could not interrupt a transfer.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

        // Blocks until the end of the exchange; the header, body and progress callbacks run in
        // this same thread.
        CURLcode code = curl_easy_perform(h);
        // Les listes et le paquet meurent avec cette fonction : le handle n'en garde rien.
        curl_easy_setopt(h, CURLOPT_CONNECT_TO, nullptr);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
        // The order of these tests matters. A callback that throws or asks to stop also makes
        // libcurl return an error code, so both cases must be handled before code is examined, or
        // they would surface as an EchecReseau.
        if (echange.echec_rappel) std::rethrow_exception(echange.echec_rappel);
        if (echange.arrete) return;
        if (code != CURLE_OK) {
            // libcurl does not fill the buffer for every error; the generic text for the code then
            // takes its place.
            std::string detail = erreur[0] ? erreur : curl_easy_strerror(code);
            throw EchecReseau(genre_echec(code), detail);
        }
        // No status is turned into an exception here: a 404 is a complete exchange and comes back
        // to the caller like a 200.
        long statut = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &statut);
        echange.statut = statut;
    }
};

ClientHttps::ClientHttps() : impl_(std::make_unique<Impl>()) {
    initialiser_curl();
    impl_->partage = curl_share_init();
    curl_share_setopt(impl_->partage, CURLSHOPT_LOCKFUNC, &Impl::verrouiller);
    curl_share_setopt(impl_->partage, CURLSHOPT_UNLOCKFUNC, &Impl::deverrouiller);
    // The lock callbacks find the mutexes through this address. It stays fixed because Impl lives
    // on the heap and ClientHttps cannot be copied.
    curl_share_setopt(impl_->partage, CURLSHOPT_USERDATA, impl_.get());
    curl_share_setopt(impl_->partage, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(impl_->partage, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

// All exchanges must have ended by now, since a handle still borrowed is not in the reserve. The
// handles go before the share handle because libcurl refuses to free a share that is still in use;
// the mutexes outlive both, as impl_ is destroyed after this body.
ClientHttps::~ClientHttps() {
    const std::vector<CURL*> rendus =
        impl_->reserve.avec([](std::vector<CURL*>& gardes) { return std::exchange(gardes, {}); });
    for (CURL* handle : rendus) curl_easy_cleanup(handle);
    curl_share_cleanup(impl_->partage);
}

void ClientHttps::couper() {
    impl_->coupe.store(true);
}

void ClientHttps::definir_agent(std::string agent) {
    // An exchange that has already loaded the previous agent finishes with it; the next one reads
    // the new value.
    impl_->agent.store(std::make_shared<const std::string>(std::move(agent)));
}

Reponse ClientHttps::obtenir(const std::string& url, const Parametres& params,
                             const OptionsEchange& options) {
    Echange echange;
    impl_->executer(adresse_avec_requete(url, params), options, true, echange);
    return Reponse{echange.statut, std::move(echange.entetes), std::move(echange.corps)};
}

void ClientHttps::obtenir_en_flux(const std::string& url, const OptionsEchange& options,
                                  const std::function<Suite(long, const EnTetes&)>& sur_entetes,
                                  const std::function<Suite(std::string_view)>& sur_morceau) {
    Echange echange;
    echange.en_flux = true;
    echange.sur_entetes = &sur_entetes;
    echange.sur_morceau = &sur_morceau;
    impl_->executer(url, options, false, echange);
}

std::string adresse_avec_requete(const std::string& url, const Parametres& params) {
    if (params.empty()) return url;
    initialiser_curl();
    auto encoder = [](const std::string& texte) {
        char* encode = curl_easy_escape(nullptr, texte.data(), static_cast<int>(texte.size()));
        std::string resultat = encode ? encode : "";
        // curl_easy_escape returns memory allocated by libcurl, so it is copied into the string
        // first and released with curl_free.
        curl_free(encode);
        return resultat;
    };
    std::string resultat = url;
    char separateur = url.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [nom, valeur] : params) {
        resultat += separateur;
        resultat += encoder(nom);
        resultat += '=';
        resultat += encoder(valeur);
        separateur = '&';
    }
    return resultat;
}

std::optional<std::string> resoudre_reference(const std::string& base,
                                              const std::string& reference) {
    initialiser_curl();
    CURLU* adresse = curl_url();
    if (!adresse) return std::nullopt;
    // The first flag accepts schemes libcurl does not support, so the result is not necessarily
    // https; executer is what refuses other protocols.
    constexpr unsigned int DRAPEAUX = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE;
    std::optional<std::string> resultat;
    char* texte = nullptr;
    if (curl_url_set(adresse, CURLUPART_URL, base.c_str(), DRAPEAUX) == CURLUE_OK &&
        curl_url_set(adresse, CURLUPART_URL, reference.c_str(), DRAPEAUX) == CURLUE_OK &&
        curl_url_get(adresse, CURLUPART_URL, &texte, 0) == CURLUE_OK) {
        resultat = texte;
    }
    // texte is still null if a step failed, and curl_free accepts that, so both paths share the
    // same release.
    curl_free(texte);
    curl_url_cleanup(adresse);
    return resultat;
}

// The base class is initialised first, so genre is read for the phrase before it is moved into
// genre_.
EchecReseau::EchecReseau(std::string genre, std::string detail)
    : EchecRequete("échec réseau (" + genre + ")"),
      genre_(std::move(genre)),
      detail_(std::move(detail)) {}

// The phrase holds only the status, as in "réponse HTTP 404"; the body is reachable through
// corps(). The status given to Refus stays 502, distinct from statut_.
ErreurHttp::ErreurHttp(long statut, std::string corps)
    : EchecRequete("réponse HTTP " + std::to_string(statut)),
      statut_(statut),
      corps_(std::move(corps)) {}

}  // namespace tessilombe::https
