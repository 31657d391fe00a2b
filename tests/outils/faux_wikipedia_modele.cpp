// Les réponses du faux Wikipédia tirées de son modèle, sous les formes des vrais services :
// l'API Action (format version 1), les comptes de modifications de rest.php, les services REST
// des vues de Wikimedia et les fichiers de l'hôte d'upload.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "outils/faux_wikipedia.hpp"

namespace tests {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Accessors returning const Json& fall back on this object, so it needs static lifetime: a local
// one would leave them with a dangling reference. Its size is 0, so index loops over an absent
// "pages" node simply do not run.
const Json VIDE = Json::object();
// Applies when the model has no "limite_langlinks"; a request's "lllimit" can lower it but not
// raise it.
constexpr int LIMITE_LANGLINKS = 500;
// Comme le vrai service : les vues de 5 pages au plus par réponse, la suite par « pvipcontinue ».
constexpr std::size_t VUES_PAR_REPONSE = 5;
// Bounds the redirect loops so that a cycle such as A -> B -> A ends after ten hops instead of
// hanging the server.
constexpr int REDIRECTIONS_SUIVIES = 10;
// Les pages de fichiers du modèle portent ces identifiants, dans l'ordre de « fichiers ».
constexpr std::int64_t ID_FICHIERS = 900000;

// --- Textes -------------------------------------------------------------------------------------

std::vector<std::string> decouper(const std::string& texte, char separateur) {
    // The result holds at least one piece: an empty text gives one empty string, and "a||b" gives
    // "a", "" and "b". Callers that collect names therefore have to cope with empty pieces.
    std::vector<std::string> morceaux;
    std::size_t debut = 0;
    for (;;) {
        auto fin = texte.find(separateur, debut);
        // On the last piece fin is npos, so the length is a huge number that substr cuts back to
        // the end of the text. A trailing separator leaves debut equal to the size, which substr
        // accepts and turns into an empty piece.
        morceaux.push_back(texte.substr(debut, fin - debut));
        if (fin == std::string::npos) return morceaux;
        debut = fin + 1;
    }
}

// Works byte by byte, and the cast to unsigned char is required because tolower is undefined for
// negative values. In the C locale the bytes of accented UTF-8 letters stay as they are, so "É"
// and "é" do not match in searches.
std::string minuscules_ascii(std::string texte) {
    for (char& c : texte) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return texte;
}

std::string decoder_chemin(std::string_view texte) {
    return decoder_pourcents(texte, false);
}

// Escapes the UTF-8 bytes one at a time: "Été 1" becomes "%C3%89t%C3%A9_1". The unsigned loop
// variable keeps isalnum defined and keeps the shift below from giving a negative index.
std::string encoder_titre(const std::string& titre) {
    static const char* HEX = "0123456789ABCDEF";
    std::string resultat;
    for (unsigned char c : titre) {
        if (c == ' ') {
            resultat += '_';
        } else if (std::isalnum(c) || std::string_view("-._~/:()'!,").find(static_cast<char>(c)) !=
                                          std::string_view::npos) {
            resultat += static_cast<char>(c);
        } else {
            resultat += '%';
            // The high half of the byte comes first, then the low half: 0xC3 gives 12 and 3, hence
            // "C3".
            resultat += HEX[c >> 4];
            resultat += HEX[c & 15];
        }
    }
    return resultat;
}

// Comme MediaWiki : soulignés en espaces, blancs réduits, première lettre en capitale.
std::string normaliser(std::string titre) {
    // Underscores are turned into spaces before the blanks are collapsed, so that mixed runs
    // shrink together: "__tour _ eiffel_" ends as "Tour eiffel".
    std::replace(titre.begin(), titre.end(), '_', ' ');
    std::string resultat;
    for (char c : titre)
        if (c != ' ' || (!resultat.empty() && resultat.back() != ' ')) resultat += c;
    while (!resultat.empty() && resultat.back() == ' ') resultat.pop_back();
    if (resultat.empty()) return resultat;
    // Only the first character changes case. A lead byte below 0x80 is plain ASCII; 0xC3 opens the
    // two-byte block of the accented Latin letters; titles starting with another byte are left as
    // they are.
    auto premier = static_cast<unsigned char>(resultat[0]);
    if (premier < 0x80) {
        resultat[0] = static_cast<char>(std::toupper(premier));
    } else if (premier == 0xC3 && resultat.size() > 1) {
        // Lettres latines accentuées (à..þ -> À..Þ), sauf ÷.
        auto second = static_cast<unsigned char>(resultat[1]);
        // In this block a capital sits 0x20 below its small letter: "é" is C3 A9 and "É" is C3 89.
        // The second byte 0xBF (ÿ) is outside the range because its capital lies in another block.
        if (second >= 0xA0 && second <= 0xBE && second != 0xB7)
            resultat[1] = static_cast<char>(second - 0x20);
    }
    return resultat;
}

// Expects a title that has already been through normaliser, so that "___" arrives here empty and
// is refused. No value means the title is acceptable; otherwise the text names the first offending
// character.
std::optional<std::string> raison_invalide(const std::string& titre) {
    if (titre.empty())
        return "The requested page title is empty or contains only the name of a namespace.";
    for (char c : titre)
        if (std::string_view("#<>[]|{}").find(c) != std::string_view::npos ||
            static_cast<unsigned char>(c) < 0x20)
            return "The requested page title contains invalid characters: \"" + std::string(1, c) +
                   "\".";
    return std::nullopt;
}

// --- Dates --------------------------------------------------------------------------------------

std::chrono::year_month_day aujourd_hui() {
    // The date comes from the program's own clock, not straight from the system one, so the
    // generated views follow whatever that clock says. It is converted to the local time zone, and
    // the tm fields count years from 1900 and months from 0.
    auto instant = std::chrono::system_clock::to_time_t(tessilombe::horloge::maintenant());
    std::tm local{};
    localtime_r(&instant, &local);
    return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                       std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                       std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

std::string texte_date(std::chrono::year_month_day jour, bool tirets) {
    // The longest usual form, "2025-01-31", takes 10 characters and the terminator; snprintf cuts
    // anything that would overflow the buffer.
    char tampon[16];
    std::snprintf(tampon, sizeof tampon, tirets ? "%04d-%02u-%02u" : "%04d%02u%02u",
                  static_cast<int>(jour.year()), static_cast<unsigned>(jour.month()),
                  static_cast<unsigned>(jour.day()));
    return tampon;
}

std::optional<std::chrono::year_month_day> lire_date_compacte(const std::string& texte) {
    // Checking the eight digits first means that stoi below cannot throw. What follows them is
    // ignored, so "2024013100", a date with its hour, reads as 31 January 2024.
    if (texte.size() < 8 ||
        !std::all_of(texte.begin(), texte.begin() + 8, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::chrono::year_month_day jour{
        std::chrono::year{std::stoi(texte.substr(0, 4))},
        std::chrono::month{static_cast<unsigned>(std::stoi(texte.substr(4, 2)))},
        std::chrono::day{static_cast<unsigned>(std::stoi(texte.substr(6, 2)))}};
    // The digits may still spell an impossible day: "20240230" passes the check above and is
    // refused here.
    if (!jour.ok()) return std::nullopt;
    return jour;
}

// Vues par jour d'une page du modèle : les siennes, ou « vues_par_jour » chaque jour jusqu'à hier.
Json vues_de(const Json& page, int jours) {
    // Explicit views win over the constant "vues_par_jour". The last entries are kept by position,
    // without comparing dates, and ordered_json keeps the order of insertion, so the model has to
    // list its days from oldest to newest.
    if (page.contains("pageviews")) {
        const Json& toutes = page["pageviews"];
        Json dernieres = Json::object();
        // The size is compared before subtracting because both are unsigned. With 60 days in the
        // model and 7 requested, debut is 53 and entries 53 to 59 are kept; with fewer days than
        // requested, the whole list is.
        auto debut = toutes.size() > static_cast<std::size_t>(jours)
                         ? toutes.size() - static_cast<std::size_t>(jours)
                         : 0;
        std::size_t i = 0;
        for (auto it = toutes.begin(); it != toutes.end(); ++it, ++i)
            if (i >= debut) dernieres[it.key()] = it.value();
        return dernieres;
    }
    // A null value, unlike an empty object, means the page has no view data at all; page() tests
    // for it and then leaves out the "pageviews" key.
    if (!page.contains("vues_par_jour")) return Json();
    Json vues = Json::object();
    auto hier = std::chrono::sys_days{aujourd_hui()} - std::chrono::days{1};
    // Counting down puts the oldest day first: for 3 days with yesterday the 10th, the keys are
    // the 8th, 9th and 10th. The subtraction is done on sys_days so that it crosses months and
    // years correctly.
    for (int i = jours - 1; i >= 0; --i)
        vues[texte_date(std::chrono::year_month_day{hier - std::chrono::days{i}}, true)] =
            page["vues_par_jour"];
    return vues;
}

// --- Le modèle ----------------------------------------------------------------------------------

struct Wiki {
    std::string langue;
    // Borrowed from the model, not copied: a Wiki must not outlive the Json it was built from.
    const Json& donnees;

    const Json& pages() const { return donnees.contains("pages") ? donnees["pages"] : VIDE; }

    // A page without "pageid" gets 1000 plus its position, so the fourth page is 1003. Identifiers
    // must differ within a wiki and stay below ID_FICHIERS, since they are the keys of the "pages"
    // object and a duplicate would replace the earlier entry.
    std::int64_t id_de(std::size_t index) const {
        const Json& page = pages()[index];
        return page.contains("pageid") ? page["pageid"].get<std::int64_t>()
                                       : 1000 + static_cast<std::int64_t>(index);
    }

    // The comparison is exact, so the caller has to bring the title into the model's form first
    // (spaces, capital). With duplicate titles the first page wins.
    std::optional<std::size_t> chercher(const std::string& titre) const {
        for (std::size_t i = 0; i < pages().size(); ++i)
            if (pages()[i].value("title", "") == titre) return i;
        return std::nullopt;
    }

    // Follows a single hop. Callers loop on it themselves, because the API also has to report the
    // intermediate hops.
    std::optional<std::string> redirection(const std::string& titre) const {
        if (!donnees.contains("redirects") || !donnees["redirects"].contains(titre))
            return std::nullopt;
        return donnees["redirects"][titre].get<std::string>();
    }

    // Une page de redirection n'est pas un article : les lots au hasard ne la tirent pas.
    bool article(std::size_t index) const {
        return pages()[index].value("ns", 0) == 0 && !pages()[index].value("redirect", false);
    }

    // Le mot de l'espace des fichiers de la langue ; « File: » et « Image: » y mènent.
    std::string espace_fichiers() const { return langue == "fr" ? "Fichier" : "File"; }

    // An object keyed by full title, prefix included. A file is designated elsewhere by its
    // position in this object, which also determines its identifier, so inserting an entry in the
    // middle of the model shifts the identifiers of those after it.
    const Json& fichiers() const {
        return donnees.contains("fichiers") ? donnees["fichiers"] : VIDE;
    }
    std::optional<std::size_t> chercher_fichier(const std::string& titre) const {
        std::size_t i = 0;
        for (auto it = fichiers().begin(); it != fichiers().end(); ++it, ++i)
            if (it.key() == titre) return i;
        return std::nullopt;
    }
};

// « File:x », « Image:x » et « Fichier:x » s'écrivent dans l'espace des fichiers de la langue ;
// rien pour un titre d'un autre espace.
std::optional<std::string> titre_de_fichier(const Wiki& wiki, const std::string& titre) {
    // The prefixes are compared with their capital, which normaliser has already set on the first
    // letter. The rest is normalised again because its own first letter now needs the capital: on
    // the "fr" wiki, "Image:tour.png" becomes "Fichier:Tour.png".
    for (std::string_view prefixe : {"File:", "Image:", "Fichier:"})
        if (titre.starts_with(prefixe))
            return wiki.espace_fichiers() + ":" +
                   normaliser(titre.substr(prefixe.size()));
    return std::nullopt;
}

ReponseScriptee introuvable_rest(const std::string& chemin, const std::string& detail) {
    return ReponseScriptee::json(
        404, {{"type", "https://mediawiki.org/wiki/HyperSwitch/errors/not_found"},
              {"title", "Not found."},
              {"method", "get"},
              {"detail", detail},
              {"uri", chemin}});
}

// --- API Action ---------------------------------------------------------------------------------

struct Demande {
    const RequeteRecue& requete;
    std::optional<std::string> operator()(std::string_view nom) const {
        return requete.parametre(nom);
    }
    // Absent, "max", unreadable and out-of-range values all give the default, so the caller's
    // default doubles as its maximum. Negative numbers pass through, which is why callers clamp
    // the result before casting it to an unsigned size.
    std::int64_t entier(std::string_view nom, std::int64_t defaut) const {
        auto valeur = requete.parametre(nom);
        if (!valeur || *valeur == "max") return defaut;
        try {
            return std::stoll(*valeur);
        } catch (...) {
            return defaut;
        }
    }
};

// Looks for the text as a plain substring of the title or the extract. An empty text is found at
// position 0 and so matches every page.
bool correspond_recherche(const Json& page, const std::string& texte) {
    std::string cherche = minuscules_ascii(texte);
    return minuscules_ascii(page.value("title", "")).find(cherche) != std::string::npos ||
           minuscules_ascii(page.value("extract", "")).find(cherche) != std::string::npos;
}

// Builds the body of one action=query response. Selection fills the sets of pages, files and
// missing titles; rendering then reads them and records in suite_ what did not fit. The state
// accumulates, so an object serves a single request, and it holds references to the wiki, the
// request and the model, which must outlive it.
class ReponseAction {
  public:
    ReponseAction(const Wiki& wiki, const Demande& demande, const Json& modele,
                  std::uint64_t tirage)
        : wiki_(wiki), demande_(demande), modele_(modele), tirage_(tirage) {}

    Json construire() {
        // Has to come first: the normalised titles, the redirects and the page list read below are
        // all produced by this step.
        choisir_les_pages();
        Json query = Json::object();
        if (!normalises_.empty()) query["normalized"] = normalises_;
        if (!redirections_.empty()) query["redirects"] = redirections_;
        if (demande_("list") == "search") ajouter_recherche(query);
        if (demande_("meta") == "siteinfo")
            query["general"] = {{"mainpage", wiki_.donnees.value("accueil", "Main Page")},
                                {"lang", wiki_.langue}};
        // Rendering the pages may fill suite_, so this must precede the choice between
        // "batchcomplete" and "continue". The flag, rather than the number of pages, decides: a
        // generator that finds nothing still yields an empty "pages" object, while a bare siteinfo
        // or list=search query yields no such key.
        if (selection_faite_) query["pages"] = pages();
        Json reponse = Json::object();
        // The two keys exclude each other: a client repeats its request with the contents of
        // "continue" until a response carries "batchcomplete" instead.
        if (suite_.empty())
            reponse["batchcomplete"] = "";
        else
            reponse["continue"] = suite_;
        if (!query.empty()) reponse["query"] = query;
        return reponse;
    }

  private:
    void choisir_les_pages() {
        // Explicit titles take precedence over a generator; the latter is not consulted when both
        // are present.
        if (auto titres = demande_("titles")) {
            selection_faite_ = true;
            for (const std::string& titre : decouper(*titres, '|')) ajouter_titre(titre);
        } else if (auto generateur = demande_("generator")) {
            selection_faite_ = true;
            if (*generateur == "random") generer_au_hasard();
            if (*generateur == "search")
                generer_par_recherche("gsrsearch", "gsroffset", "gsrlimit", false);
            if (*generateur == "prefixsearch")
                generer_par_recherche("gpssearch", "gpsoffset", "gpslimit", true);
        }
    }

    void ajouter_titre(const std::string& demande) {
        // A title goes through five stages: normalise, record the rewriting, validate, follow
        // redirects, then file it as found or missing. On "fr", "image:tour_eiffel.jpg" becomes
        // "Image:tour eiffel.jpg", then "Fichier:Tour eiffel.jpg", and that pair is reported under
        // "normalized".
        std::string titre = normaliser(demande);
        if (auto fichier = titre_de_fichier(wiki_, titre)) titre = *fichier;
        if (titre != demande && std::none_of(normalises_.begin(), normalises_.end(),
                                             [&](const Json& n) { return n["from"] == demande; }))
            normalises_.push_back({{"fromencoded", false}, {"from", demande}, {"to", titre}});
        // Validation runs on the normalised title, but the report carries the title as requested
        // so that the client can match it to its own list. Returning here keeps an invalid title
        // out of the lookups.
        if (auto raison = raison_invalide(titre)) {
            manquantes_.push_back(
                {{"title", demande}, {"invalidreason", *raison}, {"invalid", ""}});
            return;
        }
        // Without this parameter a redirect is not resolved, and the title is looked up as it
        // stands.
        if (demande_("redirects")) {
            for (int i = 0; i < REDIRECTIONS_SUIVIES; ++i) {
                auto cible = wiki_.redirection(titre);
                if (!cible) break;
                // The same hop is met again when two requested titles share a redirect or when the
                // chain loops. For A -> B -> A the ten hops leave just two entries.
                if (std::none_of(redirections_.begin(), redirections_.end(),
                                 [&](const Json& r) { return r["from"] == titre; }))
                    redirections_.push_back({{"from", titre}, {"to", *cible}});
                titre = *cible;
            }
        }
        // Serves here as a test of the namespace alone; the rewritten title it returns is not
        // used.
        if (titre_de_fichier(wiki_, titre)) {
            if (auto index = wiki_.chercher_fichier(titre))
                fichiers_choisis_.insert(*index);
            else if (std::none_of(manquantes_.begin(), manquantes_.end(),
                                  [&](const Json& m) { return m["title"] == titre; }))
                manquantes_.push_back(
                    {{"ns", 6}, {"title", titre}, {"missing", ""}, {"imagerepository", ""}});
        } else if (auto index = wiki_.chercher(titre)) {
            // Being a set, it merges two requested titles that lead to the same page into one
            // entry. The order of the request is lost, and pages() sorts by identifier anyway.
            choisies_.insert(*index);
        } else if (std::none_of(manquantes_.begin(), manquantes_.end(),
                                [&](const Json& m) { return m["title"] == titre; })) {
            manquantes_.push_back({{"ns", 0}, {"title", titre}, {"missing", ""}});
        }
    }

    std::vector<std::size_t> articles() const {
        std::vector<std::size_t> liste;
        for (std::size_t i = 0; i < wiki_.pages().size(); ++i)
            if (wiki_.article(i)) liste.push_back(i);
        return liste;
    }

    // Les mêmes pages pour une suite qui porte « grncontinue » (le tirage dont elle vient).
    void generer_au_hasard() {
        // Takes a window of consecutive articles chosen by the draw number, so the result is
        // reproducible. With 10 articles and a limit of 3, draw 2 gives positions 6, 7, 8 and draw
        // 3 gives 9, 0, 1.
        std::vector<std::size_t> liste = articles();
        if (liste.empty()) return;
        auto nombre =
            static_cast<std::size_t>(std::max<std::int64_t>(1, demande_.entier("grnlimit", 1)));
        auto tirage = static_cast<std::uint64_t>(
            demande_.entier("grncontinue", static_cast<std::int64_t>(tirage_)));
        // Stopping at the size of the list keeps the modulo from coming back to an article already
        // taken when the limit exceeds the number of articles.
        for (std::size_t i = 0; i < std::min(nombre, liste.size()); ++i)
            choisies_.insert(liste[(tirage * nombre + i) % liste.size()]);
        // Kept apart from suite_ on purpose: written there directly, it would make every random
        // response look unfinished. suivre_les_vues copies it when views remain to be served.
        suite_generateur_ = {{"grncontinue", std::to_string(tirage)}};
    }

    void generer_par_recherche(const char* texte, const char* decalage, const char* limite,
                               bool prefixe) {
        std::string cherche = demande_(texte).value_or("");
        std::vector<std::size_t> trouves;
        for (std::size_t i : articles()) {
            const Json& page = wiki_.pages()[i];
            bool bon = prefixe ? minuscules_ascii(page.value("title", ""))
                                     .starts_with(minuscules_ascii(cherche))
                               : correspond_recherche(page, cherche);
            if (bon) trouves.push_back(i);
        }
        // Clamping before the cast matters: a negative offset or limit would become an enormous
        // unsigned number.
        auto debut =
            static_cast<std::size_t>(std::max<std::int64_t>(0, demande_.entier(decalage, 0)));
        auto nombre =
            static_cast<std::size_t>(std::max<std::int64_t>(1, demande_.entier(limite, 10)));
        for (std::size_t k = debut; k < std::min(trouves.size(), debut + nombre); ++k) {
            choisies_.insert(trouves[k]);
            // The rank counts from 1 over the full result list, not within the response: with an
            // offset of 10 the first page gets 11. page() emits it as "index", which is how a
            // client recovers the order of relevance, since the pages are keyed and sorted by
            // identifier.
            rangs_[trouves[k]] = static_cast<std::int64_t>(k + 1);
        }
        // With 25 matches, offset 0 and limit 10, the next request gets offset 10; at offset 20
        // nothing remains and no continuation is written.
        if (debut + nombre < trouves.size())
            suite_ = Json{{decalage, debut + nombre}, {"continue", std::string(decalage) + "||"}};
    }

    void ajouter_recherche(Json& query) {
        std::string texte = demande_("srsearch").value_or("");
        std::vector<std::size_t> trouves;
        std::int64_t total = 0;
        // The prefix with its opening quote is 9 characters long and the closing quote adds one,
        // hence the 10 below. The size test rejects a lone opening quote, which would otherwise
        // count as the closing one too and make the subtraction wrap.
        if (texte.starts_with("linksto:\"") && texte.ends_with("\"") && texte.size() >= 10) {
            // For linksto:"Paris", 15 characters long, substr(9, 5) gives Paris. Here the total
            // comes from the model's "backlinks" number and the list of results stays empty.
            if (auto index = wiki_.chercher(texte.substr(9, texte.size() - 10)))
                total = wiki_.pages()[*index].value("backlinks", 0);
        } else {
            for (std::size_t i : articles())
                if (correspond_recherche(wiki_.pages()[i], texte)) trouves.push_back(i);
            total = static_cast<std::int64_t>(trouves.size());
        }
        query["searchinfo"] = {{"totalhits", total}};
        Json resultats = Json::array();
        // Zero is allowed here, unlike in the generators: "srlimit=0" gives the total with an
        // empty list.
        auto nombre =
            static_cast<std::size_t>(std::max<std::int64_t>(0, demande_.entier("srlimit", 10)));
        for (std::size_t k = 0; k < std::min(nombre, trouves.size()); ++k)
            resultats.push_back({{"ns", 0},
                                 {"title", wiki_.pages()[trouves[k]]["title"]},
                                 {"pageid", wiki_.id_de(trouves[k])}});
        query["search"] = resultats;
    }

    Json pages() {
        Json resultat = Json::object();
        int negatif = 0;
        // Missing and invalid titles take the keys -1, -2 and so on, in the order they were met,
        // which cannot collide with real identifiers as long as those are positive.
        for (const Json& manquante : manquantes_) resultat[std::to_string(--negatif)] = manquante;
        std::vector<std::size_t> ordre(choisies_.begin(), choisies_.end());
        // The order has to be the same from one request to the next: the langlinks continuation
        // skips pages with a smaller identifier, and the views continuation is a position in this
        // list.
        std::sort(ordre.begin(), ordre.end(),
                  [&](std::size_t a, std::size_t b) { return wiki_.id_de(a) < wiki_.id_de(b); });
        std::set<std::string> proprietes = proprietes_a_servir();
        // One budget for the whole response, passed by reference from page to page, so links spent
        // on one page are no longer available to the next.
        LanglinksRestants langlinks = debut_langlinks();
        auto premiere_vue =
            static_cast<std::size_t>(std::max<std::int64_t>(0, demande_.entier("pvipcontinue", 0)));
        for (std::size_t k = 0; k < ordre.size(); ++k) {
            // With 12 pages, the first response carries the views of positions 0 to 4, the next of
            // 5 to 9 and the last of 10 and 11. Pages outside the window are still listed, without
            // their views.
            bool vues = k >= premiere_vue && k < premiere_vue + VUES_PAR_REPONSE;
            resultat[std::to_string(wiki_.id_de(ordre[k]))] =
                page(ordre[k], proprietes, langlinks, vues);
        }
        for (std::size_t index : fichiers_choisis_)
            resultat[std::to_string(ID_FICHIERS + static_cast<std::int64_t>(index))] =
                page_de_fichier(index, proprietes);
        // Must come after the page loop: langlinks and images replace suite_ entirely, whereas
        // this step adds its keys to it. Done earlier, it would be overwritten, or would stop
        // langlinks from being served.
        if (proprietes.contains("pageviews") && ordre.size() > premiere_vue + VUES_PAR_REPONSE)
            suivre_les_vues(premiere_vue + VUES_PAR_REPONSE, proprietes);
        return resultat;
    }

    // Les propriétés demandées, moins celles qu'une suite dit finies (« continue » = « ...||a|b »).
    std::set<std::string> proprietes_a_servir() const {
        std::set<std::string> proprietes;
        for (const std::string& prop : decouper(demande_("prop").value_or(""), '|'))
            if (!prop.empty()) proprietes.insert(prop);
        // With prop=extracts|info|pageviews and continue "grncontinue||extracts|info", only
        // pageviews remains. A bare "||" names nothing finished, so the whole list is served
        // again; langlinks and images use that form.
        std::string suite = demande_("continue").value_or("");
        if (auto finies = suite.find("||"); finies != std::string::npos)
            for (const std::string& prop : decouper(suite.substr(finies + 2), '|'))
                proprietes.erase(prop);
        return proprietes;
    }

    // La suite des vues : le générateur au même point, les autres propriétés dites finies.
    void suivre_les_vues(std::size_t suivante, const std::set<std::string>& proprietes) {
        std::string finies;
        for (const std::string& prop : proprietes)
            if (prop != "pageviews") finies += (finies.empty() ? "" : "|") + prop;
        std::string generateur;
        for (auto it = suite_generateur_.begin(); it != suite_generateur_.end(); ++it) {
            suite_[it.key()] = it.value();
            generateur = it.key();
        }
        suite_["pvipcontinue"] = std::to_string(suivante);
        // A continuation already set by another step keeps its own "continue" value, so that its
        // properties are not declared finished. With a selection by titles the generator part is
        // empty and the value starts with "||".
        if (!suite_.contains("continue")) suite_["continue"] = generateur + "||" + finies;
    }

    // The number of links the response may still carry, and the page identifier and rank at which
    // to resume, as read from "llcontinue". Zeros mean starting from the beginning.
    struct LanglinksRestants {
        std::int64_t reste;
        std::int64_t depuis_page;
        std::int64_t depuis_rang;
    };

    LanglinksRestants debut_langlinks() const {
        std::int64_t limite = modele_.value("limite_langlinks", LIMITE_LANGLINKS);
        // The model's limit is also the default handed to entier, so "lllimit=max" gives exactly
        // that limit.
        limite = std::min(limite, demande_.entier("lllimit", limite));
        LanglinksRestants restants{limite, 0, 0};
        if (auto suite = demande_("llcontinue")) {
            auto morceaux = decouper(*suite, '|');
            // A continuation that does not have two parts is ignored, and the links start again
            // from the first page.
            if (morceaux.size() == 2) {
                restants.depuis_page = std::stoll(morceaux[0]);
                restants.depuis_rang = std::stoll(morceaux[1]);
            }
        }
        return restants;
    }

    Json page(std::size_t index, const std::set<std::string>& proprietes,
              LanglinksRestants& langlinks, bool avec_vues) {
        // Each block below needs both the requested property and the matching data in the model. A
        // field the model lacks is left out of the response instead of being sent as null, so
        // tests can exercise a client's handling of absent keys.
        const Json& source = wiki_.pages()[index];
        std::int64_t id = wiki_.id_de(index);
        std::string titre = source.value("title", "");
        Json page = {{"pageid", id}, {"ns", source.value("ns", 0)}, {"title", titre}};
        if (source.value("redirect", false)) page["redirect"] = "";
        if (rangs_.contains(index)) page["index"] = rangs_[index];
        if (proprietes.contains("info")) {
            page["contentmodel"] = "wikitext";
            page["pagelanguage"] = wiki_.langue;
            page["touched"] = "2025-01-01T00:00:00Z";
            page["lastrevid"] = id * 10;
            if (source.contains("length")) page["length"] = source["length"];
            if (demande_("inprop").value_or("").find("url") != std::string::npos) {
                std::string adresse =
                    "https://" + wiki_.langue + ".wikipedia.org/wiki/" + encoder_titre(titre);
                // The model may impose its own address; otherwise it is built from the language
                // and the encoded title.
                page["fullurl"] = source.value("fullurl", adresse);
                page["canonicalurl"] = source.value("fullurl", adresse);
            }
        }
        if (proprietes.contains("pageimages")) {
            std::string demandees = demande_("piprop").value_or("thumbnail|name");
            auto largeur = demande_.entier("pithumbsize", 50);
            // Thumbnails are given a 4:3 shape whatever the image: a width of 320 gives a height
            // of 240, and the default 50 gives 37 by integer division.
            if (source.contains("thumbnail") && demandees.find("thumbnail") != std::string::npos)
                page["thumbnail"] = {{"source", source["thumbnail"]},
                                     {"width", largeur},
                                     {"height", largeur * 3 / 4}};
            if (source.contains("original") && demandees.find("original") != std::string::npos)
                page["original"] = {
                    {"source", source["original"]}, {"width", 2000}, {"height", 1500}};
        }
        if (proprietes.contains("description") && source.contains("description")) {
            page["description"] = source["description"];
            page["descriptionsource"] = "local";
        }
        if (proprietes.contains("extracts") && source.contains("extract"))
            page["extract"] = source["extract"];
        if (proprietes.contains("pageviews") && avec_vues) {
            Json vues = vues_de(source, static_cast<int>(demande_.entier("pvipdays", 60)));
            if (!vues.is_null()) page["pageviews"] = vues;
        }
        // Carries the disambiguation mark alone. Its value is empty because the presence of the
        // key is the information; an ordinary page gets no "pageprops".
        if (proprietes.contains("pageprops") && source.value("disambiguation", false)) {
            std::string voulues = demande_("ppprop").value_or("disambiguation");
            if (voulues.find("disambiguation") != std::string::npos)
                page["pageprops"] = {{"disambiguation", ""}};
        }
        if (proprietes.contains("langlinks")) ajouter_langlinks(page, source, id, langlinks);
        if (proprietes.contains("images") && source.contains("images"))
            ajouter_images(page, source, id);
        return page;
    }

    // Les fichiers de la page, « images_par_reponse » à la fois (wiki), la suite par
    // « imcontinue » (« id|position »).
    void ajouter_images(Json& page, const Json& source, std::int64_t id) {
        std::size_t depuis = 0;
        if (auto suite = demande_("imcontinue")) {
            auto morceaux = decouper(*suite, '|');
            // The continuation belongs to one page, so the others return here without an "images"
            // key.
            if (morceaux.size() != 2 || std::stoll(morceaux[0]) != id) return;
            depuis = static_cast<std::size_t>(std::stoll(morceaux[1]));
        }
        const Json& toutes = source["images"];
        // Without "images_par_reponse" the whole list fits in one response. With 7 images, 3 per
        // response and page 1004, the continuations are "1004|3" and "1004|6", and the third
        // response ends the list.
        std::size_t nombre = wiki_.donnees.value("images_par_reponse", toutes.size());
        Json images = Json::array();
        for (std::size_t k = depuis; k < std::min(toutes.size(), depuis + nombre); ++k)
            images.push_back({{"ns", 6}, {"title", toutes[k]}});
        if (depuis + nombre < toutes.size())
            suite_ = Json{{"imcontinue", std::to_string(id) + "|" + std::to_string(depuis + nombre)},
                          {"continue", "||"}};
        if (!images.empty()) page["images"] = images;
    }

    // Une page de fichier : ses informations filtrées par « iiprop » (et la vignette seulement
    // avec « iiurlwidth ») ; une valeur null du modèle donne une page sans `imageinfo`.
    Json page_de_fichier(std::size_t index, const std::set<std::string>& proprietes) const {
        // The index is a position in the object, so the entry is reached by advancing an iterator,
        // which gives both its key (the title) and its value.
        auto it = wiki_.fichiers().begin();
        std::advance(it, static_cast<std::ptrdiff_t>(index));
        Json page = {{"pageid", ID_FICHIERS + static_cast<std::int64_t>(index)},
                     {"ns", 6},
                     {"title", it.key()},
                     {"imagerepository", "shared"}};
        if (!proprietes.contains("imageinfo") || !it.value().is_object()) return page;
        std::set<std::string> voulus;
        for (const std::string& p : decouper(demande_("iiprop").value_or("timestamp|user"), '|'))
            voulus.insert(p);
        // Maps a value of "iiprop" to the model fields it opens: "size" also brings the width and
        // height. Fields the model does not define are skipped.
        const std::map<std::string, std::vector<std::string>> CHAMPS = {
            {"url", {"url", "descriptionurl"}},
            {"size", {"size", "width", "height"}},
            {"mime", {"mime"}},
            {"metadata", {"metadata"}}};
        Json info = Json::object();
        for (const auto& [prop, champs] : CHAMPS)
            if (voulus.contains(prop))
                for (const std::string& champ : champs)
                    if (it.value().contains(champ)) info[champ] = it.value()[champ];
        if (voulus.contains("url") && demande_("iiurlwidth") && it.value().contains("thumburl"))
            info["thumburl"] = it.value()["thumburl"];
        page["imageinfo"] = Json::array({info});
        return page;
    }

    void ajouter_langlinks(Json& page, const Json& source, std::int64_t id,
                           LanglinksRestants& restants) {
        // Pages before the resumption point were completed by earlier responses. Once a
        // continuation exists, later pages wait as well; otherwise they would be served now and
        // again after the resumption.
        if (id < restants.depuis_page || !suite_.empty()) return;
        std::int64_t total = source.value("langlinks", 0);
        // Only the page named by the continuation restarts midway. With a limit of 500 and two
        // pages, 1000 and 1001, of 300 links each, the first response gives 300 and 200 and
        // continues at "1001|200"; the second skips 1000 and gives the last 100.
        std::int64_t rang = id == restants.depuis_page ? restants.depuis_rang : 0;
        Json liens = Json::array();
        for (; rang < total; ++rang) {
            // Tested before adding a link, so a budget that runs out exactly at the end of a page
            // writes no continuation there. The next page that has links writes one at its rank 0.
            if (restants.reste <= 0) {
                suite_ = Json{{"llcontinue", std::to_string(id) + "|" + std::to_string(rang)},
                              {"continue", "||"}};
                break;
            }
            // Invented two-letter codes: rank 0 is "aa", 27 is "bb". They repeat from rank 676,
            // after the 26 × 26 combinations.
            std::string code{static_cast<char>('a' + rang / 26 % 26),
                             static_cast<char>('a' + rang % 26)};
            liens.push_back({{"lang", code}, {"*", page["title"]}});
            --restants.reste;
        }
        if (!liens.empty()) page["langlinks"] = liens;
    }

    const Wiki& wiki_;
    const Demande& demande_;
    const Json& modele_;
    std::uint64_t tirage_;
    bool selection_faite_ = false;
    std::set<std::size_t> choisies_;
    // Separate from choisies_ because these are positions in fichiers(), not in pages(): the same
    // number designates different things in the two sets.
    std::set<std::size_t> fichiers_choisis_;
    std::map<std::size_t, std::int64_t> rangs_;
    Json manquantes_ = Json::array();
    Json normalises_ = Json::array();
    Json redirections_ = Json::array();
    // Empty means the response is complete. Whatever is put here is sent as the "continue" object.
    Json suite_ = Json::object();
    Json suite_generateur_ = Json::object();
};

// La page rendue : son « html », sous « text.* » (ou en texte avec « html_en_texte »).
ReponseScriptee page_rendue(const Wiki& wiki, const Demande& demande) {
    std::string titre = normaliser(demande("page").value_or(""));
    // Resolves redirects silently, unlike ajouter_titre: the response shows just the final title.
    for (int i = 0; demande("redirects") && i < REDIRECTIONS_SUIVIES; ++i) {
        auto cible = wiki.redirection(titre);
        if (!cible) break;
        titre = *cible;
    }
    auto index = wiki.chercher(titre);
    // As with the other Action API errors here, the status stays 200 and the failure is told in
    // the body.
    if (!index)
        return ReponseScriptee::json(
            200, {{"error",
                   {{"code", "missingtitle"}, {"info", "The page you specified doesn't exist."}}}});
    const Json& source = wiki.pages()[*index];
    Json html = source.value("html", "");
    Json parse = {{"title", titre}, {"pageid", wiki.id_de(*index)}};
    parse["text"] = source.value("html_en_texte", false) ? html : Json{{"*", html}};
    return ReponseScriptee::json(200, {{"parse", parse}});
}

ReponseScriptee api_action(const Wiki& wiki, const Json& modele, std::optional<double> retard,
                           std::uint64_t tirage, const RequeteRecue& requete) {
    Demande demande{requete};
    // The simulated lag affects requests that send "maxlag", whatever its value, and is checked
    // before the action so that it applies to parse and query alike. Requests without the
    // parameter are answered normally.
    if (retard && demande("maxlag")) {
        // Truncated for the message and the header, while "lag" keeps the exact figure: 7.8 gives
        // "7 seconds lagged" and a lag of 7.8.
        auto secondes = static_cast<std::int64_t>(*retard);
        ReponseScriptee reponse = ReponseScriptee::json(
            200,
            {{"error",
              {{"code", "maxlag"},
               {"info", "Waiting for 10.64.16.8: " + std::to_string(secondes) + " seconds lagged."},
               {"host", "10.64.16.8"},
               {"lag", *retard},
               {"type", "db"},
               {"*", "See https://" + wiki.langue + ".wikipedia.org/w/api.php for API usage."}}},
             {"servedby", "mw-api-ext.eqiad.main"}});
        return reponse.avec("Retry-After", "5").avec("X-Database-Lag", std::to_string(secondes));
    }
    if (demande("action") == "parse") return page_rendue(wiki, demande);
    // An absent action is an empty optional, which differs from "query", so it ends up here too.
    if (demande("action") != "query")
        return ReponseScriptee::json(
            200,
            {{"error",
              {{"code", "badvalue"}, {"info", "Unrecognized value for parameter \"action\"."}}}});
    return ReponseScriptee::json(200, ReponseAction(wiki, demande, modele, tirage).construire());
}

// --- REST ---------------------------------------------------------------------------------------

ReponseScriptee comptes_de_modifications(const Wiki& wiki, const std::string& chemin) {
    const std::string prefixe = "/w/rest.php/v1/page/";
    // Keeps what lies between the fixed start and end of the path. The title is decoded before its
    // underscores become spaces, then looked up exactly, without capitalisation or redirects.
    std::string titre = decoder_chemin(chemin.substr(
        prefixe.size(),
        chemin.size() - prefixe.size() - std::string("/history/counts/edits").size()));
    std::replace(titre.begin(), titre.end(), '_', ' ');
    auto index = wiki.chercher(titre);
    if (!index)
        return ReponseScriptee::json(
            404,
            {{"messageTranslations", {{"en", "The specified page (" + titre + ") does not exist"}}},
             {"httpCode", 404},
             {"httpReason", "Not Found"}});
    const Json& page = wiki.pages()[*index];
    return ReponseScriptee::json(
        200, {{"count", page.value("edits", 0)}, {"limit", page.value("edits_limit", false)}});
}

ReponseScriptee vues_rest(const Json& modele, const std::string& chemin) {
    // Split before decoding, so that a title containing an encoded slash stays in one piece. The
    // path starts with "/", which makes piece 0 empty and shifts the others by one.
    auto morceaux = decouper(
        chemin, '/');  // "", api, rest_v1, metrics, pageviews, top|per-article, projet, ...
    if (morceaux.size() < 7) return introuvable_rest(chemin, "Unknown route.");
    std::string projet = morceaux[6];
    // The language is what precedes the first dot: "fr.wikipedia" gives "fr". Without a dot the
    // whole name is used.
    std::string langue = projet.substr(0, projet.find('.'));
    const Json& wikis = modele.contains("wikis") ? modele["wikis"] : VIDE;
    const Json& donnees = wikis.contains(langue) ? wikis[langue] : VIDE;
    Wiki wiki{langue, donnees};

    if (morceaux[5] == "top" && morceaux.size() == 11) {
        // The model keys its rankings by year and month, such as "2024/05". The access and day
        // pieces of the path are not read, and the response states fixed values for them.
        std::string mois = morceaux[8] + "/" + morceaux[9];
        if (!donnees.contains("top") || !donnees["top"].contains(mois))
            return introuvable_rest(
                chemin,
                "The date(s) you used are valid, but we either do not have data for those date(s), "
                "or the project you asked for is not loaded yet.");
        Json articles = Json::array();
        int rang = 0;
        for (const Json& article : donnees["top"][mois]) {
            // A copy, because the model is constant. The rank follows the order of the list,
            // starting at 1, and replaces one the model might give.
            Json entree = article;
            entree["rank"] = ++rang;
            articles.push_back(entree);
        }
        return ReponseScriptee::json(200, {{"items", Json::array({{{"project", projet},
                                                                   {"access", "all-access"},
                                                                   {"year", morceaux[8]},
                                                                   {"month", morceaux[9]},
                                                                   {"day", "all-days"},
                                                                   {"articles", articles}}})}});
    }
    if (morceaux[5] == "per-article" && morceaux.size() == 13) {
        std::string titre = decoder_chemin(morceaux[9]);
        std::replace(titre.begin(), titre.end(), '_', ' ');
        auto debut = lire_date_compacte(morceaux[11]);
        auto fin = lire_date_compacte(morceaux[12]);
        auto index = wiki.chercher(titre);
        // An unknown page and an unreadable date get the same 404 as a period without data.
        if (!index || !debut || !fin)
            return introuvable_rest(
                chemin,
                "The date(s) you used are valid, but we either do not have data for those date(s), "
                "or the project you asked for is not loaded yet.");
        const Json& page = wiki.pages()[*index];
        Json items = Json::array();
        auto article = titre;
        std::replace(article.begin(), article.end(), ' ', '_');
        // Both ends are included, so equal dates give one day. A start after the end gives no turn
        // of the loop, and therefore the 404 below.
        for (auto jour = std::chrono::sys_days{*debut}; jour <= std::chrono::sys_days{*fin};
             jour += std::chrono::days{1}) {
            std::string cle = texte_date(std::chrono::year_month_day{jour}, true);
            Json vues;
            // A page with its own "pageviews" does not fall back on "vues_par_jour": a day missing
            // from its list stays null and is left out of the items, which leaves a gap instead of
            // a zero.
            if (page.contains("pageviews") && page["pageviews"].contains(cle))
                vues = page["pageviews"][cle];
            else if (!page.contains("pageviews") && page.contains("vues_par_jour"))
                vues = page["vues_par_jour"];
            if (vues.is_null()) continue;
            items.push_back(
                {{"project", projet},
                 {"article", article},
                 {"granularity", "daily"},
                 {"timestamp", texte_date(std::chrono::year_month_day{jour}, false) + "00"},
                 {"access", "all-access"},
                 {"agent", "user"},
                 {"views", vues}});
        }
        if (items.empty())
            return introuvable_rest(
                chemin,
                "The date(s) you used are valid, but we either do not have data for those date(s), "
                "or the project you asked for is not loaded yet.");
        return ReponseScriptee::json(200, {{"items", items}});
    }
    return introuvable_rest(chemin, "Unknown route.");
}

// La liste des médias d'un article : son « media » ([{title, type}]), 404 pour un inconnu.
ReponseScriptee liste_des_medias(const Wiki& wiki, const std::string& chemin) {
    const std::string prefixe = "/api/rest_v1/page/media-list/";
    std::string titre = decoder_chemin(chemin.substr(prefixe.size()));
    std::replace(titre.begin(), titre.end(), '_', ' ');
    auto index = wiki.chercher(titre);
    if (!index) return introuvable_rest(chemin, "Page or revision not found.");
    // A known article without "media" gives 200 with an empty list, which is distinct from the 404
    // of an unknown one. The revision and "tid" are constants.
    return ReponseScriptee::json(
        200, {{"revision", "1"},
              {"tid", "00000000-0000-0000-0000-000000000000"},
              {"items", wiki.pages()[*index].value("media", Json::array())}});
}

// « Range: bytes=A-B » (B facultatif) honoré : 206 et Content-Range, 416 au-delà de la fin.
ReponseScriptee avec_plage(ReponseScriptee reponse, const RequeteRecue& requete) {
    auto plage = requete.entete("Range");
    // A header in another unit is ignored and the full body is sent. Responses other than 200 pass
    // through untouched, so a 404 stays a 404.
    if (!plage || !plage->starts_with("bytes=") || reponse.statut != 200) return reponse;
    auto tiret = plage->find('-');
    if (tiret == std::string::npos) return reponse;
    const std::size_t taille = reponse.corps.size();
    std::size_t debut = std::stoull(plage->substr(6, tiret - 6));
    std::string fin_texte = plage->substr(tiret + 1);
    // An open range runs to the last byte. For an empty body taille - 1 wraps around, but the test
    // just below returns before the value is used.
    std::size_t fin = fin_texte.empty() ? taille - 1 : std::stoull(fin_texte);
    if (debut >= taille) {
        ReponseScriptee refus = ReponseScriptee::texte(416, "");
        refus.entetes.emplace_back("Content-Range", "bytes */" + std::to_string(taille));
        return refus;
    }
    // An end past the body is cut back: for 100 bytes, "bytes=90-199" gives 10 bytes and "bytes
    // 90-99/100". Both bounds are inclusive, hence the + 1 in the length.
    fin = std::min(fin, taille - 1);
    reponse.statut = 206;
    reponse.corps = reponse.corps.substr(debut, fin - debut + 1);
    reponse.entetes.emplace_back("Content-Range", "bytes " + std::to_string(debut) + "-" +
                                                      std::to_string(fin) + "/" +
                                                      std::to_string(taille));
    return reponse;
}

// Un fichier déposé dans le modèle (« televersements » : chemin -> octets, texte ou binaire).
std::optional<ReponseScriptee> televersement(const Json& modele, const std::string& chemin) {
    // No value means the model does not hold this path, and the caller then turns to the files on
    // disk.
    if (!modele.contains("televersements") || !modele["televersements"].contains(chemin))
        return std::nullopt;
    const Json& octets = modele["televersements"][chemin];
    ReponseScriptee reponse;
    if (octets.is_binary())
        reponse.corps.assign(octets.get_binary().begin(), octets.get_binary().end());
    else
        reponse.corps = octets.get<std::string>();
    reponse.entetes.emplace_back("Content-Type", "image/gif");
    return reponse;
}

ReponseScriptee fichier(const fs::path& fixtures, const std::string& chemin) {
    // Decoding comes first so that encoded dots and slashes are seen by the normalisation.
    // relative_path drops the leading "/", without which joining with the fixtures directory would
    // discard that directory.
    fs::path relatif = fs::path(decoder_chemin(chemin)).relative_path().lexically_normal();
    // After normalisation, ".." can remain only at the front: "/a/../b.png" becomes "b.png", while
    // "/a/../../b" becomes "../b" and is refused.
    if (fixtures.empty() || relatif.empty() || *relatif.begin() == "..")
        return ReponseScriptee::texte(404, "Not Found");
    std::ifstream flux(fixtures / "fichiers" / relatif, std::ios::binary);
    if (!flux) return ReponseScriptee::texte(404, "Not Found");
    ReponseScriptee reponse;
    // The empty braces build the end-of-stream iterator, so the whole file is read.
    reponse.corps.assign(std::istreambuf_iterator<char>(flux), {});
    static const std::map<std::string, std::string> TYPES = {
        {".gif", "image/gif"},   {".png", "image/png"},   {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"}, {".webp", "image/webp"}, {".svg", "image/svg+xml"}};
    // The extension is lowered first, so ".JPG" is served as image/jpeg; an unknown one gets the
    // generic binary type.
    auto type = TYPES.find(minuscules_ascii(relatif.extension().string()));
    reponse.entetes.emplace_back("Content-Type",
                                 type != TYPES.end() ? type->second : "application/octet-stream");
    return reponse;
}

}  // namespace

// Entry point: picks the service from the host, then from the path. "retard" is the simulated
// database lag, if there is one, and "tirage" selects the random batch. A path no branch
// recognises falls through to the final 404.
ReponseScriptee repondre_selon_modele(const Json& modele, std::optional<double> retard,
                                      const fs::path& fixtures, std::uint64_t tirage,
                                      const RequeteRecue& requete) {
    const std::string& hote = requete.hote;
    if (hote.ends_with(".wikipedia.org")) {
        std::string langue = hote.substr(0, hote.find('.'));
        const Json& wikis = modele.contains("wikis") ? modele["wikis"] : VIDE;
        // A language the model does not define gets an empty wiki, so its pages are reported
        // missing by the service itself rather than by a bare 404.
        Wiki wiki{langue, wikis.contains(langue) ? wikis[langue] : VIDE};
        if (requete.chemin == "/w/api.php")
            return api_action(wiki, modele, retard, tirage, requete);
        if (requete.chemin.starts_with("/api/rest_v1/page/media-list/"))
            return liste_des_medias(wiki, requete.chemin);
        if (requete.chemin.starts_with("/w/rest.php/v1/page/") &&
            requete.chemin.ends_with("/history/counts/edits"))
            return comptes_de_modifications(wiki, requete.chemin);
    }
    // An exact comparison, since the view services live on the bare domain; the leading dot in the
    // next test keeps that domain from being taken for a file host.
    if (hote == "wikimedia.org" && requete.chemin.starts_with("/api/rest_v1/metrics/pageviews/"))
        return vues_rest(modele, requete.chemin);
    // A file held by the model wins over one on disk. The argument of value_or is evaluated in
    // either case, so the disk is read even when the model answers. The range is applied last, to
    // whichever response was chosen.
    if (hote.ends_with(".wikimedia.org"))
        return avec_plage(
            televersement(modele, requete.chemin).value_or(fichier(fixtures, requete.chemin)),
            requete);
    return ReponseScriptee::texte(404, "Not Found");
}

}  // namespace tests
