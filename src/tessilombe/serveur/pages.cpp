// Pages propres au serveur : la page de connexion du mode réseau avec ses deux actions.
#include <nlohmann/json.hpp>

#include <stdexcept>

#include "tessilombe/acces.hpp"
#include "tessilombe/commun/html.hpp"
#include "tessilombe/identite.hpp"
#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::serveur {

namespace {

// Ces pages viennent du serveur seul, sans les feuilles du site (la page de connexion passe
// avant la session, une page d'erreur peut venir d'un rendu qui a échoué) : leur allure, sombre
// ou claire comme le système, tient dans ces quelques règles.
constexpr std::string_view STYLE =
    "body{margin:0;min-height:100vh;display:grid;place-items:center;background:#0e1016;"
    "color:#e9ebf2;font:16px/1.5 system-ui,-apple-system,\"Segoe UI\",sans-serif}"
    "main{box-sizing:border-box;width:min(34rem,calc(100% - 2rem));margin:1rem;"
    "padding:1.75rem 2rem;background:#181b25;border:1px solid rgba(255,255,255,.12);"
    "border-radius:14px;box-shadow:0 10px 30px rgba(0,0,0,.45);overflow-wrap:anywhere}"
    "h1{margin:0 0 .75rem;font-size:1.5rem;line-height:1.2}p{margin:.5rem 0}"
    "a{color:#8ab4ff}[role=alert]{color:#ff7b7b}"
    "form{display:flex;flex-wrap:wrap;align-items:center;gap:.5rem;margin-top:1rem}"
    "label{flex-basis:100%;color:#9aa0b4;font-size:.9rem}"
    "input,button{font:inherit;min-height:44px;box-sizing:border-box;border-radius:10px;"
    "border:1px solid rgba(255,255,255,.32);padding:.4rem .8rem}"
    "input{flex:1 1 12rem;background:rgba(255,255,255,.06);color:inherit}"
    "button{background:#ffd54a;color:#15171e;border-color:transparent;font-weight:600;"
    "cursor:pointer}"
    "@media (prefers-color-scheme:light){body{background:#f2f3f8;color:#15171e}"
    "main{background:#fff;border-color:rgba(0,0,0,.12);box-shadow:0 10px 30px rgba(20,20,40,.18)}"
    "label{color:#5b6275}a{color:#2456c9}[role=alert]{color:#c62828}"
    "input{background:rgba(0,0,0,.04);border-color:rgba(0,0,0,.3)}}";

// Only titre is escaped here. contenu goes in as ready HTML, so callers must escape each variable
// text before they pass it.
std::string page(std::string_view titre, std::string_view contenu) {
    std::string html =
        "<!doctype html><html lang=\"fr\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
    html += "<title>" + commun::echapper_html(titre) + "</title><style>";
    html += STYLE;
    html += "</style></head><body><main>";
    html += contenu;
    html += "</main></body></html>";
    return html;
}

// Builds the form for the first visit and for each failed attempt alike. An empty message leaves
// out the alert paragraph, whose role attribute is also what STYLE uses to colour it.
std::string formulaire_connexion(std::string_view message) {
    std::string contenu = "<h1>" + commun::echapper_html(identite::NOM) + "</h1>";
    contenu += "<p>Ce programme est protégé par un code d'accès.</p>";
    if (!message.empty()) contenu += "<p role=\"alert\">" + commun::echapper_html(message) + "</p>";
    // The field name "code" is the key api_connexion looks up after decoding the form; change both
    // together.
    contenu +=
        "<form method=\"post\" action=\"/connexion\"><label for=\"code\">Code d'accès</label> "
        "<input id=\"code\" name=\"code\" type=\"password\" autocomplete=\"current-password\" "
        "required autofocus> <button type=\"submit\">Entrer</button></form>";
    return page(std::string(identite::NOM) + " — code d'accès", contenu);
}

// Zero and negative values also read "1 seconde", so the page never announces a wait of 0; 2 gives
// "2 secondes".
std::string attente(std::int64_t secondes) {
    return secondes <= 1 ? "1 seconde" : std::to_string(secondes) + " secondes";
}

// One true condition is enough, and the tests stop at the first: with the network mode closed,
// neither the address nor the session is looked at.
bool deja_admis(const Echange& echange) {
    return !echange.serveur().reseau_ouvert ||
           acces::client_de_cet_ordinateur(echange.adresse_client(), echange.requete().entetes) ||
           acces::session_valide(echange.requete().entetes);
}

// Status 303 makes the browser fetch the target with GET, so reloading after a login does not send
// the form again. The extra headers, such as the session cookie, follow Location.
Reponse vers_accueil(const http::Entetes& autres = {}) {
    http::Entetes entetes = {{"Location", "/"}};
    entetes.insert(entetes.end(), autres.begin(), autres.end());
    return Reponse::octets(303, "", TYPE_HTML, entetes);
}

// La page de connexion avec son message, sous `statut`.
Reponse connexion(int statut, std::string_view message, http::Entetes entetes = {}) {
    return Reponse::page(formulaire_connexion(message), statut, std::move(entetes));
}

}  // namespace

// Returns only the HTML. statut picks the heading, 404 giving "Demande refusée" and 500 "Erreur
// imprévue", but the caller must still set it on the response.
std::string page_d_erreur(std::string_view phrase, int statut) {
    // Un refus (4xx) est une réponse prévue ; seule une panne (5xx) est une erreur imprévue.
    std::string contenu = statut < 500 ? "<h1>Demande refusée</h1>" : "<h1>Erreur imprévue</h1>";
    contenu += "<p>Cette page n'a pas pu être préparée : " + commun::echapper_html(phrase) + "</p>";
    contenu += "<p><a href=\"/\">Retour à l'accueil</a></p>";
    return page(std::string(identite::NOM) + " — erreur", contenu);
}

Reponse page_connexion(Echange& echange) {
    // Someone already admitted has no use for the form and is sent to the home page.
    if (deja_admis(echange)) return vers_accueil();
    return connexion(200, "");
}

// Handles the posted form in a fixed order: bound the length, read the body, decode it, note the
// request, then try the code. Failures come back as the login page with a message rather than as a
// thrown Refus, so the visitor can try again at once from the same form.
Reponse api_connexion(Echange& echange) {
    std::int64_t longueur = echange.longueur();
    // The length is checked before anything is read. A length of 0 passes and gives a form without
    // fields.
    if (longueur < 0 || static_cast<std::uint64_t>(longueur) > CORPS_CONNEXION_MAX)
        return connexion(400, "Demande invalide.");
    std::string corps;
    try {
        corps = echange.lire_corps(static_cast<std::size_t>(longueur));
    } catch (const http::CorpsIncomplet&) {
        // A body cut short is answered here, so a truncated code is never tried.
        return connexion(400, "Demande incomplète.");
    }
    auto champs = decoder_formulaire(corps);
    nlohmann::ordered_json demande = nlohmann::ordered_json::object();
    // Only the first value of a repeated field counts: code=a&code=b notes "a", and the same value
    // is tried below. front() relies on each name having at least one value.
    for (const auto& [nom, valeurs] : champs) demande[nom] = valeurs.front();
    echange.noter_demande(demande);
    // With the network mode closed there is no code to check. The test comes after noter_demande,
    // so the request is noted in this case too.
    if (!echange.serveur().reseau_ouvert) return vers_accueil();
    // A missing field becomes an empty code and still goes through essayer_code, which decides the
    // outcome.
    auto code = champs.count("code") ? champs["code"].front() : std::string();
    auto essai = acces::essayer_code(echange.adresse_client(), code);
    // Each case returns, so control passes the switch only for a value outside the four listed.
    switch (essai.issue) {
        case acces::Essai::Issue::Acceptee:
            // The cookie made by essayer_code must travel with this redirect; without it the
            // browser would arrive at the home page with no session.
            return vers_accueil({{"Set-Cookie", essai.cookie}});
        case acces::Essai::Issue::Refusee:
            return connexion(401, "Code incorrect. Nouvel essai possible dans " +
                                      attente(essai.attente_s) + ".");
        case acces::Essai::Issue::Bloquee:
            // The wait is given twice: in words for the reader and as a plain number of seconds in
            // Retry-After. For 30, the page says "30 secondes" and the header "30".
            return connexion(429,
                             "Trop d'essais manqués : attends encore " + attente(essai.attente_s) +
                                 " avant de réessayer.",
                             {{"Retry-After", std::to_string(essai.attente_s)}});
        case acces::Essai::Issue::SansCode:
            return connexion(403,
                             "Aucun code d'accès n'est défini : le mode réseau attend qu'on en "
                             "choisisse un depuis cet ordinateur.");
    }
    // Also spares the function from ending without a return value if Issue gains a new case that
    // is not handled above.
    throw std::logic_error("issue de connexion inconnue");
}

// fermer_session receives the request headers, and its result becomes the Set-Cookie value. The
// redirect leads to page_connexion, which sends a client on this computer straight on to the home
// page, since deja_admis accepts it without a session.
Reponse deconnexion(Echange& echange) {
    return Reponse::octets(303, "", TYPE_HTML,
                           {{"Location", "/connexion"},
                            {"Set-Cookie", acces::fermer_session(echange.requete().entetes)}});
}

}  // namespace tessilombe::serveur
