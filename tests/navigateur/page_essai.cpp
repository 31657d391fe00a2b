// Le serveur local du programme, dans un dossier de programme temporaire, qui sert une page
// d'essai passée par le cadre commun (feuille de style et scripts du dépôt, en-tête, menu, pied).
// Les essais du navigateur le lancent, lisent « dossier CHEMIN » (le dossier du programme, pour
// relire ce qu'il écrit) puis « port N » sur sa sortie, et l'arrêtent en fermant son entrée.
//
//   page_essai [--cartes N] [--paquets] [--tirage-reel] [--lent SECONDES] [--ralentir]
//              [--refuser] [--categories] [--musique] [--reglage NOM=VALEUR_JSON]...
//              [--photo FICHIER] [--wikipedia] [--illustrations] [--corbeille N] [--vitrine]
//              [--deposer CHEMIN=FICHIER]... [--copie] [--sans-tor] [--pairs] [--noeud]
//              [--premier-id N]
//
// `--photo` dépose le fichier comme photo de profil (profil/profile.<suffixe>), servie par les
// routes de la photo ; `--musique` dépose un court son WAV et allume la musique de fond : les
// pages s'ouvrent alors dans la page du lecteur. `--wikipedia` branche le faux Wikipédia du dépôt
// (recherche, rapatriement) ; `--illustrations` y ajoute les images de l'article de la première
// carte (deux photos, la principale, et une icône mineure) ; `--corbeille N` met les N premières
// cartes à la corbeille ; `--vitrine` expose les deux premières dans la vitrine 1 ; `--deposer`
// copie un fichier dans le dossier du programme (un calque full-art, par exemple) ; `--copie`
// écrit la copie de secours du démarrage (sortie/index.html) une fois les cartes rangées.
// `--sans-tor` fait comme si aucun programme Tor n'était installé ; `--pairs` range trois
// collectionneurs dans l'annuaire (dont un au titre de collection fait de balises) ; `--noeud`
// démarre le nœud du partage et son serveur de pairs en transport « local » (sur la boucle
// locale, port choisi par le système), profil et collection visibles. `--premier-id N` range les
// cartes sous les numéros N, N + 1… et les catégories sous N + 4, N + 5, rangés directement dans
// la base comme ceux d'une collection qui les porte déjà.
// Pages : « / » (la page d'essai), « /sans-attributs » (les seuls scripts de disposition, sur
// un élément html qui ne porte que data-mobile="auto") et « /valeur-script » (la page d'essai
// dont une valeur porte un bloc <script>, que la politique de la page ne permet pas). Avec
// --cartes, toutes les routes du programme (pages de la collection, des paquets et de la
// configuration, préférences, catégories, corbeille, paquets) sur une collection de N cartes
// d'essai (rangées dans deux catégories avec --categories), avec les modèles du dépôt.
// Avec --paquets, les paquets s'ouvrent pour de vrai contre le faux Wikipédia du dépôt (le
// tirage rend les titres de ses fixtures, ou, avec --tirage-reel, c'est le vrai tirage : liste
// des plus vus, réserve de candidats et lots au hasard) ; --lent retarde chacune de ses réponses,
// --ralentir fait demander une pause par sa première réponse (429 et Retry-After), --refuser fait
// dire à la réserve que le prochain paquet n'est pas prêt.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "outils/carte_essai.hpp"
#include "outils/chemins.hpp"
#include "outils/client_http.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/faux_wikipedia.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/categories.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/hall_api.hpp"
#include "tessilombe/lot.hpp"
#include "tessilombe/navigation.hpp"
#include "tessilombe/p2p_annuaire.hpp"
#include "tessilombe/p2p_service.hpp"
#include "tessilombe/p2p_tor/essais.hpp"
#include "tessilombe/paquet/interne.hpp"
#include "tessilombe/photo.hpp"
#include "tessilombe/projet/cycle.hpp"
#include "tessilombe/projet/fils.hpp"
#include "tessilombe/projet/routes.hpp"
#include "tessilombe/qr.hpp"
#include "tessilombe/rendu.hpp"
#include "tessilombe/rendu/page_collection.hpp"
#include "tessilombe/serveur.hpp"
#include "tessilombe/serveur/politique.hpp"
#include "tessilombe/serveur/routes.hpp"
#include "tessilombe/wikipedia.hpp"

using namespace tessilombe;
namespace fs = std::filesystem;

namespace {

constexpr const char* MODELE = R"(<!DOCTYPE html>
<html lang="fr" $cadre_disposition data-theme="sombre" data-accent="$accent_mode">
<head>$cadre_tete
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Page d'essai</title>
<style>$css</style>
</head>
<body>
<header class="entete" style="$style_entete">
$logo_entete<h1 class="entete__titre">Ma collection</h1>$bio$cadre_nom_de_page
$actions
</header>
<main class="page page--collection">
<p>Une page d'essai du cadre commun.</p>
</main>
$pied_page
<script>$js</script>
$cadre_scripts</body>
</html>
)";

// La page d'essai, la biographie de l'en-tête donnée telle quelle.
std::string page_d_essai(rendu::Html bio) {
    rendu::Page modele(rendu::lire(config::dossiers()->DOSSIER_TEMPLATES, "essai.html"));
    return modele.remplir(
        {{"css", rendu::Html{rendu::css_complet()}},
         {"accent_mode", rendu::Html{rendu::accent_mode()}},
         {"style_entete", rendu::style_entete()},
         {"logo_entete", rendu::Html{rendu::html_logo_entete(rendu::source_logo(std::nullopt))}},
         {"bio", std::move(bio)},
         {"actions", rendu::Html{navigation::html_actions("collection", 2)}},
         {"pied_page", rendu::Html{rendu::html_pied_page()}},
         {"js", rendu::Html{rendu::js({"corbeille.js"})}}});
}

serveur::Reponse page(serveur::Echange&) {
    return serveur::Reponse::page(page_d_essai(rendu::Html{rendu::html_bio()}));
}

// Une valeur marquée comme balisage qui porte un bloc <script>, comme en laisserait passer une
// faute d'un constructeur de page : la page le contient, sa politique ne le permet pas.
serveur::Reponse valeur_script(serveur::Echange&) {
    return serveur::Reponse::page(page_d_essai(
        rendu::Html{"<p class=\"entete__bio\">Bio<script>window.__perce = 1;</script></p>"}));
}

serveur::Reponse sans_attributs(serveur::Echange&) {
    const std::string disposition =
        std::string(rendu::SCRIPT_MOBILE) + std::string(rendu::SCRIPT_ECHELLE);
    serveur::permettre_script(disposition);
    std::string html = "<!DOCTYPE html><html lang=\"fr\" data-mobile=\"auto\"><head><script>" +
                       disposition + "</script></head><body><p>sans attributs</p></body></html>";
    return serveur::Reponse::page(std::move(html));
}

// L'image d'une carte d'essai, servie ici même : la page ne sort jamais de 127.0.0.1.
serveur::Reponse image_essai(serveur::Echange&) {
    return serveur::Reponse::octets(
        200,
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 40 30\">"
        "<rect width=\"40\" height=\"30\" fill=\"#6b8fb5\"/>"
        "<circle cx=\"28\" cy=\"9\" r=\"5\" fill=\"#ffe08a\"/>"
        "<path d=\"M0 30 L14 12 L26 30 Z\" fill=\"#35506e\"/></svg>",
        "image/svg+xml");
}

// Des villes de tous les rangs, une sans image, les autres avec l'image servie ici, toutes avec
// leurs statistiques ; des dates qui se suivent pour que le tri soit stable d'un lancement à
// l'autre. Avec des catégories, la première carte est dans « Sport », les deux suivantes dans «
// Voyage ».
constexpr const char* TITRE_PIEGE = "<img src=x onerror=alert(1)><b>Gras</b> & co";

// Avec `premier_id`, les cartes prennent ce numéro et les suivants, les deux catégories les
// numéros premier_id + 4 et + 5 (une collection qui porte déjà de grands numéros).
std::vector<std::int64_t> ranger_cartes(int nombre, bool avec_categories,
                                        std::optional<std::int64_t> premier_id) {
    static constexpr const char* RANGS[] = {"L", "UR", "SR", "R", "PC", "C"};
    std::vector<Carte> cartes;
    for (int i = 0; i < nombre; ++i) {
        // La plus ancienne porte du balisage dans son titre : il doit rester du texte.
        Carte carte = tests::carte_de_ville(i + 1 == nombre && nombre >= 10
                                                ? std::string(TITRE_PIEGE)
                                                : "Ville d'essai numéro " + std::to_string(i + 1));
        carte.rarete = RANGS[i % 6];
        carte.rarete_nom = config::nom_rang(carte.rarete);
        carte.vues_moyenne = 100.0 * (nombre - i);
        carte.image = carte.miniature =
            i == 1 ? std::string(SANS_IMAGE) : "/essai-image/" + std::to_string(i) + ".svg";
        char date[32];
        std::snprintf(date, sizeof date, "2026-12-%02dT10:00:00+01:00", 1 + i % 28);
        carte.tire_le = date;
        carte.nb_langues = 12;
        carte.taille_octets = 25000;
        cartes.push_back(std::move(carte));
    }
    base::connexion();  // la collection au schéma courant
    auto conn = base::connexion_rapide();
    qr::completer(cartes);
    std::vector<std::int64_t> ids;
    if (premier_id) {
        for (std::size_t i = 0; i < cartes.size(); ++i) {
            ids.push_back(*premier_id + static_cast<std::int64_t>(i));
            tests::ranger_sous_identifiant(conn, cartes[i], ids.back());
        }
    } else {
        ids = base::ajouter_cartes(conn, cartes);
    }
    if (!avec_categories) return ids;
    auto categories =
        base::enregistrer_categories(conn,
                                     {{std::nullopt, "Sport", "sport", "#f5a524", {}},
                                      {std::nullopt, "Voyage", "voyage", "#64748b", {}}},
                                     {});
    for (std::size_t i = 0; premier_id && i < categories.size(); ++i) {
        const std::int64_t numero = *premier_id + 4 + static_cast<std::int64_t>(i);
        conn.executer("UPDATE categories SET id = ? WHERE id = ?", numero, categories[i]);
        categories[i] = numero;
    }
    if (ids.size() >= 3) {
        std::vector<std::int64_t> sport{ids[0]}, voyage{ids[1], ids[2]};
        base::assigner_categories(conn, sport, std::vector<std::int64_t>{categories[0]});
        base::assigner_categories(conn, voyage, std::vector<std::int64_t>{categories[1]});
    }
    return ids;
}

void ranger_a_cote(const std::vector<std::int64_t>& ids, int corbeille, bool vitrine) {
    auto conn = base::connexion_rapide();
    const auto n = std::min<std::size_t>(ids.size(), static_cast<std::size_t>(corbeille));
    if (n) base::mettre_a_la_corbeille(conn, {ids.begin(), ids.begin() + n});
    if (!vitrine || ids.size() < n + 2) return;
    base::placer_carte(conn, 1, 1, ids[n]);
    base::placer_carte(conn, 1, 2, ids[n + 1]);
    base::definir_titre_vitrine(conn, 1, "Mes préférées ✨");
}

// Un dixième de seconde de silence en WAV (PCM 8 bits mono à 8000 Hz).
void deposer_musique(const fs::path& dossier) {
    fs::create_directories(dossier / "sons");
    std::string echantillons(800, '\x80');
    auto mot = [](std::uint32_t v, int octets) {
        std::string s;
        for (int i = 0; i < octets; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    };
    std::string wav = "RIFF" + mot(36 + echantillons.size(), 4) + "WAVEfmt " + mot(16, 4) +
                      mot(1, 2) + mot(1, 2) + mot(8000, 4) + mot(8000, 4) + mot(1, 2) + mot(8, 2) +
                      "data" + mot(echantillons.size(), 4) + echantillons;
    std::ofstream(dossier / "sons" / "musique.wav", std::ios::binary) << wav;
    config::appliquer("MUSIQUE_FICHIER", "musique.wav");
    config::appliquer("MUSIQUE_ACTIVE", true);
    rendu::brancher_lecteur();
}

// L'article « Ville d'essai numéro 1 » et ses fichiers, pour le choix de l'illustration.
void ajouter_images_article(tests::FauxWikipedia& faux) {
    const std::string commons = "https://upload.wikimedia.org/wikipedia/commons/";
    auto fichier = [&](const std::string& nom, int largeur, int hauteur, const char* mime) {
        return nlohmann::ordered_json{{"url", commons + "1/1a/" + nom},
                                      {"thumburl", commons + "thumb/1/1a/" + nom + "/330px-" + nom},
                                      {"width", largeur},
                                      {"height", hauteur},
                                      {"mime", mime}};
    };
    auto modele = faux.modele();
    auto& wiki = modele["wikis"]["fr"];
    wiki["pages"].push_back(
        {{"title", "Ville d'essai numéro 1"},
         {"pageid", 990001},
         {"description", "Ville de France"},
         {"extract", "Ville d'essai numéro 1 est une ville."},
         {"length", 25000},
         {"original", commons + "1/1a/Pont_de_pierre.jpg"},
         {"thumbnail", commons + "thumb/1/1a/Pont_de_pierre.jpg/330px-Pont_de_pierre.jpg"},
         {"images",
          {"Fichier:Pont de pierre.jpg", "Fichier:Vieux moulin.jpg", "Fichier:Icône ville.png"}}});
    wiki["fichiers"]["Fichier:Pont de pierre.jpg"] =
        fichier("Pont_de_pierre.jpg", 1200, 800, "image/jpeg");
    wiki["fichiers"]["Fichier:Vieux moulin.jpg"] =
        fichier("Vieux_moulin.jpg", 600, 900, "image/jpeg");
    wiki["fichiers"]["Fichier:Icône ville.png"] = fichier("Icône_ville.png", 24, 24, "image/png");
    faux.definir_modele(std::move(modele));
}

struct OptionsPaquets {
    double lent = 0;
    bool ralentir = false;
    bool refuser = false;
    bool tirage_reel = false;
};

// Le tirage rend les titres des fixtures (le faux Wikipédia en sert les détails et les vues) ;
// le reste de l'ouverture est le vrai.
void brancher_paquets(tests::FauxWikipedia& faux, const OptionsPaquets& options) {
    faux.installer_environnement();
    if (options.tirage_reel) {
        // Le vrai tirage a besoin d'articles de rangs modestes : quatre après chaque article des
        // fixtures, pour que tout lot au hasard en rapporte.
        auto modele = faux.modele();
        nlohmann::ordered_json pages = nlohmann::ordered_json::array();
        const int vues[] = {3, 25, 90, 6};
        int numero = 0;
        for (const auto& page : modele["wikis"]["fr"]["pages"]) {
            pages.push_back(page);
            for (int v : vues) {
                ++numero;
                pages.push_back({{"title", "Lieu-dit " + std::to_string(numero)},
                                 {"pageid", 90000 + numero},
                                 {"vues_par_jour", v}});
            }
        }
        modele["wikis"]["fr"]["pages"] = pages;
        faux.definir_modele(modele);
    }
    std::vector<std::string> titres;
    const auto modele = faux.modele();
    for (const auto& page : modele["wikis"]["fr"]["pages"])
        if (!page.value("redirect", false)) titres.push_back(page["title"]);
    auto tirer = [titres](int nombre) {
        std::vector<wikipedia::TitreTire> tirages;
        for (int i = 0; i < nombre && !titres.empty(); ++i)
            tirages.push_back({titres[i % titres.size()], "", commun::maintenant_iso()});
        return tirages;
    };
    auto voisins = *paquet::voisins();
    if (!options.tirage_reel) {
        voisins.preparer = [](int nombre) {
            return paquet::PlanTirage{std::vector<std::string>(nombre, ""), 0};
        };
        voisins.tirer_titres = [tirer](int nombre, paquet::Annonceur*, const paquet::PlanTirage*) {
            return tirer(nombre);
        };
        voisins.tirer_godpack = [tirer](int nombre, paquet::Annonceur*) { return tirer(nombre); };
    }
    if (options.refuser) {
        voisins.statut_ouverture = [] {
            return nlohmann::ordered_json{{"bloque", true},
                                          {"texte", "Prochain paquet dans 1 min 05 s"},
                                          {"minutes", 1},
                                          {"reste", 5},
                                          {"secondes", 65}};
        };
    }
    paquet::brancher_voisins(voisins);
    if (options.ralentir) {
        faux.scripter(tests::Route{"", "*"},
                      {tests::ReponseScriptee::json(429, {{"erreur", "trop vite"}})
                           .avec("Retry-After", "1")});
    }
    if (options.lent > 0) {
        auto fixtures = tests::dossier_sources() / "tests/fixtures/wikipedia";
        double lent = options.lent;
        faux.traiter(tests::Route{"", "*"}, [modele, fixtures, lent](const tests::RequeteRecue& r) {
            auto reponse = tests::repondre_selon_modele(modele, std::nullopt, fixtures, 0, r);
            reponse.delai = lent;
            return std::optional<tests::ReponseScriptee>(reponse);
        });
    }
}

}  // namespace

[[noreturn]] void usage() {
    std::cerr << "usage : page_essai [--cartes N] [--paquets] [--tirage-reel] [--lent SECONDES] "
                 "[--ralentir] "
                 "[--refuser] [--categories] [--musique] [--reglage NOM=VALEUR_JSON]... "
                 "[--photo FICHIER] [--wikipedia] [--illustrations] [--corbeille N] [--vitrine] "
                 "[--deposer CHEMIN=FICHIER]... [--copie] [--premier-id N]\n";
    std::exit(2);
}

// Trois collectionneurs vus à l'instant : l'un montre tout, l'autre cache son profil, le dernier
// a un titre de collection fait de balises, qui doit se lire comme du texte.
void ranger_pairs() {
    const std::int64_t maintenant = std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count();
    struct Pair {
        int numero;
        const char* pseudo;
        const char* collection;
        std::int64_t cartes;
        bool profil;
    };
    const Pair liste[] = {{1, "Zoé", "Les merveilles de Zoé", 42, true},
                          {2, "Léon", "Châteaux de la Loire", 7, false},
                          {3, "Malin", "<img src=x onerror=alert(1)><b>gras</b>", 3, true}};
    base::Connexion conn = base::connexion_rapide();
    for (const Pair& pair : liste) {
        std::string pub(32, '\0');
        pub[0] = static_cast<char>(pair.numero);
        p2p_identite::Fiche f;
        f.id = p2p_identite::id_depuis_pub(pub);
        f.pseudo = pair.pseudo;
        f.collection = pair.collection;
        f.cartes = pair.cartes;
        f.p = pair.profil;
        f.c = true;
        f.transport = "tor";
        f.t = maintenant - pair.numero * 60;
        f.depuis = 1000 + pair.numero;
        f.sig = std::string(86, 'A');
        p2p_annuaire::fusionner(conn, f);
    }
}

// Le nœud tel que le programme le démarre (son serveur de pairs branché par les crochets du
// programme), sur la boucle locale.
void demarrer_noeud(projet::FilsDuProgramme& fils) {
    projet::inscrire_modules(fils);
    projet::passer_etape(projet::Etape::Dossiers);
    config::appliquer("P2P_TRANSPORT", "local");
    config::appliquer("P2P_PORT", 0);
    config::appliquer("P2P_PROFIL_PUBLIC", true);
    config::appliquer("P2P_COLLECTION_PUBLIQUE", true);
    config::appliquer("P2P_ACTIF", true);
    fils.noeud().demarrer();
}

int main(int argc, char** argv) {
    tests::DossierTemporaire dossier;
    projet::FilsDuProgramme fils;
    tests::copier_actifs_du_depot(dossier.chemin());
    std::ofstream(dossier.chemin() / "templates/essai.html") << MODELE;
    config::initialiser(dossier.chemin());
    // Le message de bienvenue couvrirait la première page de chaque essai : un essai l'allume.
    config::appliquer("ACCUEIL_AFFICHER", false);
    // Le nœud qu'une page allume écoute sur un port libre : le port par défaut peut être pris sur
    // la machine (un autre essai, un autre programme), et le nœud dirait alors tout autre chose
    // que ce que la page attend de lui. Un port du réglage, que la page de configuration accepte.
    config::appliquer("P2P_PORT", tests::port_libre());
    std::optional<int> cartes;
    bool paquets = false;
    bool wikipedia = false;
    bool illustrations = false;
    int corbeille = 0;
    std::optional<std::int64_t> premier_id;
    bool vitrine = false;
    bool avec_categories = false;
    bool copie = false;
    bool pairs = false;
    bool noeud = false;
    OptionsPaquets options;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--paquets") {
            paquets = true;
        } else if (option == "--ralentir") {
            options.ralentir = true;
        } else if (option == "--refuser") {
            options.refuser = true;
        } else if (option == "--tirage-reel") {
            options.tirage_reel = true;
        } else if (option == "--categories") {
            avec_categories = true;
        } else if (option == "--musique") {
            deposer_musique(dossier.chemin());
        } else if (option == "--wikipedia") {
            wikipedia = true;
        } else if (option == "--illustrations") {
            wikipedia = illustrations = true;
        } else if (option == "--vitrine") {
            vitrine = true;
        } else if (option == "--copie") {
            copie = true;
        } else if (option == "--sans-tor") {
            p2p_tor::essais::remplacer_emplacements(std::vector<std::string>{});
            setenv("PATH", (dossier.chemin() / "sans-programmes").c_str(), 1);
        } else if (option == "--pairs") {
            pairs = true;
        } else if (option == "--noeud") {
            noeud = true;
        } else if (i + 1 >= argc) {
            usage();
        } else if (std::string valeur = argv[++i]; option == "--cartes") {
            cartes = std::stoi(valeur);
        } else if (option == "--corbeille") {
            corbeille = std::stoi(valeur);
        } else if (option == "--premier-id") {
            premier_id = std::stoll(valeur);
        } else if (auto egal = valeur.find('=');
                   option == "--deposer" && egal != std::string::npos) {
            fs::path cible = dossier.chemin() / valeur.substr(0, egal);
            fs::create_directories(cible.parent_path());
            fs::copy_file(valeur.substr(egal + 1), cible);
        } else if (option == "--lent") {
            options.lent = std::stod(valeur);
        } else if (option == "--photo") {
            fs::path fichier_photo = valeur;
            fs::create_directories(dossier.chemin() / "profil");
            fs::copy_file(fichier_photo, dossier.chemin() / "profil" /
                                             ("profile" + fichier_photo.extension().string()));
        } else if (auto egal = valeur.find('=');
                   option == "--reglage" && egal != std::string::npos) {
            config::appliquer(valeur.substr(0, egal),
                              nlohmann::json::parse(valeur.substr(egal + 1)));
        } else {
            usage();
        }
    }

    std::optional<tests::FauxWikipedia> faux;
    if (paquets || wikipedia) {
        faux.emplace(tests::dossier_sources() / "tests/fixtures/wikipedia");
        if (paquets)
            brancher_paquets(*faux, options);
        else
            faux->installer_environnement();
        if (illustrations) ajouter_images_article(*faux);
        cartes = cartes.value_or(0);
    }
    serveur::TableRoutes tables =
        cartes ? projet::routes_du_programme(fils) : serveur::TableRoutes{};
    // L'importation en lot y est branchée comme dans le programme.
    wikipedia::remplacer_bloque_par_lot(lot::actif);
    serveur::brancher_importation(lot::actif);
    if (cartes) {
        ranger_a_cote(ranger_cartes(*cartes, avec_categories, premier_id), corbeille, vitrine);
        if (pairs) ranger_pairs();
        if (noeud) demarrer_noeud(fils);
        if (copie) rendu::ecrire_page_collection();
        tables.ajouter({serveur::Methode::Get, "/essai-image/", image_essai, serveur::Porte::Aucune,
                        serveur::Correspondance::Prefixe});
    } else {
        tables.ajouter({serveur::Methode::Get, "/", page});
        tables.ajouter(photo::routes());
    }
    tables.ajouter({serveur::Methode::Get, "/sans-attributs", sans_attributs});
    tables.ajouter({serveur::Methode::Get, "/valeur-script", valeur_script});
    auto serveur = serveur::creer_serveur("jeton-de-la-page-essai", {false, 0, 1}, tables);
    std::thread fil([&] { serveur->servir(); });
    std::cout << "dossier " << dossier.chemin().string() << "\n"
              << "port " << serveur->port() << std::endl;
    std::string ligne;
    while (std::getline(std::cin, ligne)) {
    }
    lot::arreter(fils.lot());
    fils.lot().rejoindre();
    fils.noeud().arreter_actualisation();
    fils.noeud().clore();
    serveur->arreter();
    fil.join();
    if (paquets) fils.stats_paquet().rejoindre();
    fils.noeud().rejoindre();
    return 0;
}
