// L'inspection d'une archive avant tout import ou toute restauration : le répertoire central
// (noms, drapeaux, modes, tailles annoncées), le manifeste, puis chaque membre lu jusqu'au bout
// pour sa somme de contrôle et sa taille ; rien n'est extrait ni écrit. Une archive venue
// d'ailleurs n'est jamais crue avant d'avoir passé ces tests : une restauration ne commence
// qu'avec des membres qu'elle pourra lire.
#include <set>

#include "tessilombe/base.hpp"
#include "tessilombe/sauvegardes/interne.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::sauvegardes {

namespace {

constexpr std::size_t NOM_MEMBRE_MAX = 400;
constexpr std::uint64_t SEUIL_SUSPECT = 52428800;  // 50 Mio annoncés
constexpr std::uint64_t TAUX_SUSPECT = 400;

constexpr std::array<std::string_view, 3> FICHIERS_RACINE = {"manifest.json", "parametres.json",
                                                             "collection.db"};
constexpr std::array<std::string_view, 5> DOSSIERS_RACINE = {"images", "logo", "sons", "profil",
                                                             "programme"};

bool attendu(std::string_view nom) {
    if (std::ranges::find(FICHIERS_RACINE, nom) != FICHIERS_RACINE.end()) return true;
    std::string_view premier = nom.substr(0, nom.find('/'));
    return std::ranges::find(DOSSIERS_RACINE, premier) != DOSSIERS_RACINE.end();
}

[[noreturn]] void abimee(const std::string& nom) {
    throw SauvegardeInvalide("archive abîmée : « " + nom +
                             " » est illisible (somme de contrôle ou taille fausse)");
}

// Chaque membre lu d'un bout à l'autre, sans rien garder : libzip compare sa somme de contrôle à
// la fin, la taille se compare ici.
void verifier_contenu(const interne::ArchiveLue& archive) {
    std::vector<char> bloc(HOTES_ECRITURE);
    for (std::uint64_t i = 0, n = archive.nombre(); i < n; ++i) {
        interne::Membre m = archive.membre(i);
        if (m.nom.ends_with('/')) continue;
        std::uint64_t lus = 0;
        try {
            interne::FluxMembre flux = archive.ouvrir(i);
            while (std::size_t bloc_lu = flux.lire(bloc.data(), bloc.size())) {
                lus += bloc_lu;
                if (lus > m.taille) break;
            }
        } catch (const ErreurArchive&) {
            lus = m.taille + 1;
        }
        if (lus != m.taille) abimee(m.nom);
    }
}

}  // namespace

bool nom_membre_sur(std::string_view nom) {
    // La longueur se compte en caractères.
    if (nom.empty() || unicode::nombre_de_points(nom) > NOM_MEMBRE_MAX) return false;
    if (nom.find('\0') != std::string_view::npos || nom.find('\\') != std::string_view::npos)
        return false;
    if (nom.front() == '/') return false;
    // Pas de « : » dans aucune partie : une lettre de lecteur au début, un flux secondaire de
    // fichier NTFS (« images/a:b.png » écrirait dans « a ») plus loin.
    if (nom.find(':') != std::string_view::npos) return false;
    for (std::size_t debut = 0;;) {
        std::size_t fin = nom.find('/', debut);
        std::string_view partie =
            nom.substr(debut, fin == std::string_view::npos ? nom.npos : fin - debut);
        if (partie.empty() || partie == "." || partie == "..") return false;
        if (fin == std::string_view::npos) return true;
        debut = fin + 1;
    }
}

nlohmann::ordered_json inspecter(const std::filesystem::path& fichier) {
    std::optional<interne::ArchiveLue> ouverte;
    try {
        ouverte.emplace(fichier);
    } catch (const ErreurArchive&) {
        throw SauvegardeInvalide("ce fichier n'est pas une archive .zip valide");
    }
    const interne::ArchiveLue& archive = *ouverte;

    std::uint64_t nombre = archive.nombre();
    if (nombre > NB_FICHIERS_MAX) throw SauvegardeInvalide("trop de fichiers dans l'archive");

    std::uint64_t total = 0;
    std::set<std::string> presents;
    std::optional<std::uint64_t> taille_parametres;
    for (std::uint64_t i = 0; i < nombre; ++i) {
        interne::Membre m = archive.membre(i);
        if (m.nom.ends_with('/')) continue;
        if (m.nom_avec_nul || !nom_membre_sur(m.nom))
            throw SauvegardeInvalide("nom de fichier dangereux dans l'archive");
        if (((m.attributs_externes >> 16) & 0170000) == 0120000)
            throw SauvegardeInvalide("lien symbolique dans l'archive");
        if (!attendu(m.nom)) throw SauvegardeInvalide("fichier inattendu dans l'archive");
        if (m.chiffre) throw SauvegardeInvalide("archive chiffrée : non prise en charge");
        // compressée × 400 < annoncée, sans débordement.
        if (m.taille > SEUIL_SUSPECT && m.taille_compressee <= (m.taille - 1) / TAUX_SUSPECT)
            throw SauvegardeInvalide("taux de compression suspect (bombe de décompression ?)");
        total += m.taille;
        if (total > TAILLE_MAX_DECOMPRESSEE || total < m.taille)
            throw SauvegardeInvalide("contenu décompressé trop volumineux");
        if (m.nom == "parametres.json") taille_parametres = m.taille;
        if (!presents.insert(m.nom).second)
            throw SauvegardeInvalide("deux fichiers portent le même nom dans l'archive");
    }

    nlohmann::ordered_json manifeste;
    try {
        manifeste = interne::lire_manifeste(archive);
    } catch (const ErreurArchive&) {
        abimee("manifest.json");
    }
    const TypeSauvegarde& type = *type_nomme(manifeste["type"].get_ref<const std::string&>());
    if (type.avec_parametres && !presents.contains("parametres.json"))
        throw SauvegardeInvalide("parametres.json manque dans cette sauvegarde");
    if (type.avec_collection && !presents.contains("collection.db"))
        throw SauvegardeInvalide("collection.db manque dans cette sauvegarde");
    if (type.code == "ultra" && std::ranges::none_of(presents, [](const std::string& n) {
            return n.starts_with("programme/");
        }))
        throw SauvegardeInvalide(
            "le dossier programme/ manque dans cette sauvegarde ultra complète");

    if (manifeste.contains("schema_base") && !manifeste["schema_base"].is_null() &&
        manifeste["schema_base"].get<std::uint64_t>() >
            static_cast<std::uint64_t>(base::VERSION_SCHEMA)) {
        throw SauvegardeInvalide(
            "cette sauvegarde vient d'une version plus récente du programme (base v" +
            manifeste["schema_base"].dump() + ", ce programme gère jusqu'à v" +
            std::to_string(base::VERSION_SCHEMA) + ") : mets le programme à jour");
    }
    if (taille_parametres && *taille_parametres > TAILLE_MAX_JSON)
        throw SauvegardeInvalide("parametres.json trop gros");
    verifier_contenu(archive);
    return manifeste;
}

}  // namespace tessilombe::sauvegardes
