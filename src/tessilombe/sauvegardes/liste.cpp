// La liste des sauvegardes telle que la page la montre, et la suppression d'une sauvegarde.
// Chaque entrée vient du système de fichiers et du seul manifeste : une archive illisible est
// une entrée marquée « Sauvegarde illisible », jamais un échec de toute la liste.
#include <algorithm>
#include <chrono>

#include "plateforme/plateforme.hpp"
#include "tessilombe/carte.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/commun/valeurs.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/sauvegardes/interne.hpp"
#include "tessilombe/unicode.hpp"

namespace fs = std::filesystem;

namespace tessilombe::sauvegardes {

namespace {

using nlohmann::ordered_json;

horloge::Instant instant_de(fs::file_time_type date) {
    return std::chrono::time_point_cast<horloge::Instant::duration>(
        std::chrono::file_clock::to_sys(date));
}

// Vrai comme le serait la valeur pour le programme qui écrit les manifestes : ni null, ni faux,
// ni zéro, ni vide.
bool renseigne(const ordered_json& valeur) {
    if (valeur.is_null()) return false;
    if (valeur.is_boolean()) return valeur.get<bool>();
    if (valeur.is_number()) return valeur.get<double>() != 0;
    if (valeur.is_string()) return !valeur.get_ref<const std::string&>().empty();
    if (valeur.is_array() || valeur.is_object()) return !valeur.empty();
    return false;
}

std::string en_texte(const ordered_json& valeur) {
    return valeur.is_string() ? valeur.get<std::string>() : valeur.dump();
}

// Au-delà, un nombre ne se relit plus exactement dans la page.
constexpr std::int64_t NB_CARTES_MAX = (std::int64_t{1} << 53) - 1;

bool date_lisible(const std::string& texte) {
    try {
        date_carte(texte);
        return true;
    } catch (const Refus&) {
        return false;
    }
}

ordered_json champ(const ordered_json& manifeste, std::string_view cle) {
    auto it = manifeste.find(cle);
    return it == manifeste.end() ? ordered_json() : *it;
}

}  // namespace

ordered_json entree(const fs::path& fichier) {
    std::string date = commun::date_iso_locale(instant_de(fs::last_write_time(fichier)));
    ordered_json resultat = {
        {"nom", plateforme::texte_utf8(fichier.filename())},
        {"taille", fs::file_size(fichier)},
        {"invalide", false},
        {"type", nullptr},
        {"libelle", "Sauvegarde illisible"},
        {"cree_le", date},
        {"nb_cartes", nullptr},
        {"cle_identite", false},
        {"avant_restauration",
         plateforme::texte_utf8(fichier.filename()).starts_with("avant-restauration-")}};
    ordered_json manifeste;
    try {
        interne::ArchiveLue archive(fichier);
        manifeste = interne::lire_manifeste(archive);
    } catch (const SauvegardeInvalide& refus) {
        resultat["invalide"] = true;
        resultat["erreur"] = refus.what();
        return resultat;
    } catch (const ErreurArchive&) {
        // Les textes de libzip et du système sont en anglais : la page reçoit une phrase à nous.
        resultat["invalide"] = true;
        resultat["erreur"] =
            "archive illisible : ce n'est pas une archive zip valide, ou elle est "
            "abîmée";
        return resultat;
    } catch (const std::system_error&) {
        resultat["invalide"] = true;
        resultat["erreur"] = "lecture impossible : le fichier ne peut pas être lu";
        return resultat;
    }

    const TypeSauvegarde& type = *type_nomme(manifeste["type"].get_ref<const std::string&>());
    resultat["type"] = type.code;
    resultat["libelle"] = type.libelle;
    // Le manifeste vient peut-être d'ailleurs : la page ne montre que ce qui a passé sa règle,
    // une vraie date (sinon celle du fichier) et un nombre de cartes possible (sinon rien).
    ordered_json cree_le = champ(manifeste, "cree_le");
    if (renseigne(cree_le) && date_lisible(en_texte(cree_le)))
        resultat["cree_le"] = std::string(unicode::premiers_points(en_texte(cree_le), 40));
    ordered_json nb = champ(manifeste, "nb_cartes");
    if (auto n = commun::entier_strict(nb); n && *n >= 0 && *n <= NB_CARTES_MAX)
        resultat["nb_cartes"] = *n;
    resultat["cle_identite"] = renseigne(champ(manifeste, "cle_identite"));
    resultat["detail"] = type.detail;
    return resultat;
}

std::vector<ordered_json> lister() {
    struct Trouve {
        fs::path chemin;
        fs::file_time_type date;
    };
    std::vector<Trouve> trouves;
    for (const fs::directory_entry& e : fs::directory_iterator(dossier())) {
        std::error_code erreur;
        if (!e.is_regular_file(erreur) || e.is_symlink(erreur)) continue;
        if (!nom_fichier_valide(plateforme::texte_utf8(e.path().filename()))) continue;
        auto date = e.last_write_time(erreur);
        // Supprimé depuis la lecture du dossier (un autre onglet) : il n'est plus à montrer.
        if (erreur) continue;
        trouves.push_back({e.path(), date});
    }
    std::ranges::stable_sort(trouves, std::ranges::greater{}, &Trouve::date);
    std::vector<ordered_json> entrees;
    for (const Trouve& t : trouves) {
        try {
            entrees.push_back(entree(t.chemin));
        } catch (const fs::filesystem_error&) {
            std::error_code erreur;
            if (fs::exists(t.chemin, erreur) || erreur) throw;
        }
    }
    return entrees;
}

void supprimer(const ordered_json& nom) {
    fs::path fichier = chemin(nom);
    fs::remove(fichier);
    journal::logiciel("Sauvegarde supprimée : " + plateforme::texte_utf8(fichier.filename()));
}

}  // namespace tessilombe::sauvegardes
