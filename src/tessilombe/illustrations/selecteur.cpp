// Les routes de l'illustration d'une carte. Le sélecteur rassemble, dans cet ordre, l'image de la
// carte, l'image principale de Wikipédia, la première illustration de la carte (gardée pour
// pouvoir la remettre), les images de l'article, celles déjà vues dans ce sélecteur et celles des
// autres cartes du même article ; chaque fichier une fois, les mineures à la fin. Toute image
// proposée, sauf l'actuelle et la première, est une adresse https de Wikimedia.
//
// Le choix ne fait confiance à aucune adresse du navigateur : il refait la liste et n'accepte
// que l'une de ses images, dont il range les adresses à lui. Une carte jetée ou effacée pendant
// le travail reçoit 404, jamais un succès pour rien ; un verdict GIF qui ne s'écrit pas laisse
// l'image choisie rangée (son état GIF reste à revoir par le travailleur des GIF).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/cadrage.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/identite.hpp"
#include "tessilombe/illustrations/routes.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/rendu/carte.hpp"
#include "tessilombe/serveur/outils.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/wikipedia.hpp"

namespace tessilombe::illustrations {

using namespace serveur;
using collection::carte_active;
using collection::depuis_wikipedia;
using collection::effets_sur_doublons;
using collection::fusionner;
using collection::Ralentissement;

namespace {

using Json = nlohmann::ordered_json;

// A picture can be missing in three ways: no value, an empty string, or the SANS_IMAGE marker. The
// presence test has to come first, since the other two dereference the optional.
bool a_une_image(const std::optional<std::string>& adresse) {
    return adresse && !adresse->empty() && *adresse != SANS_IMAGE;
}

std::string debut(std::string_view texte, std::size_t points) {
    return std::string(unicode::premiers_points(texte, points));
}

bool wikimedia(const std::string& adresse) {
    return wikipedia::adresse_wikimedia(adresse).has_value();
}

// Les images déjà rangées pour cette carte et son article : sa première illustration, celles
// des autres cartes du même article (adresses Wikimedia seulement) et celles déjà vues.
struct Rangees {
    std::optional<PaireImage> precedente;
    std::vector<ImageArticle> autres_cartes;
    std::vector<ImageArticle> vues;
};

// Une panne de la base arrête la lecture là où elle frappe, sans autre effet : ce qui est lu
// sert, mais la première illustration n'est pas proposée.
std::vector<ImageArticle> reunir_et_retenir(const Carte& carte,
                                            const std::vector<ImageArticle>& article,
                                            const ServicesImages& services, Rangees& rangees) {
    // Starting from the article's own images means that a database error before the merge still
    // returns a usable list.
    std::vector<ImageArticle> reunies = article;
    try {
        auto conn = base::connexion_rapide();
        if (auto retiree = base::image_retiree(conn, *carte.id)) {
            // The base gives the thumbnail as a plain string; an empty one becomes an absent
            // value, which is how PaireImage says there is none.
            rangees.precedente =
                PaireImage{retiree->first,
                           retiree->second.empty() ? std::nullopt : std::optional(retiree->second)};
        }
        for (const auto& [image, miniature] :
             base::images_des_cartes_du_meme_article(conn, carte.url)) {
            // Both addresses must pass. A card with a Wikimedia image but a thumbnail from
            // elsewhere contributes nothing, rather than half an entry.
            if (!wikimedia(image) || !wikimedia(miniature)) continue;
            ImageArticle proposee;
            // The name comes from the address; when none can be drawn from it, the word "image"
            // stands in so that the proposal is never nameless.
            proposee.nom = cadrage::nom_fichier(image).value_or("");
            if (proposee.nom.empty()) proposee.nom = "image";
            proposee.image = image;
            proposee.miniature = miniature;
            rangees.autres_cartes.push_back(std::move(proposee));
        }
        // The images already seen stay apart from the merged copy below, because the diagnostic
        // counts them separately from those of the other cards.
        rangees.vues = base::images_vues_lire(conn, carte.url);
        auto memorisees = rangees.vues;
        memorisees.insert(memorisees.end(), rangees.autres_cartes.begin(),
                          rangees.autres_cartes.end());
        reunies = services.reunir_images(article, memorisees);
        // The merged list is stored under the article's address, so the next opening finds these
        // images among those already seen, even if the page has dropped one. Should this write
        // fail, reunies already holds the merge and is still returned.
        base::images_vues_ecrire(conn, carte.url, reunies);
    } catch (const base::ErreurBase&) {
        rangees.precedente.reset();
    }
    return reunies;
}

// Gives 0 when the sources are not an object, the key is missing or the value is not a number, so
// an incomplete report still yields a full diagnostic line.
std::int64_t compte(const Json& sources, std::string_view cle) {
    auto valeur = sources.is_object() ? sources.find(cle) : sources.end();
    return valeur != sources.end() && valeur->is_number() ? valeur->get<std::int64_t>() : 0;
}

// A stands for the current image, P for the main one and O for the card's earlier one. An image
// both current and main gives " (AP)"; one with no mark gives an empty string, without
// parentheses.
std::string marques(const ImageArticle& image) {
    std::string lettres = std::string(image.actuelle ? "A" : "") + (image.principale ? "P" : "") +
                          (image.precedente ? "O" : "");
    return lettres.empty() ? "" : " (" + lettres + ")";
}

struct Diagnostic {
    Json sources;
    std::size_t vues = 0;
    std::size_t autres_cartes = 0;
    std::optional<std::string> principale;
    std::size_t reunies = 0;
    std::vector<ImageArticle> refusees;
};

std::string ligne_de_diagnostic(const Diagnostic& d, const std::vector<ImageArticle>& liste) {
    std::string ligne = "Version " + std::string(identite::VERSION);
    ligne += " · lues dans la page : " + std::to_string(compte(d.sources, "page"));
    ligne += " · fichiers de l'article : " + std::to_string(compte(d.sources, "fichiers"));
    ligne += " · ignorés : " + std::to_string(compte(d.sources, "nb_ecartees"));
    ligne += " · service media-list : +" + std::to_string(compte(d.sources, "media"));
    ligne += " · déjà vues : " + std::to_string(d.vues);
    ligne += " · autres cartes : " + std::to_string(d.autres_cartes);
    ligne += " · image principale de Wikipédia : ";
    if (d.principale) {
        auto nom = cadrage::nom_fichier(*d.principale).value_or("");
        ligne += nom.empty() ? "aucune" : nom;
    } else {
        ligne += "aucune (non lue)";
    }
    ligne += " · réunies : " + std::to_string(d.reunies);
    ligne += " · envoyées : " + std::to_string(liste.size());
    ligne += " (refusées par sécurité : " + std::to_string(d.refusees.size());
    if (!d.refusees.empty()) {
        ligne += " : ";
        // At most three refused images are spelled out, with name and address shortened, while the
        // count written just before covers them all.
        for (std::size_t i = 0; i < std::min<std::size_t>(3, d.refusees.size()); ++i) {
            if (i) ligne += " ; ";
            ligne += debut(d.refusees[i].nom, 25) + " → " + debut(d.refusees[i].image, 70);
        }
    }
    ligne += ") · liste : ";
    // Names stop at fourteen to keep the line short: with 20 images it says "envoyées : 20" and
    // then lists the first 14.
    for (std::size_t i = 0; i < std::min<std::size_t>(14, liste.size()); ++i) {
        if (i) ligne += " | ";
        ligne += debut(liste[i].nom, 22) + marques(liste[i]);
    }
    return ligne;
}

}  // namespace

// The guards run from the card's nature to the configuration, and the first that fails decides the
// message. The full-art refusal applies whatever the arguments, so even framing gets a 409 there,
// whereas the personalised and language refusals depend on what the calling route asks for.
Carte carte_pour_image(std::int64_t identifiant, VersWikipedia reseau, CartePersoAdmise perso) {
    Carte carte = carte_active(identifiant);
    if (carte.personnalisee && perso == CartePersoAdmise::Non)
        throw Refus("une carte personnalisée n'a pas d'article Wikipédia");
    if (carte.fullart)
        throw Refus("cette carte est full-art : son illustration est définitive", 409);
    // The article is looked up by title in the configured language, so a card from another
    // language could match the wrong article or none. A personalised card that was admitted skips
    // the test, having no article.
    if (reseau == VersWikipedia::Oui && !carte.personnalisee && carte.langue != config::LANGUE())
        throw Refus("cet article vient de Wikipédia en " + carte.langue +
                    " : change la langue (réglage Wikipédia) pour changer son image");
    return carte;
}

// Reads Wikipedia first, then the stored images, then merges, filters and describes the result.
// One failed reading becomes a warning and the rest goes on; only the loss of both stops the work.
Propositions propositions_image(const Carte& carte, const ServicesImages& services) {
    Propositions resultat;
    if (a_une_image(carte.image)) resultat.actuelle = carte.image;
    std::vector<std::string> avertissements;

    PaireImage principale;
    try {
        principale = services.image_actuelle(carte.titre);
    } catch (const wikipedia::EchecRequete&) {
        // One immediate second attempt. If it fails too, principale keeps two absent values and
        // the merge simply has no main image to mark.
        try {
            principale = services.image_actuelle(carte.titre);
        } catch (const wikipedia::EchecRequete&) {
            avertissements.push_back("l'image principale de Wikipédia n'a pas pu être lue");
        }
    }

    std::vector<ImageArticle> article;
    try {
        article = services.images_article(carte.titre);
    } catch (const wikipedia::EchecRequete&) {
        avertissements.push_back("la liste des images de l'article n'a pas pu être chargée");
        // The list's own warning has just been added, so a count of two means the main image
        // failed as well. Throwing here, before reunir_et_retenir, leaves the stored list
        // untouched when nothing was read from Wikipedia.
        if (avertissements.size() == 2) throw wikipedia::EchecRequete("Wikipédia ne répond pas");
    }

    Rangees rangees;
    auto reunies = reunir_et_retenir(carte, article, services, rangees);
    // The thumbnail is passed on only with a real current image, so the merge never receives a
    // thumbnail whose image is missing.
    auto miniature = resultat.actuelle ? carte.miniature : std::nullopt;
    auto fusion = services.fusionner_images(reunies, principale, resultat.actuelle, miniature,
                                            rangees.precedente);

    Diagnostic diagnostic;
    // The current and earlier images pass whatever their address, because the card already has or
    // had them; any other needs Wikimedia addresses for both image and thumbnail. Entries are
    // moved out, so fusion must not be read after this loop, and the refused ones survive only for
    // the diagnostic.
    for (auto& proposee : fusion) {
        if (proposee.actuelle || proposee.precedente ||
            (wikimedia(proposee.image) && wikimedia(proposee.miniature)))
            resultat.liste.push_back(std::move(proposee));
        else
            diagnostic.refusees.push_back(std::move(proposee));
    }
    if (!avertissements.empty()) {
        resultat.avertissement = "Attention : " + avertissements.front();
        for (std::size_t i = 1; i < avertissements.size(); ++i)
            resultat.avertissement += " et " + avertissements[i];
        resultat.avertissement += ". Réessaie dans un instant pour voir toutes les images.";
    }
    // Asked after images_article, because it reports what that reading noted about its sources.
    diagnostic.sources = services.sources_images(carte.titre);
    diagnostic.vues = rangees.vues.size();
    diagnostic.autres_cartes = rangees.autres_cartes.size();
    if (principale.first && !principale.first->empty()) diagnostic.principale = principale.first;
    diagnostic.reunies = reunies.size();
    resultat.diagnostic = ligne_de_diagnostic(diagnostic, resultat.liste);
    return resultat;
}

// Finding nothing to offer is still a success here: the reply has ok true, change false and a
// message. Bad requests and refused cards leave as Refus instead.
Reponse api_carte_image(Echange& echange, const ServicesImages& services) {
    auto demande = echange.json_du_corps(echange.longueur(), 500);
    auto identifiant = entier_du_champ(demande, "id");
    if (!identifiant) throw Refus(std::string(CARTE_INVALIDE));
    const Carte carte = carte_pour_image(*identifiant, VersWikipedia::Oui, CartePersoAdmise::Oui);
    auto rien_a_offrir = [](std::string_view message) {
        return Json{{"ok", true}, {"change", false}, {"message", message}};
    };
    // Answered before any call to the services, since there is no article to search. The candidate
    // list is empty and perso is set; a card with neither image nor thumbnail gets only the
    // message.
    if (carte.personnalisee) {
        if (!a_une_image(carte.image) && !a_une_image(carte.miniature))
            return rien_a_offrir("Cette carte n'a pas d'illustration à régler.");
        return Json{
            {"ok", true},           {"change", false},          {"candidats", Json::array()},
            {"titre", carte.titre}, {"actuelle", true},         {"perso", true},
            {"avertissement", ""},  {"sources", Json::object()}};
    }
    Propositions propositions;
    try {
        // The lambda fills propositions by reference, which is why it is declared outside the try
        // and can be read after it.
        depuis_wikipedia([&] { propositions = propositions_image(carte, services); },
                         Ralentissement::CommeUnEchec);
    } catch (const wikipedia::ArticleIntrouvable&) {
        // Pas un échec : le sélecteur dit simplement qu'il n'a rien à proposer.
        return rien_a_offrir("L'article n'existe plus sous ce titre.");
    }
    // Having a current image is enough to continue: the reply may then carry an empty candidate
    // list with actuelle true. Only a card with no image and no proposal gets the message.
    if (propositions.liste.empty() && !propositions.actuelle)
        return rien_a_offrir("Cet article n'a aucune image.");
    Json candidats = Json::array();
    for (const auto& proposee : propositions.liste) {
        Json entree = proposee;
        // Toutes les marques, vraies ou fausses, dans chaque proposition.
        entree["actuelle"] = proposee.actuelle;
        entree["principale"] = proposee.principale;
        entree["precedente"] = proposee.precedente;
        candidats.push_back(std::move(entree));
    }
    return Json{{"ok", true},
                {"change", false},
                {"candidats", candidats},
                {"titre", carte.titre},
                {"actuelle", propositions.actuelle.has_value()},
                {"avertissement", propositions.avertissement},
                {"sources", services.sources_images(carte.titre)},
                {"diagnostic", propositions.diagnostic}};
}

namespace {

// Le succès commun du choix, du cadrage et du retrait : la carte relue et les effets.
Reponse carte_changee(const Carte& carte) {
    // The card passed in must be the one read again after the write, because the fragment sent to
    // the page is drawn from it; the card loaded at the start of the request would show the old
    // state.
    Json reponse = {{"ok", true}, {"change", true}, {"carte", rendu::fragments_cartes({carte})}};
    fusionner(reponse, effets_sur_doublons(carte));
    return reponse;
}

// La carte relue après un changement, ou rien quand elle a disparu entre-temps.
std::optional<Carte> relire(base::Connexion& conn, std::int64_t identifiant) {
    // A card marked as deleted counts as gone, just like a missing row. Both give no value, which
    // the callers turn into a 404.
    auto cartes = base::cartes_par_identifiants(conn, {identifiant});
    if (cartes.empty() || cartes.front().supprime_le) return std::nullopt;
    return std::move(cartes.front());
}

}  // namespace

Reponse api_carte_image_choisir(Echange& echange, const ServicesImages& services) {
    auto demande = echange.json_du_corps(echange.longueur(), 1500);
    auto identifiant = entier_du_champ(demande, "id");
    const auto* adresse = champ(demande, "image");
    if (!identifiant || !adresse || !adresse->is_string())
        throw Refus(std::string(DEMANDE_INVALIDE));
    // The default arguments apply: the language must match and a personalised card is refused,
    // since the choice has to rebuild the article's list.
    const Carte carte = carte_pour_image(*identifiant);

    std::vector<ImageArticle> liste;
    // The rebuild also reads back the images stored when the selector was opened, so a picture
    // shown there can still be found if the page has changed since. The warning and diagnostic are
    // dropped, as only membership matters here.
    depuis_wikipedia([&] { liste = propositions_image(carte, services).liste; },
                     Ralentissement::CommeUnEchec);
    // The match is on the full image address, exactly as text, never on the name or thumbnail. The
    // result is an iterator into liste, which must therefore stay unchanged until the write below
    // is done.
    auto choisie = std::find_if(liste.begin(), liste.end(), [&](const ImageArticle& i) {
        return i.image == adresse->get_ref<const std::string&>();
    });
    if (choisie == liste.end())
        throw Refus("cette image ne fait pas partie de celles de l'article");
    if (choisie->actuelle) throw Refus("c'est déjà l'illustration de cette carte");

    // Le verdict avant toute écriture : la connexion n'attend jamais Wikimedia.
    std::optional<bool> anime;
    // Either address being a GIF triggers the check, but it is the thumbnail that gets verified.
    // For any other format anime stays without a value and no GIF state is written.
    if (base::est_gif(choisie->miniature) || base::est_gif(choisie->image)) {
        try {
            auto verdicts = services.verifier_gifs({choisie->miniature});
            auto verdict = verdicts.find(choisie->miniature);
            if (verdict != verdicts.end()) anime = verdict->second;
        } catch (const wikipedia::EchecRequete&) {
            // Inconnu : le travailleur des GIF le reverra.
        }
    }

    bool changee = false;
    std::optional<Carte> relue;
    try {
        // The outcome comes back through changee and relue, captured by reference. If the update
        // finds no card, the lambda returns early, relue stays empty and the request ends in a
        // 404.
        travailler(PREFIXE_ECRITURE, [&] {
            auto conn = base::connexion_rapide();
            changee =
                base::mettre_a_jour_image(conn, *identifiant, choisie->image, choisie->miniature);
            if (!changee) return;
            // This tests whether there is a verdict, not whether it is true: a GIF found to be
            // still is recorded as false, and only an unknown one is skipped.
            if (anime) {
                // This inner try covers the GIF state alone. An error from the image update or
                // from reading the card again goes to the outer catch and fails the request.
                try {
                    base::marquer_gif(conn, *identifiant, anime);
                } catch (const base::ErreurBase&) {
                    // L'image est rangée, son état GIF reste inconnu : on répond ce qui est rangé.
                }
            }
            relue = relire(conn, *identifiant);
        });
    } catch (...) {
        // Le travailleur des GIF revoit la carte, que la réponse soit un succès ou un échec.
        services.reveiller_gifs();
        // Rethrows the same exception, so the caller sees the original failure and not a generic
        // one.
        throw;
    }
    // Placed before the 404 test so that the worker is woken on that path as well.
    services.reveiller_gifs();
    if (!changee || !relue) throw Refus("carte inconnue", 404);
    return carte_changee(*relue);
}

Reponse api_carte_image_cadrage(Echange& echange) {
    auto demande = echange.json_du_corps(echange.longueur(), 800);
    auto identifiant = entier_du_champ(demande, "id");
    if (!identifiant) throw Refus(std::string(CARTE_INVALIDE));
    // Framing works on a picture the card already has, so cards in another language and
    // personalised ones are both accepted; full-art is still refused.
    const Carte carte = carte_pour_image(*identifiant, VersWikipedia::Non, CartePersoAdmise::Oui);
    if (!a_une_image(carte.image) && !a_une_image(carte.miniature))
        throw Refus("cette carte n'a pas d'illustration à cadrer");
    const auto* ratio = champ(demande, "ratio");
    // Only the ratio is demanded here. Zoom, x and y may be absent and are then handed on as null.
    if (!ratio || ratio->is_null()) throw Refus("ratio de l'image manquant");
    auto valeur = [&](std::string_view cle) {
        const auto* v = champ(demande, cle);
        // For a body with zoom 1.5 and ratio 0.75 but no x or y, valider receives 1.5, null, null
        // and 0.75.
        return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
    };
    // The values go through valider before the connection is opened, so nothing is written until
    // it has returned.
    const cadrage::Cadrage valeurs =
        cadrage::valider(valeur("zoom"), valeur("x"), valeur("y"), valeur("ratio"));
    // The thumbnail can be dereferenced because the earlier test guarantees that one of the two is
    // a real picture. The framing is stored under the key of this picture, the full image taking
    // precedence.
    const std::string affichee = a_une_image(carte.image) ? *carte.image : *carte.miniature;
    std::optional<Carte> relue;
    travailler(PREFIXE_ECRITURE, [&] {
        auto conn = base::connexion_rapide();
        base::cadrage_ecrire_carte(conn, *identifiant, carte.url, cadrage::cle_image(affichee),
                                   valeurs);
        // The framing write reports no result, so this second reading is what reveals a card that
        // vanished in the meantime.
        relue = relire(conn, *identifiant);
    });
    if (!relue) throw Refus("carte inconnue", 404);
    return carte_changee(*relue);
}

Reponse api_carte_image_retirer(Echange& echange) {
    auto demande = echange.json_du_corps(echange.longueur(), 500);
    auto identifiant = entier_du_champ(demande, "id");
    if (!identifiant) throw Refus(std::string(CARTE_INVALIDE));
    const Carte carte = carte_pour_image(*identifiant);
    // Only the image counts here: a card with just a thumbnail can be framed but has nothing to
    // remove.
    if (!a_une_image(carte.image)) throw Refus("cette carte n'a pas d'illustration");
    bool retiree = false;
    std::optional<Carte> relue;
    travailler(PREFIXE_ECRITURE, [&] {
        auto conn = base::connexion_rapide();
        retiree = base::retirer_image(conn, *identifiant);
        // The card is read again only if the removal took effect. A false result and a card gone
        // since then both lead to the 404 below.
        if (retiree) relue = relire(conn, *identifiant);
    });
    if (!retiree || !relue) throw Refus("carte inconnue", 404);
    return carte_changee(*relue);
}

}  // namespace tessilombe::illustrations
