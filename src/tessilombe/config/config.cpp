// Réglages : l'état entier (valeurs, rangs, dossiers) est une valeur immuable ; `appliquer` en
// construit une copie modifiée et la publie d'un bloc. Les lecteurs, sur n'importe quel fil,
// prennent l'instantané courant sans verrou de données et n'y voient jamais un état à moitié
// remplacé. Les écritures (rares : démarrage, page de configuration) sont sérialisées.
#include "tessilombe/config.hpp"

#include <array>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_map>

#include "plateforme/par_fil.hpp"
#include "plateforme/plateforme.hpp"
#include "tessilombe/config/reglages.hpp"

namespace tessilombe::config {

using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Expanded from the same list as the Reglage enum, so a setting's enum value is also its index
// here, in GENRES and in the value arrays. Reordering one without the others would pair names with
// the wrong values.
constexpr std::array<std::string_view, NOMBRE_REGLAGES> NOMS_REGLAGES = {
#define TESSILOMBE_REGLAGE(nom, genre, defaut) #nom,
#include "tessilombe/config/reglages.def"
#undef TESSILOMBE_REGLAGE
};

constexpr std::array<Genre, NOMBRE_REGLAGES> GENRES = {
#define TESSILOMBE_REGLAGE(nom, genre, defaut) Genre::genre,
#include "tessilombe/config/reglages.def"
#undef TESSILOMBE_REGLAGE
};

std::string executable_tor_par_defaut(const fs::path& racine) {
    return plateforme::texte_utf8_generique(
        racine / "tor" / plateforme::chemin_utf8(plateforme::NOM_EXECUTABLE_TOR));
}

// Keeps the ranks beside the values they were computed from, so that one pointer swap replaces
// both.
struct Etat {
    std::array<json, NOMBRE_REGLAGES> valeurs;
    std::shared_ptr<const Rangs> rangs;
};

// One published snapshot. Its three parts are shared separately, which lets appliquer replace etat
// while the folders and starting values carry over without a copy.
struct Tout {
    std::shared_ptr<const Dossiers> dossiers;
    std::shared_ptr<const std::array<json, NOMBRE_REGLAGES>> departs;
    std::shared_ptr<const Etat> etat;
};

std::atomic<std::shared_ptr<const Tout>> courant;
// Avance après chaque nouvel instantané rangé dans `courant`.
std::atomic<std::uint64_t> generation{0};
// Spent by whichever comes first, a read that has to build the default settings or a call to
// initialiser.
std::once_flag creation;
// Sérialise les écritures (appliquer, initialiser) ; les lectures n'en ont pas besoin.
std::mutex ecriture;

// Builds a fresh Rangs and throws at the first malformed entry, before the caller has published
// anything. Order and duplicates are kept, and an empty list gives empty ranks.
std::shared_ptr<const Rangs> calculer_rangs(const json& paliers) {
    auto rangs = std::make_shared<Rangs>();
    if (!paliers.is_array()) throw std::invalid_argument("PALIERS n'est pas une liste");
    for (const json& barreau : paliers) {
        if (!barreau.is_array() || barreau.size() != 3 || !barreau[0].is_string() ||
            !barreau[1].is_number() || !barreau[2].is_string())
            throw std::invalid_argument("un palier doit être un triplet (code, seuil, nom)");
        rangs->paliers.push_back({barreau[0].get<std::string>(), barreau[1].get<double>(),
                                  barreau[2].get<std::string>()});
        rangs->CODES.push_back(barreau[0].get<std::string>());
    }
    return rangs;
}

std::shared_ptr<const Tout> creer(const fs::path& racine_donnee) {
    auto d = std::make_shared<Dossiers>();
    // Unlike canonical, this accepts a folder that does not exist yet.
    d->RACINE = fs::weakly_canonical(racine_donnee);
    d->DOSSIER_STATIC = d->RACINE / "static";
    d->DOSSIER_TEMPLATES = d->RACINE / "templates";
    d->DOSSIER_SORTIE = d->RACINE / "sortie";
    d->DOSSIER_EXPORT = d->RACINE / "Export";
    d->DOSSIER_LOGO = d->RACINE / "logo";
    d->DOSSIER_ICO = d->RACINE / "ico";
    d->DOSSIER_SONS = d->RACINE / "sons";
    d->DOSSIER_PROFIL = d->RACINE / "profil";
    d->FICHIER_JOURNAL = d->RACINE / "journal.log";
    d->DOSSIER_DONNEES = d->RACINE / "data";
    d->FICHIER_BASE = d->DOSSIER_DONNEES / "collection.db";
    d->DOSSIER_SAUVEGARDES = d->DOSSIER_DONNEES / "sauvegardes";

    const fs::path& racine = d->RACINE;
    auto departs = std::make_shared<std::array<json, NOMBRE_REGLAGES>>();
    std::size_t i = 0;
// The default expressions expand inside this function, where racine is in scope. The running index
// follows the list order, which is the order of the enum.
#define TESSILOMBE_REGLAGE(nom, genre, defaut) (*departs)[i++] = json(defaut);
#include "tessilombe/config/reglages.def"
#undef TESSILOMBE_REGLAGE

    auto etat = std::make_shared<Etat>();
    etat->valeurs = *departs;
    etat->rangs = calculer_rangs(etat->valeurs[static_cast<std::size_t>(Reglage::PALIERS)]);

    auto tout = std::make_shared<Tout>();
    tout->dossiers = std::move(d);
    tout->departs = std::move(departs);
    tout->etat = std::move(etat);
    return tout;
}

// The snapshot must be stored before the counter moves. In the reverse order a thread could note
// the new number while still loading the old snapshot, and would keep it until the next write.
void ranger(std::shared_ptr<const Tout> tout) {
    courant.store(std::move(tout));
    generation.fetch_add(1, std::memory_order_release);
}

// The first call builds the settings from the program folder unless some are already stored. If
// that construction throws, call_once leaves the flag unspent and the next call tries again.
std::shared_ptr<const Tout> actuel() {
    std::call_once(creation, [] {
        if (!courant.load()) ranger(creer(plateforme::dossier_programme()));
    });
    return courant.load();
}

// L'instantané que le fil a pris, repris seulement quand un autre a été rangé depuis. Chaque
// lecture d'un réglage prenait l'instantané commun, et tous les fils des requêtes se disputaient
// son compte de références (plusieurs centaines de lectures par page). La référence rendue vaut
// jusqu'à la lecture suivante du même fil.
struct InstantaneDuFil {
    std::uint64_t generation = 0;
    std::shared_ptr<const Tout> tout;
};

const Tout& du_fil() {
    auto& pris = plateforme::par_fil<InstantaneDuFil>();
    // Read before the snapshot is taken: a write landing in between leaves the thread with a new
    // snapshot under an old number, which only costs one more reload. On the very first read, vue
    // is 0 and creation moves the counter to 1, so the second read reloads once.
    const std::uint64_t vue = generation.load(std::memory_order_acquire);
    if (!pris.tout || pris.generation != vue) {
        pris.tout = actuel();
        pris.generation = vue;
    }
    return *pris.tout;
}

std::size_t indice(Reglage reglage) {
    return static_cast<std::size_t>(reglage);
}

[[noreturn]] void mauvais_genre(Reglage reglage) {
    throw std::logic_error("réglage " + std::string(nom(reglage)) + " d'un autre genre");
}

}  // namespace

std::string_view nom(Reglage reglage) {
    return NOMS_REGLAGES[indice(reglage)];
}
Genre genre(Reglage reglage) {
    return GENRES[indice(reglage)];
}

// The table is built on first use, and its keys are views of the static names, so nothing is
// copied. Matching is exact, including case.
std::optional<Reglage> reglage_nomme(std::string_view texte) {
    static const std::unordered_map<std::string_view, Reglage> index = [] {
        std::unordered_map<std::string_view, Reglage> table;
        for (std::size_t i = 0; i < NOMBRE_REGLAGES; ++i)
            table.emplace(NOMS_REGLAGES[i], static_cast<Reglage>(i));
        return table;
    }();
    auto trouve = index.find(texte);
    if (trouve == index.end()) return std::nullopt;
    return trouve->second;
}

// Returns the first entry with this code, so an earlier duplicate in PALIERS wins. The name lookup
// below follows the same rule.
std::optional<double> Rangs::seuil(std::string_view code) const {
    for (const Palier& p : paliers)
        if (p.code == code) return p.seuil;
    return std::nullopt;
}

std::optional<std::string> Rangs::nom(std::string_view code) const {
    for (const Palier& p : paliers)
        if (p.code == code) return p.nom;
    return std::nullopt;
}

// Rebuilds everything from the defaults, so values set earlier through appliquer are dropped.
void initialiser(std::optional<fs::path> racine) {
    std::lock_guard verrou(ecriture);
    // The empty call waits for a creation already running in actuel and spends the flag. Without
    // it, that creation could find courant empty and then overwrite the settings stored below.
    std::call_once(creation, [] {});
    ranger(creer(racine ? *racine : plateforme::dossier_programme()));
}

std::shared_ptr<const Dossiers> dossiers() {
    return du_fil().dossiers;
}

std::shared_ptr<const Rangs> rangs() {
    return du_fil().etat->rangs;
}

json valeur(Reglage reglage) {
    return du_fil().etat->valeurs[indice(reglage)];
}
json valeur_de_depart(Reglage reglage) {
    return (*du_fil().departs)[indice(reglage)];
}

std::vector<std::pair<std::string, json>> valeurs_du_fichier() {
    // Holding the pointer keeps this snapshot alive for the whole loop, whatever is published
    // meanwhile.
    auto tout = actuel();
    std::vector<std::pair<std::string, json>> copies;
    for (std::size_t i = 0; i < NOMBRE_REGLAGES; ++i)
        copies.emplace_back(std::string(NOMS_REGLAGES[i]), (*tout->departs)[i]);
    return copies;
}

void appliquer(Reglage reglage, json nouvelle) {
    std::lock_guard verrou(ecriture);
    // Taken under the lock: two writers starting from the same snapshot would otherwise each
    // publish a copy lacking the other's change.
    auto tout = actuel();
    auto etat = std::make_shared<Etat>(*tout->etat);
    // Must come before the move below, which empties nouvelle, and before publication, so that a
    // rejected list leaves the current settings untouched. The value's type is not compared with
    // the declared genre here; the typed readers check it on each read.
    if (reglage == Reglage::PALIERS) etat->rangs = calculer_rangs(nouvelle);
    etat->valeurs[indice(reglage)] = std::move(nouvelle);
    auto suivant = std::make_shared<Tout>(*tout);
    suivant->etat = std::move(etat);
    ranger(std::move(suivant));
}

void appliquer(std::string_view texte, json nouvelle) {
    auto reglage = reglage_nomme(texte);
    if (!reglage) throw std::invalid_argument("réglage inconnu : " + std::string(texte));
    appliquer(*reglage, std::move(nouvelle));
}

std::int64_t entier(Reglage reglage) {
    const json& v = du_fil().etat->valeurs[indice(reglage)];
    // Accepts signed and unsigned JSON integers; a real such as 2.0 or a boolean throws.
    if (!v.is_number_integer()) mauvais_genre(reglage);
    return v.get<std::int64_t>();
}

double reel(Reglage reglage) {
    const json& v = du_fil().etat->valeurs[indice(reglage)];
    if (!v.is_number()) mauvais_genre(reglage);
    return v.get<double>();
}

bool booleen(Reglage reglage) {
    const json& v = du_fil().etat->valeurs[indice(reglage)];
    if (!v.is_boolean()) mauvais_genre(reglage);
    return v.get<bool>();
}

std::string texte(Reglage reglage) {
    const json& v = du_fil().etat->valeurs[indice(reglage)];
    if (!v.is_string()) mauvais_genre(reglage);
    return v.get<std::string>();
}

// Falls back to the code itself when the setting is not an object, has no entry for the code, or
// holds something other than text there.
std::string symbole(std::string_view code) {
    const json& symboles = du_fil().etat->valeurs[indice(Reglage::SYMBOLES_PALIERS)];
    if (symboles.is_object()) {
        auto trouve = symboles.find(std::string(code));
        if (trouve != symboles.end() && trouve->is_string()) return trouve->get<std::string>();
    }
    return std::string(code);
}

std::string nom_rang(std::string_view code) {
    // Both lookups use this one snapshot, so the custom name and the ranks come from the same
    // state. A PERSO_NOM that is not text falls through to the ranks, then to the code.
    const Tout& tout = du_fil();
    if (code == CODE_PERSO) {
        const json& perso = tout.etat->valeurs[indice(Reglage::PERSO_NOM)];
        if (perso.is_string()) return perso.get<std::string>();
    }
    if (auto trouve = tout.etat->rangs->nom(code)) return *trouve;
    return std::string(code);
}

fs::path dossier_images() {
    return actuel()->dossiers->DOSSIER_DONNEES / "images";
}

namespace detail {
// Left without a body: each genre has its own specialization below, and a new genre needs one here
// as well as in TypeDe.
template <Genre G>
typename TypeDe<G>::type lire(Reglage reglage);
template <>
std::int64_t lire<Genre::Entier>(Reglage r) {
    return entier(r);
}
template <>
double lire<Genre::Reel>(Reglage r) {
    return reel(r);
}
template <>
bool lire<Genre::Booleen>(Reglage r) {
    return booleen(r);
}
template <>
std::string lire<Genre::Texte>(Reglage r) {
    return texte(r);
}
template <>
json lire<Genre::Json>(Reglage r) {
    return valeur(r);
}
}  // namespace detail

// Defines the accessors that the section headers declare. A setting of genre Entier, for example,
// becomes a function returning std::int64_t that goes through lire to entier, and so throws if the
// current value is not an integer.
#define TESSILOMBE_REGLAGE(nom, genre, defaut)           \
    detail::TypeDe<Genre::genre>::type nom() {           \
        return detail::lire<Genre::genre>(Reglage::nom); \
    }
#include "tessilombe/config/reglages.def"
#undef TESSILOMBE_REGLAGE

}  // namespace tessilombe::config
