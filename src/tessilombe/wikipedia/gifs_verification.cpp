// La vérification des GIF d'une liste d'adresses, et le marquage des cartes encore en mémoire.
// Wikimedia d'abord : une requête de métadonnées (type et nombre d'images) pour 40 fichiers, le
// fichier plein format et toutes ses vignettes ne comptant qu'une fois ; la tête du fichier n'est
// lue que pour les adresses sur lesquelles la réponse n'a rien dit, trois au plus par appel.
//
// Rien n'est gardé d'un appel à l'autre et rien n'est écrit au journal : l'appelant (travailleur
// des GIF, ouverture d'un paquet, complétion de la recherche, choix d'une illustration) décide.
#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>

#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_systeme.hpp"
#include "tessilombe/wikipedia/articles.hpp"
#include "tessilombe/wikipedia/articles_interne.hpp"
#include "tessilombe/wikipedia/images.hpp"

namespace tessilombe::wikipedia {

namespace {

using Json = nlohmann::ordered_json;

// Number of files, not addresses, per metadata request: the thumbnails of one file do not use up
// places.
constexpr std::size_t FICHIERS_PAR_LOT = 40;

// Les adresses d'un même fichier, sous la clé de titre de son nom.
struct Groupe {
    std::string cle;
    std::string nom;  // celui de la première adresse
    std::vector<std::string> adresses;
};

// Gathers the addresses by file, in order of first appearance. An address without a file name
// joins no group, so it gets no metadata and can only be settled by the download step of
// `verifier_gifs`.
std::vector<Groupe> grouper(const std::vector<std::string>& adresses) {
    std::vector<Groupe> groupes;
    std::map<std::string, std::size_t> positions;
    for (const std::string& adresse : adresses) {
        auto nom = nom_fichier(adresse);
        if (!nom || nom->empty()) continue;
        std::string cle = cle_titre(*nom);
        // The map keeps the index the group is about to take. For addresses of files A, B, A, the
        // indexes are 0, 1, 0, and the third address joins the first group.
        auto [position, nouveau] = positions.try_emplace(cle, groupes.size());
        if (nouveau) groupes.push_back({cle, *nom, {}});
        groupes[position->second].adresses.push_back(adresse);
    }
    return groupes;
}

// Vrai pour un échec du téléchargement qui laisse seulement l'adresse sans verdict.
bool echec_de_telechargement(const std::exception& erreur) {
    // Rate limits and an exhausted budget count here too, since they derive from EchecRequete.
    // Anything else, such as a JSON exception or a lack of memory, is passed on by the caller.
    return dynamic_cast<const EchecRequete*>(&erreur) ||
           dynamic_cast<const ValeurInvalide*>(&erreur) ||
           dynamic_cast<const std::system_error*>(&erreur) ||
           dynamic_cast<const std::invalid_argument*>(&erreur);
}

// Adds verdicts only for the files the response settles. The others stay absent from the map,
// which is how `verifier_gifs` knows what is left to download.
void examiner_lot(const std::vector<Groupe>& groupes, std::size_t debut,
                  std::map<std::string, Verdict>& verdicts) {
    const std::size_t fin = std::min(groupes.size(), debut + FICHIERS_PAR_LOT);
    std::vector<std::string> titres;
    for (std::size_t i = debut; i < fin; ++i) titres.push_back("File:" + groupes[i].nom);
    ReponseComplete reponse = appeler_api_complet({{"action", "query"},
                                                   {"format", "json"},
                                                   {"titles", interne::joindre_titres(titres)},
                                                   {"prop", "imageinfo"},
                                                   {"iiprop", "metadata|mime"},
                                                   {"redirects", "1"}});
    std::map<std::string, Json> finales;
    for (const Json& page : reponse.pages) {
        auto infos = page.find("imageinfo");
        if (infos == page.end() || !infos->is_array()) continue;
        std::string titre = page.contains("title") && page["title"].is_string()
                                ? page["title"].get<std::string>()
                                : std::string();
        // `cle_titre` drops the namespace, so a page returned as « Fichier:X.gif » matches a
        // request for « File:X.gif ». If a page has several entries, the last one stays.
        for (const Json& info : *infos) finales[cle_titre(titre)] = info;
    }
    for (std::size_t i = debut; i < fin; ++i) {
        const std::string& demande = titres[i - debut];
        // The pairs are not chained, so two lookups are made: a title may first be normalised,
        // then redirected. « File:a.gif » can lead to « File:A.gif », then to « File:B.gif ». A
        // title without an entry stays as it is.
        std::string premier = redirige(reponse.redirections, demande).value_or(demande);
        std::string final = redirige(reponse.redirections, premier).value_or(premier);
        auto info = finales.find(cle_titre(final));
        // When the final title has no information, the key of the requested name is tried before
        // giving up.
        if (info == finales.end() || info->second.empty()) info = finales.find(groupes[i].cle);
        if (info == finales.end()) continue;
        auto mime = info->second.is_object() ? info->second.find("mime") : info->second.end();
        // A known type other than GIF gives no verdict here, not a « fixed » one. A missing or
        // null type does not stop the frame count from being read.
        if (info->second.is_object() && mime != info->second.end() && !mime->is_null() &&
            *mime != "image/gif")
            continue;
        auto images = nombre_images_gif(info->second);
        if (!images) continue;
        // The verdict holds for the whole file, so every address of the group receives it: 1 image
        // gives false, 2 give true.
        for (const std::string& adresse : groupes[i].adresses) verdicts[adresse] = *images > 1;
    }
}

}  // namespace

// Returns one entry per distinct address, in order of first appearance, so the result can be
// shorter than the input. A failed metadata request loses the whole result, whereas an ordinary
// download failure costs only one verdict.
std::vector<std::pair<std::string, Verdict>> verifier_gifs(const std::vector<std::string>& adresses,
                                                           double telechargements_max) {
    std::vector<std::string> distinctes;
    for (const std::string& adresse : adresses)
        if (std::find(distinctes.begin(), distinctes.end(), adresse) == distinctes.end())
            distinctes.push_back(adresse);
    std::map<std::string, Verdict> verdicts;

    std::vector<Groupe> groupes = grouper(distinctes);
    for (std::size_t lot = 0; lot < groupes.size(); lot += FICHIERS_PAR_LOT) {
        // The pause separates batches and does not delay the first: 95 files make batches starting
        // at 0, 40 and 80, with two pauses.
        if (lot > 0) interne::dormir(horloge::Secondes(config::PAUSE()));
        examiner_lot(groupes, lot, verdicts);
    }

    // NaN and infinity give no download, and neither does a negative value; 2.9 gives 2. The tests
    // come before the conversion because turning such values into an unsigned integer is
    // undefined.
    const double plafond = std::isfinite(telechargements_max) ? std::trunc(telechargements_max) : 0;
    std::size_t restants = plafond > 0 ? static_cast<std::size_t>(plafond) : 0;
    for (const std::string& adresse : distinctes) {
        if (restants == 0) break;
        if (verdicts.contains(adresse)) continue;
        // Counted before the attempt, so a failed download uses up a place and a series of
        // failures still ends at the limit.
        --restants;
        try {
            verdicts[adresse] = gif_anime_telecharge(adresse);
        } catch (const std::exception& erreur) {
            if (!echec_de_telechargement(erreur)) throw;
        }
    }

    std::vector<std::pair<std::string, Verdict>> resultat;
    for (const std::string& adresse : distinctes) {
        auto verdict = verdicts.find(adresse);
        resultat.emplace_back(adresse, verdict == verdicts.end() ? Verdict{} : verdict->second);
    }
    return resultat;
}

void marquer_gifs_des_cartes(std::vector<Carte>& cartes) {
    std::vector<std::size_t> marquees;
    std::vector<std::string> adresses;
    for (std::size_t i = 0; i < cartes.size(); ++i) {
        // A card already judged fixed (0) is skipped as well: the test is on the presence of a
        // value, not on the value.
        if (cartes[i].gif_anime) continue;
        if (auto adresse = adresse_gif(cartes[i])) {
            marquees.push_back(i);
            adresses.push_back(*adresse);
        }
    }
    // Without a card to judge, no request is sent.
    if (marquees.empty()) return;
    std::vector<std::pair<std::string, Verdict>> reponse;
    try {
        reponse = verifier_gifs(adresses);
    } catch (const std::exception& erreur) {
        // No card has been touched at this point, so a failure leaves them all without a verdict
        // and a later call can take them up again.
        if (erreur_de_requete_ou_de_donnees(erreur)) return;
        throw;
    }
    for (std::size_t i : marquees) {
        const std::string adresse = *adresse_gif(cartes[i]);
        // The search is by address, not by position: two cards with the same image give two
        // addresses but a single entry in the response.
        auto trouve = std::find_if(reponse.begin(), reponse.end(),
                                   [&](const auto& r) { return r.first == adresse; });
        Verdict verdict = trouve == reponse.end() ? Verdict{} : trouve->second;
        // An absent verdict stays absent instead of becoming 0, otherwise the card would pass for
        // fixed and never be checked again here.
        cartes[i].gif_anime = verdict ? std::optional<int>(*verdict ? 1 : 0) : std::nullopt;
    }
}

}  // namespace tessilombe::wikipedia
