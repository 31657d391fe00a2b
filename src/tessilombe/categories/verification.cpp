// Vérification de la liste de catégories envoyée par la page de configuration, avant que rien
// n'en soit stocké : tout ou rien, un message français par champ refusé. Les doublons se jugent
// sur la clé `normaliser` des noms, contre les catégories que l'enregistrement ne touche pas et
// contre les entrées précédentes de la liste ; un échange de noms entre deux catégories passe.
#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <set>

#include "tessilombe/categories.hpp"
#include "tessilombe/commun/valeurs.hpp"
#include "tessilombe/theme.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::categories {

namespace {

using nlohmann::json;

const std::string MESSAGE_NOM =
    "un nom de 1 à " + std::to_string(LONGUEUR_NOM_MAX) + " caractères est nécessaire";
const std::string MESSAGE_METAS = std::to_string(NB_METAS) + " meta au maximum";
const std::string MESSAGE_META =
    "chaque meta fait " + std::to_string(LONGUEUR_META_MAX) + " caractères au maximum";

// Aucun caractère d'une catégorie générale C (contrôle, format, surrogat, usage privé, non
// attribué).
bool propre(std::string_view texte) {
    // point_suivant moves `position` past the character it reads, so the loop needs no increment
    // of its own; an empty text passes.
    for (std::size_t position = 0; position < texte.size();) {
        if (unicode::groupe(unicode::point_suivant(texte, position)) == 'C') return false;
    }
    return true;
}

// Un entier JSON (ni booléen, ni réel comme 3.0) qui tient dans un id.
std::optional<std::int64_t> entier(const json& valeur) {
    return commun::entier_strict(valeur);
}

// A refusal of the whole request is filed under entry 0, as a `nom` message, even when the list is
// empty. `propres` stays empty, so the caller sees the usual shape of a failure.
Verification refus_de_la_liste(const std::string& message) {
    Verification resultat;
    resultat.erreurs[0] = {{"nom", message}};
    return resultat;
}

// Keeps one message per field for entry `i`: a second error on the same field replaces the text
// but keeps its place. Merely calling this creates the key `i`, which is what marks the entry as
// refused.
void erreur(Verification& v, int i, const std::string& champ, const std::string& texte) {
    MessagesEntree& messages = v.erreurs[i];
    const auto existant = std::find_if(messages.begin(), messages.end(),
                                       [&](const auto& m) { return m.first == champ; });
    if (existant != messages.end()) {
        existant->second = texte;
    } else {
        messages.emplace_back(champ, texte);
    }
}

// Un texte rogné, ou rien pour une valeur qui n'est pas un texte.
std::optional<std::string> texte_rogne(const json& entree, const char* cle) {
    const auto champ = entree.find(cle);
    if (champ == entree.end() || !champ->is_string()) return std::nullopt;
    return unicode::rogner(champ->get_ref<const std::string&>());
}

std::optional<Metas> verifier_metas(const json& entree, Verification& v, int i) {
    // A missing `metas` key counts as an empty list, whereas an explicit null is not an array and
    // is refused.
    const auto champ = entree.find("metas");
    const json vide = json::array();
    const json* metas = champ == entree.end() ? &vide : &*champ;
    if (!metas->is_array() || metas->size() > NB_METAS) {
        erreur(v, i, "metas", MESSAGE_METAS);
        // Continuing on the empty list skips the loop, so the index into `propres` below can't
        // pass NB_METAS. The blank result is never used, because the message is already recorded.
        metas = &vide;
    }
    Metas propres;
    std::size_t rang = 0;
    for (const json& meta : *metas) {
        if (!meta.is_string()) {
            erreur(v, i, "metas", MESSAGE_META);
            return std::nullopt;
        }
        std::string texte = unicode::rogner(meta.get_ref<const std::string&>());
        // Length is measured after trimming and in code points, so outer blanks cost nothing and
        // an accented letter can take several bytes. An empty meta passes and keeps its slot;
        // metas_trouvees ignores it when searching.
        if (unicode::nombre_de_points(texte) > LONGUEUR_META_MAX || !propre(texte)) {
            erreur(v, i, "metas", MESSAGE_META);
            return std::nullopt;
        }
        propres[rang++] = std::move(texte);
    }
    return propres;
}

}  // namespace

Verification verifier_categories(const json& demandees,
                                 const std::map<std::int64_t, Categorie>& existantes) {
    return verifier_categories(demandees, existantes, json::array());
}

Verification verifier_categories(const json& demandees,
                                 const std::map<std::int64_t, Categorie>& existantes,
                                 const json& supprimees) {
    if (!demandees.is_array()) return refus_de_la_liste("liste de catégories invalide");
    std::set<std::int64_t> a_supprimer;
    if (!supprimees.is_array()) return refus_de_la_liste("liste de suppressions invalide");
    for (const json& id : supprimees) {
        const auto valeur = entier(id);
        if (!valeur) return refus_de_la_liste("liste de suppressions invalide");
        a_supprimer.insert(*valeur);
    }

    // Ids the list itself rewrites. Their stored names must be known before any entry is checked:
    // if 1 "Art" and 2 "Jeu" swap names, neither old key is in `cles_utilisees`, so both entries
    // pass.
    std::set<std::int64_t> touchees;
    for (const json& entree : demandees) {
        // Skipped here only; the main loop gives this entry its message.
        if (!entree.is_object()) continue;
        const auto id = entree.find("id");
        if (id != entree.end()) {
            if (const auto valeur = entier(*id)) touchees.insert(*valeur);
        }
    }
    std::map<std::string, std::optional<std::int64_t>> cles_utilisees;
    std::size_t restantes = 0;
    for (const auto& [id, categorie] : existantes) {
        // A touched category is left out because it is already counted in `demandees.size()`, and
        // its old name no longer reserves a key.
        if (a_supprimer.contains(id) || touchees.contains(id)) continue;
        ++restantes;
        cles_utilisees[categorie.cle] = id;
    }
    // Judges the final size. With 50 stored, 3 deleted and 10 others rewritten, 37 remain; a list
    // of those 10 plus 2 new ones gives 49, which is accepted.
    if (restantes + demandees.size() > NB_CATEGORIES_MAX) {
        return refus_de_la_liste(std::to_string(NB_CATEGORIES_MAX) + " catégories au maximum");
    }

    Verification v;
    for (std::size_t position = 0; position < demandees.size(); ++position) {
        const int i = static_cast<int>(position);
        const json& entree = demandees[position];
        if (!entree.is_object()) {
            erreur(v, i, "nom", "catégorie invalide");
            continue;
        }
        std::optional<std::int64_t> identifiant;
        // An absent or null id means a new category, and `identifiant` stays empty. Any other
        // value must name a stored category that the same request doesn't delete.
        if (const auto id = entree.find("id"); id != entree.end() && !id->is_null()) {
            identifiant = entier(*id);
            if (!identifiant || !existantes.contains(*identifiant) ||
                a_supprimer.contains(*identifiant)) {
                erreur(v, i, "nom", "catégorie inconnue (elle a peut-être été supprimée)");
                // Nothing else in this entry is checked, and its name reserves no key against
                // later entries.
                continue;
            }
        }
        const std::optional<std::string> nom = texte_rogne(entree, "nom");
        std::string cle;
        if (!nom || nom->empty() || unicode::nombre_de_points(*nom) > LONGUEUR_NOM_MAX ||
            !propre(*nom)) {
            erreur(v, i, "nom", MESSAGE_NOM);
        } else {
            cle = normaliser(*nom);
            // Finds both untouched stored categories and earlier entries of this list, so of two
            // equal names in the list the later one gets the message.
            if (cles_utilisees.contains(cle)) {
                erreur(v, i, "nom", "une autre catégorie porte déjà ce nom");
            }
            // Recorded even if the colour or metas then fail, so a later entry with the same name
            // is still reported in the same pass.
            cles_utilisees[cle] = identifiant;
        }
        const auto couleur = entree.find("couleur");
        const bool couleur_ok = couleur != entree.end() && theme::couleur_valide(*couleur);
        if (!couleur_ok) erreur(v, i, "couleur", "couleur invalide (format #rrggbb)");
        const std::optional<Metas> metas = verifier_metas(entree, v, i);
        // Must come before the dereferences below: a missing name, a bad colour or refused metas
        // each left a message, so past this point `nom`, `couleur` and `metas` all hold a value.
        if (v.erreurs.contains(i)) continue;
        std::string minuscules = couleur->get<std::string>();
        // The unsigned char parameter matters, since std::tolower is undefined for negative
        // values. "#A1B2C3" is kept as "#a1b2c3".
        std::transform(minuscules.begin(), minuscules.end(), minuscules.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        v.propres.push_back({identifiant, *nom, cle, minuscules, *metas});
    }
    // One refused entry discards the valid ones too, so a caller can't store part of a list.
    if (!v.erreurs.empty()) v.propres.clear();
    return v;
}

}  // namespace tessilombe::categories
