// Enveloppe de libzip : une archive lue (répertoire central, membres lus par blocs avec leur
// somme de contrôle) et une archive écrite (membres stockés ou compressés au niveau 6, Zip64 au
// besoin, noms UTF-8 avec le bit 11, modes dans les attributs externes, dates jamais avant 1980).
//
// libzip n'écrit les octets qu'à la fermeture, membre après membre, dans l'ordre d'ajout, en
// lisant chaque source par blocs : rien n'est tenu entier en mémoire. Elle passe par un fichier
// temporaire voisin (« <nom>.XXXXXX ») qu'elle renomme sur le nom demandé.
#include <zip.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>

#include "plateforme/plateforme.hpp"
#include "tessilombe/commun/erreurs.hpp"
#include "tessilombe/sauvegardes/interne.hpp"

namespace fs = std::filesystem;

namespace tessilombe::sauvegardes::interne {

namespace {

// libzip prend les chemins en octets : ceux du système sous POSIX, de l'UTF-8 sous Windows.
std::string chemin_zip(const fs::path& chemin) {
    return plateforme::texte_utf8(chemin);
}

// L'erreur du système que libzip a rencontrée (une écriture refusée faute de place...) reste
// lisible à côté de sa phrase.
ErreurArchive erreur_zip(zip_error_t* erreur) {
    std::error_code systeme;
    // The system code is kept only when libzip says the failure came from the system; otherwise
    // `systeme` stays empty, and the test below is skipped.
    if (zip_error_system_type(erreur) == ZIP_ET_SYS)
        systeme = std::error_code(zip_error_code_system(erreur), std::generic_category());
    if (systeme && commun::plus_de_place(systeme))
        return ErreurArchive("plus de place sur le disque", systeme);
    return ErreurArchive(zip_error_strerror(erreur), systeme);
}

[[noreturn]] void echouer_archive(zip_t* archive) {
    throw erreur_zip(zip_get_error(archive));
}

std::uint32_t lire_u32(const unsigned char* p) {
    // Bytes come lowest first whatever the host's order: 50 4b 05 06 gives 0x06054b50. Each is
    // widened to 32 unsigned bits before the shift, since a plain int shifted by 24 could run into
    // its sign bit.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
std::uint16_t lire_u16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint64_t lire_u64(const unsigned char* p) {
    return std::uint64_t(lire_u32(p)) | std::uint64_t(lire_u32(p + 4)) << 32;
}

// libzip remplace un NUL d'un nom par une espace : on relit les noms bruts du répertoire central
// pour le voir. Un répertoire qu'on ne sait pas relire (décalé, abîmé) ne signale rien : libzip
// l'a déjà accepté.
std::vector<bool> noms_avec_nul(const fs::path& chemin, std::uint64_t nombre) {
    std::vector<bool> resultat(nombre, false);
    std::ifstream fichier(chemin, std::ios::binary);
    if (!fichier) return resultat;
    fichier.seekg(0, std::ios::end);
    auto taille = static_cast<std::uint64_t>(fichier.tellg());
    // The end record takes 22 bytes and may carry a comment of up to 65535, so the last 65557
    // bytes are enough to find it. A shorter file is read whole.
    std::uint64_t fin_lue = std::min<std::uint64_t>(taille, 65557);
    std::vector<unsigned char> queue(fin_lue);
    fichier.seekg(static_cast<std::streamoff>(taille - fin_lue));
    fichier.read(reinterpret_cast<char*>(queue.data()), static_cast<std::streamsize>(fin_lue));
    if (!fichier) return resultat;
    std::int64_t eocd = -1;
    // Searches backwards so that the record nearest the end wins, starting where 22 bytes still
    // fit, which keeps the later reads at e + 10 and e + 16 inside the buffer. With fewer than 22
    // bytes the loop does not run and nothing is flagged.
    for (std::int64_t i = static_cast<std::int64_t>(fin_lue) - 22; i >= 0; --i) {
        if (lire_u32(&queue[static_cast<std::size_t>(i)]) == 0x06054b50) {
            eocd = i;
            break;
        }
    }
    if (eocd < 0) return resultat;
    const unsigned char* e = &queue[static_cast<std::size_t>(eocd)];
    std::uint64_t debut_cd = lire_u32(e + 16);
    std::uint64_t entrees = lire_u16(e + 10);
    // A saturated count or offset means the real values are in the Zip64 record. Its locator fills
    // the 20 bytes just before the end record, hence the check on eocd before looking back, and
    // gives at its byte 8 the position of that record.
    if ((debut_cd == 0xFFFFFFFF || entrees == 0xFFFF) && eocd >= 20 &&
        lire_u32(e - 20) == 0x07064b50) {
        std::uint64_t position_z64 = lire_u64(e - 20 + 8);
        unsigned char z64[56];
        fichier.seekg(static_cast<std::streamoff>(position_z64));
        fichier.read(reinterpret_cast<char*>(z64), sizeof z64);
        if (!fichier || lire_u32(z64) != 0x06064b50) return resultat;
        entrees = lire_u64(z64 + 32);
        debut_cd = lire_u64(z64 + 48);
    }
    // With a count different from libzip's, flags could land on the wrong indexes.
    if (entrees != nombre) return resultat;
    fichier.seekg(static_cast<std::streamoff>(debut_cd));
    std::vector<char> nom;
    for (std::uint64_t i = 0; i < nombre; ++i) {
        unsigned char entete[46];
        fichier.read(reinterpret_cast<char*>(entete), sizeof entete);
        // A fresh vector is returned because `resultat` may already hold flags from earlier
        // entries; once the walk loses its place, none of them count.
        if (!fichier || lire_u32(entete) != 0x02014b50) return std::vector<bool>(nombre, false);
        std::uint16_t longueur = lire_u16(entete + 28);
        std::uint32_t reste = std::uint32_t(lire_u16(entete + 30)) + lire_u16(entete + 32);
        nom.resize(longueur);
        fichier.read(nom.data(), longueur);
        if (!fichier) return std::vector<bool>(nombre, false);
        resultat[i] = std::memchr(nom.data(), '\0', longueur) != nullptr;
        fichier.seekg(reste, std::ios::cur);
    }
    return resultat;
}

// Date et mode d'un fichier, lus une fois à l'ajout.
struct Etat {
    std::time_t date = 0;
    std::uint32_t mode = 0;
};

// Le mode est celui d'un fichier ordinaire (bits de type 0100000) avec ses droits.
Etat etat_de(const fs::path& fichier) {
    // Throws when the file is already gone, so that case fails at the time of adding, even for the
    // tolerant variant.
    auto date = std::chrono::file_clock::to_sys(fs::last_write_time(fichier));
    auto droits = static_cast<std::uint32_t>(fs::status(fichier).permissions() & fs::perms::mask);
    return {std::chrono::system_clock::to_time_t(
                std::chrono::time_point_cast<std::chrono::system_clock::duration>(date)),
            0100000u | droits};
}

// Source d'un fichier dont l'échec ne fait que terminer le membre.
struct SourceTolerante {
    fs::path chemin;
    std::time_t date;
    std::function<void(std::string)> echec;
    std::ifstream flux;
    bool signale = false;

    void signaler(const std::string& raison) {
        // Only the first failure is reported. `echec` runs inside libzip while fermer writes, so
        // whatever it captures must still be alive then, and it must not throw through C code.
        if (signale) return;
        signale = true;
        echec(raison);
    }
};

zip_int64_t rappel_tolerant(void* donnee, void* tampon, zip_uint64_t taille,
                            zip_source_cmd_t commande) {
    // A file that cannot be opened still answers 0, meaning success, and its reads then give
    // nothing: the member ends up empty and the rest of the archive is still written. After a read
    // error midway, the member keeps the bytes already delivered.
    auto* source = static_cast<SourceTolerante*>(donnee);
    switch (commande) {
        case ZIP_SOURCE_OPEN: {
            source->flux.open(source->chemin, std::ios::binary);
            if (!source->flux) source->signaler(std::strerror(errno));
            return 0;
        }
        case ZIP_SOURCE_READ: {
            // The last partial block sets the stream's end and fail bits, so the next call stops
            // here. With 10 bytes and blocks of 8, the reads return 8, 2, then 0, which ends the
            // member.
            if (!source->flux.is_open() || !source->flux) return 0;
            source->flux.read(static_cast<char*>(tampon), static_cast<std::streamsize>(taille));
            auto lus = source->flux.gcount();
            if (source->flux.bad()) {
                source->signaler(std::strerror(errno));
                return lus;
            }
            return lus;
        }
        case ZIP_SOURCE_CLOSE:
            source->flux.close();
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, tampon, taille, nullptr);
            if (!st) return -1;
            zip_stat_init(st);
            st->mtime = source->date;
            // No size is announced, so a file that grew or shrank since it was added contradicts
            // nothing declared here.
            st->valid |= ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return 0;
        case ZIP_SOURCE_FREE:
            delete source;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_READABLE;
        default:
            return -1;
    }
}

// Source d'un texte fabriqué à l'ouverture.
struct SourceDifferee {
    // Called when libzip opens the member, during fermer. Since members are written in the order
    // they were added, it can use what earlier ones left behind, such as failures passed to
    // `echec`.
    std::function<std::string()> fabrique;
    std::time_t date;
    std::string octets;
    std::size_t position = 0;
};

zip_int64_t rappel_differe(void* donnee, void* tampon, zip_uint64_t taille,
                           zip_source_cmd_t commande) {
    auto* source = static_cast<SourceDifferee*>(donnee);
    switch (commande) {
        case ZIP_SOURCE_OPEN:
            // An exception must not unwind through libzip's C code, so it becomes -1; zip_close
            // then fails and fermer throws in its turn.
            try {
                source->octets = source->fabrique();
                source->date = std::time(nullptr);
            } catch (...) {
                return -1;
            }
            source->position = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            // Once everything is delivered the remainder is 0, and returning 0 tells libzip that
            // the member is finished.
            std::size_t n = std::min<std::size_t>(taille, source->octets.size() - source->position);
            std::memcpy(tampon, source->octets.data() + source->position, n);
            source->position += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, tampon, taille, nullptr);
            if (!st) return -1;
            zip_stat_init(st);
            st->mtime = source->date;
            st->valid |= ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return 0;
        case ZIP_SOURCE_FREE:
            delete source;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_READABLE;
        default:
            return -1;
    }
}

zip_flags_t encodage(const std::string& nom) {
    // The variable is unsigned because char may be signed, and c >= 0x80 would then never hold. An
    // "é", stored as C3 A9, passes the test and gets the UTF-8 flag.
    for (unsigned char c : nom)
        if (c >= 0x80) return ZIP_FL_ENC_UTF_8;
    return ZIP_FL_ENC_GUESS;
}

}  // namespace

std::time_t date_zip(std::time_t date) {
    // tm_year counts from 1900 and tm_mon stays 0, which gives midnight on 1 January 1980, local
    // time, the earliest date the zip format's DOS fields can hold. A date of 0 (1970) is raised
    // to that limit; a later one is unchanged.
    std::tm debut{};
    debut.tm_year = 80;
    debut.tm_mday = 1;
    debut.tm_isdst = -1;
    std::time_t limite = plateforme::depuis_heure_locale(debut);
    return date < limite ? limite : date;
}

std::string raison(const std::exception& erreur) {
    // For a system error only the message of its code is kept, as what() of a filesystem error may
    // also carry paths.
    if (const auto* systeme = dynamic_cast<const std::system_error*>(&erreur))
        return systeme->code().message();
    return erreur.what();
}

// --- Lecture ------------------------------------------------------------------------------------

FluxMembre::FluxMembre(FluxMembre&& autre) noexcept
    : fichier_(std::exchange(autre.fichier_, nullptr)) {}

FluxMembre::~FluxMembre() {
    if (fichier_) zip_fclose(fichier_);
}

std::size_t FluxMembre::lire(char* tampon, std::size_t taille) {
    // Returns 0 at the end of the member. libzip compares the checksum when that end is reached,
    // so a caller must read until 0 for a damaged member to raise the exception below.
    zip_int64_t lus = zip_fread(fichier_, tampon, taille);
    if (lus < 0) throw ErreurArchive(zip_error_strerror(zip_file_get_error(fichier_)));
    return static_cast<std::size_t>(lus);
}

ArchiveLue::ArchiveLue(const fs::path& fichier) {
    int code = 0;
    archive_ = zip_open(chemin_zip(fichier).c_str(), ZIP_RDONLY, &code);
    if (!archive_) {
        zip_error_t erreur;
        zip_error_init_with_code(&erreur, code);
        // Built before zip_error_fini, because the text from zip_error_strerror belongs to the
        // zip_error_t and has to be copied first.
        ErreurArchive echec = erreur_zip(&erreur);
        zip_error_fini(&erreur);
        throw echec;
    }
    noms_avec_nul_ = noms_avec_nul(fichier, nombre());
}

ArchiveLue::~ArchiveLue() {
    if (archive_) zip_discard(archive_);
}

std::uint64_t ArchiveLue::nombre() const {
    return static_cast<std::uint64_t>(zip_get_num_entries(archive_, 0));
}

std::string ArchiveLue::nom(std::uint64_t index) const {
    const char* nom = zip_get_name(archive_, index, ZIP_FL_ENC_GUESS);
    if (!nom) echouer_archive(archive_);
    return nom;
}

Membre ArchiveLue::membre(std::uint64_t index) const {
    zip_stat_t st;
    if (zip_stat_index(archive_, index, ZIP_FL_ENC_GUESS, &st) != 0) echouer_archive(archive_);
    Membre m;
    m.nom = st.name ? st.name : "";
    // libzip's name no longer shows the NUL, so the flag comes from the raw directory, read in the
    // same order and therefore under the same index.
    m.nom_avec_nul = index < noms_avec_nul_.size() && noms_avec_nul_[index];
    // A field of zip_stat_t has a meaning only when its bit in `valid` is set; an unknown size
    // becomes 0.
    m.chiffre = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    m.taille = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    m.taille_compressee = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    zip_uint8_t systeme = 0;
    zip_uint32_t attributs = 0;
    if (zip_file_get_external_attributes(archive_, index, 0, &systeme, &attributs) == 0)
        m.attributs_externes = attributs;
    return m;
}

std::optional<std::uint64_t> ArchiveLue::trouver(std::string_view nom) const {
    // libzip needs a final NUL that a string_view may lack, hence the temporary string.
    zip_int64_t index = zip_name_locate(archive_, std::string(nom).c_str(), ZIP_FL_ENC_GUESS);
    if (index < 0) return std::nullopt;
    return static_cast<std::uint64_t>(index);
}

bool ArchiveLue::contient_prefixe(std::string_view prefixe) const {
    // Looks at every name up to the first match, so a folder is found even without a member of its
    // own. An empty prefix matches as soon as there is one member.
    for (std::uint64_t i = 0, n = nombre(); i < n; ++i)
        if (nom(i).starts_with(prefixe)) return true;
    return false;
}

FluxMembre ArchiveLue::ouvrir(std::uint64_t index) const {
    zip_file_t* fichier = zip_fopen_index(archive_, index, 0);
    if (!fichier) echouer_archive(archive_);
    return FluxMembre(fichier);
}

std::string ArchiveLue::lire_entier(std::uint64_t index, std::uint64_t maximum) const {
    FluxMembre flux = ouvrir(index);
    std::string octets;
    // One byte beyond the limit is enough to notice an overrun: with a maximum of 10, a member of
    // 11 bytes fills the block and is refused. For large limits the block stays at 1 MiB, so the
    // text exceeds the maximum by one block at most before the throw.
    std::vector<char> bloc(std::min<std::uint64_t>(maximum + 1, HOTES_ECRITURE));
    while (std::size_t lus = flux.lire(bloc.data(), bloc.size())) {
        octets.append(bloc.data(), lus);
        if (octets.size() > maximum) throw ErreurArchive("membre plus long qu'annoncé");
    }
    return octets;
}

// --- Écriture -----------------------------------------------------------------------------------

ArchiveEcrite::ArchiveEcrite(const fs::path& fichier) {
    int code = 0;
    archive_ = zip_open(chemin_zip(fichier).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive_) {
        zip_error_t erreur;
        zip_error_init_with_code(&erreur, code);
        ErreurArchive echec = erreur_zip(&erreur);
        zip_error_fini(&erreur);
        throw echec;
    }
    // L'écriture, toute faite à la fermeture, s'interrompt à l'annonce de l'arrêt.
    zip_register_cancel_callback_with_state(
        archive_, [](zip_t*, void*) { return arret_annonce() ? 1 : 0; }, nullptr, nullptr);
}

ArchiveEcrite::~ArchiveEcrite() {
    // The archive is still set here only when fermer was not called or failed; discarding drops
    // the pending members unwritten and releases their sources.
    if (archive_) zip_discard(archive_);
}

void ArchiveEcrite::poser(std::int64_t index, Methode methode, std::time_t date,
                          std::uint32_t mode) {
    // The add functions free their source before coming here, so this shared error path leaks
    // nothing.
    if (index < 0) echouer_archive(archive_);
    auto i = static_cast<zip_uint64_t>(index);
    zip_int32_t compression = methode == Methode::Deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
    // The Unix mode goes in the upper 16 bits of the external attributes: 0100644 is 0x81A4,
    // stored as 0x81A40000.
    if (zip_set_file_compression(archive_, i, compression, methode == Methode::Deflate ? 6 : 0) !=
            0 ||
        zip_file_set_mtime(archive_, i, date_zip(date), 0) != 0 ||
        zip_file_set_external_attributes(archive_, i, 0, ZIP_OPSYS_UNIX, (mode & 0xFFFF) << 16) !=
            0) {
        echouer_archive(archive_);
    }
}

void ArchiveEcrite::ajouter_fichier(const std::string& nom, const fs::path& fichier,
                                    Methode methode) {
    Etat etat = etat_de(fichier);
    // Offset 0 and length -1 take the whole file. Its content is read only in fermer, so it must
    // still be there then; unlike the tolerant variant, a read failure makes the whole closing
    // fail.
    zip_source_t* source = zip_source_file(archive_, chemin_zip(fichier).c_str(), 0, -1);
    if (!source) echouer_archive(archive_);
    zip_int64_t index = zip_file_add(archive_, nom.c_str(), source, encodage(nom));
    // libzip takes over the source only when the add succeeds.
    if (index < 0) zip_source_free(source);
    poser(index, methode, etat.date, etat.mode);
}

void ArchiveEcrite::ajouter_fichier_tolerant(const std::string& nom, const fs::path& fichier,
                                             Methode methode,
                                             std::function<void(std::string)> echec) {
    Etat etat = etat_de(fichier);
    auto* donnee = new SourceTolerante{fichier, date_zip(etat.date), std::move(echec), {}, false};
    zip_source_t* source = zip_source_function(archive_, rappel_tolerant, donnee);
    if (!source) {
        // Without a source, no ZIP_SOURCE_FREE will ever come to delete the object.
        delete donnee;
        echouer_archive(archive_);
    }
    zip_int64_t index = zip_file_add(archive_, nom.c_str(), source, encodage(nom));
    // Freeing the source also deletes `donnee` through ZIP_SOURCE_FREE; deleting it here as well
    // would free it twice.
    if (index < 0) zip_source_free(source);
    poser(index, methode, etat.date, etat.mode);
}

void ArchiveEcrite::ajouter_texte(const std::string& nom, std::string octets, Methode methode) {
    // The lambda owns the bytes until the archive is written, so the caller need not keep them.
    ajouter_differe(
        nom, [texte = std::move(octets)] { return texte; }, methode);
}

void ArchiveEcrite::ajouter_differe(const std::string& nom, std::function<std::string()> fabrique,
                                    Methode methode) {
    auto* donnee = new SourceDifferee{std::move(fabrique), std::time(nullptr), {}, 0};
    zip_source_t* source = zip_source_function(archive_, rappel_differe, donnee);
    if (!source) {
        delete donnee;
        echouer_archive(archive_);
    }
    zip_int64_t index = zip_file_add(archive_, nom.c_str(), source, encodage(nom));
    if (index < 0) zip_source_free(source);
    // Mode 0600 sans bits de type : un membre fait en mémoire n'est pas un fichier du disque.
    poser(index, methode, std::time(nullptr), 0600);
}

void ArchiveEcrite::fermer() {
    // On failure zip_close leaves the archive open, and archive_ stays set for the destructor to
    // discard. On success libzip has freed it, so the pointer is cleared to prevent a second
    // release, and no member may be added afterwards.
    if (zip_close(archive_) != 0) {
        // A stop requested through the constructor's cancel callback arrives as this code and is
        // thrown as Interruption, apart from real archive failures.
        if (zip_error_code_zip(zip_get_error(archive_)) == ZIP_ER_CANCELLED) throw Interruption();
        echouer_archive(archive_);
    }
    archive_ = nullptr;
}

}  // namespace tessilombe::sauvegardes::interne
