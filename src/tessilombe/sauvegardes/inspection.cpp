// L'inspection d'une archive avant tout import ou toute restauration : le répertoire central seul
// (noms, drapeaux, modes, tailles annoncées) et le manifeste, rien n'est extrait ni écrit. Une
// archive venue d'ailleurs n'est jamais crue avant d'avoir passé ces tests.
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

}  // namespace

bool nom_membre_sur(std::string_view nom) {
    // La longueur se compte en caractères.
    if (nom.empty() || unicode::nombre_de_points(nom) > NOM_MEMBRE_MAX) return false;
    if (nom.find('\0') != std::string_view::npos || nom.find('\\') != std::string_view::npos)
        return false;
    if (nom.front() == '/') return false;
    if (nom.substr(0, nom.find('/')).find(':') != std::string_view::npos) return false;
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
        presents.insert(m.nom);
    }

    nlohmann::ordered_json manifeste = interne::lire_manifeste(archive);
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
    return manifeste;
}

}  // namespace tessilombe::sauvegardes
