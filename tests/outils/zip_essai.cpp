/*
 * Builds ZIP archives for tests, damages them at chosen bytes and reads them back. ecrire_zip
 * writes a list of members through libzip, and ecrire_sauvegarde_essai uses it to assemble a
 * backup with its manifest. The retouching functions load the whole file, edit the raw bytes and
 * write it back, which gives archives that libzip would not produce itself. Reading back goes
 * through libzip or the unzip command.
 */
#include "outils/zip_essai.hpp"

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tests {

namespace {

std::string lire_tout(const fs::path& fichier) {
    std::ifstream flux(fichier, std::ios::binary);
    return {std::istreambuf_iterator<char>(flux), {}};
}

// The temporary stream is closed at the end of the statement, so the bytes are on file when the
// function returns.
void ecrire_tout(const fs::path& fichier, const std::string& octets) {
    std::ofstream(fichier, std::ios::binary | std::ios::trunc) << octets;
}

// Le contenu d'un membre généré : ses octets donnés, puis un bloc pseudo-aléatoire de 8 Kio
// répété, que deflate retrouve dans sa fenêtre.
struct Genere {
    std::string debut;
    // Total size of the member, with `debut` included.
    std::uint64_t taille;
    std::uint64_t position = 0;
    std::string bloc;
};

// libzip calls this with one command at a time while it writes the archive, so a very large member
// never has to exist in memory.
zip_int64_t source_generee(void* donnees, void* tampon, zip_uint64_t longueur,
                           zip_source_cmd_t commande) {
    auto* g = static_cast<Genere*>(donnees);
    switch (commande) {
        case ZIP_SOURCE_OPEN:
            // Each opening starts again from the first byte.
            g->position = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            auto* sortie = static_cast<char*>(tampon);
            // Limited to what is left; once everything has been delivered this gives 0, which
            // libzip takes as the end of the data.
            zip_uint64_t n = std::min<zip_uint64_t>(longueur, g->taille - g->position);
            // The block is indexed by the absolute position, not from the end of `debut`: after a
            // 10-byte start the next byte is bloc[10], and byte 8192 is bloc[0].
            for (zip_uint64_t i = 0; i < n; ++i, ++g->position)
                sortie[i] = g->position < g->debut.size() ? g->debut[g->position]
                                                          : g->bloc[g->position % g->bloc.size()];
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* stat = static_cast<zip_stat_t*>(tampon);
            zip_stat_init(stat);
            stat->size = g->taille;
            // Only the size is declared as known.
            stat->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return 2 * sizeof(int);
        case ZIP_SOURCE_FREE:
            // The source owns its Genere, and libzip sends this command when it frees the source.
            delete g;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            return -1;
    }
}

zip_source_t* source_de(zip_t* archive, const MembreEssai& m) {
    // The final 0 tells libzip neither to copy nor to free the buffer, so the member must stay
    // alive until zip_close has read it.
    if (m.taille_generee <= m.octets.size())
        return zip_source_buffer(archive, m.octets.data(), m.octets.size(), 0);
    auto* g = new Genere{m.octets, m.taille_generee, 0, std::string(8192, '\0')};
    // The fixed seed gives the same bytes on each run. The unsigned product wraps modulo 2^32, and
    // the top byte is kept because the low bits of such a generator repeat quickly.
    std::uint32_t graine = 12345;
    for (char& c : g->bloc) {
        graine = graine * 1103515245 + 12345;
        c = static_cast<char>(graine >> 24);
    }
    return zip_source_function(archive, source_generee, g);
}

}  // namespace

void ecrire_zip(const fs::path& fichier, const std::vector<MembreEssai>& membres) {
    int code = 0;
    zip_t* archive = zip_open(fichier.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) throw std::runtime_error("zip_open");
    for (const MembreEssai& m : membres) {
        zip_int64_t index;
        // A name ending in "/" becomes a directory entry; its bytes, generated size and
        // compression choice are ignored.
        if (m.nom.ends_with('/')) {
            index = zip_dir_add(archive, m.nom.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = source_de(archive, m);
            index = zip_file_add(archive, m.nom.c_str(), source, ZIP_FL_ENC_UTF_8);
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                     m.compresse ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        }
        if (index < 0) {
            zip_discard(archive);
            throw std::runtime_error("zip_file_add " + m.nom);
        }
        // For Unix entries the mode sits in the upper 16 bits of the external attributes: 0100644,
        // or 0x81A4, becomes 0x81A40000.
        if (m.mode)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                             ZIP_OPSYS_UNIX, *m.mode << 16);
    }
    // libzip reads the sources and writes the file only here, so a failure in a source shows up at
    // this point.
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
}

std::string manifeste_essai(std::string_view type, const nlohmann::ordered_json& retouches) {
    nlohmann::ordered_json m = {{"format", "tessilombe-sauvegarde"},
                                {"version_format", 1},
                                {"type", type},
                                {"cree_le", "2026-12-16T08:00:00+01:00"},
                                {"programme", "Tessilombe"},
                                {"schema_base", 21},
                                {"nb_cartes", 0},
                                {"contenu", nlohmann::ordered_json::array()},
                                {"cle_identite", false},
                                {"ignores", nlohmann::ordered_json::array()}};
    // A discarded JSON value removes the key; any other value, null included, replaces the default
    // or adds a new key.
    for (auto it = retouches.begin(); it != retouches.end(); ++it) {
        if (it->is_discarded())
            m.erase(it.key());
        else
            m[it.key()] = *it;
    }
    return m.dump();
}

void ecrire_sauvegarde_essai(const fs::path& fichier, std::string_view type,
                             std::vector<MembreEssai> autres,
                             const nlohmann::ordered_json& retouches) {
    std::vector<MembreEssai> membres;
    // "collection" gets only the database, "parametres" only the settings, and any other type gets
    // both; "ultra" adds a program file. The manifest always comes last, after the caller's own
    // members.
    if (type != "collection") membres.push_back({"parametres.json", "{}"});
    if (type != "parametres") membres.push_back({"collection.db", ""});
    if (type == "ultra") membres.push_back({"programme/lisezmoi.txt", "x"});
    for (MembreEssai& m : autres) membres.push_back(std::move(m));
    membres.push_back({"manifest.json", manifeste_essai(type, retouches)});
    ecrire_zip(fichier, membres);
}

void remplacer_octets(const fs::path& fichier, std::string_view ancien, std::string_view nouveau) {
    // Equal lengths keep the offsets and sizes recorded in the archive valid. The checksums are
    // not recomputed.
    if (ancien.size() != nouveau.size()) throw std::invalid_argument("longueurs différentes");
    std::string octets = lire_tout(fichier);
    // The search resumes one byte further on, so bytes just written can take part in a match:
    // replacing "ab" with "xa" in "abb" gives "xab", then "xxa".
    for (std::size_t p = octets.find(ancien); p != std::string::npos;
         p = octets.find(ancien, p + 1))
        octets.replace(p, ancien.size(), nouveau);
    ecrire_tout(fichier, octets);
}

void retoucher_repertoire(const fs::path& fichier, std::size_t index, std::size_t decalage,
                          std::string_view nouveaux) {
    std::string octets = lire_tout(fichier);
    // Finds the central directory entry by its signature, counting from 0. `decalage` starts at
    // that signature, so 10 reaches the compression method. The scan covers the whole file, so the
    // same four bytes inside a member's data would count too.
    std::size_t p = octets.find("PK\x01\x02");
    for (std::size_t i = 0; i < index && p != std::string::npos; ++i)
        p = octets.find("PK\x01\x02", p + 4);
    if (p == std::string::npos) throw std::out_of_range("entrée absente");
    octets.replace(p + decalage, nouveaux.size(), nouveaux);
    ecrire_tout(fichier, octets);
}

// Adds directory entries to the central directory alone, with no local headers, then ends the file
// in ZIP64 form, since the classic record counts entries on 16 bits: 3 entries plus 70000 would
// not fit.
void ajouter_dossiers(const fs::path& fichier, std::uint64_t nombre) {
    std::string octets = lire_tout(fichier);
    // Searched from the end, where the closing record lies. Its count, directory size and
    // directory offset are at 10, 12 and 16.
    std::size_t eocd = octets.rfind("PK\x05\x06");
    if (eocd == std::string::npos) throw std::runtime_error("fin de répertoire absente");
    auto lu32 = [&](std::size_t p) {
        return std::uint32_t(static_cast<unsigned char>(octets[p])) |
               std::uint32_t(static_cast<unsigned char>(octets[p + 1])) << 8 |
               std::uint32_t(static_cast<unsigned char>(octets[p + 2])) << 16 |
               std::uint32_t(static_cast<unsigned char>(octets[p + 3])) << 24;
    };
    auto lu16 = [&](std::size_t p) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(octets[p]) |
                                          static_cast<unsigned char>(octets[p + 1]) << 8);
    };
    std::uint64_t entrees = lu16(eocd + 10);
    std::uint64_t taille_cd = lu32(eocd + 12);
    std::uint64_t debut_cd = lu32(eocd + 16);
    // Keeps the members and the existing directory and drops the old closing record, so new
    // entries follow the existing ones directly.
    std::string sortie = octets.substr(0, static_cast<std::size_t>(debut_cd + taille_cd));
    auto u64 = [](std::uint64_t v) {
        return u32(static_cast<std::uint32_t>(v)) + u32(static_cast<std::uint32_t>(v >> 32));
    };
    for (std::uint64_t i = 0; i < nombre; ++i) {
        std::string nom = "images/d" + std::to_string(i) + "/";
        // A 46-byte fixed header followed by the name, so "images/d0/" takes 56 bytes. The
        // attributes mark a Unix directory with mode 0755.
        sortie += u32(0x02014b50) + u16(0x031e) + u16(20) + u16(0) + u16(0) + u16(0) + u16(0x21) +
                  u32(0) + u32(0) + u32(0) + u16(static_cast<std::uint16_t>(nom.size())) + u16(0) +
                  u16(0) + u16(0) + u16(0) + u32(040755u << 16) + u32(0) + nom;
    }
    std::uint64_t total = entrees + nombre;
    // Both values are taken before the closing records are appended, because those are not part of
    // the directory.
    std::uint64_t nouvelle_taille = sortie.size() - debut_cd;
    std::uint64_t position_z64 = sortie.size();
    // 44 is the length of what follows that field: two 16-bit, two 32-bit and four 64-bit values.
    // The total appears twice, for this disk and for the whole archive.
    sortie += u32(0x06064b50) + u64(44) + u16(0x031e) + u16(45) + u32(0) + u32(0) + u64(total) +
              u64(total) + u64(nouvelle_taille) + u64(debut_cd);
    // The locator gives the position of the ZIP64 record, and the saturated fields of the classic
    // record below send readers to it.
    sortie += u32(0x07064b50) + u32(0) + u64(position_z64) + u32(1);
    sortie += u32(0x06054b50) + u16(0) + u16(0) + u16(0xFFFF) + u16(0xFFFF) + u32(0xFFFFFFFF) +
              u32(0xFFFFFFFF) + u16(0);
    ecrire_tout(fichier, sortie);
}

// Lowest byte first, as ZIP requires: 0x02014b50 gives the bytes 50 4B 01 02, the "PK" signature
// searched for above.
std::string u32(std::uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF),
            static_cast<char>(v >> 16 & 0xFF), static_cast<char>(v >> 24 & 0xFF)};
}

std::string u16(std::uint16_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
}

// Returns the raw status of system: 0 means success, but on Linux an exit code of 1 comes back as
// 256. The option is not quoted, so it may hold several words.
int unzip(std::string_view option, const fs::path& fichier) {
    std::string commande =
        "unzip " + std::string(option) + " '" + fichier.string() + "' > /dev/null 2>&1";
    return std::system(commande.c_str());
}

std::vector<std::string> noms_membres(const fs::path& fichier) {
    int code = 0;
    zip_t* archive = zip_open(fichier.c_str(), ZIP_RDONLY, &code);
    if (!archive) throw std::runtime_error("zip_open");
    std::vector<std::string> noms;
    // Names come in central directory order and are copied, because libzip's pointers do not
    // outlive the archive.
    for (zip_int64_t i = 0, n = zip_get_num_entries(archive, 0); i < n; ++i)
        noms.emplace_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0));
    zip_discard(archive);
    return noms;
}

std::string lire_membre(const fs::path& fichier, const std::string& nom) {
    int code = 0;
    zip_t* archive = zip_open(fichier.c_str(), ZIP_RDONLY, &code);
    if (!archive) throw std::runtime_error("zip_open");
    zip_file_t* membre = zip_fopen(archive, nom.c_str(), 0);
    if (!membre) {
        zip_discard(archive);
        throw std::runtime_error("membre absent : " + nom);
    }
    std::string octets;
    char bloc[65536];
    // zip_fread delivers decompressed bytes and returns 0 at the end of the member.
    for (zip_int64_t lus; (lus = zip_fread(membre, bloc, sizeof bloc)) > 0;)
        octets.append(bloc, static_cast<std::size_t>(lus));
    zip_fclose(membre);
    zip_discard(archive);
    return octets;
}

}  // namespace tests
