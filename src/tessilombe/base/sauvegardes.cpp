// Copies quotidiennes de la base, faites au démarrage sur la connexion du démarrage : une copie en
// ligne complète (les changements encore dans le journal WAL compris) quand la collection a des
// cartes et que la copie la plus récente a l'âge voulu, puis élagage des plus anciennes. L'âge se
// lit sur la date de modification des fichiers, jamais sur leur nom.
//
// Une copie s'écrit sous « .partiel » et ne prend son nom qu'une fois complète : une copie ratée
// ne bloque jamais la suivante et ne chasse pas une copie saine de l'élagage.
#include <algorithm>
#include <chrono>

#include "plateforme/plateforme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/interne.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_systeme.hpp"

namespace tessilombe::base {

namespace fs = std::filesystem;

namespace {

bool nom_de_copie(const std::string& nom) {
    auto entre = [&](std::string_view debut) {
        return nom.size() >= debut.size() + 3 && nom.starts_with(debut) && nom.ends_with(".db");
    };
    return entre("collection_") || entre("tessilombe_");
}

double age_en_jours(const fs::path& copie) {
    auto modifiee = std::chrono::file_clock::to_sys(fs::last_write_time(copie));
    std::chrono::duration<double> ecart = horloge::maintenant() - modifiee;
    return ecart.count() / 86400.0;
}

fs::path nom_libre(const fs::path& dossier) {
    std::string base_nom = "collection_" + interne::horodatage();
    fs::path cible = dossier / plateforme::chemin_utf8(base_nom + ".db");
    for (int n = 2; fs::exists(cible); ++n) {
        cible = dossier / plateforme::chemin_utf8(base_nom + "_" + std::to_string(n) + ".db");
    }
    return cible;
}

void copier(Connexion& conn, const fs::path& cible) {
    fs::path partiel = plateforme::chemin_partiel(cible);
    fs::remove(partiel);
    try {
        {
            Connexion destination = Connexion::ouvrir(partiel);
            conn.copier_dans(destination);
        }
        interne::proteger(partiel, interne::DROITS_FICHIER);
        plateforme::remplacer_fichier(partiel, cible);
    } catch (...) {
        std::error_code ignore;
        fs::remove(partiel, ignore);
        throw;
    }
}

}  // namespace

std::vector<fs::path> lister_sauvegardes() {
    const fs::path& dossier = config::dossiers()->DOSSIER_SAUVEGARDES;
    std::vector<std::pair<fs::file_time_type, fs::path>> copies;
    if (!fs::is_directory(dossier)) return {};
    for (const auto& entree : fs::directory_iterator(dossier)) {
        if (entree.is_regular_file() &&
            nom_de_copie(plateforme::texte_utf8(entree.path().filename()))) {
            copies.emplace_back(entree.last_write_time(), entree.path());
        }
    }
    std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return plateforme::texte_utf8(a.second.filename()) <
               plateforme::texte_utf8(b.second.filename());
    });
    std::vector<fs::path> chemins;
    for (auto& [date, chemin] : copies) chemins.push_back(std::move(chemin));
    return chemins;
}

std::optional<fs::path> sauvegarder(Connexion& conn, Forcer forcer) {
    bool force = forcer == Forcer::Oui;
    if (!force && compter(conn) == 0) return std::nullopt;
    const fs::path& dossier = config::dossiers()->DOSSIER_SAUVEGARDES;
    interne::dossier(dossier);

    auto existantes = lister_sauvegardes();
    if (!force && !existantes.empty() &&
        age_en_jours(existantes.back()) <
            static_cast<double>(config::SAUVEGARDE_TOUS_LES_JOURS())) {
        return std::nullopt;
    }

    fs::path cible = nom_libre(dossier);
    copier(conn, cible);

    // Au moins la copie qui vient d'être faite reste.
    auto gardees =
        static_cast<std::size_t>(std::max<std::int64_t>(1, config::SAUVEGARDES_GARDEES()));
    auto copies = lister_sauvegardes();
    for (std::size_t i = 0; i + gardees < copies.size(); ++i) fs::remove(copies[i]);
    return cible;
}

}  // namespace tessilombe::base
