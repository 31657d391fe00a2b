// Empreintes des signatures stockées (tables `signatures_cartes` et `signatures_groupes`, tenues
// par les déclencheurs de base/annexes.cpp) : les déclencheurs remettent à NULL l'empreinte d'une
// carte ajoutée ou changée, et le programme la calcule ici, l'empreinte SHA-256 de
// `signature_carte`, dans une transaction (celle de l'appelant s'il en a une).
#include <openssl/evp.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/cartes_interne.hpp"
#include "tessilombe/base/ecritures.hpp"

namespace tessilombe::base {

namespace {

constexpr std::string_view A_REFAIRE =
    "SELECT s.carte_id, x.titre, x.rarete, x.description, x.intro, x.surnom, x.personnalisee, "
    "COALESCE(x.url_image, x.url_miniature), k.zoom, k.x, k.y, x.id IS NULL AS orpheline "
    "FROM signatures_cartes s LEFT JOIN cartes x ON x.id = s.carte_id "
    "LEFT JOIN cadrage_carte k ON k.carte_id = x.id WHERE s.sig IS NULL";

}  // namespace

namespace interne {

Blob empreinte_signature(const std::string& signature) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> octets{};
    unsigned int taille = 0;
    if (EVP_Digest(signature.data(), signature.size(), octets.data(), &taille, EVP_sha256(),
                   nullptr) != 1) {
        throw std::runtime_error("empreinte SHA-256 impossible");
    }
    return Blob{std::string(reinterpret_cast<const char*>(octets.data()), taille)};
}

void calculer_signatures(Connexion& conn) {
    std::vector<std::pair<std::int64_t, std::optional<Blob>>> calculees;
    {
        auto lignes = conn.preparer(A_REFAIRE);
        std::vector<Valeur> arguments(10);
        while (lignes.avancer()) {
            // Une ligne sans carte ne devrait pas exister ; elle resterait à refaire pour toujours.
            if (lignes.entier("orpheline")) {
                calculees.emplace_back(lignes.entier(0), std::nullopt);
                continue;
            }
            for (std::size_t i = 0; i < arguments.size(); ++i)
                arguments[i] = lignes.valeur(static_cast<int>(i) + 1);
            calculees.emplace_back(lignes.entier(0),
                                   empreinte_signature(signature_carte(arguments)));
        }
    }
    // Chacune préparée à sa première ligne : un lot sans orpheline ne compile pas la suppression.
    std::optional<Requete> ecrire;
    std::optional<Requete> retirer;
    auto lancer = [&conn](std::optional<Requete>& requete, std::string_view sql,
                          const auto&... valeurs) {
        if (!requete) requete.emplace(conn.preparer(sql));
        requete->reinitialiser();
        requete->lier_tout(valeurs...);
        requete->executer();
    };
    for (const auto& [carte_id, sig] : calculees) {
        if (sig)
            lancer(ecrire,
                   "UPDATE signatures_cartes SET sig = ? WHERE carte_id = ? AND sig IS NULL", *sig,
                   carte_id);
        else
            lancer(retirer, "DELETE FROM signatures_cartes WHERE carte_id = ?", carte_id);
    }
}

bool completer(Connexion& conn, std::string_view reste, void (*calculer)(Connexion&)) {
    try {
        if (!conn.valeur<std::int64_t>(reste)) return true;
        if (conn.en_transaction()) {
            calculer(conn);
            return true;
        }
        // Un ménage, pas une demande : sans le droit d'écrire (une restauration demandée ou en
        // cours), l'appelant se passe des tables dérivées et calcule depuis les cartes ; un appel
        // suivant les complétera.
        auto droit = menage_admis();
        if (!droit) return false;
        transaction(conn, [&] { calculer(conn); });
        return true;
    } catch (const ErreurBase&) {
        // Lecture seule, base occupée, tables absentes (base d'avant ces tables) : le calcul
        // complet prend le relais.
        return false;
    }
}

bool completer_signatures(Connexion& conn) {
    return completer(conn, "SELECT 1 FROM signatures_cartes WHERE sig IS NULL LIMIT 1",
                     calculer_signatures);
}

}  // namespace interne

}  // namespace tessilombe::base
