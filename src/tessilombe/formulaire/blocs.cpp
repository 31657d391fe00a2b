// Les blocs fixes de la page : les réglages qui ne se changent pas ici, le journal d'activité,
// l'import en lot, les sauvegardes et l'essai de l'animation du GOD PACK. Leurs boutons sont
// l'affaire des scripts de la page ; la liste des sauvegardes existantes arrive après le
// chargement.
#include <filesystem>

#include "plateforme/plateforme.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/formulaire.hpp"
#include "tessilombe/sauvegardes.hpp"

namespace tessilombe::formulaire {

namespace {

// Valeur montrée d'un réglage de la liste : un interrupteur en « Oui » ou « Non », un dossier ou
// un fichier en chemin complet, à la manière du système.
std::string valeur_lecture_seule(std::string_view nom) {
    // The result is kept in a local for the whole call, so the object stays reachable while a path
    // is copied out of it below.
    const auto dossiers = config::dossiers();
    // The path is taken by value because make_preferred() changes it in place: the copy is
    // altered, not the configured folder. On Windows a/b becomes a\b; on Linux the text stays the
    // same.
    auto chemin = [](std::filesystem::path p) {
        return plateforme::texte_utf8(p.make_preferred());
    };
    // The four paths are matched by name before the general lookup, so that they go through the
    // path conversion above rather than through texte().
    if (nom == "DOSSIER_EXPORT") return chemin(dossiers->DOSSIER_EXPORT);
    if (nom == "DOSSIER_LOGO") return chemin(dossiers->DOSSIER_LOGO);
    if (nom == "FICHIER_BASE") return chemin(dossiers->FICHIER_BASE);
    if (nom == "DOSSIER_SAUVEGARDES") return chemin(dossiers->DOSSIER_SAUVEGARDES);
    // A name unknown to the registry gives an empty result here and falls through to the empty
    // text at the end.
    if (auto reglage = config::reglage_nomme(nom)) {
        // Booleans must be caught before texte(), which would write True or False where the page
        // wants Oui or Non.
        const nlohmann::json valeur = config::valeur(*reglage);
        if (valeur.is_boolean()) return valeur.get<bool>() ? "Oui" : "Non";
        return texte(valeur);
    }
    // An unknown name is not an error: lecture_seule still writes its row, with the label and an
    // empty value.
    return "";
}

}  // namespace

// Writes one dt/dd pair per entry of the LECTURE_SEULE table, in its order. A new entry needs
// either a name the registry knows or its own line in valeur_lecture_seule, otherwise its value
// shows blank.
std::string lecture_seule() {
    std::string lignes;
    for (const auto& [nom, libelle] : parametres::LECTURE_SEULE)
        lignes += "<div><dt>" + echapper_html(libelle) + "</dt><dd>" +
                  echapper_html(valeur_lecture_seule(nom)) + "</dd></div>";
    return "<h3>Réglés dans config uniquement</h3><p class=\"panneau__intro\">Ces réglages ne se "
           "modifient pas ici : un mauvais choix pourrait rendre la page inaccessible.</p><dl "
           "class=\"lecture-seule\">" +
           lignes + "</dl>";
}

// The radio buttons share one name, so the browser lets a single type be chosen. The one whose
// code is "complete" starts checked; if that code were renamed in the table, no type would be
// selected when the page opens.
std::string html_sauvegardes() {
    std::string types;
    for (const auto& t : sauvegardes::TYPES)
        types +=
            "<label class=\"sauvegarde-type\"><input type=\"radio\" name=\"sauvegarde-type\" "
            "value=\"" +
            echapper_html(t.code) + "\"" + (t.code == "complete" ? " checked" : "") +
            "><span><strong>" + echapper_html(t.libelle) + "</strong><small>" +
            echapper_html(t.detail) + "</small></span></label>";
    // The key row and the confirmation box start hidden and the confirmation text starts empty, so
    // the scripts have to fill and reveal them. The file input is visually hidden and opened
    // through the label whose for attribute names it: both ids must change together. The single
    // list item is a placeholder until the real list arrives.
    return "<div class=\"sauvegardes\" id=\"sauvegardes\"><h3>Sauvegardes</h3><p "
           "class=\"sauvegardes__intro\">Une sauvegarde est un fichier .zip que tu peux garder, "
           "copier ou importer sur un autre ordinateur. Avant toute restauration, l'état actuel "
           "est sauvegardé automatiquement (« avant-restauration »). La clé secrète d'identité du "
           "Hall n'est dans aucune sauvegarde, sauf si tu la demandes pour une sauvegarde ultra "
           "complète.</p><fieldset class=\"sauvegardes__types\"><legend>Créer une "
           "sauvegarde</legend>" +
           types +
           "<label class=\"sauvegardes__cle\" id=\"sauvegarde-cle-ligne\" hidden><input "
           "type=\"checkbox\" id=\"sauvegarde-cle\"><span>Inclure la <strong>clé secrète "
           "d'identité</strong> du Hall des collections (permet de retrouver ton identité sur un "
           "autre ordinateur ; <strong>ne partage jamais ce fichier</strong>)</span></label><div "
           "class=\"sauvegardes__actions\"><button type=\"button\" class=\"bouton-site "
           "bouton-site--principal\" id=\"sauvegarde-creer\">Créer la sauvegarde</button><label "
           "class=\"bouton-site\" for=\"sauvegarde-fichier\">📥 Importer une sauvegarde "
           "(.zip)…</label><input type=\"file\" id=\"sauvegarde-fichier\" class=\"sr-only\" "
           "accept=\".zip,application/zip\"></div></fieldset><p class=\"sauvegardes__etat\" "
           "id=\"sauvegardes-etat\" role=\"status\" aria-live=\"polite\"></p><div "
           "class=\"sauvegardes__confirmation\" id=\"sauvegarde-confirmation\" "
           "role=\"alertdialog\" aria-labelledby=\"sauvegarde-confirmation-texte\" hidden><p "
           "id=\"sauvegarde-confirmation-texte\"></p><div class=\"sauvegardes__actions\"><button "
           "type=\"button\" class=\"bouton-site bouton-site--principal\" "
           "id=\"sauvegarde-confirmer\">Confirmer</button><button type=\"button\" "
           "class=\"bouton-site\" id=\"sauvegarde-annuler\">Annuler</button></div></div><h4>"
           "Sauvegardes disponibles</h4><ul class=\"sauvegardes__liste\" id=\"sauvegardes-liste\" "
           "aria-live=\"polite\"><li class=\"sauvegardes__vide\">Chargement…</li></ul></div>";
}

// The system is a parameter with the current platform as its default, so either wording can be
// produced on any machine. It affects the button's title and label and nothing else: Windows gives
// "Ouvrir dans le Bloc-notes", any other system "Ouvrir dans l'éditeur de texte".
std::string html_journal(plateforme::Systeme systeme) {
    // Le fichier s'ouvre avec l'application du système : le Bloc-notes n'est que sous Windows.
    const bool windows = systeme == plateforme::Systeme::Windows;
    // The checkbox is written unchecked and the state line empty whatever the journal's real
    // state, since this block does not read it; the page has to set both after loading. The
    // title's variable part is wrapped in std::string because two plain character pointers cannot
    // be joined with +.
    return "<div class=\"journal\" id=\"journal-bloc\"><h3 class=\"journal__titre\">Journal "
           "d'activité</h3><p class=\"journal__intro\">Écrit <strong>tout ce qui se "
           "passe</strong> quand tu utilises le logiciel — tes actions et celles du programme — "
           "avec la date et l'heure précises, dans le fichier <code>journal.log</code> (à la "
           "racine du programme), et l'affiche au fur et à mesure dans la fenêtre de commandes. "
           "<strong>Désactivé : rien n'est écrit</strong>, ni dans le fichier ni à l'écran. Aucun "
           "code, jeton, clé ni contenu de fichier n'y est noté.</p><label "
           "class=\"journal__case\"><input type=\"checkbox\" id=\"journal-actif\"> Journal "
           "activé</label><p class=\"journal__etat\" id=\"journal-etat\" role=\"status\" "
           "aria-live=\"polite\"></p><div class=\"journal__actions\"><button type=\"button\" "
           "class=\"bouton-site\" id=\"journal-ouvrir\">📄 Ouvrir le journal</button><button "
           "type=\"button\" class=\"bouton-site\" id=\"journal-externe\" title=\"Ouvre "
           "journal.log avec l'application par défaut (" +
           std::string(windows ? "Bloc-notes" : "éditeur de texte") + "...)\">↗ Ouvrir dans " +
           (windows ? "le Bloc-notes" : "l'éditeur de texte") +
           "</button><button type=\"button\" class=\"bouton-site\" "
           "id=\"journal-supprimer\">🗑 Supprimer le journal</button></div><p "
           "class=\"journal__message\" id=\"journal-message\" role=\"status\" "
           "aria-live=\"polite\"></p></div>";
}

// Constant text: the 20 titles per request and the quoted name of the pause setting are typed by
// hand, not read from the importer or the registry. Whoever changes either one must also update
// this sentence.
std::string html_lot() {
    return "<div class=\"lot\" id=\"lot-bloc\"><h3 class=\"lot__titre\">Importer des cartes en "
           "lot</h3><p class=\"lot__intro\">Tu as un fichier <strong>.txt</strong> avec un titre "
           "d'article Wikipédia par ligne ? Cette fonction crée les cartes correspondantes, "
           "doucement, sans jamais surcharger Wikipédia : 20 titres par requête, une seule "
           "requête à la fois, avec une pause entre deux requêtes (réglable plus haut : "
           "« Importation en lot : pause entre deux requêtes »). Pendant l'importation, le reste "
           "du programme est verrouillé.</p><div class=\"lot__actions\"><button type=\"button\" "
           "class=\"bouton-site bouton-site--principal\" id=\"lot-ouvrir\">📥 Importer des cartes "
           "depuis un fichier .txt</button></div><p class=\"lot__etat\" id=\"lot-bloc-etat\" "
           "role=\"status\" aria-live=\"polite\"></p></div>";
}

// Like the other buttons of these blocks, this one has type="button": without it, a button placed
// inside a form would submit that form when clicked.
std::string html_godpack() {
    return "<div class=\"godpack-essai\" id=\"godpack-essai-bloc\"><button type=\"button\" "
           "class=\"bouton-site\" id=\"godpack-essai\">🎆 Voir l'animation du GOD PACK</button> "
           "<small>Un clic sur le message « GOD PACK !!! » la ferme. Le son suit le réglage des "
           "sons de la page.</small></div>";
}

}  // namespace tessilombe::formulaire
