// Le choix des fichiers du dossier du programme qu'emporte une sauvegarde ultra : un seul
// parcours, de haut en bas, sans suivre les liens, sans ouvrir un fichier. Ce qui a sa propre
// place dans l'archive (base, images, logo, sons, photo), les anciennes sauvegardes et
// restaurations, Tor, les dossiers d'outils, les fichiers de cache ou partiels et tous les liens
// restent dehors ; la clé d'identité n'entre que sur demande, ses copies jamais.
#include <algorithm>

#include "plateforme/plateforme.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/sauvegardes/interne.hpp"

namespace fs = std::filesystem;

namespace tessilombe::sauvegardes::interne {

namespace {

constexpr std::array<std::string_view, 4> SUFFIXES_EXCLUS = {".pyc", ".pyo", ".tmp", ".partiel"};
constexpr std::string_view NOM_CLE = "identite_p2p.key";

struct Parcours {
    fs::path racine;
    std::vector<fs::path> exclus;
    fs::path cle;
    fs::path base_db;
    bool avec_cle;
    std::vector<fs::path> fichiers;
};

bool fichier_retenu(const Parcours& p, const fs::path& fichier, bool lien) {
    std::string nom = plateforme::texte_utf8(fichier.filename());
    if (lien ||
        std::ranges::any_of(SUFFIXES_EXCLUS, [&](std::string_view s) { return nom.ends_with(s); }))
        return false;
    if (nom.starts_with(plateforme::texte_utf8(p.base_db.filename())) &&
        fichier.parent_path() == p.base_db.parent_path())
        return false;
    if (fichier == p.cle) return p.avec_cle;
    return !nom.starts_with(NOM_CLE);
}

void parcourir(Parcours& p, const fs::path& dossier) {
    std::vector<fs::path> sous_dossiers;
    std::error_code erreur;
    fs::directory_iterator it(dossier, erreur), fin;
    // Un dossier illisible est passé, avec tout ce qu'il contient.
    if (erreur) return;
    std::vector<std::pair<fs::path, bool>> fichiers;
    for (; it != fin; it.increment(erreur)) {
        if (erreur) return;
        const fs::path& chemin = it->path();
        std::error_code e;
        bool lien = it->is_symlink(e);
        if (it->is_directory(e)) {
            std::string nom = plateforme::texte_utf8(chemin.filename());
            if (std::ranges::find(DOSSIERS_IGNORES, nom) != DOSSIERS_IGNORES.end()) continue;
            if (std::ranges::find(p.exclus, chemin) != p.exclus.end()) continue;
            if (!lien) sous_dossiers.push_back(chemin);
        } else {
            fichiers.emplace_back(chemin, lien);
        }
    }
    for (const auto& [fichier, lien] : fichiers)
        if (fichier_retenu(p, fichier, lien))
            p.fichiers.push_back(fichier.lexically_relative(p.racine));
    for (const fs::path& sous : sous_dossiers) parcourir(p, sous);
}

}  // namespace

FichiersProgramme fichiers_programme(bool avec_cle) {
    auto d = config::dossiers();
    Parcours p;
    p.racine = d->RACINE;
    fs::path donnees = d->DOSSIER_DONNEES;
    p.exclus = {d->DOSSIER_SAUVEGARDES,   config::dossier_images(), d->DOSSIER_LOGO,
                d->DOSSIER_SONS,          d->DOSSIER_PROFIL,        donnees / "tor",
                donnees / "restaurations"};
    p.cle = donnees / plateforme::chemin_utf8(NOM_CLE);
    p.base_db = d->FICHIER_BASE;
    p.avec_cle = avec_cle;
    parcourir(p, p.racine);
    return {std::move(p.fichiers), {}};
}

}  // namespace tessilombe::sauvegardes::interne
