// Le fichier du journal vu de la page de configuration : son état, sa lecture par fenêtres
// d'octets (la fenêtre de lecture redemande sans cesse la suite de ce qu'elle a lu), sa
// suppression et son ouverture dans l'application du système. Seule la suppression prend le
// verrou du journal ; l'état et la lecture décrivent le fichier tel qu'il est à l'appel.
#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "plateforme/plateforme.hpp"
#include "plateforme/processus.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/journal/interne.hpp"
#include "tessilombe/unicode.hpp"

namespace fs = std::filesystem;

namespace tessilombe::journal {

namespace {

[[noreturn]] void echec_lecture(const fs::path& fichier) {
    throw std::system_error(errno ? errno : EIO, std::generic_category(),
                            "lecture de " + plateforme::texte_utf8(fichier.filename()));
}

// Nombre de lignes : les sauts de ligne, plus une dernière ligne sans saut ; rien pour un
// fichier qui ne se lit pas jusqu'au bout.
std::int64_t compter_lignes(const fs::path& fichier) {
    std::ifstream flux(fichier, std::ios::binary);
    if (!flux) return 0;
    std::array<char, 65536> tampon;
    std::int64_t lignes = 0;
    char dernier = '\n';
    while (flux) {
        flux.read(tampon.data(), tampon.size());
        auto lus = flux.gcount();
        if (lus <= 0) break;
        lignes += std::count(tampon.data(), tampon.data() + lus, '\n');
        dernier = tampon[static_cast<std::size_t>(lus - 1)];
    }
    if (flux.bad()) return 0;
    return lignes + (dernier != '\n');
}

// Rend `nombre` octets à partir de `debut` (moins si le fichier a raccourci entre-temps).
std::string lire_octets(const fs::path& fichier, std::int64_t debut, std::int64_t nombre) {
    errno = 0;
    std::ifstream flux(fichier, std::ios::binary);
    if (!flux) echec_lecture(fichier);
    flux.seekg(debut);
    if (!flux) echec_lecture(fichier);
    std::string octets(static_cast<std::size_t>(nombre), '\0');
    flux.read(octets.data(), nombre);
    if (flux.bad()) echec_lecture(fichier);
    octets.resize(static_cast<std::size_t>(flux.gcount()));
    return octets;
}

Resultat refus_de_suppression(const fs::path& fichier, const std::error_code& erreur) {
    return {false, "impossible de supprimer " + plateforme::texte_utf8(fichier.filename()) + " : " +
                       erreur.message()};
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const EtatJournal& etat) {
    json = nlohmann::ordered_json{
        {"ok", etat.ok},           {"actif", etat.actif},   {"chemin", etat.chemin},
        {"existe", etat.existe},   {"taille", etat.taille}, {"lignes", etat.lignes},
        {"session", etat.session},
    };
}

EtatJournal etat() {
    const fs::path fichier = chemin();
    EtatJournal resultat;
    std::error_code erreur;
    if (fs::exists(fichier, erreur)) {
        std::uintmax_t taille = fs::file_size(fichier, erreur);
        if (!erreur) {
            resultat.taille = static_cast<std::int64_t>(taille);
            if (resultat.taille <= LIGNES_COMPTEES_JUSQUA)
                resultat.lignes = compter_lignes(fichier);
        }
    }
    resultat.actif = actif();
    resultat.chemin = plateforme::texte_utf8(fichier);
    resultat.existe = resultat.taille > 0;
    resultat.session = commun::date_locale(session_debut(), "%d/%m/%Y %H:%M:%S");
    return resultat;
}

Lecture lire(std::int64_t depuis, std::int64_t maximum) {
    const fs::path fichier = chemin();
    std::error_code erreur;
    std::uintmax_t mesure = fs::file_size(fichier, erreur);
    if (erreur) return {"", 0, 0, depuis > 0};
    const auto taille = static_cast<std::int64_t>(
        std::min<std::uintmax_t>(mesure, std::numeric_limits<std::int64_t>::max()));

    Lecture resultat;
    resultat.taille = taille;
    resultat.repart = depuis > taille;
    const bool fin = depuis == -1;
    std::int64_t debut;
    if (resultat.repart)
        debut = 0;
    else if (fin)
        debut = std::max<std::int64_t>(0, taille - maximum);
    else if (taille - depuis > maximum)
        debut = taille - maximum;
    else
        debut = std::max<std::int64_t>(0, depuis);

    std::string octets = lire_octets(fichier, debut, taille - debut);
    resultat.position = debut + static_cast<std::int64_t>(octets.size());
    // Une fenêtre coupée dans le fichier commence à la ligne suivante.
    if (debut > 0 && (fin || taille - debut >= maximum)) {
        auto saut = octets.find('\n');
        if (saut != std::string::npos) octets.erase(0, saut + 1);
    }
    resultat.texte = unicode::reparer(octets);
    return resultat;
}

Resultat supprimer() {
    {
        std::lock_guard garde(interne::verrou());
        const fs::path fichier = chemin();
        for (const fs::path& cible : {fichier, interne::chemin_archive(fichier)}) {
            std::error_code erreur;
            fs::file_status statut = fs::symlink_status(cible, erreur);
            if (erreur && statut.type() != fs::file_type::not_found)
                return refus_de_suppression(cible, erreur);
            if (!fs::exists(statut)) continue;
            // Comme la suppression d'un fichier : un dossier à ce nom n'est pas le journal.
            if (fs::is_directory(statut))
                return refus_de_suppression(cible, std::make_error_code(std::errc::is_a_directory));
            if (!fs::remove(cible, erreur) && erreur) return refus_de_suppression(cible, erreur);
        }
    }
    // Après le verrou : l'écrivain le prend à son tour, trouve le fichier absent et le recommence.
    systeme("Journal supprimé : nouveau journal commencé");
    return {};
}

Resultat ouvrir_dans_le_systeme() {
    const fs::path fichier = chemin();
    std::error_code erreur;
    bool existe = fs::exists(fichier, erreur);
    if (erreur) return {false, "impossible d'ouvrir le fichier : " + erreur.message()};
    if (!existe) return {false, std::string(PAS_DE_JOURNAL)};
    try {
        plateforme::ouvrir_avec_application(fs::absolute(fichier));
    } catch (const std::system_error& e) {
        return {false, "impossible d'ouvrir le fichier : " + std::string(e.what())};
    }
    return {};
}

}  // namespace tessilombe::journal
