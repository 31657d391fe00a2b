// Enveloppe mince sur l'API C de SQLite, la seule voie du programme vers la base : une connexion
// et ses instructions préparées se ferment d'elles-mêmes, chaque échec devient une `ErreurBase`
// qui garde le code de SQLite (une base abîmée ne se confond pas avec une base occupée), et les
// valeurs passent toujours par des paramètres liés, jamais par le texte SQL.
//
// Une connexion appartient au fil qui l'a ouverte ; une `Requete` ne survit pas à sa connexion.
// Les connexions du programme (réglages, fonctions SQL, collation) viennent de `base.hpp` ;
// `Connexion::ouvrir` donne une connexion nue, pour les copies de la base.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tessilombe/base/ecritures.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tessilombe::base {

// Tout échec de SQLite ; `what()` est le message de SQLite (ou celui de nos vérifications).
class ErreurBase : public std::runtime_error {
  public:
    // `systeme` : l'erreur du système sous une erreur d'entrée-sortie (errno, ou GetLastError
    // sous Windows), 0 sans elle.
    ErreurBase(int code, const std::string& message, int systeme = 0);
    // Code étendu de SQLite (SQLITE_BUSY, SQLITE_CORRUPT, SQLITE_CONSTRAINT_CHECK...).
    int code() const noexcept { return code_; }
    // Le disque plein (SQLITE_FULL, ou une écriture refusée faute de place ou de quota).
    bool plus_de_place() const noexcept;
    // Fichier abîmé ou qui n'est pas une base de ce programme : le seul cas qui justifie une
    // récupération depuis une copie.
    bool dommage() const noexcept;
    // Verrou tenu par une autre connexion au-delà du délai d'attente.
    bool occupee() const noexcept;
    bool lecture_seule() const noexcept;
    bool contrainte() const noexcept;

  private:
    int code_;
    int systeme_;
};

struct Blob {
    std::string octets;
    bool operator==(const Blob&) const = default;
};

// Une valeur SQL telle que stockée : NULL, entier, réel, texte ou blob.
using Valeur = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

enum class TypeSql { Nul, Entier, Reel, Texte, Blob };

class Requete {
  public:
    Requete(Requete&& autre) noexcept;
    Requete& operator=(Requete&& autre) noexcept;
    Requete(const Requete&) = delete;
    Requete& operator=(const Requete&) = delete;
    ~Requete();

    // Paramètres numérotés à partir de 1, comme les « ? » du texte SQL.
    Requete& lier(int index, std::nullptr_t);
    Requete& lier(int index, double valeur);
    Requete& lier(int index, std::string_view texte);
    Requete& lier(int index, const char* texte) { return lier(index, std::string_view(texte)); }
    Requete& lier(int index, const std::string& texte) {
        return lier(index, std::string_view(texte));
    }
    Requete& lier(int index, const Blob& blob);
    Requete& lier(int index, const Valeur& valeur);
    template <std::integral T>
    Requete& lier(int index, T valeur) {
        return lier_entier(index, static_cast<std::int64_t>(valeur));
    }
    template <class T>
    Requete& lier(int index, const std::optional<T>& valeur) {
        return valeur ? lier(index, *valeur) : lier(index, nullptr);
    }
    // Lie les valeurs dans l'ordre, à partir du paramètre 1.
    template <class... T>
    Requete& lier_tout(const T&... valeurs) {
        int index = 0;
        (lier(++index, valeurs), ...);
        return *this;
    }

    // Vrai quand une ligne de résultat est prête, faux quand l'instruction est terminée.
    bool avancer();
    // Avance jusqu'au bout (écritures, pragmas) sans regarder les lignes.
    void executer();
    // Remet l'instruction au début et efface les valeurs liées, pour la réutiliser.
    void reinitialiser();

    // Colonnes de la ligne courante, par position (à partir de 0) ou par nom.
    int nombre_colonnes() const;
    std::string nom_colonne(int colonne) const;
    int colonne(std::string_view nom) const;
    TypeSql type(int colonne) const;
    bool nul(int colonne) const { return type(colonne) == TypeSql::Nul; }
    std::int64_t entier(int colonne) const;
    double reel(int colonne) const;
    std::string texte(int colonne) const;
    Blob blob(int colonne) const;
    Valeur valeur(int colonne) const;
    std::optional<std::int64_t> entier_ou_rien(int colonne) const;
    std::optional<double> reel_ou_rien(int colonne) const;
    std::optional<std::string> texte_ou_rien(int colonne) const;

    TypeSql type(std::string_view nom) const { return type(colonne(nom)); }
    bool nul(std::string_view nom) const { return nul(colonne(nom)); }
    std::int64_t entier(std::string_view nom) const { return entier(colonne(nom)); }
    double reel(std::string_view nom) const { return reel(colonne(nom)); }
    std::string texte(std::string_view nom) const { return texte(colonne(nom)); }
    Blob blob(std::string_view nom) const { return blob(colonne(nom)); }
    Valeur valeur(std::string_view nom) const { return valeur(colonne(nom)); }
    std::optional<std::int64_t> entier_ou_rien(std::string_view nom) const {
        return entier_ou_rien(colonne(nom));
    }
    std::optional<double> reel_ou_rien(std::string_view nom) const {
        return reel_ou_rien(colonne(nom));
    }
    std::optional<std::string> texte_ou_rien(std::string_view nom) const {
        return texte_ou_rien(colonne(nom));
    }

  private:
    friend class Connexion;
    Requete(sqlite3* base, sqlite3_stmt* instruction, bool ecrit)
        : base_(base), instruction_(instruction), ecrit_(ecrit) {}
    Requete& lier_entier(int index, std::int64_t valeur);
    void verifier_liaison(int resultat, int index);

    sqlite3* base_ = nullptr;
    sqlite3_stmt* instruction_ = nullptr;
    // Les noms des colonnes, relevés au premier accès par nom d'une exécution (une instruction
    // repréparée entre deux exécutions peut en changer), et la dernière colonne trouvée : les
    // lectures d'une ligne vont d'ordinaire dans l'ordre du SELECT.
    mutable std::vector<std::string> noms_;
    mutable int derniere_ = -1;
    bool en_cours_ = false;
    // Une écriture de la collection (ni lecture, ni pragma, ni contrôle de transaction) : elle
    // prend le droit d'écrire le temps de son pas (base/ecritures.hpp).
    bool ecrit_ = false;
};

enum class Ouverture { Creation, Existante, LectureSeule };

// Une fonction SQL du programme reçoit ses arguments comme valeurs SQL ; une exception levée
// dedans fait échouer l'instruction avec son message.
using FonctionSql = std::function<Valeur(const std::vector<Valeur>& arguments)>;
using CollationSql = std::function<int(std::string_view a, std::string_view b)>;

class Connexion {
  public:
    // Connexion nue : délai d'attente des verrous de 10 s, mode autocommit, rien d'autre.
    static Connexion ouvrir(const std::filesystem::path& fichier,
                            Ouverture mode = Ouverture::Creation);

    Connexion(Connexion&& autre) noexcept;
    Connexion& operator=(Connexion&& autre) noexcept;
    Connexion(const Connexion&) = delete;
    Connexion& operator=(const Connexion&) = delete;
    ~Connexion();

    // Une seule instruction SQL ; un texte qui en contient plusieurs est refusé.
    Requete preparer(std::string_view sql);
    template <class... T>
    void executer(std::string_view sql, const T&... valeurs) {
        Requete requete = preparer(sql);
        requete.lier_tout(valeurs...);
        requete.executer();
    }
    // Première colonne de la première ligne ; rien sans ligne ou pour NULL.
    template <class R, class... T>
    std::optional<R> valeur(std::string_view sql, const T&... valeurs) {
        Requete requete = preparer(sql);
        requete.lier_tout(valeurs...);
        if (!requete.avancer() || requete.nul(0)) return std::nullopt;
        if constexpr (std::is_same_v<R, std::int64_t>)
            return requete.entier(0);
        else if constexpr (std::is_same_v<R, double>)
            return requete.reel(0);
        else if constexpr (std::is_same_v<R, std::string>)
            return requete.texte(0);
        else if constexpr (std::is_same_v<R, Blob>)
            return requete.blob(0);
        else {
            static_assert(std::is_same_v<R, Valeur>, "type de colonne non pris en charge");
            return requete.valeur(0);
        }
    }

    std::int64_t dernier_id() const;
    // Lignes touchées par la dernière écriture, et depuis l'ouverture de la connexion.
    std::int64_t changements() const;
    std::int64_t changements_totaux() const;
    bool en_transaction() const;
    std::filesystem::path fichier() const;

    void attente_verrou(std::chrono::milliseconds delai);
    // Fonctions déclarées déterministes ; une définition remplace celle de même nom et arité.
    void definir_fonction(const std::string& nom, int nombre_arguments, FonctionSql fonction);
    void definir_collation(const std::string& nom, CollationSql comparer);
    // Copie en ligne de toute la base principale dans `destination`, en une seule étape.
    void copier_dans(Connexion& destination);

    // Pour ce que l'enveloppe ne couvre pas ; la connexion en reste propriétaire.
    sqlite3* poignee() const { return base_; }
    void fermer() noexcept;

    // La connexion va à la base de la collection : ses transactions et ses instructions
    // d'écriture prennent le droit d'écrire (base/ecritures.hpp). Les copies n'en ont pas besoin.
    void marquer_collection() noexcept { collection_ = true; }
    bool collection() const noexcept { return collection_; }

    // Clé de validité de la liste des doublons calculée sur cette connexion (magasin de cartes).
    std::optional<std::pair<std::int64_t, std::int64_t>> cle_doublons;

  private:
    explicit Connexion(sqlite3* base) : base_(base) {}
    sqlite3* base_ = nullptr;
    bool collection_ = false;
};

// Transaction immédiate : BEGIN IMMEDIATE prend le verrou d'écriture tout de suite (ou attend le
// délai de la connexion). Sans `valider()`, la destruction annule sans rien lever.
class Transaction {
  public:
    explicit Transaction(Connexion& connexion);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // COMMIT. Un échec n'est pas suivi d'un ROLLBACK : la fermeture de la connexion le jette.
    void valider();
    // ROLLBACK ; son propre échec est levé.
    void annuler();

  private:
    Connexion& connexion_;
    bool ouverte_ = true;
    // Sur la collection, le droit d'écrire le temps de la transaction (base/ecritures.hpp).
    std::optional<Ecriture> droit_;
};

// `travail()` dans une transaction immédiate : validée s'il se termine, annulée s'il lève, et
// l'exception repart telle quelle (sauf si l'annulation elle-même échoue).
template <class F>
auto transaction(Connexion& connexion, F&& travail) -> std::invoke_result_t<F&> {
    Transaction garde(connexion);
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            std::invoke(travail);
            garde.valider();
        } else {
            auto resultat = std::invoke(travail);
            garde.valider();
            return resultat;
        }
    } catch (...) {
        garde.annuler();
        throw;
    }
}

}  // namespace tessilombe::base
