// Zone du paquet de la page des paquets : le bouton qui porte le sachet et les données du script
// (animation, blocage, fenêtre, taille du paquet, stock), la légende, le bloc d'attente du
// prochain paquet, le compte à rebours et la fenêtre du paquet ; et le style du halo de la page.
// La zone montre le statut de la réserve au moment de la page ; le script la tient à jour ensuite.
#include <cmath>
#include <cstdio>

#include "tessilombe/booster.hpp"
#include "tessilombe/commun/html.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_paquets.hpp"
#include "tessilombe/config/reglages_systeme.hpp"
#include "tessilombe/rendu/collection.hpp"
#include "tessilombe/theme.hpp"

namespace tessilombe::rendu {

namespace {

using commun::echapper_html;

// Both states are written out, so the data attributes of the button are always present with "1" or
// "0".
const char* drapeau(bool vrai) {
    return vrai ? "1" : "0";
}

// Pads to two characters: 5 gives "05", 12 stays "12".
std::string deux_chiffres(std::int64_t n) {
    std::string texte = std::to_string(n);
    return texte.size() < 2 ? "0" + texte : texte;
}

// Le statut de la réserve, ou le statut fixe quand elle ne répond pas : rien de bloqué.
reserve::StatutOuverture statut_ou_repli() {
    // Any exception at all is absorbed here, so a failing reserve costs the page its stock figures
    // and not its rendering.
    try {
        return reserve::statut_ouverture();
    } catch (...) {
        return {};
    }
}

}  // namespace

// Both words agree with `prets`, never with `capacite`: "1 paquet prêt sur 5", then "3 paquets
// prêts sur 5".
std::string texte_stock(std::int64_t prets, std::int64_t capacite) {
    std::string marque = prets > 1 ? "s" : "";
    return std::to_string(prets) + " paquet" + marque + " prêt" + marque + " sur " +
           std::to_string(capacite);
}

// The status is read once and reused for the legend, the label, the data attributes and the
// waiting block, so they all describe the same moment. The button, the waiting block and the
// countdown sit inside the section; the window follows it.
std::string html_paquet(const std::optional<std::string>& logo_src) {
    const std::int64_t nombre = config::NOMBRE_CARTES_PAQUET();
    const std::string pluriel = nombre > 1 ? "s" : "";
    const auto statut = statut_ou_repli();
    // An unknown stock is not a stock of zero: it gives an empty text, whereas 0 is written out.
    const std::string texte_prets =
        statut.prets ? " · " + texte_stock(*statut.prets, statut.capacite) : "";
    const std::string libelle =
        "Ouvrir un paquet de " + std::to_string(nombre) + " carte" + pluriel;
    const bool decompte = config::BOOSTER_DECOMPTE();
    const bool legende_visible = config::BOOSTER_LEGENDE();
    // The legend is assembled as HTML and added as it stands later, so the stock text is escaped
    // here. The `paquet-prets` span exists whenever the legend does, even with nothing in it.
    const std::string legende = legende_visible
                                    ? "<span class=\"paquet__legende\">Ouvrir un paquet <small>· " +
                                          std::to_string(nombre) + " carte" + pluriel +
                                          "<span id=\"paquet-prets\">" +
                                          echapper_html(texte_prets) + "</span></small></span>"
                                    : "";
    // While blocked, the spoken label announces the wait, for instance 2 minutes and 5 seconds.
    // The ordinary label is still written in `data-libelle`, so the page holds both.
    const std::string etiquette = statut.bloque
                                      ? "Paquet indisponible : prochain paquet dans " +
                                            std::to_string(statut.minutes) + " minutes et " +
                                            std::to_string(statut.reste) + " secondes"
                                      : libelle;
    std::string html = "<section class=\"zone-paquet";
    // The modifier class is set only when the countdown is on and the legend is hidden.
    if (decompte && !legende_visible) html += " zone-paquet--reserve";
    // The list of animations is JSON, whose double quotes would close the attribute if they were
    // not escaped. `data-bloque` gives the present status, `data-bloque-actif` what
    // `bloque_actif()` answers.
    html +=
        "\" aria-label=\"Ouvrir un paquet de cartes\"><button type=\"button\" id=\"paquet\" "
        "class=\"paquet\" data-animation=\"" +
        echapper_html(config::BOOSTER_ANIMATION()) + "\" data-animations=\"" +
        echapper_html(booster::json_animations()) + "\" data-decompte=\"" + drapeau(decompte) +
        "\" data-bloque=\"" + drapeau(statut.bloque) + "\" data-bloque-actif=\"" +
        drapeau(reserve::bloque_actif()) + "\" data-fenetre=\"" +
        drapeau(config::PAQUET_FENETRE()) + "\" data-libelle=\"" + echapper_html(libelle) +
        "\" data-nombre-cartes=\"" + std::to_string(nombre) + "\" data-capacite=\"" +
        std::to_string(statut.capacite) + "\" aria-label=\"" + echapper_html(etiquette) + "\"";
    // `aria-disabled` only announces the state: unlike `disabled`, it leaves the button focusable
    // and still sending clicks. It must be added before the ">" that closes the tag.
    if (statut.bloque) html += " aria-disabled=\"true\"";
    html += "><span class=\"paquet__lueur\" aria-hidden=\"true\"></span>";
    html += html_booster(logo_src, config::BOOSTER_TEXTE(), config::BOOSTER_THEME());
    html += legende + "</button>";
    // The block depends on `bloque_actif()`, not on the current status: it is in the page even
    // when there is nothing to wait for, and then starts hidden.
    if (reserve::bloque_actif()) html += html_attente_paquet(statut);
    if (decompte) html += html_decompte();
    html += "</section>";
    if (config::PAQUET_FENETRE()) html += html_fenetre_paquet();
    return html;
}

// `secondes` decides whether the block is hidden and fills `data-secondes`; the visible time uses
// `minutes` and `reste`, so 2 and 5 read "2 min 05 s". `raison` is the one free text, hence its
// escaping.
std::string html_attente_paquet(const reserve::StatutOuverture& statut) {
    return std::string(
               "<div class=\"paquet__attente\" id=\"paquet-attente\" role=\"timer\" "
               "aria-live=\"off\"") +
           (statut.secondes == 0 ? " hidden" : "") + " data-secondes=\"" +
           std::to_string(statut.secondes) +
           "\"><span class=\"paquet__attente-libelle\" id=\"paquet-attente-libelle\">Prochain "
           "paquet dans</span><span class=\"paquet__attente-valeur\"><b "
           "id=\"paquet-attente-minutes\">" +
           std::to_string(statut.minutes) + "</b> min <b id=\"paquet-attente-secondes\">" +
           deux_chiffres(statut.reste) +
           "</b> s</span><span class=\"paquet__attente-final\" id=\"paquet-attente-final\" "
           "hidden>Finalisation…</span><span class=\"paquet__attente-barre\" "
           "aria-hidden=\"true\"><i id=\"paquet-attente-progres\"></i></span><span "
           "class=\"paquet__attente-detail\" id=\"paquet-attente-detail\">" +
           echapper_html(statut.raison) + "</span></div>";
}

// Written hidden with a value of 0. `aria-live="off"` keeps screen readers from announcing each
// change of the number.
std::string html_decompte() {
    return "<div class=\"paquet__decompte\" id=\"paquet-decompte\" role=\"timer\" "
           "aria-live=\"off\" "
           "hidden><span class=\"paquet__decompte-libelle\" "
           "id=\"paquet-decompte-libelle\">Ouverture dans</span><span "
           "class=\"paquet__decompte-valeur\"><b id=\"paquet-decompte-nombre\">0</b> s</span><span "
           "class=\"paquet__decompte-barre\" aria-hidden=\"true\"><i "
           "id=\"paquet-decompte-progres\"></i></span></div>";
}

// The window starts hidden, with its grid, duration and state empty. `aria-labelledby` names the
// id of the title, so the two must change together.
std::string html_fenetre_paquet() {
    return "<div class=\"fenetre-paquet\" id=\"fenetre-paquet\" role=\"dialog\" "
           "aria-modal=\"true\" "
           "aria-labelledby=\"fenetre-paquet-titre\" hidden><div class=\"fenetre-paquet__boite\" "
           "id=\"fenetre-paquet-boite\"><h2 class=\"fenetre-paquet__titre\" "
           "id=\"fenetre-paquet-titre\">Ton paquet</h2><p class=\"fenetre-paquet__aide\" "
           "id=\"fenetre-paquet-aide\">Retire avec ✕ les cartes que tu ne veux pas garder (elles "
           "sont supprimées tout de suite), puis ajoute le reste à ta collection.</p><p "
           "class=\"fenetre-paquet__duree\" id=\"fenetre-paquet-duree\" hidden></p><div "
           "class=\"fenetre-paquet__grille\" id=\"fenetre-paquet-grille\"></div><p "
           "class=\"fenetre-paquet__etat\" id=\"fenetre-paquet-etat\" role=\"status\" "
           "aria-live=\"polite\"></p><div class=\"fenetre-paquet__actions\"><button "
           "type=\"button\" class=\"bouton-site bouton-site--principal\" "
           "id=\"fenetre-paquet-ajouter\">Ajouter à la collection</button></div></div></div>";
}

std::string style_halo() {
    const std::string couleur = config::HALO_COULEUR();
    const auto rvb = theme::hex_vers_rvb(couleur);
    // Moves each channel 55 % of the way to 255: 0 becomes 140, 100 becomes 185 and 255 stays put.
    // A channel within 0 to 255 stays in that range, and so takes two hex digits.
    auto clair = [](int c) { return static_cast<int>(std::nearbyint(c + (255 - c) * 0.55)); };
    // Six digits and the terminating zero fit in eight bytes; the "#" is added afterwards.
    char hexa[8];
    std::snprintf(hexa, sizeof hexa, "%02x%02x%02x", clair(rvb.rouge), clair(rvb.vert),
                  clair(rvb.bleu));
    // `--halo-rgb` is a bare "r, g, b" triple, which a style can place inside `rgba()` with its
    // own opacity. `--halo-couleur` repeats the setting's text unchanged.
    return "--halo-duree: " + std::to_string(HALO_DUREE) + "s; --halo-couleur: " + couleur +
           "; --halo-clair: #" + hexa + "; --halo-rgb: " + std::to_string(rvb.rouge) + ", " +
           std::to_string(rvb.vert) + ", " + std::to_string(rvb.bleu);
}

}  // namespace tessilombe::rendu
