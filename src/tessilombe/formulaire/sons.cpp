// Le bloc des fichiers sons : la liste des sons du dossier, avec leur taille, un bouton pour
// écouter et un pour supprimer, et l'envoi de nouveaux fichiers. Le dossier est relu à chaque page.
#include <filesystem>
#include <system_error>

#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/formulaire.hpp"
#include "tessilombe/sons.hpp"

namespace tessilombe::formulaire {

namespace {

// Serves as both threshold and divisor, so the first size shown in Mo is exactly 1 and never a
// fraction below it.
constexpr std::uintmax_t MIO = 1048576;

// Sizes are binary: 1572864 bytes is 1.5 Mo, while 1048575 bytes, one short of the threshold, is
// still 1023 Ko.
std::string taille_lisible(std::uintmax_t octets) {
    if (octets >= MIO)
        return commun::decimales_fixes(static_cast<double>(octets) / static_cast<double>(MIO), 1) +
               " Mo";
    // The integer division rounds down, so 2047 bytes show as 1 Ko; the floor of 1 keeps a file
    // under 1024 bytes from showing as 0 Ko.
    return std::to_string(std::max<std::uintmax_t>(1, octets / 1024)) + " Ko";
}

}  // namespace

std::string ligne_son(const std::string& nom) {
    std::string taille;
    if (auto fichier = sons::chemin(nom)) {
        // Un fichier retiré entre-temps garde sa ligne, sans taille.
        std::error_code erreur;
        // The `error_code` overload reports a failure instead of throwing, which would lose the
        // whole page for one file. On failure the returned size is meaningless, so `erreur` is
        // tested before it is used.
        const std::uintmax_t octets = std::filesystem::file_size(*fichier, erreur);
        if (!erreur) taille = taille_lisible(octets);
    }
    // Escaped once, then reused as text and inside quoted attributes. The raw `nom` serves only
    // for the disk lookup.
    const std::string n = echapper_html(nom);
    return "<li class=\"sons__ligne\" data-nom=\"" + n + "\"><span class=\"sons__nom\">" + n +
           "</span><small>" + echapper_html(taille) +
           "</small><button type=\"button\" class=\"bouton-son-essai\" data-fichier=\"" + n +
           "\" aria-label=\"Écouter " + n +
           "\" title=\"Écouter\">▶</button><button type=\"button\" class=\"bouton-site "
           "sons__supprimer\" data-supprimer=\"" +
           n + "\">Supprimer</button></li>";
}

std::string html_sons() {
    std::string lignes;
    for (const std::string& nom : sons::lister()) lignes += ligne_son(nom);
    // The placeholder has no `data-nom`, which sets it apart from a real sound line.
    if (lignes.empty()) lignes = "<li class=\"sons__vide\">Aucun fichier son pour l'instant.</li>";
    // The formats and the 60 Mo limit are plain text here and enforce nothing, and `accept` only
    // filters the browser's file picker. A change to the accepted formats must be carried into
    // both the sentence and the attribute.
    return "<div class=\"sons\" id=\"sons\"><h3>Tes fichiers sons</h3><p class=\"sons__intro\">"
           "Dépose tes fichiers (mp3, ogg, opus, wav, m4a, aac, flac ou webm, 60 Mo au plus) dans "
           "le dossier <code>sons</code> à côté de <code>tessilombe</code>, ou téléverse-les ici. "
           "Choisis ensuite un fichier pour chaque événement ci-dessous, puis « Enregistrer ». "
           "Aucun son n'est fourni avec le programme.</p><div class=\"sons__actions\"><label "
           "class=\"bouton-site\" for=\"son-fichier\">📁 Téléverser un son…</label><input "
           "type=\"file\" id=\"son-fichier\" class=\"sr-only\" "
           "accept=\"audio/*,.mp3,.ogg,.oga,.opus,.wav,.m4a,.aac,.flac,.webm\" multiple><span "
           "class=\"sons__etat\" id=\"sons-etat\" role=\"status\" aria-live=\"polite\"></span>"
           "</div><ul class=\"sons__liste\" id=\"sons-liste\" aria-label=\"Fichiers sons\">" +
           lignes + "</ul></div>";
}

}  // namespace tessilombe::formulaire
