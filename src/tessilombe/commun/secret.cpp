// Hachage lent et salé des secrets, et comparaison en temps constant. Un texte gardé dont le
// nombre d'itérations sort des bornes est refusé : une sauvegarde trafiquée ne doit ni affaiblir
// le code ni faire tourner le serveur des minutes à chaque essai.
#include "tessilombe/commun/secret.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace tessilombe::commun {

namespace {

// The trailing '$' belongs to the prefix, so once lire has stripped it the iteration count starts
// at position 0.
constexpr std::string_view PREFIXE = "pbkdf2-sha256$";
constexpr int ITERATIONS = 600000;
// Both bounds are inclusive and apply to the count read back from a stored text. ITERATIONS must
// stay between them, or hacher_secret would produce texts that lire refuses.
constexpr int ITERATIONS_MIN = 100000;
constexpr int ITERATIONS_MAX = 10000000;
// The sizes are in bytes and fix the stored text: 32 hex digits of salt and 64 of digest. Changing
// either one makes lire refuse the texts already stored.
constexpr std::size_t TAILLE_SEL = 16;
constexpr std::size_t TAILLE_EMPREINTE = 32;

std::string hexadecimal(const unsigned char* octets, std::size_t taille) {
    static constexpr char CHIFFRES[] = "0123456789abcdef";
    std::string texte;
    texte.reserve(taille * 2);
    for (std::size_t i = 0; i < taille; ++i) {
        // High half first: the byte 0xa7 gives 'a' (10), then '7'.
        texte += CHIFFRES[octets[i] >> 4];
        texte += CHIFFRES[octets[i] & 0x0f];
    }
    return texte;
}

// Strict inverse of hexadecimal: exactly two digits per expected byte, and uppercase is refused,
// so a given run of bytes has a single accepted spelling.
std::optional<std::string> octets_hexadecimaux(std::string_view texte, std::size_t taille) {
    if (texte.size() != taille * 2) return std::nullopt;
    std::string octets;
    for (std::size_t i = 0; i < texte.size(); i += 2) {
        int valeur = 0;
        for (char c : texte.substr(i, 2)) {
            int chiffre = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (chiffre < 0) return std::nullopt;
            // For "a7", valeur goes from 0 to 10, then to 10 * 16 + 7 = 167.
            valeur = valeur * 16 + chiffre;
        }
        octets += static_cast<char>(valeur);
    }
    return octets;
}

// The result depends only on the secret, the salt and the count, which is what lets
// secret_correspond recompute a stored digest.
std::array<unsigned char, TAILLE_EMPREINTE> deriver(std::string_view secret, std::string_view sel,
                                                    int iterations) {
    std::array<unsigned char, TAILLE_EMPREINTE> empreinte{};
    if (PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()),
                          reinterpret_cast<const unsigned char*>(sel.data()),
                          static_cast<int>(sel.size()), iterations, EVP_sha256(),
                          static_cast<int>(empreinte.size()), empreinte.data()) != 1)
        throw std::runtime_error("hachage du secret impossible");
    return empreinte;
}

struct Hache {
    int iterations;
    std::string sel;
    std::string empreinte;
};

std::optional<Hache> lire(std::string_view texte) {
    if (!texte.starts_with(PREFIXE)) return std::nullopt;
    texte.remove_prefix(PREFIXE.size());
    auto dollar = texte.find('$');
    // An empty count or a leading zero is refused here; from_chars would read "0600000" as 600000
    // and so admit a second spelling of the same count.
    if (dollar == std::string_view::npos || dollar == 0 || texte[0] == '0') return std::nullopt;
    int iterations = 0;
    auto [fin, ec] = std::from_chars(texte.data(), texte.data() + dollar, iterations);
    // from_chars stops without an error at the first character that is not a digit: "600000x"
    // yields 600000 with fin on the 'x'. Comparing fin with the '$' catches this, while ec catches
    // a count too large for an int.
    if (ec != std::errc() || fin != texte.data() + dollar) return std::nullopt;
    if (iterations < ITERATIONS_MIN || iterations > ITERATIONS_MAX) return std::nullopt;
    texte.remove_prefix(dollar + 1);
    dollar = texte.find('$');
    if (dollar == std::string_view::npos) return std::nullopt;
    auto sel = octets_hexadecimaux(texte.substr(0, dollar), TAILLE_SEL);
    // Everything after the second '$' is taken as the digest, so an extra field or a trailing
    // character fails the length check.
    auto empreinte = octets_hexadecimaux(texte.substr(dollar + 1), TAILLE_EMPREINTE);
    if (!sel || !empreinte) return std::nullopt;
    return Hache{iterations, *sel, *empreinte};
}

}  // namespace

// Each call draws a new salt, so hashing the same secret twice gives different texts. Two stored
// texts can't be compared to tell whether their secrets match; secret_correspond has to do it.
std::string hacher_secret(std::string_view secret) {
    std::array<unsigned char, TAILLE_SEL> sel{};
    // A failed draw throws, since going on would hash with the salt still filled with zeros.
    if (RAND_bytes(sel.data(), static_cast<int>(sel.size())) != 1)
        throw std::runtime_error("tirage du sel impossible");
    auto empreinte =
        deriver(secret, {reinterpret_cast<const char*>(sel.data()), sel.size()}, ITERATIONS);
    return std::string(PREFIXE) + std::to_string(ITERATIONS) + "$" +
           hexadecimal(sel.data(), sel.size()) + "$" +
           hexadecimal(empreinte.data(), empreinte.size());
}

bool secret_hache_valide(std::string_view texte) {
    return lire(texte).has_value();
}

bool secret_correspond(std::string_view secret, std::string_view hache) {
    auto lu = lire(hache);
    if (!lu) return false;
    // The salt and count come from the stored text, not from ITERATIONS, so a text made under
    // another admitted count still matches.
    auto empreinte = deriver(secret, lu->sel, lu->iterations);
    return egaux_temps_constant({reinterpret_cast<const char*>(empreinte.data()), empreinte.size()},
                                lu->empreinte);
}

bool egaux_temps_constant(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp reads the same number of bytes from both sides, so lengths must agree first.
    // Only the contents are compared in constant time; a difference in length returns at once.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {

// The buffer fits the largest digest OpenSSL offers, and EVP_Digest sets taille to the real
// length, so the returned string holds just the digest. A null algorithm throws under the given
// name.
std::string condense(std::string_view octets, const EVP_MD* algorithme, const char* nom) {
    unsigned char resume[EVP_MAX_MD_SIZE];
    unsigned int taille = 0;
    if (algorithme == nullptr ||
        EVP_Digest(octets.data(), octets.size(), resume, &taille, algorithme, nullptr) != 1)
        throw std::runtime_error(std::string(nom) + " indisponible");
    return std::string(reinterpret_cast<const char*>(resume), taille);
}

const unsigned char* brut(std::string_view octets) {
    return reinterpret_cast<const unsigned char*>(octets.data());
}

struct LibereCle {
    void operator()(EVP_PKEY* cle) const { EVP_PKEY_free(cle); }
};
struct LibereContexte {
    void operator()(EVP_MD_CTX* contexte) const { EVP_MD_CTX_free(contexte); }
};
using Contexte = std::unique_ptr<EVP_MD_CTX, LibereContexte>;

constexpr std::size_t TAILLE_CLE_ED25519 = 32;
constexpr std::size_t TAILLE_SIGNATURE_ED25519 = 64;

}  // namespace

std::string sha256(std::string_view octets) {
    return condense(octets, EVP_sha256(), "SHA-256");
}

std::string sha512(std::string_view octets) {
    return condense(octets, EVP_sha512(), "SHA-512");
}

std::string sha3_256(std::string_view octets) {
    return condense(octets, EVP_sha3_256(), "SHA3-256");
}

struct CleEd25519::Cle {
    std::unique_ptr<EVP_PKEY, LibereCle> cle;
};

// The members are filled only once the key is made and its public half read back; on any earlier
// throw, the local unique_ptr frees the OpenSSL key.
CleEd25519::CleEd25519(std::string_view graine) {
    if (graine.size() != TAILLE_CLE_ED25519)
        throw std::invalid_argument("graine Ed25519 de taille invalide");
    std::unique_ptr<EVP_PKEY, LibereCle> cle(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, brut(graine), graine.size()));
    if (!cle) throw std::runtime_error("clé Ed25519 refusée par OpenSSL");
    std::string publique(TAILLE_CLE_ED25519, '\0');
    std::size_t taille = publique.size();
    // On input taille is the room available, on output the number of bytes written, hence the
    // second check.
    if (EVP_PKEY_get_raw_public_key(cle.get(), reinterpret_cast<unsigned char*>(publique.data()),
                                    &taille) != 1 ||
        taille != TAILLE_CLE_ED25519)
        throw std::runtime_error("clé publique Ed25519 illisible");
    cle_ = std::make_unique<Cle>(Cle{std::move(cle)});
    publique_ = std::move(publique);
}

// Defaulted here because destroying or moving a unique_ptr to Cle needs the complete type, which
// the header only declares. A moved-from key has a null cle_, and signer dereferences it, so it
// must not sign.
CleEd25519::~CleEd25519() = default;
CleEd25519::CleEd25519(CleEd25519&&) noexcept = default;
CleEd25519& CleEd25519::operator=(CleEd25519&&) noexcept = default;

std::string CleEd25519::signer(std::string_view message) const {
    // Un contexte par signature : la clé elle-même n'est que lue, d'où l'usage depuis plusieurs
    // fils.
    Contexte contexte(EVP_MD_CTX_new());
    std::string signature(TAILLE_SIGNATURE_ED25519, '\0');
    // Room available before EVP_DigestSign, length written after it. The digest argument of the
    // init call is null because Ed25519 does its own hashing, and the message goes in whole, in
    // one call.
    std::size_t taille = signature.size();
    if (!contexte ||
        EVP_DigestSignInit(contexte.get(), nullptr, nullptr, nullptr, cle_->cle.get()) != 1 ||
        EVP_DigestSign(contexte.get(), reinterpret_cast<unsigned char*>(signature.data()), &taille,
                       brut(message), message.size()) != 1 ||
        taille != TAILLE_SIGNATURE_ED25519)
        throw std::runtime_error("signature Ed25519 impossible");
    return signature;
}

bool verifier_ed25519(std::string_view publique, std::string_view message,
                      std::string_view signature) {
    if (publique.size() != TAILLE_CLE_ED25519 || signature.size() != TAILLE_SIGNATURE_ED25519)
        return false;
    std::unique_ptr<EVP_PKEY, LibereCle> cle(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, brut(publique), publique.size()));
    Contexte contexte(EVP_MD_CTX_new());
    if (!cle || !contexte ||
        EVP_DigestVerifyInit(contexte.get(), nullptr, nullptr, nullptr, cle.get()) != 1)
        return false;
    // OpenSSL returns 0 for a wrong signature and may return a negative value for other errors;
    // comparing with 1 turns both into false.
    return EVP_DigestVerify(contexte.get(), brut(signature), signature.size(), brut(message),
                            message.size()) == 1;
}

bool ed25519_disponible() {
    // The trial makes a key, signs and verifies. The static is initialised once even if several
    // threads arrive together, and its result, failure included, holds until the process ends.
    static const bool disponible = [] {
        try {
            CleEd25519 cle(std::string(TAILLE_CLE_ED25519, '\0'));
            return verifier_ed25519(cle.publique(), "essai", cle.signer("essai"));
        } catch (const std::exception&) {
            return false;
        }
    }();
    return disponible;
}

}  // namespace tessilombe::commun
