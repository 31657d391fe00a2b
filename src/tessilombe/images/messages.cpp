// Les messages de GLib et de libvips vont au journal d'activité, jamais directement à la console :
// sous Windows, GLib les écrivait en anglais dans la fenêtre du programme. Les avertissements
// (« read gave 2 warnings », fin de fichier prématurée...) suivent une image abîmée que l'appel
// refuse de toute façon, en français : au journal, au niveau LOGICIEL, ils aident à comprendre un
// refus ; une faute de la bibliothèque (critique, erreur) va en ERREUR. Les messages de mise au
// point ne s'écrivent nulle part, comme GLib le fait de lui-même. Journal éteint, rien ne reste.
#include <glib.h>

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "tessilombe/images/interne.hpp"
#include "tessilombe/journal.hpp"

namespace tessilombe::images::interne {

namespace {

void journaliser_message(GLogLevelFlags niveau, const char* domaine, std::string_view message) {
    std::string texte = std::string(domaine && *domaine ? domaine : "GLib") + " : ";
    texte += message;
    if (niveau & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
        journal::erreur(texte);
    else if (niveau & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE))
        journal::logiciel(texte);
}

// Un champ d'un message structuré : texte terminé par un zéro (longueur -1) ou octets comptés.
std::string_view valeur_du_champ(const GLogField& champ) {
    const auto* octets = static_cast<const char*>(champ.value);
    if (!octets) return {};
    return champ.length < 0 ? std::string_view(octets)
                            : std::string_view(octets, static_cast<std::size_t>(champ.length));
}

GLogWriterOutput ecrire_message_structure(GLogLevelFlags niveau, const GLogField* champs,
                                          gsize nombre, gpointer) {
    std::string domaine;
    std::string_view message;
    for (gsize i = 0; i < nombre; ++i) {
        if (std::strcmp(champs[i].key, "GLIB_DOMAIN") == 0)
            domaine = valeur_du_champ(champs[i]);
        else if (std::strcmp(champs[i].key, "MESSAGE") == 0)
            message = valeur_du_champ(champs[i]);
    }
    journaliser_message(niveau, domaine.c_str(), message);
    return G_LOG_WRITER_HANDLED;
}

void ecrire_message(const gchar* domaine, GLogLevelFlags niveau, const gchar* message, gpointer) {
    journaliser_message(niveau, domaine, message ? message : "");
}

}  // namespace

void messages_au_journal() {
    // GLib n'admet qu'un seul écrivain par programme.
    static std::once_flag une_fois;
    std::call_once(une_fois, [] {
        g_log_set_writer_func(ecrire_message_structure, nullptr, nullptr);
        g_log_set_default_handler(ecrire_message, nullptr);
        g_log_set_handler(
            "VIPS",
            static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
            ecrire_message, nullptr);
    });
}

}  // namespace tessilombe::images::interne
