/*
 * Turns error codes from the system and from SQLite into short French phrases. A std::error_code
 * is first reduced to a portable std::errc, through a Windows table where one applies and then
 * through the standard mapping; both the disk-full test and the choice of phrase start from that
 * reduced value. SQLite codes take a separate path, matched on their primary code alone. Nothing
 * here keeps state, so calls need no particular order.
 */
#include "tessilombe/commun/erreurs.hpp"

#include <sqlite3.h>

#include <cerrno>

namespace tessilombe::commun {

namespace {

#ifdef _WIN32
// Codes de Windows et de Winsock que la bibliothèque standard ne ramène pas toujours à errc.
std::optional<std::errc> condition_windows(int valeur) {
    switch (valeur) {
        case 2:  // ERROR_FILE_NOT_FOUND
        case 3:  // ERROR_PATH_NOT_FOUND
            return std::errc::no_such_file_or_directory;
        case 5:  // ERROR_ACCESS_DENIED
            return std::errc::permission_denied;
        case 32:  // ERROR_SHARING_VIOLATION
        case 33:  // ERROR_LOCK_VIOLATION
            return std::errc::device_or_resource_busy;
        // All three become no_space_on_device, so on Windows plus_de_place recognises a reached
        // quota through this table; its EDQUOT test is compiled only elsewhere.
        case 39:    // ERROR_HANDLE_DISK_FULL
        case 112:   // ERROR_DISK_FULL
        case 1295:  // ERROR_DISK_QUOTA_EXCEEDED
            return std::errc::no_space_on_device;
        case 10054:  // WSAECONNRESET
            return std::errc::connection_reset;
        case 10060:  // WSAETIMEDOUT
            return std::errc::timed_out;
        case 10061:  // WSAECONNREFUSED
            return std::errc::connection_refused;
        case 10051:  // WSAENETUNREACH
            return std::errc::network_unreachable;
        case 10065:  // WSAEHOSTUNREACH
            return std::errc::host_unreachable;
        default:
            // An empty result is not a failure: condition then tries the standard library's own
            // mapping.
            return std::nullopt;
    }
}
#endif

std::optional<std::errc> condition(const std::error_code& code) {
#ifdef _WIN32
    // The table holds native Windows numbers, so the category must be checked first. Value 5 is
    // access denied in the system category but EIO in the generic one, and would otherwise get the
    // wrong phrase.
    if (code.category() == std::system_category())
        if (auto windows = condition_windows(code.value())) return windows;
#endif
    const std::error_condition generique = code.default_error_condition();
    // A code with no portable equivalent keeps its own category, and its number must not be read
    // as an errno value.
    if (generique.category() != std::generic_category()) return std::nullopt;
    return static_cast<std::errc>(generique.value());
}

}  // namespace

bool plus_de_place(const std::error_code& code) {
#ifndef _WIN32
    // Le quota n'a pas de nom dans std::errc.
    const std::error_condition generique = code.default_error_condition();
    if (generique.category() == std::generic_category() && generique.value() == EDQUOT) return true;
#endif
    // An empty optional never equals a value, so a code without a portable equivalent gives false.
    return condition(code) == std::errc::no_space_on_device;
}

std::string phrase_systeme(const std::error_code& code) {
    using enum std::errc;
    // -1 matches no case below, so a code that condition cannot reduce reaches the default phrase.
    // A success code (value 0) ends there too, as "code 0".
    switch (condition(code).value_or(static_cast<std::errc>(-1))) {
        case no_space_on_device:
            return "plus de place sur le disque";
        case no_such_file_or_directory:
            return "fichier ou dossier introuvable";
        case permission_denied:
        case operation_not_permitted:
            return "accès refusé";
        case read_only_file_system:
            return "disque en lecture seule";
        case device_or_resource_busy:
            return "fichier occupé par un autre programme";
        case file_exists:
            return "le fichier existe déjà";
        case file_too_large:
            return "fichier trop gros";
        case io_error:
            return "erreur de lecture ou d'écriture sur le disque";
        case too_many_files_open:
        case too_many_files_open_in_system:
            return "trop de fichiers ouverts";
        case not_enough_memory:
            return "mémoire insuffisante";
        case is_a_directory:
        case not_a_directory:
        case filename_too_long:
        case invalid_argument:
            return "chemin ou valeur invalide";
        case connection_refused:
            return "connexion refusée";
        case timed_out:
            return "délai dépassé";
        case connection_reset:
        case connection_aborted:
            return "connexion interrompue par l'autre côté";
        case broken_pipe:
        case not_connected:
            return "connexion fermée";
        case network_unreachable:
        case network_down:
        case host_unreachable:
            return "réseau ou hôte injoignable";
        case address_in_use:
            return "adresse déjà utilisée";
        case operation_canceled:
            return "opération annulée";
        default:
            // Shows the number the caller received, not the reduced one, so it can be looked up in
            // the platform's own tables.
            return "erreur du système (code " + std::to_string(code.value()) + ")";
    }
}

std::optional<std::string> phrase_sqlite(int code) {
    // An extended SQLite code carries its primary code in the low byte: SQLITE_IOERR_READ is 266
    // (0x10A), and masking leaves 10, SQLITE_IOERR.
    switch (code & 0xFF) {
        case SQLITE_FULL:
            return "plus de place sur le disque";
        case SQLITE_IOERR:
            return "erreur de lecture ou d'écriture sur le disque";
        case SQLITE_CANTOPEN:
            return "le fichier de la collection ne s'ouvre pas";
        case SQLITE_PERM:
        case SQLITE_READONLY:
            return "accès refusé : la collection ne peut pas être modifiée";
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return "la collection est occupée par une autre opération : réessaie dans un instant";
        case SQLITE_NOMEM:
            return "mémoire insuffisante";
        case SQLITE_TOOBIG:
            return "donnée trop grosse";
        default:
            // SQLITE_OK also lands here, so an empty result does not by itself mean that an error
            // occurred.
            return std::nullopt;
    }
}

}  // namespace tessilombe::commun
