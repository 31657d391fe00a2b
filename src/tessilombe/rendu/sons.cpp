// Les réglages des sons donnés aux scripts des pages : un évènement n'y figure que si son
// fichier est vraiment dans le dossier des sons, et la musique n'est active qu'avec le sien.
#include <nlohmann/json.hpp>

#include <cmath>

#include "tessilombe/config/reglages.hpp"
#include "tessilombe/config/reglages_sons.hpp"
#include "tessilombe/rendu.hpp"
#include "tessilombe/rendu/interne.hpp"
#include "tessilombe/sons.hpp"

namespace tessilombe::rendu {

std::int64_t entier_tronque(config::Reglage reglage) {
    nlohmann::json valeur = config::valeur(reglage);
    if (valeur.is_number_integer()) return valeur.get<std::int64_t>();
    if (valeur.is_number_float())
        return static_cast<std::int64_t>(std::trunc(valeur.get<double>()));
    throw std::invalid_argument(std::string(config::nom(reglage)) + " n'est pas un nombre");
}

double decimal(config::Reglage reglage) {
    nlohmann::json valeur = config::valeur(reglage);
    if (!valeur.is_number())
        throw std::invalid_argument(std::string(config::nom(reglage)) + " n'est pas un nombre");
    return valeur.get<double>();
}

namespace {

// Le nom d'un réglage de son quand son fichier est dans le dossier, sinon le texte vide.
std::string fichier_present(config::Reglage reglage) {
    nlohmann::json valeur = config::valeur(reglage);
    if (!valeur.is_string()) return "";
    std::string nom = valeur.get<std::string>();
    if (nom.empty() || !sons::chemin(nom)) return "";
    return nom;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ReglagesSons& r) {
    nlohmann::ordered_json evenements = nlohmann::ordered_json::object();
    for (const auto& [evenement, fichier] : r.evenements) evenements[evenement] = fichier;
    j = nlohmann::ordered_json::object();
    j["actifs"] = r.actifs;
    j["volume"] = r.volume;
    j["evenements"] = std::move(evenements);
    j["boucles"] = {{"effet", r.boucle_effet}};
    nlohmann::ordered_json musique = nlohmann::ordered_json::object();
    musique["actif"] = r.musique.actif;
    musique["fichier"] = r.musique.fichier;
    musique["volume"] = r.musique.volume;
    musique["coupee"] = r.musique.coupee;
    j["musique"] = std::move(musique);
}

ReglagesSons reglages_sons() {
    ReglagesSons r;
    r.actifs = config::SONS_ACTIFS();
    r.volume = entier_tronque(config::Reglage::SONS_VOLUME);
    for (const sons::EvenementSon& ligne : sons::EVENEMENTS) {
        std::string fichier = fichier_present(ligne.reglage);
        if (!fichier.empty()) r.evenements.emplace_back(ligne.evenement, std::move(fichier));
    }
    r.boucle_effet = config::SON_EFFET_PAQUET_BOUCLE();
    r.musique.fichier = fichier_present(config::Reglage::MUSIQUE_FICHIER);
    r.musique.actif = config::MUSIQUE_ACTIVE() && !r.musique.fichier.empty();
    r.musique.volume = entier_tronque(config::Reglage::MUSIQUE_VOLUME);
    r.musique.coupee = config::MUSIQUE_COUPEE();
    return r;
}

}  // namespace tessilombe::rendu
