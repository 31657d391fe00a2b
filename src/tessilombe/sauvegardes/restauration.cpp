// La restauration d'une sauvegarde. Rien n'est touché avant que l'archive ait passé
// l'inspection ; puis, sous le verrou, une sauvegarde de sécurité complète de l'état actuel est
// faite, et seulement ensuite les fichiers de l'utilisateur sont ajoutés (jamais sur un nom qui
// existe), la collection remplacée (une transaction immédiate, tout ou rien), les réglages
// remplacés (une transaction), et l'arborescence d'une sauvegarde ultra sortie dans un dossier
// daté à côté des données, jamais sur le programme lui-même.
//
// Un arrêt brutal à n'importe quelle étape ne perd rien : la sécurité est entière avant tout
// changement, la base est toute l'ancienne ou toute la nouvelle, et un fichier ne reçoit son nom
// final qu'entier (les restes se purgent au démarrage suivant).
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "plateforme/plateforme.hpp"
#include "tessilombe/api.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/commun/aleatoire.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/http.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/logo.hpp"
#include "tessilombe/parametres.hpp"
#include "tessilombe/parametres/enregistrement.hpp"
#include "tessilombe/photo.hpp"
#include "tessilombe/sauvegardes/interne.hpp"
#include "tessilombe/sons.hpp"
#include "tessilombe/unicode.hpp"

namespace fs = std::filesystem;

namespace tessilombe::sauvegardes {

namespace {

using nlohmann::ordered_json;

std::mutex verrou_crochets;  // protège les deux crochets ci-dessous
VerificationFiche verification_fiche;
std::function<void(EtapeRestauration)> observateur_restauration;

VerificationFiche verification_actuelle() {
    std::lock_guard garde(verrou_crochets);
    return verification_fiche;
}

std::string identifiant(std::string_view nom) {
    std::string texte = "\"";
    for (char c : nom) {
        if (c == '"') texte += '"';
        texte += c;
    }
    return texte + "\"";
}

std::string minuscules(std::string texte) {
    std::ranges::transform(texte, texte.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return texte;
}

std::vector<std::string> colonnes(base::Connexion& conn, std::string_view schema,
                                  std::string_view table) {
    std::vector<std::string> noms;
    base::Requete info =
        conn.preparer("PRAGMA " + std::string(schema) + ".table_info(" + identifiant(table) + ")");
    while (info.avancer()) noms.push_back(info.texte(1));
    return noms;
}

// Une adresse d'image ou de miniature qui reste : une image locale, ou Wikipédia / Wikimedia.
std::optional<std::string> image_gardee(const std::optional<std::string>& adresse) {
    if (!adresse) return std::nullopt;
    if (images::nom_depuis_adresse(*adresse) || api::adresse_wikimedia(*adresse)) return adresse;
    return std::nullopt;
}

std::string adresse_perso() {
    std::string octets = commun::octets_aleatoires(16);
    octets[6] = static_cast<char>((octets[6] & 0x0F) | 0x40);
    octets[8] = static_cast<char>((octets[8] & 0x3F) | 0x80);
    return "perso:" + commun::hexadecimal(octets);
}

void nettoyer_adresses(base::Connexion& conn) {
    struct Carte {
        std::int64_t id;
        std::optional<std::string> article, image, miniature;
    };
    std::vector<Carte> cartes;
    base::Requete lecture =
        conn.preparer("SELECT id, url_article, url_image, url_miniature FROM cartes");
    while (lecture.avancer()) {
        auto texte = [&](int i) -> std::optional<std::string> {
            // Une valeur qui n'est pas un texte n'est jamais gardée.
            if (lecture.type(i) != base::TypeSql::Texte) return std::nullopt;
            return lecture.texte(i);
        };
        cartes.push_back({lecture.entier(0), texte(1), texte(2), texte(3)});
    }
    base::Requete ecriture = conn.preparer(
        "UPDATE cartes SET url_article = ?, url_image = ?, url_miniature = ? WHERE id = ?");
    for (const Carte& c : cartes) {
        std::string article =
            c.article && (c.article->starts_with("perso:") || api::adresse_wikimedia(*c.article))
                ? *c.article
                : adresse_perso();
        ecriture.lier_tout(article, image_gardee(c.image), image_gardee(c.miniature), c.id);
        ecriture.executer();
        ecriture.reinitialiser();
    }
}

// Les lignes de l'annuaire restauré que le contrôle des fiches refuse ne restent pas ; le
// journal en garde le nombre.
void verifier_annuaire(base::Connexion& conn) {
    VerificationFiche verifier = verification_actuelle();
    if (!verifier) return;
    std::vector<std::string> refuses;
    base::Requete lignes = conn.preparer("SELECT id, fiche_json FROM main.p2p_pairs");
    while (lignes.avancer())
        if (!verifier(lignes.texte(0), lignes.texte(1))) refuses.push_back(lignes.texte(0));
    for (const std::string& id : refuses)
        conn.executer("DELETE FROM main.p2p_pairs WHERE id = ?", id);
    if (!refuses.empty())
        journal::logiciel("Restauration : " + std::to_string(refuses.size()) +
                          " fiche(s) de l'annuaire refusée(s) et retirée(s)");
}

void controler_copie(const fs::path& fichier_db) {
    base::Connexion copie = base::Connexion::ouvrir(fichier_db, base::Ouverture::Creation);
    // La copie vient peut-être d'ailleurs : pas d'écriture brute du schéma, aucune fonction
    // appelée depuis son schéma.
    sqlite3_db_config(copie.poignee(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    try {
        copie.executer("PRAGMA trusted_schema = OFF");
        if (copie.valeur<std::string>("PRAGMA integrity_check") != "ok")
            throw SauvegardeInvalide(
                "la base de la sauvegarde est abîmée (contrôle d'intégrité échoué)");
        if (copie.valeur<std::int64_t>("PRAGMA application_id") != base::ID_APPLICATION)
            throw SauvegardeInvalide("la base de la sauvegarde n'est pas une base Tessilombe");
        if (copie.valeur<std::int64_t>("PRAGMA user_version").value_or(0) > base::VERSION_SCHEMA)
            throw SauvegardeInvalide("la base de la sauvegarde est plus récente que ce programme");
        base::migrer(copie);
    } catch (const base::ErreurBase& erreur) {
        throw SauvegardeInvalide(std::string("base de la sauvegarde illisible : ") + erreur.what());
    }
}

void remplacer_tables(base::Connexion& conn) {
    std::vector<std::string> tables;
    base::Requete liste = conn.preparer(
        "SELECT name FROM sauv.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
    while (liste.avancer()) tables.push_back(liste.texte(0));

    base::transaction(conn, [&] {
        for (const std::string& table : tables) {
            // SQLite confond les noms qui ne diffèrent que par la casse : « Parametres » est la
            // table des réglages, qui ne vient jamais d'une sauvegarde.
            if (http::egal_sans_casse(table, "parametres") || base::table_annexe(table)) continue;
            std::vector<std::string> destination = colonnes(conn, "main", table);
            if (destination.empty()) continue;
            std::set<std::string> source;
            for (const std::string& c : colonnes(conn, "sauv", table)) source.insert(minuscules(c));
            std::string liste_colonnes;
            for (const std::string& c : destination) {
                if (!source.contains(minuscules(c))) continue;
                if (!liste_colonnes.empty()) liste_colonnes += ", ";
                liste_colonnes += identifiant(c);
            }
            conn.executer("DELETE FROM main." + identifiant(table));
            conn.executer("INSERT INTO main." + identifiant(table) + " (" + liste_colonnes +
                          ") SELECT " + liste_colonnes + " FROM sauv." + identifiant(table));
        }
        nettoyer_adresses(conn);
        verifier_annuaire(conn);
        if (conn.preparer("PRAGMA foreign_key_check").avancer())
            throw SauvegardeInvalide(
                "la collection de la sauvegarde est incohérente (liens cassés)");
        interne::signaler_etape(EtapeRestauration::Collection);
    });
}

// --- Fichiers de l'utilisateur ------------------------------------------------------------------

std::string premiers_octets(const fs::path& fichier) {
    std::ifstream flux(fichier, std::ios::binary);
    char tampon[16];
    flux.read(tampon, sizeof tampon);
    return std::string(tampon, static_cast<std::size_t>(flux.gcount()));
}

// La copie passe par « .partiel » et ne prend jamais un nom qui existe.
bool copier_sans_ecraser(const fs::path& source, const fs::path& cible) {
    std::error_code erreur;
    if (fs::exists(fs::symlink_status(cible, erreur))) return false;
    fs::create_directories(cible.parent_path());
    fs::path partiel = plateforme::chemin_partiel(cible);
    try {
        fs::copy_file(source, partiel, fs::copy_options::overwrite_existing);
        if (fs::exists(fs::symlink_status(cible, erreur))) {
            fs::remove(partiel);
            return false;
        }
        plateforme::remplacer_fichier(partiel, cible);
    } catch (...) {
        fs::remove(partiel, erreur);
        throw;
    }
    return true;
}

std::string suffixe_minuscule(const fs::path& fichier) {
    return minuscules(fichier.extension().string());
}

bool image_admise(const fs::path& fichier) {
    return nom_image_valide(fichier.filename().string()) &&
           images::type_image(premiers_octets(fichier)).has_value();
}

bool logo_admis(const fs::path& fichier) {
    std::string suffixe = suffixe_minuscule(fichier);
    return nom_logo_valide(fichier.filename().string()) &&
           std::ranges::any_of(logo::TYPES,
                               [&](const logo::TypeLogo& t) { return t.suffixe == suffixe; }) &&
           fs::file_size(fichier) <= logo::TAILLE_MAX;
}

bool son_admis(const fs::path& fichier) {
    if (!sons::nom_valide(fichier.filename().string()) ||
        fs::file_size(fichier) > static_cast<std::uintmax_t>(sons::TAILLE_MAX))
        return false;
    auto famille = sons::famille(premiers_octets(fichier));
    return famille && sons::famille_admise(suffixe_minuscule(fichier), *famille);
}

std::int64_t restaurer_famille(const interne::ArchiveLue& archive, std::string_view prefixe,
                               const fs::path& temporaire, const fs::path& dossier_cible,
                               bool (*admis)(const fs::path&)) {
    if (!archive.contient_prefixe(prefixe)) return 0;
    std::int64_t copies = 0;
    std::string sous_dossier(prefixe.substr(0, prefixe.size() - 1));
    for (const fs::path& fichier : interne::extraire(archive, prefixe, temporaire / sous_dossier))
        if (admis(fichier) && copier_sans_ecraser(fichier, dossier_cible / fichier.filename()))
            ++copies;
    return copies;
}

bool photo_nommee(const fs::path& fichier) {
    std::string suffixe = suffixe_minuscule(fichier);
    return minuscules(fichier.stem().string()) == photo::NOM &&
           std::ranges::any_of(photo::TYPES,
                               [&](const photo::TypePhoto& t) { return t.suffixe == suffixe; });
}

// La photo est le seul fichier remplacé, par le module de la photo qui en juge le contenu. Une
// photo refusée ou illisible est passée sans rien dire ; une trop lourde n'est pas lue du tout.
std::int64_t restaurer_photo(const interne::ArchiveLue& archive, const fs::path& temporaire) {
    if (!archive.contient_prefixe("profil/")) return 0;
    std::int64_t installees = 0;
    for (const fs::path& fichier : interne::extraire(archive, "profil/", temporaire / "profil")) {
        if (!photo_nommee(fichier)) continue;
        try {
            if (fs::file_size(fichier) > photo::TAILLE_MAX) continue;
            photo::installer_depuis(fichier);
            ++installees;
        } catch (const photo::PhotoRefusee&) {
        } catch (const std::system_error&) {
            // Entrée-sortie (fichier, flux) : la restauration continue avec le fichier suivant.
        }
    }
    return installees;
}

// Deux restaurations dans la même seconde ont chacune leur dossier (« -2 », « -3 »...).
fs::path dossier_programme_restaure() {
    fs::path parent = config::dossiers()->DOSSIER_DONNEES / "restaurations";
    // Il peut tenir la clé d'identité : réservé au propriétaire.
    fs::create_directories(parent);
    interne::reserver(parent, fs::perms::owner_all);
    std::string base_nom = interne::date_nom_fichier();
    fs::path cible = parent / base_nom;
    for (int n = 2; !fs::create_directory(cible); ++n)
        cible = parent / (base_nom + "-" + std::to_string(n));
    interne::reserver(cible, fs::perms::owner_all);
    return cible;
}

// Les restes d'un arrêt brutal : créés avant le lancement de ce processus.
const fs::file_time_type DEBUT_PROCESSUS = fs::file_time_type::clock::now();

void purger_dossier(const fs::path& dossier, bool dossiers_de_travail) {
    std::error_code erreur;
    if (!fs::is_directory(dossier, erreur)) return;
    for (const fs::directory_entry& e : fs::directory_iterator(dossier, erreur)) {
        std::string nom = e.path().filename().string();
        bool reste = nom.find(".partiel") != std::string::npos ||
                     (dossiers_de_travail &&
                      (nom.starts_with("restauration-") || nom.starts_with("sauvegarde-")));
        std::error_code e_date;
        if (reste && e.last_write_time(e_date) < DEBUT_PROCESSUS && !e_date)
            fs::remove_all(e.path(), erreur);
    }
}

}  // namespace

namespace interne {

void signaler_etape(EtapeRestauration etape) {
    std::function<void(EtapeRestauration)> observateur;
    {
        std::lock_guard garde(verrou_crochets);
        observateur = observateur_restauration;
    }
    if (observateur) observateur(etape);
}

ResultatParametres restaurer_parametres(const ArchiveLue& archive, base::Connexion& conn) {
    auto index = archive.trouver("parametres.json");
    if (!index) throw SauvegardeInvalide("parametres.json illisible");
    std::string octets = archive.lire_entier(*index, TAILLE_MAX_JSON);
    nlohmann::ordered_json valeurs = nlohmann::ordered_json::parse(octets, nullptr, false);
    if (octets.starts_with("\xEF\xBB\xBF") || !unicode::utf8_valide(octets) ||
        valeurs.is_discarded())
        throw SauvegardeInvalide("parametres.json illisible");
    if (!valeurs.is_object()) throw SauvegardeInvalide("parametres.json invalide");

    ResultatParametres resultat;
    parametres::Lot candidates;
    for (auto it = valeurs.begin(); it != valeurs.end(); ++it) {
        if (parametres::PARAMETRES().contient(it.key()))
            candidates.emplace_back(it.key(), nlohmann::json(*it));
        else
            resultat.ignores.push_back(it.key());
    }
    parametres::Restauration faite = parametres::restaurer(conn, std::move(candidates));
    resultat.appliques = static_cast<std::int64_t>(faite.decodees.size());
    resultat.ignores.insert(resultat.ignores.end(), faite.ecartes.begin(), faite.ecartes.end());
    std::ranges::sort(resultat.ignores);
    auto doublons = std::ranges::unique(resultat.ignores);
    resultat.ignores.erase(doublons.begin(), doublons.end());
    return resultat;
}

std::int64_t restaurer_collection(const fs::path& fichier_db, base::Connexion& conn) {
    controler_copie(fichier_db);
    conn.executer("PRAGMA foreign_keys = OFF");
    std::exception_ptr echec;
    try {
        conn.executer("ATTACH DATABASE ? AS sauv", fichier_db.string());
        try {
            remplacer_tables(conn);
        } catch (...) {
            echec = std::current_exception();
        }
        try {
            conn.executer("DETACH DATABASE sauv");
        } catch (...) {
            if (!echec) echec = std::current_exception();
        }
    } catch (...) {
        echec = std::current_exception();
    }
    try {
        conn.executer("PRAGMA foreign_keys = ON");
    } catch (...) {
        if (!echec) echec = std::current_exception();
    }
    if (echec) std::rethrow_exception(echec);
    return base::compter(conn);
}

}  // namespace interne

ordered_json restaurer(const ordered_json& nom) {
    fs::path fichier = chemin(nom);
    ordered_json manifeste = inspecter(fichier);
    const TypeSauvegarde& type = *type_nomme(manifeste["type"].get_ref<const std::string&>());
    auto garde = interne::prendre_verrou();

    fs::path temporaire = interne::dossier_temporaire(dossier(), "restauration-");
    struct Nettoyage {
        fs::path dossier;
        ~Nettoyage() {
            std::error_code ignoree;
            fs::remove_all(dossier, ignoree);
        }
    } nettoyage{temporaire};

    std::string securite =
        interne::creer_sans_verrou("complete", false, "avant-restauration")["nom"];
    interne::signaler_etape(EtapeRestauration::Securite);

    ordered_json resume = {{"type", type.code},
                           {"libelle", type.libelle},
                           {"securite", securite},
                           {"nb_cartes", nullptr},
                           {"parametres", 0},
                           {"parametres_ignores", ordered_json::array()},
                           {"images", 0},
                           {"logo", 0},
                           {"sons", 0},
                           {"profil", 0},
                           {"programme", nullptr}};
    {
        interne::ArchiveLue archive(fichier);
        auto d = config::dossiers();
        resume["images"] = restaurer_famille(archive, "images/", temporaire,
                                             config::dossier_images(), image_admise);
        resume["logo"] =
            restaurer_famille(archive, "logo/", temporaire, d->DOSSIER_LOGO, logo_admis);
        resume["profil"] = restaurer_photo(archive, temporaire);
        resume["sons"] =
            restaurer_famille(archive, "sons/", temporaire, d->DOSSIER_SONS, son_admis);
        interne::signaler_etape(EtapeRestauration::Fichiers);

        if (type.avec_collection) {
            interne::extraire(archive, "collection.db", temporaire / "base");
            base::Connexion conn = base::connexion_rapide();
            resume["nb_cartes"] =
                interne::restaurer_collection(temporaire / "base" / "collection.db", conn);
        }
        if (type.avec_parametres) {
            interne::signaler_etape(EtapeRestauration::Parametres);
            base::Connexion conn = base::connexion_rapide();
            interne::ResultatParametres r = interne::restaurer_parametres(archive, conn);
            resume["parametres"] = r.appliques;
            resume["parametres_ignores"] = r.ignores;
        }
        if (type.code == "ultra") {
            fs::path cible = dossier_programme_restaure();
            interne::extraire(archive, "programme/", cible);
            interne::signaler_etape(EtapeRestauration::Programme);
            resume["programme"] = cible.string();
        }
    }
    if (resume["nb_cartes"].is_null()) {
        base::Connexion conn = base::connexion_rapide();
        resume["nb_cartes"] = base::compter(conn);
    }
    return resume;
}

void brancher_verification_fiche(VerificationFiche verification) {
    std::lock_guard garde(verrou_crochets);
    verification_fiche = std::move(verification);
}

void surveiller_restauration(std::function<void(EtapeRestauration)> observateur) {
    std::lock_guard garde(verrou_crochets);
    observateur_restauration = std::move(observateur);
}

void purger_restes() {
    // Une création ou une restauration en cours garde ses dossiers de travail.
    std::unique_lock garde(interne::verrou(), std::try_to_lock);
    if (!garde.owns_lock()) return;
    auto d = config::dossiers();
    purger_dossier(dossier(), true);
    purger_dossier(config::dossier_images(), false);
    purger_dossier(d->DOSSIER_LOGO, false);
    purger_dossier(d->DOSSIER_SONS, false);
}

}  // namespace tessilombe::sauvegardes
