// Deux panneaux d'état : celui de la réserve et des statistiques de fond (cartes prêtes, jauge,
// phrase d'état, requêtes de l'heure, dernier remplissage, dernier incident), que le script de la
// page rafraîchit ensuite en place par ses identifiants, et celui de l'accès réseau.
//
// L'accès réseau n'est ouvert qu'avec un code (sans code, le programme reste sur 127.0.0.1) ; le
// panneau ne conseille jamais d'ouvrir la box sans chiffrement : depuis Internet, il renvoie à
// un tunnel en HTTPS.
#include <chrono>
#include <cstdio>
#include <map>

#include "tessilombe/acces.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_systeme.hpp"
#include "tessilombe/formulaire.hpp"

namespace tessilombe::formulaire {

namespace {

// An absent instant and a default-constructed one, which is the clock's epoch, both give "jamais",
// so a fill time that was never set does not appear as a date at the start of the epoch. The
// result is escaped by the caller, not here.
std::string date_remplissage(const std::optional<horloge::Instant>& instant) {
    if (!instant || *instant == horloge::Instant{}) return "jamais";
    return commun::date_locale(*instant, "%d/%m/%Y à %H:%M");
}

// Three decimals are enough for the gauge's scaleX: 7 cards out of 20 give "0.350". snprintf never
// writes past the 32 bytes it is given, terminator included.
std::string fixe3(double valeur) {
    char tampon[32];
    std::snprintf(tampon, sizeof tampon, "%.3f", valeur);
    return tampon;
}

}  // namespace

// The ids written here are the hooks the page script uses for its refresh, so renaming one means
// changing the script as well. Status and error texts go through echapper_html because they are
// free text, while the counters are numbers turned into strings and need no escaping.
std::string html_reserve(const EtatPrechargement& etat) {
    const reserve::EtatReserve& r = etat.reserve;
    // The casts to double come before the division, since integers would give 0 until the target
    // was reached. A target of 0 is divided as 1, which avoids a division by zero, and the ratio
    // stops at 1 so that the bar cannot outgrow its frame: 25 ready for a target of 20 gives 1.25,
    // brought back to 1.
    const double ratio = std::min(1.0, static_cast<double>(r.pretes) /
                                           static_cast<double>(std::max<std::int64_t>(1, r.cible)));
    // Unlike the ratio, this count is not capped: with 25 cards for a target of 20, the text reads
    // 25 / 20 while the bar is simply full. The same string feeds aria-valuenow.
    const std::string pretes = std::to_string(r.pretes);
    const std::string cible = std::to_string(r.cible);
    // The incident line is written even when there is no error, with the hidden attribute added,
    // so that its ids already exist when the script has an incident to show.
    return "<div class=\"reserve\" id=\"reserve-etat\"><p class=\"reserve__titre\"><strong "
           "id=\"reserve-pretes\">" +
           pretes + "</strong> / <span id=\"reserve-cible\">" + cible +
           "</span> cartes prêtes · <span id=\"reserve-paquets\">" +
           std::to_string(r.paquets_prets) +
           "</span> paquet(s) d'avance</p><div class=\"reserve__jauge\" role=\"progressbar\" "
           "aria-label=\"Cartes prêtes\" aria-valuemin=\"0\" aria-valuemax=\"" +
           cible + "\" aria-valuenow=\"" + pretes +
           "\" id=\"reserve-jauge-zone\"><i id=\"reserve-jauge\" style=\"transform: scaleX(" +
           fixe3(ratio) +
           ")\"></i></div><ul class=\"reserve__details\"><li id=\"reserve-statut\">" +
           echapper_html(reserve::texte_statut(r)) +
           "</li><li>Requêtes de pré-chargement cette heure : <b id=\"reserve-budget\">" +
           std::to_string(r.budget_utilise) + " / " + std::to_string(r.budget_max) +
           "</b></li><li>Dernier remplissage : <span id=\"reserve-remplissage\">" +
           echapper_html(date_remplissage(r.dernier_remplissage)) +
           "</span></li><li>Statistiques des cartes : <b id=\"stats-restantes\">" +
           std::to_string(etat.stats.restantes) +
           "</b> à compléter · requêtes cette heure : <b id=\"stats-budget\">" +
           std::to_string(etat.stats.budget_utilise) + " / " +
           std::to_string(etat.stats.budget_max) +
           "</b></li><li id=\"reserve-erreur\" class=\"reserve__erreur\"" +
           (r.derniere_erreur.empty() ? " hidden" : "") +
           ">Dernier incident : <span id=\"reserve-erreur-texte\">" +
           echapper_html(r.derniere_erreur) +
           "</span></li></ul><div class=\"reserve__actions\"><button type=\"button\" "
           "class=\"bouton-site\" id=\"reserve-remplir\">Remplir maintenant</button><button "
           "type=\"button\" class=\"bouton-site\" id=\"reserve-vider\">Vider la réserve</button>"
           "</div><p class=\"reserve__note\">Pré-chargement poli : une requête à la fois, pauses "
           "plus longues que d'habitude, plafond par heure, arrêt automatique si Wikipédia "
           "ralentit, priorité à tes ouvertures de paquet et à tes recherches. « Remplir "
           "maintenant » respecte ces mêmes limites.</p></div>";
}

// Three outcomes are tested in order: network mode off, network mode on without a code, then
// network mode on with a code. Only the last one lists addresses, so the early returns must stay
// ahead of that part.
std::string html_acces() {
    if (!acces::mode_reseau())
        return "<div class=\"acces\" id=\"acces\"><p class=\"acces__etat acces__etat--ferme\">🔒 "
               "Accès verrouillé : seul cet ordinateur peut ouvrir le programme (127.0.0.1). "
               "Choisis « Réseau local et extérieur » ci-dessous, définis un code d'accès, "
               "enregistre, puis relance le programme pour l'ouvrir à un téléphone ou à un "
               "tunnel.</p></div>";
    // A value of 0 here means that no port is held by the access module, and the configured server
    // port is used instead. The same number then serves the address list, the firewall command and
    // the tunnel target.
    const int port_ouvert = acces::PORT().valeur;
    const std::string port =
        std::to_string(port_ouvert != 0 ? port_ouvert : config::PORT_SERVEUR());
    // Sans code, le serveur reste sur cet ordinateur : aucune adresse du réseau à donner.
    if (!acces::exige_code())
        return "<div class=\"acces\" id=\"acces\"><p class=\"acces__etat acces__etat--ferme\">⏳ "
               "Mode réseau choisi, en attente d'un code d'accès : tant qu'aucun code n'est "
               "défini, le programme reste sur cet ordinateur (127.0.0.1). Définis un code "
               "ci-dessous, enregistre, puis relance le programme.</p></div>";

    // One local copy of the test is kept for the whole panel, so every address is judged against
    // the same result.
    const acces::TestPareFeu test = acces::TEST_PARE_FEU();
    std::map<std::string, bool> etat;
    // Indexing the answers by address lets each line find its own. If an address came twice, the
    // later answer would replace the earlier one.
    for (const auto& [adresse, repond] : test.adresses) etat[adresse] = repond;
    // Captures by reference, which is fine because the lambda is used only inside this function,
    // while test, etat and port are alive.
    auto ligne = [&](const std::string& adresse) {
        std::string marque;
        // The waiting mark needs both an empty address list and ts at 0. Once either differs, an
        // address missing from the map gets the same warning as one recorded as not answering.
        if (test.adresses.empty() && test.ts == 0)
            marque = "<small>(vérification en cours…)</small>";
        else if (auto it = etat.find(adresse); it != etat.end() && it->second)
            marque = "<small class=\"acces__ok\">✓ répond</small>";
        else
            marque =
                "<small class=\"acces__ko\">⚠ ne répond pas : pare-feu ? (voir "
                "ci-dessous)</small>";
        return "<li><code>http://" + echapper_html(adresse) + ":" + port + "/</code> " + marque +
               "</li>";
    };
    std::string adresses;
    for (const std::string& adresse : acces::adresses_locales()) adresses += ligne(adresse);
    // Testing the built string covers the case where no local address was found, and keeps the
    // list from being empty on the page.
    if (adresses.empty())
        adresses = "<li><small>aucune adresse de réseau local détectée</small></li>";

    return "<div class=\"acces\" id=\"acces\"><p class=\"acces__etat acces__etat--ouvert\">🌐 "
           "Accès réseau ACTIVÉ : le programme est un serveur sur ton PC ; chaque appareil qui "
           "l'atteint l'utilise directement (pas besoin d'y lancer quoi que ce soit).</p><p>"
           "Adresses à taper sur un autre appareil du même réseau :</p><ul "
           "class=\"acces__adresses\">" +
           adresses +
           "</ul><p>Code d'accès défini : tout ce qui ne vient pas de cet ordinateur doit le "
           "taper <a href=\"/deconnexion\">(fermer ma session)</a>.</p><ul "
           "class=\"acces__notes\"><li><strong>Une adresse ne répond pas ?</strong> C'est presque "
           "toujours le pare-feu de Windows : accepte la fenêtre « Autoriser l'accès » (réseaux "
           "privés) ou, dans une invite de commandes en ADMINISTRATEUR : <code>" +
           echapper_html(acces::commande_pare_feu(std::stoi(port))) +
           "</code>. Les adresses 192.168.56.x (VirtualBox) ou 172.x (WSL/Docker) ne servent "
           "qu'à ces machines virtuelles.</li><li><strong>Depuis l'extérieur</strong> : un tunnel "
           "qui donne une adresse en HTTPS (Cloudflare Tunnel, Tailscale Funnel, ngrok...) pointé "
           "vers <code>http://127.0.0.1:" +
           port +
           "</code> : le code d'accès y voyage chiffré.</li><li><strong>Par ton adresse IP "
           "publique</strong> : ouvrir le port " +
           port +
           " de ta box vers cet ordinateur expose le programme en HTTP simple : le code d'accès "
           "voyagerait en clair sur Internet. Passe plutôt par un tunnel en HTTPS.</li></ul>"
           "</div>";
}

}  // namespace tessilombe::formulaire
