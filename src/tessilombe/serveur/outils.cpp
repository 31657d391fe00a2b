// Outils communs des gestionnaires de routes. Les valeurs qui viennent de la page sont lues sans
// indulgence : un entier est un entier JSON, jamais un booléen, un réel ou un texte, et une
// valeur hors de 64 bits est refusée plutôt que repliée.
#include "tessilombe/serveur/outils.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/commun/erreurs.hpp"
#include "tessilombe/http.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/refus.hpp"

namespace tessilombe::serveur {

// The pointer aims into demande, so it holds only while demande lives unchanged. A key whose value
// is JSON null still gives a non-null pointer.
const nlohmann::ordered_json* champ(const nlohmann::ordered_json& demande, std::string_view cle) {
    if (!demande.is_object()) return nullptr;
    auto trouve = demande.find(cle);
    return trouve == demande.end() ? nullptr : &*trouve;
}

std::optional<std::int64_t> entier_du_champ(const nlohmann::ordered_json& demande,
                                            std::string_view cle) {
    const auto* valeur = champ(demande, cle);
    // A missing key and a value that entier_strict refuses give the same empty result, so the
    // caller cannot tell them apart.
    return valeur ? entier_strict(*valeur) : std::nullopt;
}

std::optional<std::vector<std::int64_t>> liste_identifiants(const nlohmann::ordered_json& valeur,
                                                            std::size_t maximum) {
    // The size is tested before duplicates are removed: with maximum 2, [9, 3, 9] is refused
    // although it holds only two distinct values.
    if (!valeur.is_array() || valeur.empty() || valeur.size() > maximum) return std::nullopt;
    std::vector<std::int64_t> identifiants;
    identifiants.reserve(valeur.size());
    for (const auto& element : valeur) {
        auto identifiant = entier_strict(element);
        // One bad element refuses the whole list; a partial list is never returned.
        if (!identifiant || *identifiant < 1) return std::nullopt;
        identifiants.push_back(*identifiant);
    }
    // std::unique drops only neighbouring equals, hence the sort first: 9, 3, 9 becomes 3, 9, 9,
    // then 3, 9.
    std::sort(identifiants.begin(), identifiants.end());
    identifiants.erase(std::unique(identifiants.begin(), identifiants.end()), identifiants.end());
    return identifiants;
}

nlohmann::ordered_json objet_du_corps(Echange& echange, std::int64_t maximum) {
    auto demande = echange.json_du_corps(echange.longueur(), maximum);
    if (!demande.is_object()) throw Refus(std::string(DEMANDE_INVALIDE));
    return demande;
}

void exiger_longueur(const Echange& echange, std::int64_t maximum, std::string_view phrase) {
    const std::int64_t longueur = echange.longueur();
    // The bound is inclusive: with maximum 10, a length of 10 passes, 11 gives 413, and 0 or -1
    // falls to the next test.
    if (longueur > maximum) throw Refus(std::string(phrase), 413);
    if (longueur < 1) throw Refus(std::string(phrase));
}

std::string envoi_entier(Echange& echange, std::int64_t maximum, std::string_view phrase) {
    // Must come before the read: it leaves a length between 1 and maximum, so the cast below never
    // turns a negative number into a huge size.
    exiger_longueur(echange, maximum, phrase);
    try {
        return echange.lire_corps(static_cast<std::size_t>(echange.longueur()));
    } catch (const http::CorpsIncomplet&) {
        throw Refus(std::string(ENVOI_INTERROMPU));
    }
}

std::optional<std::string> parametre(const Parametres& parametres, std::string_view nom) {
    auto trouve = parametres.find(std::string(nom));
    if (trouve == parametres.end()) return std::nullopt;
    // Empty values are skipped, not returned: the list "", "5" gives "5", and a list of empty
    // values gives nothing.
    for (const auto& valeur : trouve->second) {
        if (!valeur.empty()) return valeur;
    }
    return std::nullopt;
}

std::optional<std::string> lire_fichier(const std::filesystem::path& chemin) {
    std::ifstream flux(chemin, std::ios::binary);
    if (!flux) return std::nullopt;
    // Stream buffer iterators copy the bytes as they are, blanks included. The extra parentheses
    // keep the line from being parsed as a function declaration. An empty file gives an empty
    // string, which differs from nothing.
    std::string octets((std::istreambuf_iterator<char>(flux)), std::istreambuf_iterator<char>());
    if (flux.bad()) return std::nullopt;
    return octets;
}

void travailler(std::string_view prefixe, const std::function<void()>& travail) {
    try {
        travail();
    } catch (const base::ErreurBase& erreur) {
        // std::current_exception keeps the original with its real type, which noter later rethrows
        // to log it.
        throw EchecStockage(prefixe, erreur, std::current_exception());
    } catch (const std::system_error& erreur) {
        // Errors from std::filesystem and from streams derive from std::system_error, so they are
        // caught here too.
        throw EchecStockage(prefixe, erreur, std::current_exception());
    }
}

// Le disque plein, un accès refusé, un fichier introuvable se disent en français, que l'erreur
// vienne de SQLite (« database or disk is full ») ou du système (« No space left on device »).
std::string phrase_stockage(const std::exception& erreur) {
    // The real type is looked up at run time. A SQLite code without a phrase of its own falls back
    // to the text of the error.
    if (const auto* base = dynamic_cast<const base::ErreurBase*>(&erreur))
        return commun::phrase_sqlite(base->code()).value_or(erreur.what());
    if (const auto* systeme = dynamic_cast<const std::system_error*>(&erreur))
        return commun::phrase_systeme(systeme->code());
    return erreur.what();
}

void noter(const EchecStockage& echec) noexcept {
    try {
        // Rethrowing is how the original gets its type back for the log. With no original, or one
        // that is not a std::exception, the EchecStockage itself is logged.
        if (echec.origine()) std::rethrow_exception(echec.origine());
        journal::panne(ERREUR_IMPREVUE, echec);
    } catch (const std::exception& origine) {
        journal::panne(ERREUR_IMPREVUE, origine);
    } catch (...) {
        journal::panne(ERREUR_IMPREVUE, echec);
    }
}

// The message is built at once from cause, so what() already holds the prefix and the phrase; the
// original is kept only for noter.
EchecStockage::EchecStockage(std::string_view prefixe, const std::exception& cause,
                             std::exception_ptr origine)
    : std::runtime_error(std::string(prefixe) + phrase_stockage(cause)),
      origine_(std::move(origine)) {}

}  // namespace tessilombe::serveur
