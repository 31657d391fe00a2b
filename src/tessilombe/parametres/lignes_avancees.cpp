// Lignes du registre des sections avancées (« wikipedia », « reserve », « partage », « reseau »,
// « systeme ») et de la ligne du journal.
#include "tessilombe/parametres/interne.hpp"
#include "tessilombe/parametres/verificateurs.hpp"

#include "tessilombe/config/reglages_reseau.hpp"

namespace tessilombe::parametres {

using plateforme::Systeme;

// Takes the system as an argument instead of reading plateforme::SYSTEME itself, so the wording
// for either platform can be obtained on any machine; lignes_partage passes the running system.
// Windows has its own label and all other values of Systeme share the second one.
std::string libelle_chemin_tor(Systeme systeme) {
    return systeme == Systeme::Windows ? "Partage : chemin de tor.exe"
                                       : "Partage : chemin du programme tor";
}

// Help for the same setting as libelle_chemin_tor, with the same split between Windows and the
// rest: a new system added to Systeme gets the second text unless a branch is added in all three
// functions. Both texts state the default place, what an empty value means and that the path must
// be on this computer, so a change to one of these rules has to be made twice.
std::string aide_chemin_tor(Systeme systeme) {
    if (systeme == Systeme::Windows)
        return "Le chemin complet de tor.exe, le programme Tor du « Tor Expert Bundle », "
               "utilisé par le bouton qui lance Tor. Par défaut : tor.exe dans le dossier "
               "« tor » du dossier du programme. Les dossiers s'écrivent avec « \\ » ou "
               "« / ». Vide : le programme cherche Tor tout seul (navigateur Tor installé, "
               "chemins du système) ; un Tor décompressé ailleurs s'indique ici. Seulement un "
               "chemin de cet ordinateur (pas de dossier partagé du réseau) ; se change "
               "uniquement depuis cet ordinateur.";
    // Reached for all systems but Windows. It speaks of the system's own tor package and gives an
    // apt command, and it leaves out the remark on slashes, which matters just for Windows paths.
    return "Le chemin complet du programme tor, utilisé par le bouton qui lance Tor. Par "
           "défaut : tor dans le dossier « tor » du dossier du programme. Vide : le programme "
           "cherche Tor tout seul (le paquet « tor » du système, installé par exemple par "
           "« sudo apt install tor », puis le navigateur Tor) ; un Tor posé ailleurs s'indique "
           "ici. Seulement un chemin de cet ordinateur (pas de dossier partagé du réseau) ; se "
           "change uniquement depuis cet ordinateur.";
}

// The two texts make the same promise: a Tor started by the program is stopped with it, and a Tor
// that was already running is left alone. What differs is how the user closes the program and
// where a leftover process is found, so keep the promise identical when editing either one.
std::string aide_tor_auto(Systeme systeme) {
    if (systeme == Systeme::Windows)
        return "Quand le programme démarre en mode Tor et que Tor n'est pas déjà lancé, il le "
               "lance tout seul (il faut que tor.exe soit trouvable). Le Tor lancé PAR le "
               "programme est arrêté quand tu le fermes (Ctrl+C ou croix de la fenêtre de "
               "commandes). En revanche, un Tor déjà lancé avant le programme, ou lancé par toi "
               "ou par le navigateur Tor, n'est jamais touché : il continue de tourner et il "
               "faudra le fermer à la main (tor.exe dans le gestionnaire des tâches). Un arrêt "
               "brutal du programme peut aussi le laisser tourner.";
    return "Quand le programme démarre en mode Tor et que Tor n'est pas déjà lancé, il le lance "
           "tout seul (il faut que le programme tor soit trouvable). Le Tor lancé PAR le "
           "programme est arrêté quand tu le fermes (Ctrl+C ou fermeture du terminal). En "
           "revanche, un Tor déjà lancé avant le programme, ou lancé par toi, par le système ou "
           "par le navigateur Tor, n'est jamais touché : il continue de tourner et il faudra "
           "l'arrêter à la main (le processus tor dans le moniteur système). Un arrêt brutal du "
           "programme peut aussi le laisser tourner.";
}

}  // namespace tessilombe::parametres

namespace tessilombe::parametres::interne {

using namespace verificateurs;

// Builds the rows afresh and returns them by value, in the order of the push_back calls. A row's
// first argument is the key under which its value is stored and found again in the database, and
// valeur_courante looks up the same name in config. Renaming a row therefore needs the same name
// in config, and a value stored under the old name is no longer found.
std::vector<Param> lignes_wikipedia() {
    std::vector<Param> lignes;
    lignes.push_back(Param("LANGUE", "wikipedia", "Langue de Wikipédia", Type::Texte, langue,
                           {.aide = "Code de la langue : fr, en, es, de... Les nouveaux tirages "
                                    "utilisent cette langue."}));
    // The bounds 1 and 20 appear both as arguments and inside the help text, so they must be
    // changed together. The default quoted there is plain text too: the row itself carries no
    // starting value, which valeur_par_defaut reads from the database row or, failing that, from
    // config.
    lignes.push_back(entier_p(
        "RECHERCHE_MAX_RESULTATS", "wikipedia", "Résultats par recherche", 1, 20,
        "Nombre de cartes chargées par la page « Recherche » (de 1 à 20, 20 par défaut), et "
        "de plus à chaque clic sur « Résultat(s) suivant(s) ». Chaque chargement ne fait "
        "qu'une requête à Wikipédia.",
        "cartes"));
    lignes.push_back(entier_p("NB_PHRASES", "wikipedia", "Phrases de l'introduction", 1, 10,
                              "Nombre maximum de phrases de l'introduction affichées sur la carte.",
                              "phrases"));
    lignes.push_back(entier_p(
        "JOURS_VUES", "wikipedia", "Période de mesure des vues", 1, 60,
        "Nombre de jours sur lesquels on calcule les vues moyennes d'un article.", "jours"));
    lignes.push_back(entier_p("TAILLE_MINIATURE", "wikipedia", "Taille de la miniature", 100, 2000,
                              "Largeur de l'image utilisée sur les cartes.", "px"));
    lignes.push_back(nombre_p(
        "SEUIL_TOP_UNIQUEMENT", "wikipedia", "Seuil « top des plus vus »", 0, 1000000000, 1,
        "Au-dessus de ce nombre de vues par jour, un article est cherché uniquement dans le "
        "top des plus consultés.",
        "vues/jour"));
    // Works together with MAX_LOTS below: one gives the articles per request, the other the
    // requests allowed for a rank. At the upper bounds, a search can go through 50 x 30 = 1500
    // articles before giving up; at the lower bounds, a single article.
    lignes.push_back(entier_p(
        "TAILLE_LOT", "wikipedia", "Articles par recherche aléatoire", 1, 50,
        "Nombre d'articles tirés à chaque requête lors de la recherche d'un rang.", "articles"));
    lignes.push_back(entier_p("MAX_LOTS", "wikipedia", "Recherches maximum par rang", 1, 30,
                              "Nombre maximum de requêtes pour trouver un article d'un rang.",
                              "requêtes"));
    return lignes;
}

std::vector<Param> lignes_reserve() {
    std::vector<Param> lignes;
    lignes.push_back(Param(
        "RESERVE_ACTIVE", "reserve", "Pré-charger des cartes d'avance", Type::Bool, booleen,
        {.aide =
             "Le programme prépare des cartes en arrière-plan, poliment : l'ouverture d'un paquet "
             "devient instantanée et reste possible même si Wikipédia est indisponible."}));
    // With two requests per card, the lowest cap of 10 completes at most 5 cards an hour and the
    // highest, 1000, at most 500. The help text relies on that figure of two, so it must follow if
    // the number of requests per card changes.
    lignes.push_back(entier_p(
        "STATS_REQUETES_HEURE", "reserve", "Requêtes de statistiques par heure (maximum)", 10, 1000,
        "Plafond strict pour récupérer les modifications et liens entrants des cartes (2 "
        "requêtes par carte, en arrière-plan).",
        "requêtes"));
    // Depends on RESERVE_ACTIVE: the help text says it has no effect when preloading is off, since
    // a reserve that is not being filled would otherwise keep the pack shut.
    lignes.push_back(Param(
        "RESERVE_BLOQUER_OUVERTURE", "reserve",
        "Bloquer l'ouverture tant que la réserve n'est pas complète", Type::Bool, booleen,
        {.aide =
             "Le paquet reste visible mais un clic ne fait rien tant que le pré-chargement n'a "
             "pas rempli la réserve (toutes les cartes ET toutes leurs statistiques). Un décompte "
             "en minutes indique quand le prochain paquet sera prêt. Sans effet si le "
             "pré-chargement est désactivé."}));
    // The lower bound 1 is a real mode, not just a minimum: it brings back one request at a time.
    // The limit concerns the opening of a pack; background preloading and statistics are described
    // as staying sequential whatever is chosen here.
    lignes.push_back(entier_p("PAQUET_SIMULTANEES", "reserve",
                              "Requêtes simultanées à l'ouverture d'un paquet", 1, 6,
                              "Un paquet tiré en direct (hors de la réserve) s'ouvre en quelques "
                              "secondes au lieu d'une demi-minute : le programme envoie plusieurs "
                              "requêtes à Wikipédia en même temps, jamais plus que ce nombre, avec "
                              "un petit écart entre leurs départs (réglage suivant), et seulement "
                              "pendant l'ouverture d'un paquet ; le pré-chargement et les "
                              "statistiques en arrière-plan restent à une requête à la fois. Si "
                              "Wikipédia demande de ralentir, tout repasse à une requête à la "
                              "fois. 1 : une requête à la fois, comme avant (plus lent).",
                              "requêtes"));
    // The gap is counted from start to start, not from an answer to the next request, which is
    // what lets several requests overlap as PAQUET_SIMULTANEES allows. A gap of 0.1 s means about
    // 10 starts per second, and 2.0 s one start every two seconds.
    lignes.push_back(nombre_p(
        "PAQUET_ECART", "reserve", "Espacement des requêtes à l'ouverture d'un paquet", 0.1, 2.0,
        0.05,
        "Secondes entre le DÉPART de deux requêtes pendant l'ouverture d'un paquet (0,3 s : "
        "au plus 3 requêtes par seconde).",
        "secondes"));
    // Zero is allowed on purpose and means no waiting: the pack opens with its essential data and
    // the two remaining figures reach the displayed cards later. The value is an upper limit, so a
    // pack whose figures arrive early does not wait the whole time.
    lignes.push_back(entier_p(
        "STATS_ATTENTE_PAQUET", "reserve", "Attente maximale pour les statistiques d'un paquet", 0,
        60,
        "Un paquet tiré en direct s'ouvre dès que l'essentiel est là (détails, langues, "
        "vues) ; les modifications et les liens entrants de ses cartes arrivent ensuite, "
        "quelques secondes plus tard, directement dans les cartes affichées. Ici : combien "
        "de secondes, AU PLUS, le paquet attend ces deux chiffres AVANT de s'ouvrir (0 : il "
        "ne les attend pas, c'est le plus rapide).",
        "secondes"));
    lignes.push_back(Param(
        "STATS_AVEC_PAQUET", "reserve", "Statistiques complètes à l'ouverture d'un paquet",
        Type::Bool, booleen,
        {.aide =
             "Les modifications et les liens entrants des cartes d'un paquet sont récupérés TOUT "
             "DE SUITE et arrivent avec les cartes (au lieu d'attendre le plafond horaire). Le "
             "décompte de l'ouverture en tient compte. Si Wikipédia limite le débit, le paquet "
             "s'ouvre quand même et le reste est complété plus tard."}));
    // The example in the help text can be checked: 6 cards at 2 requests each make 12 requests,
    // and 12 pauses of 0.3 s take 3.6 s. The rest of the announced 5 s or so is left for the
    // answers themselves.
    lignes.push_back(nombre_p(
        "STATS_PAUSE_PAQUET", "reserve", "Pause entre deux requêtes de statistiques d'un paquet",
        0.1, 3, 0.1,
        "Plus courte que la pause habituelle, car la page attend ces statistiques : avec 0,3 "
        "s, un paquet de 6 cartes demande environ 5 s de plus à l'ouverture.",
        "s"));
    lignes.push_back(entier_p(
        "RESERVE_VALIDITE_JOURS", "reserve", "Durée de validité d'une carte préparée", 1, 60,
        "Une carte préparée depuis plus longtemps est jetée : ses vues ont vieilli.", "jours"));
    // Limits the same traffic as RESERVE_REQUETES_HEURE below, and the stricter of the two wins.
    // With a 60 s pause, about 60 requests fit in an hour, so a cap of 600 is never reached; with
    // a 1 s pause, that cap can be used up in roughly ten minutes, after which preloading waits.
    lignes.push_back(nombre_p(
        "RESERVE_PAUSE", "reserve", "Pause entre deux requêtes de pré-chargement", 1, 60, 0.5,
        "Plus douce que la pause normale : le pré-chargement n'est jamais pressé.", "secondes"));
    lignes.push_back(entier_p("RESERVE_REQUETES_HEURE", "reserve",
                              "Requêtes de pré-chargement par heure (maximum)", 10, 600,
                              "Plafond strict : au-delà, le pré-chargement attend.", "requêtes"));
    return lignes;
}

std::vector<Param> lignes_partage() {
    std::vector<Param> lignes;
    // Three separate switches govern what others see: this one starts the node, and the two below
    // open the profile and the collection. With the node alone, the help text promises that just
    // the nickname shows, so a change in what the node reveals must be reflected here.
    lignes.push_back(Param(
        "P2P_ACTIF", "partage", "Partage : activer mon nœud", Type::Bool, booleen,
        {.aide =
             "Démarre ton nœud pair à pair : les autres collectionneurs peuvent te trouver dans "
             "le Hall des collections. Désactivé par défaut. Rien n'est visible tant que les "
             "pastilles P et C (ci-dessous) ne sont pas vertes : même nœud actif, on ne voit "
             "alors que ton pseudo."}));
    lignes.push_back(Param(
        "P2P_PROFIL_PUBLIC", "partage", "Partage : profil visible (pastille P verte)", Type::Bool,
        booleen,
        {.aide = "Les autres peuvent voir ton profil : titre, biographie, résumé et vitrines."}));
    lignes.push_back(Param(
        "P2P_COLLECTION_PUBLIQUE", "partage", "Partage : collection visible (pastille C verte)",
        Type::Bool, booleen,
        {.aide =
             "Les autres peuvent parcourir ta collection (lecture seule) et rapatrier des copies "
             "de tes cartes. Tes favoris, ta corbeille et tes réglages ne sont jamais envoyés."}));
    // The table holds a single entry, so Tor is the one mode on offer. Another mode would need its
    // own entry here and a new help text, because this one states that sharing goes through Tor
    // and that no port is opened.
    lignes.push_back(choix_p("P2P_TRANSPORT", "partage", "Partage : mode de connexion",
                             table({{"tor", "Tor (aucune ouverture de port, adresse IP cachée)"}}),
                             "Le partage entre collectionneurs passe uniquement par Tor : aucun "
                             "port n'est ouvert et ton adresse IP n'est jamais visible. Il faut "
                             "que le programme Tor tourne sur ton ordinateur."));
    // table_de copies the codes and labels of PAYS_RELAIS when the row is built, so a later change
    // to the catalogue would not reach this table. The help text quotes the label « Aucune
    // préférence », which has to match the catalogue's wording.
    lignes.push_back(choix_p(
        "TOR_PAYS", "partage", "Tor : relais d'entrée du même pays (plus rapide)",
        table_de(PAYS_RELAIS),
        "Tor préfère alors des relais d'entrée situés dans ce pays : les connexions sont en "
        "général plus rapides. C'est une PRÉFÉRENCE (Tor garde ses relais de secours). "
        "Contrepartie : un peu moins de diversité, donc un anonymat légèrement moins bon ; « "
        "Aucune préférence » rend à Tor son choix habituel. Pris en compte au prochain "
        "lancement de Tor par le programme (il faut aussi le fichier « geoip » livré avec "
        "Tor)."));
    // The range leaves out ports below 1024, which many systems reserve for privileged programs,
    // and stops at 65535, the largest port number. That the port must differ from the page's own
    // is a matter between two settings, which a range cannot express. The empty string fills the
    // place of the unit so that true lands on the argument after it.
    lignes.push_back(entier_p(
        "P2P_PORT", "partage", "Partage : port du nœud", 1024, 65535,
        "Port d'écoute du nœud pair à pair (différent de celui de la page locale).", "", true));
    lignes.push_back(Param("P2P_TOR_SOCKS", "partage", "Partage : proxy SOCKS de Tor", Type::Texte,
                           hote_port,
                           {.aide = "Adresse du proxy SOCKS de Tor, pour joindre les autres "
                                    "collectionneurs (mode Tor)."}));
    // The decoder runs before the check, so tor_executable judges the path as normaliser_chemin
    // leaves it. Values read back from the database are decoded again, which means the normalised
    // form must itself be accepted. The named fields of the braces have to stay in the order in
    // which the structure declares them, as C++20 requires.
    lignes.push_back(Param("P2P_TOR_EXECUTABLE", "partage", libelle_chemin_tor(plateforme::SYSTEME),
                           Type::Texte, tor_executable,
                           {.decoder = normaliser_chemin,
                            .aide = aide_chemin_tor(plateforme::SYSTEME),
                            .affichage = afficher_chemin}));
    lignes.push_back(Param("P2P_TOR_AUTO", "partage",
                           "Partage : lancer Tor au démarrage du programme", Type::Bool, booleen,
                           {.aide = aide_tor_auto(plateforme::SYSTEME)}));
    lignes.push_back(Param(
        "P2P_TOR_CONTROLE", "partage", "Partage : port de contrôle de Tor", Type::Texte,
        hote_port_local,
        {.aide = "Adresse du port de contrôle de Tor, pour publier ton service oignon (mode Tor). "
                 "L'authentification par cookie est prise en charge (pas le mot de passe).",
         .erreur = "le port de contrôle de Tor doit être sur cet ordinateur (127.0.0.1, [::1] ou "
                   "localhost, suivi de « : » et du port) : ta clé secrète y passe"}));
    return lignes;
}

std::vector<Param> lignes_reseau() {
    std::vector<Param> lignes;
    // Choosing « reseau » is not enough to open the program: without an access code, set in the
    // next row, it stays on this computer. The choice takes effect at the next launch, as the help
    // text says, so saving it does not change who can connect right away.
    lignes.push_back(choix_p(
        "ACCES_RESEAU", "reseau", "Accès au programme",
        table({{"local", "Seulement cet ordinateur (127.0.0.1) : verrouillé, comme avant"},
               {"reseau",
                "Réseau local et extérieur : le programme est un serveur (téléphone, autre PC, "
                "tunnel, adresse IP)"}}),
        "En mode « Réseau local et extérieur », le programme écoute sur toutes les "
        "interfaces : tant qu'il tourne sur ton PC, tout appareil qui atteint son adresse "
        "l'utilise vraiment (ouvrir un paquet, modifier la collection...). Il faut un code "
        "d'accès (ci-dessous) : sans lui, le programme reste sur cet ordinateur seulement. Au "
        "prochain lancement.",
        true));
    // The decoder does the real work and the check sees its result. A typed code is tested by
    // verificateurs::code_acces, then hashed; a hash read back passes unchanged, so it is not
    // hashed twice; an empty text stays empty. code_acces_garde therefore accepts just an empty
    // text or a hash, never a typed code. afficher_code_acces returns an empty text whatever is
    // stored. Typed codes must remain shorter than a hash, or decoder_code_acces could mistake one
    // for the other; keep that in mind before raising CODE_ACCES_MAX, and update the 64 written in
    // the help.
    lignes.push_back(Param(
        "ACCES_CODE", "reseau", "Code d'accès (obligatoire pour le mode réseau)", Type::Texte,
        code_acces_garde,
        {.decoder = decoder_code_acces,
         .aide = "Tant qu'il est vide, le programme reste sur cet ordinateur (127.0.0.1), même en "
                 "mode « Réseau local et extérieur ». 8 à 64 caractères, sans espace : tout ce "
                 "qui ne vient pas de cet ordinateur devra le taper une fois. Le code n'est "
                 "jamais réaffiché ni gardé en clair : laisse le champ vide pour garder le code "
                 "actuel.",
         .maxi = static_cast<std::int64_t>(config::CODE_ACCES_MAX),
         .affichage = afficher_code_acces}));
    return lignes;
}

std::vector<Param> lignes_systeme() {
    std::vector<Param> lignes;
    // The help text lists by title the five advanced sections built in this file and does not
    // mention the journal. The list is typed by hand, so a section that becomes advanced, or stops
    // being so, has to be added or removed here as well.
    lignes.push_back(Param(
        "CONFIG_AVANCE_LOCAL", "systeme", "Réglages avancés : réseau local seulement", Type::Bool,
        booleen,
        {.aide =
             "Coché (par défaut) : les sections avancées de cette page (Wikipédia, Réserve, Hall "
             "des collections, Accès réseau, Système) ne sont visibles ni modifiables que depuis "
             "cet ordinateur et les adresses du réseau local (192.168.x.x, 10.x.x.x...). Depuis "
             "une adresse IP publique ou un tunnel, elles sont absentes de la page et refusées "
             "par le serveur. Décoche pour les ouvrir à tous."}));
    lignes.push_back(Param("CONTACT", "systeme", "Contact (e-mail) ou lien du projet", Type::Texte,
                           contact,
                           {.aide = "Wikimédia demande un moyen de te joindre : une adresse e-mail "
                                    "ou le lien de ton projet. Par défaut, l'adresse de contact du "
                                    "programme est utilisée. Seuls les lettres sans accent, les "
                                    "chiffres et les symboles courants sont permis."}));
    lignes.push_back(nombre_p("PAUSE", "systeme", "Pause entre deux requêtes", 0, 10, 0.1,
                              "Délai minimal entre deux appels à Wikipédia.", "s"));
    // The lower bound of 1 s enforces the advice that closes the help text, whereas PAUSE above
    // may go down to 0. At 20 titles per call and a 2 s pause, a file of 100 titles takes 5 calls,
    // hence 4 pauses or 8 s of waiting besides the calls.
    lignes.push_back(nombre_p(
        "LOT_PAUSE", "systeme", "Importation en lot : pause entre deux requêtes", 1, 10, 0.5,
        "Pour l'importation de cartes depuis un fichier .txt : délai entre deux appels à "
        "Wikipédia (20 titres par appel, un seul appel à la fois). Plus la pause est longue, "
        "plus l'importation est lente mais discrète. 2 s est un bon réglage ; ne descends "
        "pas sous 1 s.",
        "s"));
    lignes.push_back(entier_p("MAX_ESSAIS", "systeme", "Tentatives si Wikipédia ralentit", 1, 10,
                              "Nombre d'essais quand Wikipédia répond « trop de requêtes ».",
                              "essais"));
    lignes.push_back(Param("OUVRIR_NAVIGATEUR", "systeme", "Ouvrir le navigateur au lancement",
                           Type::Bool, booleen, {.redemarrage = true}));
    lignes.push_back(entier_p("PORT_SERVEUR", "systeme", "Port du serveur local", 1024, 65535,
                              "S'applique au prochain lancement du programme.", "", true));
    lignes.push_back(nombre_p("SAUVEGARDE_TOUS_LES_JOURS", "systeme",
                              "Écart entre deux sauvegardes", 0, 365, 1,
                              "Sauvegarde automatique de la base de données.", "jours"));
    // Read together with the interval above, this decides how far back one can go. With a backup
    // every 2 days and 5 kept, the oldest is about 8 days older than the newest; the next backup
    // pushes it out.
    lignes.push_back(entier_p("SAUVEGARDES_GARDEES", "systeme", "Sauvegardes conservées", 1, 60,
                              "Nombre de sauvegardes gardées (les plus récentes).", "sauvegardes"));
    return lignes;
}

// A section of one row, kept in its own function like the others so that the registry can be
// assembled section by section. Turning it off stops both the log file and the display in the
// command window, according to its help text.
std::vector<Param> lignes_journal() {
    std::vector<Param> lignes;
    lignes.push_back(Param(
        "JOURNAL_ACTIF", "journal", "Journal d'activité", Type::Bool, booleen,
        {.aide =
             "Écrit tout ce qui se passe dans le logiciel (journal.log, à la racine du programme) "
             "et l'affiche dans la fenêtre de commandes. Désactivé : rien n'est écrit."}));
    return lignes;
}

}  // namespace tessilombe::parametres::interne
