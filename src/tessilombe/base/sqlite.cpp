// Enveloppe de l'API C de SQLite : chaque appel qui échoue lève une `ErreurBase` avec le code
// étendu et le message de la connexion ; les ressources (connexion, instruction, copie en ligne)
// sont libérées par les destructeurs, quel que soit le chemin de sortie.
#include "tessilombe/base/sqlite.hpp"

#include "plateforme/plateforme.hpp"
#include "tessilombe/base/essais.hpp"
#include "tessilombe/commun/erreurs.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

namespace tessilombe::base {

namespace {

constexpr int ATTENTE_VERROU_MS = 10000;

[[noreturn]] void echouer(sqlite3* base, int resultat) {
    if (base)
        throw ErreurBase(sqlite3_extended_errcode(base), sqlite3_errmsg(base),
                         sqlite3_system_errno(base));
    throw ErreurBase(resultat, sqlite3_errstr(resultat));
}

void verifier(sqlite3* base, int resultat) {
    if (resultat != SQLITE_OK) echouer(base, resultat);
}

// Avant toute connexion, une fois pour le processus : sans les statistiques de mémoire globales
// de SQLite, dont le verrou unique se disputait entre les fils des requêtes à chaque allocation.
// Un échec (SQLite déjà démarré ailleurs) laisse simplement le réglage par défaut.
void demarrer_sqlite() {
    static const bool demarre = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return sqlite3_initialize() == SQLITE_OK;
    }();
    (void)demarre;
}

// Pendant la préparation : note une insertion, une modification ou une suppression d'une base
// autre que « temp » (le schéma compris), déclencheurs inclus. Un pragma, un contrôle de
// transaction (BEGIN IMMEDIATE n'est pas en lecture seule pour SQLite) ou une table temporaire
// d'une lecture n'en font pas : rien de la collection n'y change.
struct Preparation {
    sqlite3* connexion;
    bool hors_temp = false;
};
// Celle qu'un essai ajoute : l'autorisation posée ici remplacerait la sienne.
std::atomic<essais::AutorisationSql> autorisation_des_essais{nullptr};

int noter_ecriture_hors_temp(void* donnee, int action, const char* un, const char* deux,
                             const char* base, const char* declencheur) {
    auto& preparation = *static_cast<Preparation*>(donnee);
    if ((action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE) &&
        (!base || std::string_view(base) != "temp"))
        preparation.hors_temp = true;
    if (auto essai = autorisation_des_essais.load())
        return essai(preparation.connexion, action, un, deux, base, declencheur);
    return SQLITE_OK;
}

bool blanc(std::string_view texte) {
    for (char c : texte) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ';') return false;
    }
    return true;
}

Valeur valeur_sql(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER:
            return static_cast<std::int64_t>(sqlite3_value_int64(v));
        case SQLITE_FLOAT:
            return sqlite3_value_double(v);
        case SQLITE_TEXT: {
            const auto* texte = reinterpret_cast<const char*>(sqlite3_value_text(v));
            return std::string(texte, static_cast<std::size_t>(sqlite3_value_bytes(v)));
        }
        case SQLITE_BLOB: {
            const auto* octets = static_cast<const char*>(sqlite3_value_blob(v));
            auto taille = static_cast<std::size_t>(sqlite3_value_bytes(v));
            return Blob{octets ? std::string(octets, taille) : std::string()};
        }
        default:
            return nullptr;
    }
}

void resultat_sql(sqlite3_context* contexte, const Valeur& valeur) {
    struct Visiteur {
        sqlite3_context* c;
        void operator()(std::nullptr_t) const { sqlite3_result_null(c); }
        void operator()(std::int64_t v) const { sqlite3_result_int64(c, v); }
        void operator()(double v) const { sqlite3_result_double(c, v); }
        void operator()(const std::string& v) const {
            sqlite3_result_text64(c, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        void operator()(const Blob& v) const {
            sqlite3_result_blob64(c, v.octets.data(), v.octets.size(), SQLITE_TRANSIENT);
        }
    };
    std::visit(Visiteur{contexte}, valeur);
}

void appeler_fonction(sqlite3_context* contexte, int nombre, sqlite3_value** arguments) {
    auto* fonction = static_cast<FonctionSql*>(sqlite3_user_data(contexte));
    try {
        std::vector<Valeur> valeurs;
        valeurs.reserve(static_cast<std::size_t>(nombre));
        for (int i = 0; i < nombre; ++i) valeurs.push_back(valeur_sql(arguments[i]));
        resultat_sql(contexte, (*fonction)(valeurs));
    } catch (const std::exception& e) {
        sqlite3_result_error(contexte, e.what(), -1);
    }
}

int appeler_collation(void* donnee, int taille_a, const void* a, int taille_b, const void* b) {
    auto* comparer = static_cast<CollationSql*>(donnee);
    try {
        return (*comparer)(std::string_view(static_cast<const char*>(a), taille_a),
                           std::string_view(static_cast<const char*>(b), taille_b));
    } catch (...) {
        // Une collation ne peut pas signaler d'erreur : l'ordre des octets reste un ordre total.
        int c = std::memcmp(a, b, static_cast<std::size_t>(std::min(taille_a, taille_b)));
        return c != 0 ? c : taille_a - taille_b;
    }
}

}  // namespace

ErreurBase::ErreurBase(int code, const std::string& message, int systeme)
    : std::runtime_error(message), code_(code), systeme_(systeme) {}

bool ErreurBase::plus_de_place() const noexcept {
    if ((code_ & 0xff) == SQLITE_FULL) return true;
    return (code_ & 0xff) == SQLITE_IOERR && systeme_ != 0 &&
           commun::plus_de_place(std::error_code(systeme_, std::system_category()));
}

bool ErreurBase::dommage() const noexcept {
    int principal = code_ & 0xff;
    return principal == SQLITE_CORRUPT || principal == SQLITE_NOTADB;
}

bool ErreurBase::occupee() const noexcept {
    int principal = code_ & 0xff;
    return principal == SQLITE_BUSY || principal == SQLITE_LOCKED;
}

bool ErreurBase::lecture_seule() const noexcept {
    return (code_ & 0xff) == SQLITE_READONLY;
}

bool ErreurBase::contrainte() const noexcept {
    return (code_ & 0xff) == SQLITE_CONSTRAINT;
}

// --- Requete ---------------------------------------------------------------------------------

Requete::Requete(Requete&& autre) noexcept
    : base_(std::exchange(autre.base_, nullptr)),
      instruction_(std::exchange(autre.instruction_, nullptr)),
      noms_(std::exchange(autre.noms_, {})),
      derniere_(std::exchange(autre.derniere_, -1)),
      en_cours_(std::exchange(autre.en_cours_, false)),
      ecrit_(std::exchange(autre.ecrit_, false)) {}

Requete& Requete::operator=(Requete&& autre) noexcept {
    if (this != &autre) {
        sqlite3_finalize(instruction_);
        base_ = std::exchange(autre.base_, nullptr);
        instruction_ = std::exchange(autre.instruction_, nullptr);
        noms_ = std::exchange(autre.noms_, {});
        derniere_ = std::exchange(autre.derniere_, -1);
        en_cours_ = std::exchange(autre.en_cours_, false);
        ecrit_ = std::exchange(autre.ecrit_, false);
    }
    return *this;
}

Requete::~Requete() {
    sqlite3_finalize(instruction_);
}

void Requete::verifier_liaison(int resultat, int index) {
    if (resultat == SQLITE_RANGE) {
        throw ErreurBase(SQLITE_RANGE,
                         "paramètre " + std::to_string(index) + " absent de la requête");
    }
    verifier(base_, resultat);
}

Requete& Requete::lier(int index, std::nullptr_t) {
    verifier_liaison(sqlite3_bind_null(instruction_, index), index);
    return *this;
}

Requete& Requete::lier_entier(int index, std::int64_t valeur) {
    verifier_liaison(sqlite3_bind_int64(instruction_, index, valeur), index);
    return *this;
}

Requete& Requete::lier(int index, double valeur) {
    verifier_liaison(sqlite3_bind_double(instruction_, index, valeur), index);
    return *this;
}

Requete& Requete::lier(int index, std::string_view texte) {
    verifier_liaison(sqlite3_bind_text64(instruction_, index, texte.data(), texte.size(),
                                         SQLITE_TRANSIENT, SQLITE_UTF8),
                     index);
    return *this;
}

Requete& Requete::lier(int index, const Blob& blob) {
    verifier_liaison(sqlite3_bind_blob64(instruction_, index, blob.octets.data(),
                                         blob.octets.size(), SQLITE_TRANSIENT),
                     index);
    return *this;
}

Requete& Requete::lier(int index, const Valeur& valeur) {
    std::visit([&](const auto& v) { lier(index, v); }, valeur);
    return *this;
}

bool Requete::avancer() {
    if (!en_cours_) {
        noms_.clear();
        derniere_ = -1;
    }
    // Une écriture hors transaction tient le droit le temps de son pas, où elle se valide ; dans
    // une transaction, le fil le tient déjà. Les pas suivants ne font que rendre des lignes.
    std::optional<Ecriture> droit;
    if (ecrit_ && !en_cours_) {
        droit.emplace(droit_d_ecrire());
        constater_une_ecriture();
    }
    int resultat = sqlite3_step(instruction_);
    en_cours_ = resultat == SQLITE_ROW;
    if (resultat == SQLITE_ROW) return true;
    if (resultat == SQLITE_DONE) return false;
    // L'erreur détaillée est sur la connexion ; reset la rend définitive pour l'instruction.
    int code = sqlite3_extended_errcode(base_);
    std::string message = sqlite3_errmsg(base_);
    int systeme = sqlite3_system_errno(base_);
    sqlite3_reset(instruction_);
    throw ErreurBase(code, message, systeme);
}

void Requete::executer() {
    while (avancer()) {
    }
}

void Requete::reinitialiser() {
    en_cours_ = false;
    sqlite3_reset(instruction_);
    sqlite3_clear_bindings(instruction_);
}

int Requete::nombre_colonnes() const {
    return sqlite3_column_count(instruction_);
}

std::string Requete::nom_colonne(int colonne) const {
    const char* nom = sqlite3_column_name(instruction_, colonne);
    return nom ? nom : "";
}

int Requete::colonne(std::string_view nom) const {
    if (noms_.empty()) {
        const int n = nombre_colonnes();
        noms_.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const char* nom_i = sqlite3_column_name(instruction_, i);
            noms_.emplace_back(nom_i ? nom_i : "");
        }
    }
    const int n = static_cast<int>(noms_.size());
    for (int k = 1; k <= n; ++k) {
        const int i = (derniere_ + k) % n;
        if (noms_[static_cast<std::size_t>(i)] == nom) return derniere_ = i;
    }
    throw std::out_of_range("colonne absente du résultat : " + std::string(nom));
}

TypeSql Requete::type(int colonne) const {
    switch (sqlite3_column_type(instruction_, colonne)) {
        case SQLITE_INTEGER:
            return TypeSql::Entier;
        case SQLITE_FLOAT:
            return TypeSql::Reel;
        case SQLITE_TEXT:
            return TypeSql::Texte;
        case SQLITE_BLOB:
            return TypeSql::Blob;
        default:
            return TypeSql::Nul;
    }
}

std::int64_t Requete::entier(int colonne) const {
    return sqlite3_column_int64(instruction_, colonne);
}

double Requete::reel(int colonne) const {
    return sqlite3_column_double(instruction_, colonne);
}

std::string Requete::texte(int colonne) const {
    const auto* texte = reinterpret_cast<const char*>(sqlite3_column_text(instruction_, colonne));
    if (!texte) return {};
    return std::string(texte,
                       static_cast<std::size_t>(sqlite3_column_bytes(instruction_, colonne)));
}

Blob Requete::blob(int colonne) const {
    const auto* octets = static_cast<const char*>(sqlite3_column_blob(instruction_, colonne));
    if (!octets) return {};
    return Blob{
        std::string(octets, static_cast<std::size_t>(sqlite3_column_bytes(instruction_, colonne)))};
}

Valeur Requete::valeur(int colonne) const {
    return valeur_sql(sqlite3_column_value(instruction_, colonne));
}

std::optional<std::int64_t> Requete::entier_ou_rien(int colonne) const {
    if (nul(colonne)) return std::nullopt;
    return entier(colonne);
}

std::optional<double> Requete::reel_ou_rien(int colonne) const {
    if (nul(colonne)) return std::nullopt;
    return reel(colonne);
}

std::optional<std::string> Requete::texte_ou_rien(int colonne) const {
    if (nul(colonne)) return std::nullopt;
    return texte(colonne);
}

// --- Connexion -------------------------------------------------------------------------------

Connexion Connexion::ouvrir(const std::filesystem::path& fichier, Ouverture mode) {
    int drapeaux = 0;
    switch (mode) {
        case Ouverture::Creation:
            drapeaux = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
            break;
        case Ouverture::Existante:
            drapeaux = SQLITE_OPEN_READWRITE;
            break;
        case Ouverture::LectureSeule:
            drapeaux = SQLITE_OPEN_READONLY;
            break;
    }
    demarrer_sqlite();
    sqlite3* base = nullptr;
    // SQLite attend un chemin en UTF-8, sur tous les systèmes.
    const std::string chemin = plateforme::texte_utf8(fichier);
    int resultat = sqlite3_open_v2(chemin.c_str(), &base, drapeaux, nullptr);
    // Même en échec, SQLite rend une poignée à fermer (sauf manque de mémoire).
    Connexion connexion(base);
    if (resultat != SQLITE_OK) echouer(base, resultat);
    sqlite3_extended_result_codes(base, 1);
    verifier(base, sqlite3_busy_timeout(base, ATTENTE_VERROU_MS));
    return connexion;
}

Connexion::Connexion(Connexion&& autre) noexcept
    : cle_doublons(std::move(autre.cle_doublons)),
      base_(std::exchange(autre.base_, nullptr)),
      collection_(autre.collection_) {}

Connexion& Connexion::operator=(Connexion&& autre) noexcept {
    if (this != &autre) {
        fermer();
        base_ = std::exchange(autre.base_, nullptr);
        collection_ = autre.collection_;
        cle_doublons = std::move(autre.cle_doublons);
    }
    return *this;
}

Connexion::~Connexion() {
    fermer();
}

void Connexion::fermer() noexcept {
    // close_v2 attend la fin des instructions encore ouvertes ; une transaction non validée est
    // annulée par SQLite.
    if (base_) sqlite3_close_v2(std::exchange(base_, nullptr));
}

Requete Connexion::preparer(std::string_view sql) {
    sqlite3_stmt* instruction = nullptr;
    const char* reste = nullptr;
    // Seule une écriture d'une autre base que « temp » demande le droit (noter_ecriture_hors_temp).
    Preparation preparation{base_};
    if (collection_) sqlite3_set_authorizer(base_, noter_ecriture_hors_temp, &preparation);
    const int prepare =
        sqlite3_prepare_v2(base_, sql.data(), static_cast<int>(sql.size()), &instruction, &reste);
    if (collection_) sqlite3_set_authorizer(base_, nullptr, nullptr);
    verifier(base_, prepare);
    const bool ecrit =
        collection_ && instruction && preparation.hors_temp && !sqlite3_stmt_readonly(instruction);
    Requete requete(base_, instruction, ecrit);
    if (!instruction) throw ErreurBase(SQLITE_MISUSE, "requête vide");
    if (reste && !blanc(std::string_view(reste, sql.data() + sql.size() - reste))) {
        throw ErreurBase(SQLITE_MISUSE, "une seule instruction SQL par requête");
    }
    return requete;
}

void essais::ajouter_une_autorisation(AutorisationSql autorisation) {
    autorisation_des_essais = autorisation;
}

std::int64_t Connexion::dernier_id() const {
    return sqlite3_last_insert_rowid(base_);
}

std::int64_t Connexion::changements() const {
    return sqlite3_changes64(base_);
}

std::int64_t Connexion::changements_totaux() const {
    return sqlite3_total_changes64(base_);
}

bool Connexion::en_transaction() const {
    return sqlite3_get_autocommit(base_) == 0;
}

std::filesystem::path Connexion::fichier() const {
    const char* nom = sqlite3_db_filename(base_, "main");
    return nom ? plateforme::chemin_utf8(nom) : std::filesystem::path();
}

void Connexion::attente_verrou(std::chrono::milliseconds delai) {
    verifier(base_, sqlite3_busy_timeout(base_, static_cast<int>(delai.count())));
}

void Connexion::definir_fonction(const std::string& nom, int nombre_arguments,
                                 FonctionSql fonction) {
    auto copie = std::make_unique<FonctionSql>(std::move(fonction));
    // SQLite libère la copie quand la fonction est remplacée ou la connexion fermée, et aussi
    // quand l'enregistrement échoue.
    int resultat = sqlite3_create_function_v2(
        base_, nom.c_str(), nombre_arguments, SQLITE_UTF8 | SQLITE_DETERMINISTIC, copie.release(),
        appeler_fonction, nullptr, nullptr,
        [](void* donnee) { delete static_cast<FonctionSql*>(donnee); });
    verifier(base_, resultat);
}

void Connexion::definir_collation(const std::string& nom, CollationSql comparer) {
    auto copie = std::make_unique<CollationSql>(std::move(comparer));
    int resultat = sqlite3_create_collation_v2(
        base_, nom.c_str(), SQLITE_UTF8, copie.get(), appeler_collation,
        [](void* donnee) { delete static_cast<CollationSql*>(donnee); });
    // En échec, SQLite n'appelle pas le destructeur : la copie est encore à nous.
    verifier(base_, resultat);
    copie.release();
}

void Connexion::copier_dans(Connexion& destination) {
    sqlite3_backup* copie = sqlite3_backup_init(destination.base_, "main", base_, "main");
    if (!copie) echouer(destination.base_, SQLITE_ERROR);
    int etape = sqlite3_backup_step(copie, -1);
    int fin = sqlite3_backup_finish(copie);
    if (etape != SQLITE_DONE) echouer(destination.base_, etape);
    verifier(destination.base_, fin);
}

// --- Transaction -----------------------------------------------------------------------------

Transaction::Transaction(Connexion& connexion) : connexion_(connexion) {
    if (connexion_.collection()) {
        droit_.emplace(droit_d_ecrire());
        constater_une_ecriture();
    }
    connexion_.executer("BEGIN IMMEDIATE");
}

// La liste des doublons faite dans une transaction annulée disparaît avec elle, mais sa clé (le
// total des écritures de la connexion) ne recule pas : elle la dirait encore à jour.
Transaction::~Transaction() {
    if (!ouverte_) return;
    connexion_.cle_doublons.reset();
    try {
        connexion_.executer("ROLLBACK");
    } catch (...) {
        // La fermeture de la connexion jettera de toute façon ce qui n'est pas validé.
    }
}

void Transaction::valider() {
    ouverte_ = false;
    connexion_.executer("COMMIT");
}

void Transaction::annuler() {
    if (!ouverte_) return;
    ouverte_ = false;
    connexion_.cle_doublons.reset();
    connexion_.executer("ROLLBACK");
}

}  // namespace tessilombe::base
