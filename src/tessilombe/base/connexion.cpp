// Connexions du programme au fichier de la collection. Chacune coûte le dossier et ses droits, le
// test de l'ancien nom, un test d'existence, six pragmas et quatre enregistrements, rien d'autre :
// elles sont ouvertes pour une requête ou une étape de travail puis fermées, jamais partagées
// entre fils. Les verrous de fichier de SQLite arbitrent (WAL, attente 10 s, verrou d'écriture
// pris au BEGIN IMMEDIATE) ; le seul état du module est la connexion de veille, qui ne sert à
// rien d'autre qu'à rester ouverte.
#include <atomic>
#include <chrono>
#include <ctime>
#include <iostream>
#include <optional>

#include "plateforme/plateforme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/interne.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/valeurs/normaliser.hpp"

namespace tessilombe::base {

namespace fs = std::filesystem;

namespace {

std::atomic<std::chrono::milliseconds::rep> attente_verrou{10000};

// La connexion de veille, ouverte au démarrage et fermée à l'arrêt.
commun::SousVerrou<std::optional<Connexion>> veille;

constexpr const char* PRAGMAS[] = {
    "PRAGMA temp_store = MEMORY", "PRAGMA trusted_schema = OFF", "PRAGMA secure_delete = ON",
    "PRAGMA foreign_keys = ON",   "PRAGMA journal_mode = WAL",   "PRAGMA synchronous = FULL",
};

// Ordre total : d'abord la clé normalisée, puis le texte exact, octet par octet (l'ordre des
// points de code en UTF-8). « Ecosse » < « Écosse » < « écosse » < « Edimbourg ».
int comparer_titres(std::string_view a, std::string_view b) {
    int c = categories::comparer_cles(a, b);
    if (c == 0) c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

Valeur normaliser_sql(const std::vector<Valeur>& arguments) {
    return interne::normaliser_valeur(arguments.at(0));
}

void regler(Connexion& conn) {
    conn.attente_verrou(std::chrono::milliseconds(attente_verrou.load()));
    for (const char* pragma : PRAGMAS) conn.executer(pragma);
    conn.definir_collation("francais", comparer_titres);
    conn.definir_fonction("norm", 1, normaliser_sql);
    conn.definir_fonction("signature_carte", 10, interne::signature_carte);
    conn.definir_fonction("cle_image_sql", 1, interne::cle_image_sql);
}

}  // namespace

namespace interne {

std::string normaliser_valeur(const Valeur& valeur) {
    const auto* texte = std::get_if<std::string>(&valeur);
    return texte ? categories::normaliser(*texte) : std::string();
}

fs::path avec_suffixe(const fs::path& chemin, std::string_view suffixe) {
    fs::path resultat = chemin;
    resultat += std::string(suffixe);
    return resultat;
}

void proteger(const fs::path& chemin, fs::perms droits) {
    std::error_code ignore;
    fs::permissions(chemin, droits, fs::perm_options::replace, ignore);
}

void dossier(const fs::path& chemin) {
    fs::create_directories(chemin);
    proteger(chemin, DROITS_DOSSIER);
}

std::string horodatage() {
    auto instant = std::chrono::system_clock::to_time_t(horloge::maintenant());
    std::tm champs = plateforme::heure_locale(instant).champs;
    char tampon[32];
    std::strftime(tampon, sizeof tampon, "%Y%m%d_%H%M%S", &champs);
    return tampon;
}

void regler_attente_verrou(std::chrono::milliseconds delai) {
    attente_verrou = delai.count();
}

Connexion connecter(Controle controle) {
    auto dossiers = config::dossiers();
    dossier(dossiers->DOSSIER_DONNEES);
    migrer_ancien_nom();
    const fs::path& fichier = dossiers->FICHIER_BASE;
    bool nouveau = !fs::exists(fichier);
    Connexion conn = Connexion::ouvrir(fichier);
    conn.marquer_collection();
    // Le contrôle passe sur la connexion nue : le passage en WAL récrit l'en-tête, et un fichier
    // qui n'est pas une collection doit être mis de côté tel qu'il était.
    if (controle == Controle::Complet) verifier(conn);
    regler(conn);
    if (nouveau) proteger(fichier, DROITS_FICHIER);
    return conn;
}

}  // namespace interne

bool migrer_ancien_nom() {
    const fs::path& nouveau = config::dossiers()->FICHIER_BASE;
    fs::path ancien = nouveau.parent_path() / plateforme::chemin_utf8(ANCIEN_NOM_BASE);
    if (nouveau.filename() != "collection.db" || fs::exists(nouveau) || !fs::exists(ancien)) {
        return false;
    }
    for (std::string_view suffixe : {"", "-wal", "-shm"}) {
        fs::path source = interne::avec_suffixe(ancien, suffixe);
        if (fs::exists(source)) {
            plateforme::remplacer_fichier(source, interne::avec_suffixe(nouveau, suffixe));
        }
    }
    std::cout << "Base de données renommée : " << plateforme::texte_utf8(ancien.filename())
              << " -> " << plateforme::texte_utf8(nouveau.filename()) << std::endl;
    return true;
}

// La connexion remplacée se ferme hors du verrou.
void garder_en_veille(Connexion conn) {
    std::optional<Connexion> ancienne;
    veille.avec([&](std::optional<Connexion>& gardee) {
        ancienne.swap(gardee);
        gardee.emplace(std::move(conn));
    });
}

void fermer_connexion_de_veille() noexcept {
    std::optional<Connexion> fermee;
    veille.avec([&](std::optional<Connexion>& gardee) { fermee.swap(gardee); });
}

Connexion connexion_rapide() {
    return interne::connecter();
}

Connexion connexion_lecture() {
    Connexion conn = interne::connecter();
    conn.executer("PRAGMA query_only = ON");
    return conn;
}

std::vector<std::string> mots_recherche(std::string_view texte) {
    // Les 100 premiers points de code, coupés avant la normalisation.
    std::size_t fin = 0;
    for (int points = 0; fin < texte.size() && points < 100; ++points) {
        ++fin;
        while (fin < texte.size() && (static_cast<unsigned char>(texte[fin]) & 0xC0) == 0x80) ++fin;
    }
    std::string normalise = categories::normaliser(texte.substr(0, fin));
    std::vector<std::string> mots;
    std::size_t debut = 0;
    while (debut < normalise.size() && mots.size() < 8) {
        std::size_t espace = normalise.find(' ', debut);
        if (espace == std::string::npos) espace = normalise.size();
        if (espace > debut) mots.push_back(normalise.substr(debut, espace - debut));
        debut = espace + 1;
    }
    return mots;
}

// Les compteurs par rang d'abord (base/annexes.cpp) : le compte ne lit pas toute la collection.
std::int64_t compter(Connexion& conn) {
    try {
        return conn.valeur<std::int64_t>("SELECT COALESCE(SUM(n), 0) FROM cartes_par_rang")
            .value_or(0);
    } catch (const ErreurBase&) {
        return conn.valeur<std::int64_t>("SELECT COUNT(*) FROM cartes WHERE supprime_le IS NULL")
            .value_or(0);
    }
}

}  // namespace tessilombe::base
