// Le cadrage de la photo dans son cercle (zoom et point de vue, gardés en préférences des pages,
// jamais appliqués au fichier), l'état de la photo, son enregistrement, son recadrage, sa
// suppression, et l'avatar rond de la page du profil. Le script de la page place l'image avec la
// même formule que `style`, pour que le cercle soit le même pendant et après le cadrage.
#include <cmath>
#include <nlohmann/json.hpp>

#include "plateforme/plateforme.hpp"
#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/commun/html.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/parametres/enregistrement.hpp"
#include "tessilombe/photo.hpp"
#include "tessilombe/photo/interne.hpp"

namespace fs = std::filesystem;

namespace tessilombe::photo {

namespace {

// The first four keys hold the framing that ecrire_reglages writes and reglages reads back;
// CLE_PARTAGEE is not part of it, and in these functions only supprimer writes it.
constexpr std::string_view CLE_ZOOM = "profil.photo_zoom";
constexpr std::string_view CLE_X = "profil.photo_x";
constexpr std::string_view CLE_Y = "profil.photo_y";
constexpr std::string_view CLE_RATIO = "profil.photo_ratio";
constexpr std::string_view CLE_PARTAGEE = "profil.photo_partagee";

double nombre(const nlohmann::ordered_json& valeur, double mini, double maxi,
              std::string_view nom) {
    auto refus = [&] { return PhotoRefusee("positionnement invalide (" + std::string(nom) + ")"); };
    // The JSON type is checked and never converted: the text "2" is refused. After this test
    // get<double> cannot throw, since every JSON number converts.
    if (valeur.is_boolean() || !valeur.is_number()) throw refus();
    double d = valeur.get<double>();
    if (std::isnan(d) || !(mini <= d && d <= maxi)) throw refus();
    return d;
}

void ecrire_reglages(base::Connexion& conn, const Cadrage& cadrage) {
    parametres::ecrire(conn, CLE_ZOOM, cadrage.zoom);
    parametres::ecrire(conn, CLE_X, cadrage.x);
    parametres::ecrire(conn, CLE_Y, cadrage.y);
    // Without a ratio in the request the stored one stays. That is tolerable because reglages
    // prefers the ratio read from the file and falls back on this preference only when the header
    // yields none.
    if (cadrage.ratio) parametres::ecrire(conn, CLE_RATIO, *cadrage.ratio);
}

std::string position(const Cadrage& cadrage) {
    return "(zoom " + commun::forme_generale(cadrage.zoom) + ", position " +
           commun::forme_generale(cadrage.x) + "/" + commun::forme_generale(cadrage.y) + ")";
}

// Turns a request into a checked Cadrage. A missing key, or a request that is not an object, gives
// nulls: zoom, x and y are then refused, while a null ratio simply means "not given".
Cadrage cadrage_de(const nlohmann::ordered_json& demande) {
    auto valeur = [&](const char* cle) {
        // The presence test must come first: on a const JSON object, operator[] with an unknown
        // key is undefined behaviour.
        return demande.is_object() && demande.contains(cle) ? demande[cle]
                                                            : nlohmann::ordered_json(nullptr);
    };
    return cadrage_valide(valeur("zoom"), valeur("x"), valeur("y"), valeur("ratio"));
}

// Precondition: the name has a suffix, since substr(1) drops its dot. The paths from
// trouver_apercu qualify, their suffix being in TYPES. "_apercu.JPEG" gives "jpg", so the three
// JPEG spellings end up under one file name.
std::string extension_de(const fs::path& fichier) {
    std::string ext = plateforme::texte_utf8(fichier.extension()).substr(1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return ext == "jpeg" || ext == "jfif" ? "jpg" : ext;
}

}  // namespace

Cadrage cadrage_valide(const nlohmann::ordered_json& zoom, const nlohmann::ordered_json& x,
                       const nlohmann::ordered_json& y, const nlohmann::ordered_json& ratio) {
    Cadrage cadrage;
    // The range is tested before rounding, and the bounds have fewer decimals than are kept, so
    // rounding cannot leave the range: 1.23456 becomes 1.235. The order zoom, x, y, ratio decides
    // which error is reported first.
    cadrage.zoom = commun::arrondi_pair_exact(nombre(zoom, ZOOM_MIN, ZOOM_MAX, "zoom"), 3);
    cadrage.x = commun::arrondi_pair_exact(nombre(x, 0.0, 100.0, "x"), 2);
    cadrage.y = commun::arrondi_pair_exact(nombre(y, 0.0, 100.0, "y"), 2);
    if (!ratio.is_null())
        cadrage.ratio = commun::arrondi_pair_exact(nombre(ratio, RATIO_MIN, RATIO_MAX, "ratio"), 5);
    return cadrage;
}

// At zoom 1 the shorter side fills the circle exactly and the longer one overflows. With ratio
// 1.5, zoom 2, x and y at 50, the width is 300, the height 200, left -100 and top -50. As long as
// zoom is at least 1, no side drops below 100, so x and y between 0 and 100 never uncover the
// circle.
std::string style(double zoom, double x, double y, std::optional<double> ratio) {
    // An absent, zero, NaN or out-of-range ratio is drawn as a square, which also keeps 1.0 / r
    // finite below.
    double r = ratio && *ratio != 0 && RATIO_MIN <= *ratio && *ratio <= RATIO_MAX ? *ratio : 1.0;
    double largeur = (r >= 1 ? r : 1.0) * zoom * 100.0;
    double hauteur = (r >= 1 ? 1.0 : 1.0 / r) * zoom * 100.0;
    // Adding 0.0 turns a negative zero into a plain one: a width of 300 with x at 0 computes -200
    // * 0, which is -0.0 and could otherwise print with a minus sign.
    double gauche = 0.0 + (100.0 - largeur) * x / 100.0;
    double haut = 0.0 + (100.0 - hauteur) * y / 100.0;
    return "width:" + commun::decimales_fixes(largeur, 3) +
           "%;height:" + commun::decimales_fixes(hauteur, 3) +
           "%;left:" + commun::decimales_fixes(gauche, 3) +
           "%;top:" + commun::decimales_fixes(haut, 3) + "%";
}

void to_json(nlohmann::ordered_json& j, const EtatPhoto& etat) {
    j = {{"existe", etat.existe},
         {"nom", etat.nom ? nlohmann::ordered_json(*etat.nom) : nlohmann::ordered_json(nullptr)},
         {"zoom", etat.zoom},
         {"x", etat.x},
         {"y", etat.y},
         {"ratio", etat.ratio},
         {"version", etat.version}};
}

// Combines the stored framing with what the folder holds now. Without a photo, existe stays false
// and version 0, but the stored zoom, x, y and ratio are still returned.
EtatPhoto reglages(base::Connexion& conn) {
    auto fichier = trouver();
    EtatPhoto etat;
    etat.zoom = parametres::lire_preference(conn, CLE_ZOOM, 1.0).get<double>();
    etat.x = parametres::lire_preference(conn, CLE_X, 50.0).get<double>();
    etat.y = parametres::lire_preference(conn, CLE_Y, 50.0).get<double>();
    etat.ratio = parametres::lire_preference(conn, CLE_RATIO, 1.0).get<double>();
    if (!fichier) return etat;
    // The file's own ratio wins over the preference, because a photo dropped in by hand updates no
    // preference: 1200 by 800 gives 1.5. An unreadable header or a zero height keeps the stored
    // value.
    if (auto tete = interne::lire_tete(*fichier, 262144)) {
        auto d = dimensions(*tete, type_image(*tete));
        if (d && d->hauteur != 0) etat.ratio = d->largeur / d->hauteur;
    }
    etat.existe = true;
    etat.nom = plateforme::texte_utf8(fichier->filename());
    etat.version = interne::version(*fichier);
    return etat;
}

EtatPhoto enregistrer(base::Connexion& conn, const nlohmann::ordered_json& demande) {
    // Checked before the lock and before any file moves, so a refused framing leaves the folder as
    // it was.
    Cadrage cadrage = cadrage_de(demande);
    std::string ext;
    {
        // The lock covers the search as well as the move, so no other holder can replace or erase
        // the set-aside image in between. The block ends before the preferences and the journal
        // are written.
        std::lock_guard garde(interne::verrou());
        auto apercu = trouver_apercu();
        if (!apercu)
            throw PhotoRefusee(
                "aucune image choisie (elle a peut-être expiré) : choisis-la de nouveau");
        ext = extension_de(*apercu);
        // The set-aside file itself becomes the photo. With _apercu.webp over an old profile.png,
        // profile.webp is put in place first, then profile.png is erased.
        interne::remplacer_famille(NOM, ext, [&](const fs::path& cible) {
            plateforme::remplacer_fichier(*apercu, cible);
        });
        interne::effacer_famille(APERCU);
    }
    // Reached only once the file is in place: a failed move throws earlier and the old photo keeps
    // its old framing.
    ecrire_reglages(conn, cadrage);
    journal::logiciel("Photo de profil enregistrée : profil/" + std::string(NOM) + "." + ext + " " +
                      position(cadrage));
    return reglages(conn);
}

EtatPhoto recadrer(base::Connexion& conn, const nlohmann::ordered_json& demande) {
    Cadrage cadrage = cadrage_de(demande);
    // Only preferences change here, so the lock is not needed.
    if (!trouver()) throw PhotoRefusee("il n'y a pas de photo de profil");
    ecrire_reglages(conn, cadrage);
    journal::logiciel("Photo de profil repositionnée " + position(cadrage));
    return reglages(conn);
}

EtatPhoto supprimer(base::Connexion& conn) {
    {
        std::lock_guard garde(interne::verrou());
        interne::effacer_famille(NOM);
        interne::effacer_famille(APERCU);
        interne::effacer_famille(PARTAGE);
    }
    // Back to the defaults, ratio included, so that the next photo does not inherit this framing.
    ecrire_reglages(conn, Cadrage{1.0, 50.0, 50.0, 1.0});
    parametres::ecrire(conn, CLE_PARTAGEE, "");
    journal::logiciel("Photo de profil supprimée (la version partagée avec le Hall aussi)");
    // effacer_famille swallows file errors, so the folder is read again: a photo that could not be
    // removed is still reported as existing.
    return reglages(conn);
}

// The version in the image address changes with the file's write time, so the browser fetches a
// replaced photo instead of showing its cached one. The data- attributes carry the framing as
// numbers; the file name never enters the HTML.
std::string html_avatar(base::Connexion& conn) {
    EtatPhoto etat = reglages(conn);
    std::string titre = etat.existe ? "Changer la photo de profil" : "Ajouter une photo de profil";
    std::string cercle =
        etat.existe ? "<span class=\"profil-photo__cercle\"><img class=\"profil-photo__image\" "
                      "src=\"/profil-photo?v=" +
                          std::to_string(etat.version) + "\" alt=\"Photo de profil\" style=\"" +
                          style(etat.zoom, etat.x, etat.y, etat.ratio) +
                          "\" draggable=\"false\"></span><span class=\"profil-photo__crayon\" "
                          "aria-hidden=\"true\">\u270E</span>"
                    : "<span class=\"profil-photo__cercle profil-photo__cercle--vide\"><span "
                      "class=\"profil-photo__plus\" aria-hidden=\"true\">\uFF0B</span><span "
                      "class=\"profil-photo__libelle\">Photo de profil</span></span>";
    // With no photo there is nothing to share, so the shared square counts as up to date and
    // partage_a_jour is not called.
    bool partage = !etat.existe || partage_a_jour(conn);
    std::string titre_echappe = commun::echapper_html(titre);
    return "<div class=\"profil-photo\" id=\"profil-photo\" data-existe=\"" +
           std::string(etat.existe ? "1" : "0") + "\" data-zoom=\"" +
           commun::forme_generale(etat.zoom) + "\" data-x=\"" + commun::forme_generale(etat.x) +
           "\" data-y=\"" + commun::forme_generale(etat.y) + "\" data-ratio=\"" +
           commun::decimales_fixes(etat.ratio, 5) + "\" data-version=\"" +
           std::to_string(etat.version) + "\" data-partage=\"" + (partage ? "1" : "0") +
           "\"><button type=\"button\" class=\"profil-photo__bouton\" id=\"profil-photo-modifier\" "
           "aria-label=\"" +
           titre_echappe + "\" title=\"" + titre_echappe + "\">" + cercle + "</button></div>";
}

}  // namespace tessilombe::photo
