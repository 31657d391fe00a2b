// Le rangement des exports : nom contrôlé (il vient de la page), dossier du rang créé au besoin,
// chemin résolu qui doit rester dans ce dossier, lui-même directement dans Export (un dossier de
// rang lié ailleurs est refusé), puis le fichier écrit sous « .partiel » et renommé : un échec ne
// laisse jamais de fichier tronqué sous le nom final.
#include <algorithm>
#include <system_error>

#include "plateforme/plateforme.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/documents.hpp"
#include "tessilombe/export.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/unicode.hpp"

namespace fs = std::filesystem;

namespace tessilombe::export_ {

namespace {

// Control characters, both slashes and the punctuation Windows bars from names are refused. With
// no separator left, a name cannot point into another folder.
bool caractere_refuse(char32_t c) {
    return c < 0x20 || std::u32string_view(U"\\/:*?\"<>|").find(c) != std::u32string_view::npos;
}

void verifier_nom(std::string_view code, std::string_view fichier) {
    auto codes = config::rangs()->CODES;
    // CODE_PERSO passes whether or not the list of ranks contains it.
    if (code != config::CODE_PERSO && std::find(codes.begin(), codes.end(), code) == codes.end())
        throw Refus("rang inconnu");
    std::u32string nom = unicode::decoder(fichier);
    // The limit of 200 counts decoded code points, not bytes, and excludes the extension added
    // later. Refusing a leading dot rules out hidden names and "..".
    if (nom.empty() || nom.size() > 200 || nom.front() == U'.' ||
        std::any_of(nom.begin(), nom.end(), caractere_refuse))
        throw Refus("nom de fichier invalide");
    // The prefix comes from the same config::symbole call that names the folder in dossier_rang,
    // so with the letters L only names starting with "L_" are accepted.
    if (!fichier.starts_with(config::symbole(code) + "_"))
        throw Refus("le nom de fichier doit commencer par les lettres du rang");
}

fs::path ecrire(std::string_view code, std::string_view fichier, std::string_view extension,
                std::string_view donnees) {
    fs::path dossier = dossier_rang(code);
    fs::create_directories(dossier);
    fs::path cible =
        dossier / plateforme::chemin_utf8(std::string(fichier) + "." + std::string(extension));
    // canonical fails on a missing path, hence the folder creation above. weakly_canonical
    // tolerates a target not written yet, but follows one that is already a link, whose parent
    // would then differ.
    fs::path dossier_resolu = fs::canonical(dossier);
    if (fs::weakly_canonical(cible).parent_path() != dossier_resolu ||
        dossier_resolu.parent_path() != fs::canonical(config::dossiers()->DOSSIER_EXPORT))
        throw Refus("chemin invalide");
    plateforme::ecrire_fichier_atomique(cible, donnees);
    return cible;
}

}  // namespace

fs::path dossier_rang(std::string_view code) {
    return config::dossiers()->DOSSIER_EXPORT / plateforme::chemin_utf8(config::symbole(code));
}

void preparer_dossiers() {
    for (const std::string& code : config::rangs()->CODES)
        fs::create_directories(dossier_rang(code));
    auto dossiers = config::dossiers();
    for (const fs::path& dossier :
         {dossiers->DOSSIER_LOGO, dossiers->DOSSIER_ICO, dossiers->DOSSIER_PROFIL})
        fs::create_directories(dossier);
}

fs::path enregistrer(std::string_view code, std::string_view fichier, std::string_view donnees) {
    verifier_nom(code, fichier);
    if (!donnees.starts_with(SIGNATURE_PNG)) throw Refus("l'image n'est pas un PNG");
    if (donnees.size() > TAILLE_MAX) throw TropVolumineuse();
    return ecrire(code, fichier, "png", donnees);
}

fs::path enregistrer_document(std::string_view format, std::string_view code,
                              std::string_view fichier, std::string_view corps) {
    // Everything after this test relies on it: any format other than pdf is built as DOCX, and the
    // format text becomes the file extension.
    if (format != "pdf" && format != "docx") throw Refus("format inconnu");
    verifier_nom(code, fichier);
    if (corps.size() < 4 || corps.size() > TAILLE_MAX_DOCUMENT) throw Refus("données invalides");
    std::size_t r = 0;
    // Big-endian read: bytes 00 00 01 00 give r = 256, so the recto fills bytes 4 to 259 and the
    // verso starts at 260.
    for (int i = 0; i < 4; ++i)
        r = (r << 8) | static_cast<unsigned char>(corps[static_cast<std::size_t>(i)]);
    // substr cuts an oversized length down to what remains. The recto then takes everything, the
    // verso stays empty and the request is refused.
    std::string_view recto = corps.substr(4, r);
    std::string_view verso = 4 + r < corps.size() ? corps.substr(4 + r) : std::string_view();
    if (recto.empty() || verso.empty()) throw Refus("recto ou verso manquant");
    // The document is complete in memory before ecrire runs, so a JPEG refused by creer_pdf
    // creates neither folder nor file.
    std::string document =
        format == "pdf" ? documents::creer_pdf(recto, verso) : documents::creer_docx(recto, verso);
    return ecrire(code, fichier, format, document);
}

}  // namespace tessilombe::export_
