/*
 * Makes a throwaway certificate authority and a server certificate signed by it, then returns them
 * as PEM text with the server key. Both certificates start from the same base, receive their
 * extensions and are signed last, because the signature covers everything set before it. The
 * authority has to be complete first, since the server certificate takes its issuer name and key
 * identifier from it. OpenSSL objects are held by unique_ptr with their own release functions, so
 * an exception at a checked step frees them.
 */
#include "outils/certificat_essai.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace tests {

namespace {

using Cle = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificat = std::unique_ptr<X509, decltype(&X509_free)>;

void verifier(bool ok, const char* etape) {
    if (!ok) throw std::runtime_error(std::string("fabrication du certificat d'essai : ") + etape);
}

Cle nouvelle_cle() {
    Cle cle(EVP_EC_gen("P-256"), EVP_PKEY_free);
    verifier(cle != nullptr, "clé");
    return cle;
}

// The issuer is passed because some extensions read it: "keyid" copies the identifier found in the
// issuer's certificate. For the authority, both arguments are the same object.
void ajouter_extension(X509* certificat, X509* emetteur, int nid, const std::string& valeur) {
    X509V3_CTX contexte;
    X509V3_set_ctx(&contexte, emetteur, certificat, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &contexte, nid, valeur.c_str());
    verifier(extension != nullptr, "extension");
    // X509_add_ext stores a copy, at the end of the list for -1, so the local extension must still
    // be freed.
    X509_add_ext(certificat, extension, -1);
    X509_EXTENSION_free(extension);
}

Certificat nouveau_certificat(EVP_PKEY* cle, const std::string& nom_commun, long serie) {
    Certificat certificat(X509_new(), X509_free);
    verifier(certificat != nullptr, "certificat");
    // X.509 numbers versions from zero: 2 means version 3, the one that allows extensions.
    X509_set_version(certificat.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificat.get()), serie);
    // Validity starts an hour in the past, so a slightly late clock still accepts the certificate,
    // and ends 30 days from now.
    X509_gmtime_adj(X509_getm_notBefore(certificat.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificat.get()), 30L * 24 * 3600);
    X509_set_pubkey(certificat.get(), cle);
    // This name belongs to the certificate: it is edited in place and must not be freed.
    X509_NAME* nom = X509_get_subject_name(certificat.get());
    X509_NAME_add_entry_by_txt(nom, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(nom_commun.c_str()), -1, -1,
                               0);
    return certificat;
}

std::string en_pem(X509* certificat) {
    std::unique_ptr<BIO, decltype(&BIO_free)> tampon(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(tampon.get(), certificat);
    char* donnees = nullptr;
    long taille = BIO_get_mem_data(tampon.get(), &donnees);
    // The bytes belong to the BIO, so they are copied into the string before the BIO is released.
    return std::string(donnees, static_cast<std::size_t>(taille));
}

std::string en_pem(EVP_PKEY* cle) {
    std::unique_ptr<BIO, decltype(&BIO_free)> tampon(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PrivateKey(tampon.get(), cle, nullptr, nullptr, 0, nullptr, nullptr);
    char* donnees = nullptr;
    long taille = BIO_get_mem_data(tampon.get(), &donnees);
    return std::string(donnees, static_cast<std::size_t>(taille));
}

}  // namespace

CertificatEssai fabriquer_certificat(const std::vector<std::string>& noms) {
    Cle cle_autorite = nouvelle_cle();
    Certificat autorite =
        nouveau_certificat(cle_autorite.get(), "Autorité d'essai de Tessilombe", 1);
    // Issuer and subject are the same, which makes the authority self-signed.
    X509_set_issuer_name(autorite.get(), X509_get_subject_name(autorite.get()));
    ajouter_extension(autorite.get(), autorite.get(), NID_basic_constraints, "critical,CA:TRUE");
    ajouter_extension(autorite.get(), autorite.get(), NID_key_usage,
                      "critical,keyCertSign,cRLSign");
    // "hash" is computed from the public key, already set by nouveau_certificat. The server's
    // authority key identifier below depends on this extension.
    ajouter_extension(autorite.get(), autorite.get(), NID_subject_key_identifier, "hash");
    verifier(X509_sign(autorite.get(), cle_autorite.get(), EVP_sha256()) > 0,
             "signature de l'autorité");

    Cle cle_serveur = nouvelle_cle();
    Certificat serveur =
        nouveau_certificat(cle_serveur.get(), noms.empty() ? "localhost" : noms.front(), 2);
    X509_set_issuer_name(serveur.get(), X509_get_subject_name(autorite.get()));
    std::string alternatifs;
    // The names {"a.test", "b.test"} become "DNS:a.test,DNS:b.test".
    for (const auto& nom : noms) alternatifs += (alternatifs.empty() ? "DNS:" : ",DNS:") + nom;
    ajouter_extension(serveur.get(), autorite.get(), NID_basic_constraints, "critical,CA:FALSE");
    ajouter_extension(serveur.get(), autorite.get(), NID_key_usage, "critical,digitalSignature");
    ajouter_extension(serveur.get(), autorite.get(), NID_ext_key_usage, "serverAuth");
    ajouter_extension(serveur.get(), autorite.get(), NID_subject_alt_name, alternatifs);
    ajouter_extension(serveur.get(), autorite.get(), NID_authority_key_identifier, "keyid");
    // Signed with the authority's key, not the server's own: this is what links the chain.
    verifier(X509_sign(serveur.get(), cle_autorite.get(), EVP_sha256()) > 0,
             "signature du serveur");

    std::string pem_autorite = en_pem(autorite.get());
    // The server certificate comes first and its issuer after it, the order TLS expects in a
    // chain.
    return CertificatEssai{pem_autorite, en_pem(serveur.get()) + pem_autorite,
                           en_pem(cle_serveur.get())};
}

}  // namespace tests
