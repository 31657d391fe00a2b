// Routes du journal : de minces passages entre le dictionnaire de la requête et les opérations
// sur le fichier. Rien à ouvrir encore est un refus, que l'aiguillage du serveur répond avec son
// statut ; un fichier que le système refuse de supprimer ou d'ouvrir est un échec du stockage,
// qu'il répond 500 avec sa phrase et note au journal, comme toute autre exception. Elles forment un
// module à part : l'aiguillage du serveur écrit au journal, et ces routes sont des lignes du
// serveur.
#include "tessilombe/journal_routes/routes.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

#include "tessilombe/journal.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/serveur/outils.hpp"

namespace tessilombe::journal_routes {

namespace {

using ojson = nlohmann::ordered_json;

// Un fichier que le système refuse de supprimer ou d'ouvrir : sa phrase, telle quelle.
[[noreturn]] void echec_systeme(const std::string& phrase) {
    throw serveur::EchecStockage("", std::runtime_error(phrase), nullptr);
}

// Rien à ouvrir encore : la page le dit, ce n'est pas une panne.
class JournalAbsent : public Refus {
  public:
    explicit JournalAbsent(const std::string& phrase) : Refus(phrase, 404) {}
};

ojson r_etat(const ojson&) {
    return journal::etat();
}

// `depuis` : un entier (pas un booléen) de -1 ou plus ; toute autre forme lit la fin du fichier.
std::int64_t position_demandee(const ojson& demande) {
    if (!demande.is_object()) return -1;
    auto trouve = demande.find("depuis");
    if (trouve == demande.end()) return -1;
    if (trouve->is_number_unsigned()) {
        auto valeur = trouve->get<std::uint64_t>();
        constexpr auto PLAFOND =
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return static_cast<std::int64_t>(valeur > PLAFOND ? PLAFOND : valeur);
    }
    if (trouve->is_number_integer()) {
        auto valeur = trouve->get<std::int64_t>();
        return valeur >= -1 ? valeur : -1;
    }
    return -1;
}

ojson r_lire(const ojson& demande) {
    journal::Lecture lecture = journal::lire(position_demandee(demande));
    return ojson{{"ok", true},
                 {"texte", std::move(lecture.texte)},
                 {"position", lecture.position},
                 {"taille", lecture.taille},
                 {"repart", lecture.repart},
                 {"actif", journal::actif()}};
}

ojson r_supprimer(const ojson&) {
    journal::Resultat resultat = journal::supprimer();
    if (!resultat.ok) echec_systeme(resultat.message);
    return journal::etat();
}

ojson r_ouvrir(const ojson&) {
    journal::Resultat resultat = journal::ouvrir_dans_le_systeme();
    if (!resultat.ok && resultat.message == journal::PAS_DE_JOURNAL)
        throw JournalAbsent(resultat.message);
    if (!resultat.ok) echec_systeme(resultat.message);
    return ojson{{"ok", true}};
}

constexpr std::size_t CORPS_MAX = 2000;

using serveur::route_json;

constexpr serveur::Route ROUTES[] = {
    route_json<r_etat, CORPS_MAX>("/api/journal/etat", serveur::Porte::SansEcriture),
    route_json<r_lire, CORPS_MAX>("/api/journal/lire", serveur::Porte::SansEcriture),
    route_json<r_supprimer, CORPS_MAX>("/api/journal/supprimer", serveur::Porte::SansEcriture),
    route_json<r_ouvrir, CORPS_MAX>("/api/journal/ouvrir", serveur::Porte::SansEcriture),
};

}  // namespace

std::span<const serveur::Route> routes() {
    return ROUTES;
}

}  // namespace tessilombe::journal_routes
