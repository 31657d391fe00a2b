// Routes du journal : de minces passages entre le dictionnaire de la requête et les opérations
// sur le fichier. Une seule enveloppe, `route`, change un échec du système (fichier, shell) en
// statut 500 ; toute autre exception passe au serveur.
#include "tessilombe/journal/routes.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

#include "tessilombe/journal.hpp"
#include "tessilombe/journal/interne.hpp"

namespace tessilombe::journal {

namespace {

using ojson = nlohmann::ordered_json;

// Un échec du système que la route rapporte avec sa propre phrase, telle quelle.
class EchecSysteme : public std::system_error {
  public:
    explicit EchecSysteme(std::string phrase)
        : std::system_error(std::make_error_code(std::errc::io_error)),
          phrase_(std::move(phrase)) {}
    const char* what() const noexcept override { return phrase_.c_str(); }

  private:
    std::string phrase_;
};

// Rien à ouvrir encore : la page le dit, ce n'est pas une panne.
class JournalAbsent : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

template <ojson (*gestionnaire)(const ojson&)>
ReponseRoute route(const ojson& demande) {
    try {
        return {200, gestionnaire(demande)};
    } catch (const JournalAbsent& e) {
        return {404, ojson{{"erreur", e.what()}}};
    } catch (const std::system_error& e) {
        return {500, ojson{{"erreur", e.what()}}};
    }
}

ojson r_etat(const ojson&) {
    return etat();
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
    Lecture lecture = lire(position_demandee(demande));
    return ojson{{"ok", true},
                 {"texte", std::move(lecture.texte)},
                 {"position", lecture.position},
                 {"taille", lecture.taille},
                 {"repart", lecture.repart},
                 {"actif", actif()}};
}

ojson r_supprimer(const ojson&) {
    Resultat resultat = supprimer();
    if (!resultat.ok) throw EchecSysteme(resultat.message);
    return etat();
}

ojson r_ouvrir(const ojson&) {
    Resultat resultat = ouvrir_dans_le_systeme();
    if (!resultat.ok && resultat.message == interne::PAS_DE_JOURNAL)
        throw JournalAbsent(resultat.message);
    if (!resultat.ok) throw EchecSysteme(resultat.message);
    return ojson{{"ok", true}};
}

}  // namespace

const std::array<RouteJson, 4> ROUTES = {{
    {"/api/journal/etat", &route<r_etat>},
    {"/api/journal/lire", &route<r_lire>},
    {"/api/journal/supprimer", &route<r_supprimer>},
    {"/api/journal/ouvrir", &route<r_ouvrir>},
}};

}  // namespace tessilombe::journal
