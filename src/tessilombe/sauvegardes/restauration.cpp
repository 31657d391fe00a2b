// La restauration d'une sauvegarde, entière ou sans effet. Rien n'est touché avant que l'archive
// ait passé l'inspection et que tout ce qui peut la refuser ait été lu (réglages décodés, base
// extraite et contrôlée) ; puis, la main prise (une seule à la fois), une sauvegarde de sécurité
// complète de l'état actuel est faite, les fichiers de l'utilisateur sont ajoutés (jamais sur un
// nom qui existe) et l'arborescence d'une sauvegarde ultra sort dans un dossier daté à côté des
// données, jamais sur le programme lui-même. La collection et les réglages sont ensuite remplacés
// dans une seule transaction immédiate : un échec avant sa validation l'annule, retire les
// fichiers posés et laisse les réglages en cours tels quels, puisqu'ils ne s'appliquent qu'une
// fois la transaction validée. Seule la photo du profil, qui remplace celle en place, vient après.
//
// Un arrêt brutal à n'importe quelle étape ne perd rien : la sécurité est entière avant tout
// changement, la base est toute l'ancienne ou toute la nouvelle (collection et réglages ensemble),
// et un fichier ne reçoit son nom final qu'entier (les restes se purgent au démarrage suivant).
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "plateforme/plateforme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/commun/ascii.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/commun/valeurs.hpp"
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

// Les deux crochets branchés, sous un seul verrou.
struct Crochets {
    VerificationFiche verification_fiche;
    std::function<void(EtapeRestauration)> observateur_restauration;
};
commun::SousVerrou<Crochets> crochets;

VerificationFiche verification_actuelle() {
    return crochets.copie(&Crochets::verification_fiche);
}

std::string identifiant(std::string_view nom) {
    std::string texte = "\"";
    for (char c : nom) {
        if (c == '"') texte += '"';
        texte += c;
    }
    return texte + "\"";
}

std::vector<std::string> colonnes(base::Connexion& conn, std::string_view schema,
                                  std::string_view table) {
    std::vector<std::string> noms;
    base::Requete info =
        conn.preparer("PRAGMA " + std::string(schema) + ".table_info(" + identifiant(table) + ")");
    while (info.avancer()) noms.push_back(info.texte(1));
    return noms;
}

// Les lignes de l'annuaire restauré que le contrôle des fiches refuse ne restent pas.
void verifier_annuaire(base::Connexion& conn, interne::Corrections& corrections) {
    VerificationFiche verifier = verification_actuelle();
    if (!verifier) return;
    std::vector<std::string> refuses;
    base::Requete lignes = conn.preparer("SELECT id, fiche_json FROM main.p2p_pairs");
    while (lignes.avancer())
        if (!verifier(lignes.texte(0), lignes.texte(1))) refuses.push_back(lignes.texte(0));
    for (const std::string& id : refuses)
        conn.executer("DELETE FROM main.p2p_pairs WHERE id = ?", id);
    if (!refuses.empty())
        corrections.noter(interne::compte(refuses.size(), "fiche de l'annuaire refusée et retirée",
                                          "fiches de l'annuaire refusées et retirées"));
}

// Les tables que la copie doit tenir : toutes celles de la collection vivante, sauf les réglages
// et les tables annexes, qui se refont depuis les cartes.
std::vector<std::string> tables_remplacees(base::Connexion& conn, std::string_view schema) {
    std::vector<std::string> tables;
    base::Requete liste = conn.preparer("SELECT name FROM " + std::string(schema) +
                                        ".sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                        "'sqlite_%'");
    while (liste.avancer()) {
        std::string table = liste.texte(0);
        // SQLite confond les noms qui ne diffèrent que par la casse : « Parametres » est la
        // table des réglages, qui ne vient jamais d'une sauvegarde.
        if (!http::egal_sans_casse(table, "parametres") && !base::table_annexe(table))
            tables.push_back(std::move(table));
    }
    return tables;
}

// Une erreur de la base pendant `etape` sur `table` : la faute de la sauvegarde devient son
// refus en français, les autres (disque, verrou) passent telles quelles.
template <class Etape>
void sur_table(base::Connexion& conn, const std::string& table, Etape&& etape) {
    try {
        etape();
    } catch (const base::ErreurBase& erreur) {
        if (auto refus = interne::refus_de_la_base(erreur, conn, table)) throw *refus;
        throw;
    }
}

// `aussi` s'écrit dans la même transaction, une fois la collection contrôlée.
void remplacer_tables(base::Connexion& conn, interne::Corrections& corrections,
                      const std::function<void()>& aussi) {
    std::vector<std::string> tables = tables_remplacees(conn, "sauv");

    base::transaction(conn, [&] {
        // Une table de la collection qui manque à la copie, ou qui n'y est qu'une vue, laisserait
        // une collection mi-ancienne mi-nouvelle.
        interne::controler_tables(conn, tables_remplacees(conn, "main"));
        std::vector<std::string> remplacees;
        for (const std::string& table : tables) {
            interne::verifier_arret();
            std::vector<std::string> destination = colonnes(conn, "main", table);
            if (destination.empty()) continue;
            std::set<std::string> source;
            for (const std::string& c : colonnes(conn, "sauv", table))
                source.insert(commun::minuscules_ascii(c));
            std::string liste_colonnes;
            for (const std::string& c : destination) {
                if (!source.contains(commun::minuscules_ascii(c))) continue;
                if (!liste_colonnes.empty()) liste_colonnes += ", ";
                liste_colonnes += identifiant(c);
            }
            sur_table(conn, table, [&] {
                conn.executer("DELETE FROM main." + identifiant(table));
                conn.executer("INSERT INTO main." + identifiant(table) + " (" + liste_colonnes +
                              ") SELECT " + liste_colonnes + " FROM sauv." + identifiant(table));
            });
            remplacees.push_back(table);
        }
        interne::controler_types(conn, remplacees);
        sur_table(conn, "cartes", [&] { interne::controler_valeurs(conn, corrections); });
        verifier_annuaire(conn, corrections);
        if (conn.preparer("PRAGMA foreign_key_check").avancer())
            throw SauvegardeInvalide(
                "la collection de la sauvegarde est incohérente (liens cassés)");
        interne::signaler_etape(EtapeRestauration::Collection);
        if (aussi) aussi();
        // Le dernier pas : validée, la restauration va jusqu'au bout.
        interne::verifier_arret();
    });
}

// --- Fichiers de l'utilisateur ------------------------------------------------------------------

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
    return commun::minuscules_ascii(plateforme::texte_utf8(fichier.extension()));
}

// Une famille de fichiers de l'utilisateur : son dossier dans l'archive, la taille la plus grande
// qu'un de ses fichiers peut avoir, et ce que son module admet d'une restauration.
struct Famille {
    std::string_view prefixe;
    std::uint64_t taille_max;
    bool (*admis)(const fs::path&);
};
constexpr Famille IMAGES{"images/", std::numeric_limits<std::uint64_t>::max(),
                         images::fichier_restaurable};
constexpr Famille LOGOS{"logo/", logo::TAILLE_MAX, logo::fichier_archivable};
constexpr Famille SONS{"sons/", static_cast<std::uint64_t>(sons::TAILLE_MAX),
                       sons::fichier_restaurable};

// Les fichiers posés sont notés dans `poses`, pour être retirés si la suite échoue. Un membre
// plus gros que sa famille ne le permet n'est même pas extrait. Avec `a_nommer`, un fichier au
// bon nom qui ne passe pas la règle de sa famille y est nommé.
std::int64_t restaurer_famille(const interne::ArchiveLue& archive, const Famille& famille,
                               const fs::path& temporaire, const fs::path& dossier_cible,
                               std::vector<fs::path>& poses,
                               interne::Corrections* a_nommer = nullptr) {
    if (!archive.contient_prefixe(famille.prefixe)) return 0;
    auto nommer = [&](const std::string& nom, const std::string& raison) {
        if (a_nommer) a_nommer->noter("fichier « " + nom + " » écarté : " + raison);
    };
    for (std::uint64_t i = 0, n = archive.nombre(); i < n; ++i) {
        interne::Membre m = archive.membre(i);
        if (m.nom.starts_with(famille.prefixe) && !m.nom.ends_with('/') &&
            m.taille > famille.taille_max)
            nommer(m.nom, "plus lourd que la limite de son dossier (" +
                              std::to_string(famille.taille_max / 1048576) + " Mo)");
    }
    std::int64_t copies = 0;
    std::string sous_dossier(famille.prefixe.substr(0, famille.prefixe.size() - 1));
    for (const fs::path& fichier : interne::extraire(
             archive, famille.prefixe, temporaire / plateforme::chemin_utf8(sous_dossier),
             TAILLE_MAX_DECOMPRESSEE, famille.taille_max)) {
        interne::verifier_arret();
        fs::path cible = dossier_cible / fichier.filename();
        if (!famille.admis(fichier)) {
            std::string nom = plateforme::texte_utf8(fichier.filename());
            if (images::nom_valide(nom))
                nommer(std::string(famille.prefixe) + nom, "contenu refusé");
            continue;
        }
        if (!copier_sans_ecraser(fichier, cible)) continue;
        poses.push_back(cible);
        ++copies;
    }
    return copies;
}

// Ce qu'une restauration extrait au plus : la somme des tailles annoncées (que l'inspection a
// vérifiées), deux fois pour les fichiers copiés du dossier de travail vers leur dossier. Le
// disque doit l'avoir avant que rien ne change.
void verifier_place(const interne::ArchiveLue& archive, const fs::path& temporaire) {
    std::uint64_t besoin = 0;
    for (std::uint64_t i = 0, n = archive.nombre(); i < n; ++i) {
        interne::Membre m = archive.membre(i);
        bool trop_gros =
            std::ranges::any_of(std::array{IMAGES, LOGOS, SONS}, [&](const Famille& f) {
                return m.nom.starts_with(f.prefixe) && m.taille > f.taille_max;
            });
        if (trop_gros) continue;
        besoin +=
            m.nom == "collection.db" || m.nom.starts_with("programme/") ? m.taille : 2 * m.taille;
    }
    std::error_code erreur;
    fs::space_info place = fs::space(temporaire, erreur);
    if (!erreur && place.available < besoin)
        throw SauvegardeInvalide(
            "plus de place sur le disque : la restauration de cette sauvegarde demande " +
            std::to_string((besoin + 1048575) / 1048576) + " Mo de libre");
}

void retirer(const std::vector<fs::path>& poses) {
    std::error_code ignoree;
    for (const fs::path& chemin : poses) fs::remove_all(chemin, ignoree);
}

bool photo_nommee(const fs::path& fichier) {
    std::string suffixe = suffixe_minuscule(fichier);
    return commun::minuscules_ascii(plateforme::texte_utf8(fichier.stem())) == photo::NOM &&
           std::ranges::any_of(photo::TYPES,
                               [&](const photo::TypePhoto& t) { return t.suffixe == suffixe; });
}

// La photo est le seul fichier remplacé, par le module de la photo qui en juge le contenu. Ses
// fichiers sortent de l'archive avec les autres, avant que rien ne change ; ils ne sont installés
// qu'une fois la collection et les réglages validés, puisqu'une photo remplacée ne se rend pas.
std::vector<fs::path> extraire_photos(const interne::ArchiveLue& archive,
                                      const fs::path& temporaire) {
    if (!archive.contient_prefixe("profil/")) return {};
    return interne::extraire(archive, "profil/", temporaire / "profil");
}

// Une photo refusée ou illisible est passée sans rien dire ; une trop lourde n'est pas lue du
// tout.
std::int64_t installer_photos(const std::vector<fs::path>& fichiers) {
    std::int64_t installees = 0;
    for (const fs::path& fichier : fichiers) {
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
    fs::path cible = parent / plateforme::chemin_utf8(base_nom);
    for (int n = 2; !fs::create_directory(cible); ++n)
        cible = parent / plateforme::chemin_utf8(base_nom + "-" + std::to_string(n));
    interne::reserver(cible, fs::perms::owner_all);
    return cible;
}

// Les restes d'un arrêt brutal : créés avant le lancement de ce processus.
const fs::file_time_type DEBUT_PROCESSUS = fs::file_time_type::clock::now();

void purger_dossier(const fs::path& dossier, bool dossiers_de_travail) {
    std::error_code erreur;
    if (!fs::is_directory(dossier, erreur)) return;
    for (const fs::directory_entry& e : fs::directory_iterator(dossier, erreur)) {
        std::string nom = plateforme::texte_utf8(e.path().filename());
        bool reste = nom.find(".partiel") != std::string::npos ||
                     (dossiers_de_travail &&
                      (nom.starts_with("restauration-") || nom.starts_with("sauvegarde-")));
        std::error_code e_date;
        if (reste && e.last_write_time(e_date) < DEBUT_PROCESSUS && !e_date)
            fs::remove_all(e.path(), erreur);
    }
}

// La base déjà contrôlée à la place de la collection, `aussi` dans la même transaction.
std::int64_t remplacer_collection(const fs::path& fichier_db, base::Connexion& conn,
                                  interne::Corrections& corrections,
                                  const std::function<void()>& aussi = {}) {
    conn.executer("PRAGMA foreign_keys = OFF");
    std::exception_ptr echec;
    try {
        conn.executer("ATTACH DATABASE ? AS sauv", plateforme::texte_utf8(fichier_db));
        try {
            remplacer_tables(conn, corrections, aussi);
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

// La raison, en français, pour laquelle SQLite n'a pas pu lire ou mettre à jour la copie.
std::string cause_illisible(const base::ErreurBase& erreur) {
    switch (erreur.code() & 0xFF) {
        case SQLITE_NOTADB:
            return "ce fichier n'est pas une base de données";
        case SQLITE_CORRUPT:
            return "la base est abîmée";
        case SQLITE_FULL:
            return "plus de place sur le disque";
        default:
            return "elle n'a pas pu être lue ni mise au format de ce programme";
    }
}

}  // namespace

namespace interne {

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
        // La page montre une phrase française ; le texte de SQLite ne va qu'au journal.
        journal::logiciel(std::string("Restauration refusée, base de la sauvegarde : ") +
                          erreur.what());
        throw SauvegardeInvalide("base de la sauvegarde illisible : " + cause_illisible(erreur));
    }
}

void signaler_etape(EtapeRestauration etape) {
    const auto observateur = crochets.copie(&Crochets::observateur_restauration);
    if (observateur) observateur(etape);
}

ordered_json lire_parametres(const ArchiveLue& archive) {
    auto index = archive.trouver("parametres.json");
    if (!index) throw SauvegardeInvalide("parametres.json illisible");
    std::string octets = archive.lire_entier(*index, TAILLE_MAX_JSON);
    if (octets.starts_with("\xEF\xBB\xBF") || !unicode::utf8_valide(octets) ||
        commun::json_trop_profond(octets))
        throw SauvegardeInvalide("parametres.json illisible");
    nlohmann::ordered_json valeurs = nlohmann::ordered_json::parse(octets, nullptr, false);
    if (valeurs.is_discarded()) throw SauvegardeInvalide("parametres.json illisible");
    if (!valeurs.is_object()) throw SauvegardeInvalide("parametres.json invalide");
    return valeurs;
}

ResultatParametres inscrire_parametres(const ordered_json& valeurs, base::Connexion& conn,
                                       Demandeur demandeur) {
    ResultatParametres resultat;
    parametres::Lot candidates;
    for (auto it = valeurs.begin(); it != valeurs.end(); ++it) {
        if (parametres::PARAMETRES().contient(it.key()))
            candidates.emplace_back(it.key(), nlohmann::json(*it));
        else
            resultat.ignores.push_back(it.key());
    }
    // La valeur en place de chaque réglage gardé est reposée après la remise au départ, comme si
    // la sauvegarde la portait.
    std::int64_t gardes = 0;
    if (demandeur == Demandeur::AutreAppareil) {
        for (std::string_view nom : parametres::RESERVES_A_CET_ORDINATEUR) {
            nlohmann::json actuelle = config::valeur(*config::reglage_nomme(nom));
            auto candidate =
                std::ranges::find(candidates, nom, &parametres::Lot::value_type::first);
            if (candidate == candidates.end()) {
                candidates.emplace_back(std::string(nom), actuelle);
            } else {
                if (candidate->second != actuelle) resultat.ignores.emplace_back(nom);
                candidate->second = actuelle;
            }
            ++gardes;
        }
    }
    parametres::Restauration faite =
        parametres::restaurer_dans_la_transaction(conn, std::move(candidates));
    resultat.en_vigueur = std::move(faite.en_vigueur);
    resultat.appliques =
        std::max<std::int64_t>(0, static_cast<std::int64_t>(faite.decodees.size()) - gardes);
    resultat.ignores.insert(resultat.ignores.end(), faite.ecartes.begin(), faite.ecartes.end());
    std::ranges::sort(resultat.ignores);
    // std::unique plutôt que std::ranges::unique, que clang 14 (la vérification des chemins) ne
    // sait pas instancier avec la bibliothèque de GCC 12.
    resultat.ignores.erase(std::unique(resultat.ignores.begin(), resultat.ignores.end()),
                           resultat.ignores.end());
    return resultat;
}

ResultatParametres appliquer_parametres(const ordered_json& valeurs, base::Connexion& conn,
                                        Demandeur demandeur) {
    ResultatParametres resultat =
        base::transaction(conn, [&] { return inscrire_parametres(valeurs, conn, demandeur); });
    parametres::appliquer(resultat.en_vigueur);
    return resultat;
}

ResultatParametres restaurer_parametres(const ArchiveLue& archive, base::Connexion& conn) {
    return appliquer_parametres(lire_parametres(archive), conn);
}

std::int64_t restaurer_collection(const fs::path& fichier_db, base::Connexion& conn,
                                  std::vector<std::string>* corrections) {
    controler_copie(fichier_db);
    Corrections faites;
    std::int64_t nombre = remplacer_collection(fichier_db, conn, faites);
    faites.journaliser();
    if (corrections) *corrections = std::move(faites.textes);
    return nombre;
}

}  // namespace interne

namespace {

// Tout ce qui peut refuser l'archive est lu avant le premier changement : membres vérifiés par
// l'inspection, place sur le disque, réglages décodés, base extraite et contrôlée. Ensuite, la
// collection et les réglages changent dans une seule transaction ; un échec avant sa validation
// l'annule et retire les fichiers posés et le dossier du programme : la restauration se fait
// entière ou ne change rien. Après la validation, seule la photo du profil reste à poser, et son
// échec n'est que nommé par son compte.
ordered_json restaurer_sans_arret(const ordered_json& nom, Demandeur demandeur) {
    fs::path fichier = chemin(nom);
    ordered_json manifeste = inspecter(fichier);
    const TypeSauvegarde& type = *type_nomme(manifeste["type"].get_ref<const std::string&>());
    auto main = interne::prendre_la_main();
    interne::MarqueRestauration marque;
    interne::verifier_arret();

    fs::path temporaire = interne::dossier_temporaire(dossier(), "restauration-");
    struct Nettoyage {
        fs::path dossier;
        ~Nettoyage() {
            std::error_code ignoree;
            fs::remove_all(dossier, ignoree);
        }
    } nettoyage{temporaire};

    interne::ArchiveLue archive(fichier);
    verifier_place(archive, temporaire);
    std::optional<ordered_json> parametres_lus;
    if (type.avec_parametres) parametres_lus = interne::lire_parametres(archive);
    fs::path base_lue = temporaire / "base" / "collection.db";
    if (type.avec_collection) {
        interne::extraire(archive, "collection.db", temporaire / "base");
        interne::controler_copie(base_lue);
    }
    interne::verifier_arret();

    std::string securite =
        interne::creer_sans_prendre_la_main("complete", false, "avant-restauration")["nom"];
    interne::signaler_etape(EtapeRestauration::Securite);
    interne::verifier_arret();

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
                           {"programme", nullptr},
                           {"corrections", ordered_json::array()}};
    std::vector<fs::path> poses;
    interne::Corrections corrections;
    interne::ResultatParametres reglages;
    fs::path programme;
    std::vector<fs::path> photos;
    try {
        auto d = config::dossiers();
        resume["images"] = restaurer_famille(archive, IMAGES, temporaire, config::dossier_images(),
                                             poses, &corrections);
        resume["logo"] = restaurer_famille(archive, LOGOS, temporaire, d->DOSSIER_LOGO, poses);
        resume["sons"] = restaurer_famille(archive, SONS, temporaire, d->DOSSIER_SONS, poses);
        photos = extraire_photos(archive, temporaire);
        if (type.code == "ultra") {
            programme = dossier_programme_restaure();
            poses.push_back(programme);
            interne::extraire(archive, "programme/", programme);
        }
        interne::signaler_etape(EtapeRestauration::Fichiers);

        base::Connexion conn = base::connexion_rapide();
        auto inscrire_reglages = [&] {
            if (!parametres_lus) return;
            reglages = interne::inscrire_parametres(*parametres_lus, conn, demandeur);
            interne::signaler_etape(EtapeRestauration::Parametres);
        };
        if (type.avec_collection)
            resume["nb_cartes"] =
                remplacer_collection(base_lue, conn, corrections, inscrire_reglages);
        else
            base::transaction(conn, inscrire_reglages);
    } catch (...) {
        retirer(poses);
        throw;
    }
    // Le journal reçoit les corrections sous l'interrupteur en place quand la restauration a été
    // demandée : les réglages restaurés, qui peuvent l'éteindre ou l'allumer, ne s'appliquent
    // qu'après (la route des réglages est refusée pendant la restauration).
    const bool au_journal = corrections.journaliser();
    parametres::appliquer(reglages.en_vigueur);
    resume["parametres"] = reglages.appliques;
    resume["parametres_ignores"] = reglages.ignores;
    resume["profil"] = installer_photos(photos);
    if (!programme.empty()) {
        interne::signaler_etape(EtapeRestauration::Programme);
        resume["programme"] = plateforme::texte_utf8(programme);
    }
    resume["corrections"] = corrections.pour_la_page(au_journal);
    if (resume["nb_cartes"].is_null()) {
        base::Connexion conn = base::connexion_rapide();
        resume["nb_cartes"] = base::compter(conn);
    }
    return resume;
}

}  // namespace

ordered_json restaurer(const ordered_json& nom, Demandeur demandeur) {
    try {
        return restaurer_sans_arret(nom, demandeur);
    } catch (const interne::Interruption&) {
        throw ArretDuProgramme(
            "le programme s'arrête : la restauration est annulée, ta collection et tes réglages "
            "n'ont pas changé");
    }
}

void brancher_verification_fiche(VerificationFiche verification) {
    crochets.verrouiller()->verification_fiche = std::move(verification);
}

void surveiller_restauration(std::function<void(EtapeRestauration)> observateur) {
    crochets.verrouiller()->observateur_restauration = std::move(observateur);
}

void purger_restes() {
    // Une création ou une restauration en cours garde ses dossiers de travail.
    auto main = interne::essayer_de_prendre_la_main();
    if (!main) return;
    auto d = config::dossiers();
    purger_dossier(dossier(), true);
    purger_dossier(config::dossier_images(), false);
    purger_dossier(d->DOSSIER_LOGO, false);
    purger_dossier(d->DOSSIER_SONS, false);
}

}  // namespace tessilombe::sauvegardes
