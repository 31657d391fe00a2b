// Une requête de l'API Action suivie de ses suites, ses pages fusionnées : une liste (`images`,
// `imageinfo`...) que Wikipédia répartit sur plusieurs réponses revient entière au lieu d'être
// écrasée par la dernière. Les normalisations et redirections de toutes les réponses sont
// rassemblées sans être chaînées : c'est l'affaire de l'appelant. Rien n'est gardé entre deux
// appels ; chaque réponse passe par la requête polie.
#include <nlohmann/json.hpp>

#include "tessilombe/wikipedia/articles_interne.hpp"
#include "tessilombe/wikipedia/images.hpp"

namespace tessilombe::wikipedia {

namespace {

using Json = nlohmann::ordered_json;

// Le titre, sinon l'id de page, sinon la clé de l'entrée, en texte.
std::string cle_de_page(const std::string& cle, const Json& page) {
    auto titre = page.find("title");
    if (titre != page.end() && !titre->is_null() &&
        !(titre->is_string() && titre->get<std::string>().empty()))
        return titre->is_string() ? titre->get<std::string>() : titre->dump();
    auto id = page.find("pageid");
    if (id != page.end() && !id->is_null() && *id != 0 && !(id->is_boolean() && !id->get<bool>()))
        return id->is_string() ? id->get<std::string>() : id->dump();
    return cle;
}

void fusionner_page(Json& fusion, const Json& page) {
    for (auto it = page.begin(); it != page.end(); ++it) {
        auto deja = fusion.find(it.key());
        if (it.value().is_array() && deja != fusion.end() && deja->is_array())
            for (const Json& element : it.value()) deja->push_back(element);
        else
            fusion[it.key()] = it.value();
    }
}

void noter_redirections(const Json& liste, Redirections& redirections) {
    if (!liste.is_array()) return;
    for (const Json& paire : liste) {
        if (!paire.is_object() || !paire.contains("from") || !paire.contains("to")) continue;
        auto texte = [](const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); };
        std::string de = texte(paire["from"]);
        std::string vers = texte(paire["to"]);
        auto meme = std::find_if(redirections.begin(), redirections.end(),
                                 [&](const auto& r) { return r.first == de; });
        if (meme != redirections.end())
            meme->second = std::move(vers);
        else
            redirections.emplace_back(std::move(de), std::move(vers));
    }
}

const Json& membre(const Json& objet, const char* nom) {
    static const Json VIDE;
    if (!objet.is_object()) return VIDE;
    auto it = objet.find(nom);
    return it == objet.end() ? VIDE : *it;
}

}  // namespace

std::optional<std::string> redirige(const Redirections& redirections, std::string_view titre) {
    for (const auto& [de, vers] : redirections)
        if (de == titre) return vers;
    return std::nullopt;
}

ReponseComplete appeler_api_complet(const Parametres& params, int suites_max) {
    ReponseComplete resultat{Json::object(), {}};
    std::optional<Parametres> travail = params;
    for (int envoi = 0; travail && envoi < suites_max; ++envoi) {
        Json reponse = requete(url_api(), *travail);
        const Json& query = membre(reponse, "query");
        const Json& pages = membre(query, "pages");
        if (pages.is_object()) {
            for (auto it = pages.begin(); it != pages.end(); ++it) {
                if (!it.value().is_object()) continue;
                std::string cle = cle_de_page(it.key(), it.value());
                if (!resultat.pages.contains(cle)) resultat.pages[cle] = Json::object();
                fusionner_page(resultat.pages[cle], it.value());
            }
        }
        noter_redirections(membre(query, "normalized"), resultat.redirections);
        noter_redirections(membre(query, "redirects"), resultat.redirections);
        travail = interne::suite_de(reponse, std::move(*travail));
    }
    return resultat;
}

}  // namespace tessilombe::wikipedia
