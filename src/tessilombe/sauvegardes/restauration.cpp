// La restauration d'une sauvegarde, entière ou sans effet. Rien n'est touché avant que l'archive
// ait passé l'inspection et que tout ce qui peut la refuser ait été lu (réglages décodés, base
// extraite et contrôlée) ; puis, la main prise (une seule à la fois), une sauvegarde de sécurité
// complète de l'état actuel est faite, les fichiers de l'utilisateur sont ajoutés (jamais sur un
// nom qui existe) et l'arborescence d'une sauvegarde ultra sort dans un dossier daté à côté des
// données, jamais sur le programme lui-même. La collection et les réglages sont ensuite remplacés
// dans une seule transaction immédiate : un échec avant sa validation l'annule, retire les
// fichiers posés et laisse les réglages en cours tels quels, puisqu'ils ne s'appliquent qu'une
// fois la transaction validée. Validée, la restauration est faite : les réglages s'appliquent et
// la photo du profil, qui remplace celle en place, se pose ; un échec après ne défait rien.
//
// Un arrêt brutal à n'importe quelle étape ne perd rien : la sécurité est entière avant tout
// changement, la base est toute l'ancienne ou toute la nouvelle (collection et réglages ensemble),
// un fichier ne reçoit son nom final qu'entier, et la liste de ce que la restauration pose dit au
// démarrage suivant s'il faut le retirer (pas de validation) ou le garder (les restes partiels se
// purgent aussi). Le disque plein en chemin se dit comme le contrôle de la place le dit.
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "plateforme/plateforme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/commun/aleatoire.hpp"
#include "tessilombe/commun/ascii.hpp"
#include "tessilombe/commun/erreurs.hpp"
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
#include "tessilombe/sauvegardes/essais.hpp"
#include "tessilombe/sauvegardes/interne.hpp"
#include "tessilombe/sons.hpp"
#include "tessilombe/unicode.hpp"

namespace fs = std::filesystem;

namespace tessilombe::sauvegardes {

namespace {

using nlohmann::ordered_json;

// Les crochets branchés, sous un seul verrou.
struct Crochets {
    VerificationFiche verification_fiche;
    std::function<void(EtapeRestauration)> observateur_restauration;
    std::function<void()> reprise_du_partage;
    std::optional<std::uint64_t> place_libre;  // essais : la place que le disque dirait avoir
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
        aussi();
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

// Ce qu'une famille posera : chaque fichier admis du dossier de travail et sa cible, libre quand
// le plan se fait (la première de deux cibles de même nom seulement).
struct Copie {
    fs::path source;
    fs::path cible;
};
using Plan = std::vector<Copie>;

// Un membre plus gros que sa famille ne le permet n'est même pas extrait. Avec `a_nommer`, un
// fichier au bon nom qui ne passe pas la règle de sa famille y est nommé.
Plan preparer_famille(const interne::ArchiveLue& archive, const Famille& famille,
                      const fs::path& temporaire, const fs::path& dossier_cible,
                      interne::Corrections* a_nommer = nullptr) {
    if (!archive.contient_prefixe(famille.prefixe)) return {};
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
    Plan plan;
    std::set<fs::path> cibles;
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
        std::error_code erreur;
        if (fs::exists(fs::symlink_status(cible, erreur)) || !cibles.insert(cible).second) continue;
        plan.push_back({fichier, cible});
    }
    return plan;
}

// Les copies d'un plan ; chaque fichier posé est noté dans `poses`. Une cible prise entre le plan
// et la copie n'est pas à cette restauration : elle est passée.
std::int64_t poser(const Plan& plan, std::vector<fs::path>& poses) {
    std::int64_t copies = 0;
    for (const Copie& copie : plan) {
        interne::verifier_arret();
        if (!copier_sans_ecraser(copie.source, copie.cible)) continue;
        poses.push_back(copie.cible);
        ++copies;
        interne::signaler_etape(EtapeRestauration::Copie);
    }
    return copies;
}

// Les fichiers ordinaires d'un dossier (sans descendre), 0 sans lui.
std::uint64_t taille_du_dossier(const fs::path& dossier) {
    std::uint64_t total = 0;
    std::error_code erreur;
    for (fs::directory_iterator it(dossier, erreur), fin; !erreur && it != fin;
         it.increment(erreur)) {
        std::error_code e;
        if (!it->is_regular_file(e)) continue;
        std::uintmax_t taille = it->file_size(e);
        if (!e) total += taille;
    }
    return total;
}

std::uint64_t taille_du_fichier(const fs::path& fichier) {
    std::error_code erreur;
    std::uintmax_t taille = fs::file_size(fichier, erreur);
    return erreur ? 0 : taille;
}

// La sauvegarde de sécurité au plus : la copie de la base (faite puis compactée dans son dossier
// de travail, puis rangée dans l'archive : trois fois la base et son journal) et les fichiers des
// dossiers de l'utilisateur, stockés tels quels.
std::uint64_t place_de_la_securite() {
    auto d = config::dossiers();
    fs::path journal_wal = d->FICHIER_BASE;
    journal_wal += "-wal";
    return 3 * (taille_du_fichier(d->FICHIER_BASE) + taille_du_fichier(journal_wal)) +
           taille_du_dossier(config::dossier_images()) + taille_du_dossier(d->DOSSIER_LOGO) +
           taille_du_dossier(d->DOSSIER_SONS) + taille_du_dossier(d->DOSSIER_PROFIL);
}

// Ce qu'une restauration écrit au plus : sa sauvegarde de sécurité, puis la somme des tailles
// annoncées (que l'inspection a vérifiées), deux fois pour les fichiers copiés du dossier de
// travail vers leur dossier et pour la base, sortie puis écrite dans la collection.
std::uint64_t place_demandee(const interne::ArchiveLue& archive) {
    std::uint64_t besoin = place_de_la_securite();
    for (std::uint64_t i = 0, n = archive.nombre(); i < n; ++i) {
        interne::Membre m = archive.membre(i);
        bool trop_gros =
            std::ranges::any_of(std::array{IMAGES, LOGOS, SONS}, [&](const Famille& f) {
                return m.nom.starts_with(f.prefixe) && m.taille > f.taille_max;
            });
        if (trop_gros) continue;
        besoin += m.nom.starts_with("programme/") ? m.taille : 2 * m.taille;
    }
    return besoin;
}

SauvegardeInvalide plus_de_place(std::uint64_t besoin) {
    return SauvegardeInvalide(
        "plus de place sur le disque : la restauration de cette sauvegarde demande " +
        std::to_string((besoin + 1048575) / 1048576) + " Mo de libre");
}

// Le disque doit avoir la place avant que rien ne change.
void exiger_place(std::uint64_t besoin, const fs::path& temporaire) {
    if (auto simulee = crochets.copie(&Crochets::place_libre)) {
        if (*simulee < besoin) throw plus_de_place(besoin);
        return;
    }
    std::error_code erreur;
    fs::space_info place = fs::space(temporaire, erreur);
    if (!erreur && place.available < besoin) throw plus_de_place(besoin);
}

// Une écriture refusée faute de place, d'où qu'elle vienne : le système, SQLite ou libzip.
bool faute_de_place(const std::exception_ptr& echec) {
    try {
        std::rethrow_exception(echec);
    } catch (const std::system_error& erreur) {
        return commun::plus_de_place(erreur.code());
    } catch (const base::ErreurBase& erreur) {
        return erreur.plus_de_place();
    } catch (const ErreurArchive& erreur) {
        return commun::plus_de_place(erreur.systeme());
    } catch (...) {
        return false;
    }
}

// --- Ce qu'une restauration pose ----------------------------------------------------------------
//
// Avant de créer son dossier daté et de poser le moindre fichier, une restauration écrit
// (« .partiel », vidé sur le disque, renommé) la liste de ce qu'elle va créer, sous un jeton à
// elle : le dossier daté de l'arborescence d'une sauvegarde ultra à part, les fichiers des images,
// du logo et des sons ensuite. Sa transaction écrit le même jeton parmi les réglages. Une liste
// restée après un arrêt brutal est réglée au démarrage suivant, avant l'ouverture du serveur (ou,
// restée ensuite, avant la restauration suivante) : sans son jeton dans la base, la restauration
// n'a pas été validée et ce qu'elle a posé est retiré ; avec lui, la collection validée s'en sert
// et tout reste. La liste puis le jeton s'effacent ensuite. La restauration n'écrit jamais sur un
// nom qui existe, et le retrait ne croit pas la liste sur parole : un fichier n'est retiré que
// directement dans son dossier, sous un nom que la règle de ce dossier admet, s'il y est un
// fichier ordinaire ; un seul arbre se retire, le dossier daté, directement dans
// data/restaurations.

constexpr std::string_view PREFIXE_LISTE = "poses-";
constexpr std::string_view SUFFIXE_LISTE = ".json";
// Une ligne de la table des réglages qu'aucun réglage ne lit : ni la page, ni les sauvegardes.
constexpr std::string_view PREFIXE_JETON = "sauvegardes.restauration:";

std::string cle_du_jeton(std::string_view jeton) {
    return std::string(PREFIXE_JETON) + std::string(jeton);
}

bool jeton_inscrit(base::Connexion& conn, std::string_view jeton) {
    return conn.valeur<std::int64_t>("SELECT COUNT(*) FROM parametres WHERE cle = ?",
                                     cle_du_jeton(jeton))
               .value_or(0) > 0;
}

// Un fichier de la liste n'est retiré que directement dans l'un des dossiers où la restauration
// pose, sous un nom que la règle de ce dossier admet (jamais « . », « .. » ni un séparateur), et
// seulement s'il y est un fichier ordinaire : ni un dossier, ni un lien. Une liste retouchée ne
// retire donc rien d'autre qu'un fichier que la restauration aurait pu poser là.
bool fichier_retirable(const fs::path& chemin) {
    auto d = config::dossiers();
    const fs::path parent = chemin.parent_path();
    const std::string nom = plateforme::texte_utf8(chemin.filename());
    const bool nom_admis = (parent == config::dossier_images() && images::nom_valide(nom)) ||
                           (parent == d->DOSSIER_LOGO && logo::fichier_archivable(chemin)) ||
                           (parent == d->DOSSIER_SONS && sons::nom_valide(nom));
    std::error_code erreur;
    return nom_admis && fs::is_regular_file(fs::symlink_status(chemin, erreur));
}

// Le nom d'un dossier daté de l'arborescence restaurée : « AAAAMMJJ-HHMMSS », « -2 », « -3 »...
bool nom_de_dossier_date(std::string_view nom) {
    auto chiffres = [](std::string_view morceau) {
        return !morceau.empty() &&
               std::ranges::all_of(morceau, [](char c) { return c >= '0' && c <= '9'; });
    };
    if (nom.size() < 15 || nom[8] != '-' || !chiffres(nom.substr(0, 8)) ||
        !chiffres(nom.substr(9, 6)))
        return false;
    return nom.size() == 15 || (nom[15] == '-' && chiffres(nom.substr(16)));
}

fs::path dossier_des_restaurations() {
    return config::dossiers()->DOSSIER_DONNEES / "restaurations";
}

// Le seul arbre qu'une liste fait retirer : le dossier daté que sa restauration a créé, un vrai
// dossier (pas un lien) directement dans data/restaurations, lui-même un vrai dossier.
bool dossier_programme_retirable(const fs::path& chemin) {
    const fs::path parent = dossier_des_restaurations();
    std::error_code erreur;
    return chemin.parent_path() == parent &&
           nom_de_dossier_date(plateforme::texte_utf8(chemin.filename())) &&
           fs::is_directory(fs::symlink_status(parent, erreur)) &&
           fs::is_directory(fs::symlink_status(chemin, erreur));
}

// Le jeton dans la base ; rien quand elle ne répond pas.
std::optional<bool> validee(std::string_view jeton) noexcept {
    try {
        base::Connexion conn = base::connexion_rapide();
        return jeton_inscrit(conn, jeton);
    } catch (...) {
        return std::nullopt;
    }
}

std::string message_de(const std::exception_ptr& echec) {
    try {
        std::rethrow_exception(echec);
    } catch (const std::exception& erreur) {
        return erreur.what();
    } catch (...) {
        return "erreur inconnue";
    }
}

class ListeDesPoses {
  public:
    ListeDesPoses()
        : jeton_(commun::hexadecimal(commun::octets_aleatoires(16))),
          fichier_(dossier() / plateforme::chemin_utf8(std::string(PREFIXE_LISTE) + jeton_ +
                                                       std::string(SUFFIXE_LISTE))) {}

    const std::string& jeton() const { return jeton_; }

    // Le dossier daté de l'arborescence (vide sans lui) et les fichiers, chacun à part : seul le
    // premier se retire avec ce qu'il contient.
    void ecrire(const fs::path& programme, const std::vector<fs::path>& fichiers) const {
        nlohmann::json liste = {{"programme", nullptr}, {"fichiers", nlohmann::json::array()}};
        if (!programme.empty()) liste["programme"] = plateforme::texte_utf8(programme);
        for (const fs::path& chemin : fichiers)
            liste["fichiers"].push_back(plateforme::texte_utf8(chemin));
        plateforme::ecrire_fichier_atomique(fichier_, liste.dump());
    }

    // La restauration est validée : ses fichiers restent, la liste puis le jeton s'effacent (le
    // jeton reste tant que la liste est là, pour qu'elle ne les retire jamais).
    void terminer() const {
        fs::remove(fichier_);
        base::Connexion conn = base::connexion_rapide();
        base::transaction(conn, [&] {
            conn.executer("DELETE FROM parametres WHERE cle = ?", cle_du_jeton(jeton_));
        });
    }

    // Annulée : ses fichiers déjà retirés, la liste n'a plus rien à dire.
    void abandonner() const {
        std::error_code erreur;
        fs::remove(fichier_, erreur);
        if (erreur)
            journal::logiciel("Restauration annulée : liste des fichiers posés non effacée (" +
                              commun::phrase_systeme(erreur) + ")");
    }

  private:
    std::string jeton_;
    fs::path fichier_;
};

// Ce qu'une liste restée nomme. Une liste d'avant (un simple tableau) ne nomme que des fichiers :
// aucun arbre ne s'en retire.
struct ListeLue {
    fs::path programme;
    std::vector<fs::path> fichiers;
};

ListeLue lire_liste(const fs::path& fichier) {
    std::ifstream flux(fichier, std::ios::binary);
    nlohmann::json liste = nlohmann::json::parse(flux, nullptr, false);
    ListeLue lue;
    const nlohmann::json* fichiers = &liste;
    if (liste.is_object()) {
        auto programme = liste.find("programme");
        if (programme != liste.end() && programme->is_string())
            lue.programme = plateforme::chemin_utf8(programme->get<std::string>());
        auto trouves = liste.find("fichiers");
        fichiers = trouves != liste.end() ? &*trouves : nullptr;
    }
    if (fichiers && fichiers->is_array())
        for (const nlohmann::json& chemin : *fichiers)
            if (chemin.is_string())
                lue.fichiers.push_back(plateforme::chemin_utf8(chemin.get<std::string>()));
    return lue;
}

// Retire ce que la restauration a posé, selon les règles plus haut ; le reste est laissé.
void retirer(const ListeLue& poses) {
    std::error_code ignoree;
    for (const fs::path& chemin : poses.fichiers)
        if (fichier_retirable(chemin)) fs::remove(chemin, ignoree);
    if (!poses.programme.empty() && dossier_programme_retirable(poses.programme))
        fs::remove_all(poses.programme, ignoree);
}

// Les listes laissées par des restaurations interrompues ; sous la main, aucune autre ne court.
void reprendre_les_listes() {
    std::vector<std::pair<fs::path, std::string>> listes;  // fichier, jeton
    const fs::path archives = dossier();
    std::error_code erreur;
    for (fs::directory_iterator it(archives, erreur), fin; !erreur && it != fin;
         it.increment(erreur)) {
        std::string nom = plateforme::texte_utf8(it->path().filename());
        if (nom.starts_with(PREFIXE_LISTE) && nom.ends_with(SUFFIXE_LISTE))
            listes.emplace_back(
                it->path(), nom.substr(PREFIXE_LISTE.size(),
                                       nom.size() - PREFIXE_LISTE.size() - SUFFIXE_LISTE.size()));
    }
    if (erreur) throw fs::filesystem_error("lecture du dossier des sauvegardes", archives, erreur);
    base::Connexion conn = base::connexion_rapide();
    for (const auto& [fichier, jeton] : listes) {
        if (!jeton_inscrit(conn, jeton)) retirer(lire_liste(fichier));
        fs::remove(fichier);
    }
    // Plus aucune liste : plus aucun jeton n'a de raison de rester.
    base::transaction(conn, [&] {
        conn.executer("DELETE FROM parametres WHERE substr(cle, 1, ?) = ?",
                      static_cast<std::int64_t>(PREFIXE_JETON.size()), std::string(PREFIXE_JETON));
    });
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
// tout. `installees` compte aussi celles posées avant une autre erreur, qui est levée.
void installer_photos(const std::vector<fs::path>& fichiers, std::int64_t& installees) {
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
}

// Le premier nom libre du dossier daté (« -2 », « -3 »... pour deux restaurations dans la même
// seconde), sans le créer : la liste le nomme avant qu'il n'existe.
fs::path dossier_programme_libre() {
    fs::path parent = dossier_des_restaurations();
    // Il peut tenir la clé d'identité : réservé au propriétaire.
    fs::create_directories(parent);
    interne::reserver(parent, fs::perms::owner_all);
    std::string base_nom = interne::date_nom_fichier();
    fs::path cible = parent / plateforme::chemin_utf8(base_nom);
    std::error_code erreur;
    for (int n = 2; fs::exists(fs::symlink_status(cible, erreur)); ++n)
        cible = parent / plateforme::chemin_utf8(base_nom + "-" + std::to_string(n));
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

// Une étape qui suit la validation : elle ne défait rien, et son échec, que la page n'apprend
// pas (la restauration y est faite), se dit au journal, ou sur la console quand il est éteint.
template <class Action>
void apres_validation(std::string_view etape, Action&& action) noexcept {
    try {
        action();
    } catch (const std::exception& erreur) {
        journal::panne("Restauration faite, mais " + std::string(etape) +
                       " a échoué : " + erreur.what());
    } catch (...) {
        journal::panne("Restauration faite, mais " + std::string(etape) + " a échoué");
    }
}

// La base déjà contrôlée à la place de la collection, `aussi` dans la même transaction ; rend le
// nombre de cartes, compté dans la transaction. Ensuite la copie se détache et les clés
// étrangères se rallument au mieux : la connexion, propre à l'étape, se referme de toute façon.
std::int64_t remplacer_collection(const fs::path& fichier_db, base::Connexion& conn,
                                  interne::Corrections& corrections,
                                  const std::function<void()>& aussi = {}) {
    auto detacher = [&] {
        apres_validation("le détachement de la copie",
                         [&] { conn.executer("DETACH DATABASE sauv"); });
        apres_validation("le retour des clés étrangères",
                         [&] { conn.executer("PRAGMA foreign_keys = ON"); });
    };
    conn.executer("PRAGMA foreign_keys = OFF");
    conn.executer("ATTACH DATABASE ? AS sauv", plateforme::texte_utf8(fichier_db));
    std::int64_t nombre = 0;
    try {
        remplacer_tables(conn, corrections, [&] {
            if (aussi) aussi();
            nombre = base::compter(conn);
        });
    } catch (...) {
        detacher();
        throw;
    }
    detacher();
    return nombre;
}

// La raison, en français, pour laquelle SQLite n'a pas pu lire ou mettre à jour la copie.
std::string cause_illisible(const base::ErreurBase& erreur) {
    switch (erreur.code() & 0xFF) {
        case SQLITE_NOTADB:
            return "ce fichier n'est pas une base de données";
        case SQLITE_CORRUPT:
            return "la base est abîmée";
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
        // Le disque plein n'est pas la faute de la sauvegarde : il se dit comme tel plus haut.
        if (erreur.plus_de_place()) throw;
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

// Les fichiers posés, le dossier daté de l'arborescence (vide sans lui), et ce qu'en dit la
// liste.
struct Poses {
    ListeDesPoses liste;
    fs::path programme;
    std::vector<fs::path> fichiers;

    ListeLue lue() const { return {programme, fichiers}; }
};

// Le dossier daté, créé une fois la liste écrite qui le nomme : un arrêt brutal entre les deux
// ne laisse pas de dossier vide que rien ne nomme. Pris entre-temps, le nom suivant est
// d'abord inscrit à sa place.
void creer_dossier_programme(Poses& poses, const std::vector<fs::path>& annonces) {
    while (!fs::create_directory(poses.programme)) {
        poses.programme = dossier_programme_libre();
        poses.liste.ecrire(poses.programme, annonces);
    }
    interne::reserver(poses.programme, fs::perms::owner_all);
    interne::signaler_etape(EtapeRestauration::DossierDuProgramme);
}

// Les fichiers de l'utilisateur : tout est jugé dans le dossier de travail, la liste de ce qui
// sera créé (le dossier daté d'une sauvegarde ultra à part) est écrite, puis le dossier daté se
// crée et les copies se font. La liste réécrite ensuite ne garde que ce qui a vraiment été posé.
void poser_les_fichiers(const interne::ArchiveLue& archive, const TypeSauvegarde& type,
                        const fs::path& temporaire, ordered_json& resume, Poses& poses,
                        interne::Corrections& corrections) {
    auto d = config::dossiers();
    const std::array<std::pair<const char*, Plan>, 3> familles = {{
        {"images",
         preparer_famille(archive, IMAGES, temporaire, config::dossier_images(), &corrections)},
        {"logo", preparer_famille(archive, LOGOS, temporaire, d->DOSSIER_LOGO)},
        {"sons", preparer_famille(archive, SONS, temporaire, d->DOSSIER_SONS)},
    }};
    if (type.code == "ultra") poses.programme = dossier_programme_libre();
    std::vector<fs::path> annonces;
    for (const auto& [cle, plan] : familles)
        for (const Copie& copie : plan) annonces.push_back(copie.cible);
    poses.liste.ecrire(poses.programme, annonces);
    if (!poses.programme.empty()) creer_dossier_programme(poses, annonces);
    for (const auto& [cle, plan] : familles) resume[cle] = poser(plan, poses.fichiers);
    if (!poses.programme.empty()) {
        interne::extraire(archive, "programme/", poses.programme);
        resume["programme"] = plateforme::texte_utf8(poses.programme);
    }
    if (poses.fichiers.size() != annonces.size())
        poses.liste.ecrire(poses.programme, poses.fichiers);
}

// Tout ce qui peut refuser l'archive est lu avant le premier changement : membres vérifiés par
// l'inspection, place sur le disque, réglages décodés, base extraite et contrôlée. Ensuite, la
// collection, les réglages et le jeton de la liste des poses changent dans une seule transaction ;
// un échec avant sa validation l'annule et retire les fichiers posés et le dossier du programme :
// la restauration se fait entière ou ne change rien. Une fois validée, elle est faite : ce qui
// suit (réglages appliqués, photo du profil, effacement de la liste) va au bout, un échec n'y
// étant qu'une ligne du journal.
ordered_json restaurer_dans(const interne::ArchiveLue& archive, const TypeSauvegarde& type,
                            const fs::path& temporaire, Demandeur demandeur,
                            interne::MarqueRestauration& marque) {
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
    Poses poses;
    interne::Corrections corrections;
    interne::ResultatParametres reglages;
    std::vector<fs::path> photos;
    std::int64_t nb_cartes = 0;
    bool validation_tentee = false;
    marque.commencer();
    try {
        photos = extraire_photos(archive, temporaire);
        poser_les_fichiers(archive, type, temporaire, resume, poses, corrections);
        interne::signaler_etape(EtapeRestauration::Fichiers);

        base::Connexion conn = base::connexion_rapide();
        auto dans_la_transaction = [&] {
            if (parametres_lus) {
                reglages = interne::inscrire_parametres(*parametres_lus, conn, demandeur);
                interne::signaler_etape(EtapeRestauration::Parametres);
            }
            base::inscrire_parametres_bruts(
                conn, {{cle_du_jeton(poses.liste.jeton()), "true", std::nullopt}});
            nb_cartes = base::compter(conn);
            validation_tentee = true;
        };
        if (type.avec_collection)
            remplacer_collection(base_lue, conn, corrections, dans_la_transaction);
        else
            base::transaction(conn, [&] {
                dans_la_transaction();
                interne::verifier_arret();
            });
    } catch (...) {
        // Une validation qui a échoué peut avoir eu lieu (le disque a refusé après l'écriture) :
        // le jeton le dit. Sans réponse de la base, la liste reste pour le démarrage suivant.
        const std::optional<bool> faite =
            validation_tentee ? validee(poses.liste.jeton()) : std::optional<bool>(false);
        if (!faite) throw;
        if (!*faite) {
            retirer(poses.lue());
            poses.liste.abandonner();
            throw;
        }
        journal::panne("Restauration validée malgré une erreur à sa validation : " +
                       message_de(std::current_exception()));
    }
    resume["nb_cartes"] = nb_cartes;
    apres_validation("la fin de la restauration",
                     [] { interne::signaler_etape(EtapeRestauration::Validee); });
    // Le journal reçoit les corrections sous l'interrupteur en place quand la restauration a été
    // demandée : les réglages restaurés, qui peuvent l'éteindre ou l'allumer, ne s'appliquent
    // qu'après (la route des réglages est refusée pendant la restauration).
    bool au_journal = false;
    apres_validation("le journal des corrections", [&] { au_journal = corrections.journaliser(); });
    apres_validation("l'application des réglages",
                     [&] { parametres::appliquer(reglages.en_vigueur); });
    // Le nœud repart sur les réglages du partage restaurés, pas sur ceux d'avant.
    apres_validation("la reprise du partage", [&] {
        const bool partage = std::ranges::any_of(reglages.en_vigueur, [](const auto& reglage) {
            return std::string_view(reglage.first).starts_with("P2P_");
        });
        auto reprise = crochets.copie(&Crochets::reprise_du_partage);
        if (partage && reprise) reprise();
    });
    resume["parametres"] = reglages.appliques;
    resume["parametres_ignores"] = reglages.ignores;
    std::int64_t profil = 0;
    apres_validation("l'installation de la photo du profil",
                     [&] { installer_photos(photos, profil); });
    resume["profil"] = profil;
    if (type.code == "ultra")
        apres_validation("la fin du programme restauré",
                         [] { interne::signaler_etape(EtapeRestauration::Programme); });
    resume["corrections"] = corrections.pour_la_page(au_journal);
    apres_validation("l'effacement de la liste des fichiers posés",
                     [&] { poses.liste.terminer(); });
    return resume;
}

ordered_json restaurer_sans_arret(const ordered_json& nom, Demandeur demandeur) {
    fs::path fichier = chemin(nom);
    ordered_json manifeste = inspecter(fichier);
    const TypeSauvegarde& type = *type_nomme(manifeste["type"].get_ref<const std::string&>());
    auto main = interne::prendre_la_main();
    interne::MarqueRestauration marque;
    interne::verifier_arret();
    // Une restauration interrompue plus tôt est réglée avant : ses fichiers, s'ils restaient,
    // prendraient des noms que celle-ci veut poser.
    reprendre_les_listes();

    fs::path temporaire = interne::dossier_temporaire(dossier(), "restauration-");
    struct Nettoyage {
        fs::path dossier;
        ~Nettoyage() {
            std::error_code ignoree;
            fs::remove_all(dossier, ignoree);
        }
    } nettoyage{temporaire};

    interne::ArchiveLue archive(fichier);
    const std::uint64_t besoin = place_demandee(archive);
    exiger_place(besoin, temporaire);
    try {
        return restaurer_dans(archive, type, temporaire, demandeur, marque);
    } catch (...) {
        // Le disque plein en chemin se dit comme celui que le contrôle de la place voit.
        if (faute_de_place(std::current_exception())) throw plus_de_place(besoin);
        throw;
    }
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

void brancher_reprise_du_partage(std::function<void()> reprise) {
    crochets.verrouiller()->reprise_du_partage = std::move(reprise);
}

void surveiller_restauration(std::function<void(EtapeRestauration)> observateur) {
    crochets.verrouiller()->observateur_restauration = std::move(observateur);
}

void essais::simuler_place_libre(std::optional<std::uint64_t> octets) {
    crochets.verrouiller()->place_libre = octets;
}

void purger_restes() {
    // Une création ou une restauration en cours garde ses dossiers de travail.
    auto main = interne::essayer_de_prendre_la_main();
    if (!main) return;
    try {
        reprendre_les_listes();
    } catch (const std::exception& erreur) {
        // La liste reste : la restauration suivante, ou le démarrage suivant, la reprend.
        journal::logiciel(std::string("Restauration interrompue non reprise : ") + erreur.what());
    }
    auto d = config::dossiers();
    purger_dossier(dossier(), true);
    purger_dossier(config::dossier_images(), false);
    purger_dossier(d->DOSSIER_LOGO, false);
    purger_dossier(d->DOSSIER_SONS, false);
}

}  // namespace tessilombe::sauvegardes
