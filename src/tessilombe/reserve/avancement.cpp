// L'avancement du travail en cours du pré-chargeur : ses requêtes comptées contre un plan, les
// départs des dernières, et de là la durée d'un pas (une requête et la pause qui la suit) et le
// temps qui reste. Tout est en mémoire ; chaque opération prend le verrou une fois, pour une
// copie ou une mise à jour courte, et n'appelle rien d'autre du module en le tenant.
#include <algorithm>
#include <cmath>

#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_reserve.hpp"
#include "tessilombe/reserve/interne.hpp"
#include "tessilombe/wikipedia.hpp"

namespace tessilombe::reserve {

namespace interne {

namespace {
constexpr std::size_t INSTANTS_GARDES = 10;
constexpr std::size_t INSTANTS_MESURES = 6;
}  // namespace

void travail_debut(std::string_view type, std::int64_t gain, std::int64_t tirage_prevu,
                   std::int64_t ensuite) {
    auto partage = module().partage.verrouiller();
    Travail& t = partage->travail;
    t.actif = true;
    t.type = std::string(type);
    t.phase = type == "tirage" ? "tirage" : "stats";
    t.gain = gain;
    t.faites = 0;
    t.tirage_prevu = std::max<std::int64_t>(0, tirage_prevu);
    t.ensuite = std::max<std::int64_t>(0, ensuite);
    t.instants.clear();
}

void travail_phase(std::string_view nom, std::int64_t restantes) {
    auto partage = module().partage.verrouiller();
    Travail& t = partage->travail;
    if (!t.actif) return;
    t.phase = std::string(nom);
    t.tirage_prevu = t.faites;  // le tirage a pris exactement les requêtes faites jusqu'ici
    t.ensuite = std::max<std::int64_t>(0, restantes);
}

void travail_requete() {
    const horloge::Monotone maintenant = horloge::monotone();
    auto partage = module().partage.verrouiller();
    Travail& t = partage->travail;
    if (!t.actif) return;
    ++t.faites;
    t.instants.push_back(maintenant);
    if (t.instants.size() > INSTANTS_GARDES)
        t.instants.erase(t.instants.begin(), t.instants.end() - INSTANTS_GARDES);
    if (t.faites > t.tirage_prevu + t.ensuite) {
        // Plus de requêtes que prévu : le plan grandit sans jamais passer sous le fait.
        if (t.phase == "tirage")
            t.tirage_prevu = t.faites;
        else
            t.ensuite = t.faites - t.tirage_prevu;
    }
}

void travail_fin() {
    std::vector<horloge::Monotone> inst;
    {
        auto partage = module().partage.verrouiller();
        Travail& t = partage->travail;
        inst.swap(t.instants);
        t.actif = false;
    }
    if (inst.size() < 4) return;
    const horloge::Secondes moyen =
        horloge::Secondes(inst.back() - inst.front()) / static_cast<double>(inst.size() - 1);
    const horloge::Secondes ancien = module().pas_garde.load();
    module().pas_garde.store(std::isnan(ancien.count()) ? moyen : 0.5 * ancien + 0.5 * moyen);
}

horloge::Secondes modele_pas() {
    return horloge::Secondes(config::RESERVE_PAUSE()) +
           std::max(LATENCE_MIN, horloge::Secondes(wikipedia::latence()));
}

horloge::Secondes pas_mesure() {
    std::vector<horloge::Monotone> inst;
    {
        auto partage = module().partage.verrouiller();
        inst = partage->travail.instants;
    }
    if (inst.size() >= 3) {
        const std::size_t n = std::min(inst.size(), INSTANTS_MESURES);
        const horloge::Monotone premier = inst[inst.size() - n];
        return std::max(horloge::Secondes(0.2),
                        horloge::Secondes(inst.back() - premier) / static_cast<double>(n - 1));
    }
    const horloge::Secondes garde = module().pas_garde.load();
    if (!std::isnan(garde.count()) && garde != horloge::Secondes::zero()) return garde;
    return modele_pas();
}

Travail copie_travail() {
    auto partage = module().partage.verrouiller();
    return partage->travail;
}

}  // namespace interne

std::optional<AvancementTravail> reste_travail() {
    const interne::Travail t = interne::copie_travail();
    if (!t.actif) return std::nullopt;
    using horloge::Secondes;
    const Secondes pas = interne::pas_mesure();
    const std::int64_t prevues = std::max<std::int64_t>(1, t.tirage_prevu + t.ensuite);
    const std::int64_t faites = std::min(t.faites, prevues);
    Secondes reste;
    if (faites == 0 || t.instants.empty()) {
        reste = static_cast<double>(prevues - faites) * pas;
    } else {
        const Secondes ecoule = horloge::monotone() - t.instants.back();
        reste =
            std::max(Secondes::zero(), pas - ecoule) + static_cast<double>(prevues - faites) * pas;
    }
    reste += Secondes(wikipedia::TRAITEMENT);
    double progression = 0.0;
    if (faites > 0) {
        double f = 0.0;
        if (!t.instants.empty())
            f = std::min(1.0, Secondes(horloge::monotone() - t.instants.back()) / pas);
        progression = std::min(0.99, (static_cast<double>(faites) - 1 + f) / prevues);
    }
    return AvancementTravail{reste, std::max(0.0, progression), t.gain, t.type, t.phase};
}

}  // namespace tessilombe::reserve
