/* Les fonctions de traduction que GLib demande à libintl, pour le programme Windows seulement
 * (gettext n'est pas compilé pour Windows) : aucune traduction, chaque message rendu tel quel,
 * en anglais. Le programme ne montre jamais les messages de GLib ni de libvips. */
#ifndef TESSILOMBE_LIBINTL_H
#define TESSILOMBE_LIBINTL_H

#include <locale.h>

/* Windows n'a pas de catégorie des messages : celle des caractères en tient lieu, une catégorie
 * que la bibliothèque C de Windows connaît (GLib ne fait qu'y lire la langue courante). */
#ifndef LC_MESSAGES
#define LC_MESSAGES LC_CTYPE
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Chaque fonction rend l'un de ses textes : le compilateur vérifie les formats sur eux. */
#if defined(__GNUC__)
#define TESSILOMBE_TEXTE(n) __attribute__((__format_arg__(n)))
#else
#define TESSILOMBE_TEXTE(n)
#endif

char *gettext(const char *msgid) TESSILOMBE_TEXTE(1);
char *dgettext(const char *domaine, const char *msgid) TESSILOMBE_TEXTE(2);
char *dcgettext(const char *domaine, const char *msgid, int categorie) TESSILOMBE_TEXTE(2);
char *ngettext(const char *msgid, const char *msgid_pluriel, unsigned long int n)
    TESSILOMBE_TEXTE(1) TESSILOMBE_TEXTE(2);
char *dngettext(const char *domaine, const char *msgid, const char *msgid_pluriel,
                unsigned long int n) TESSILOMBE_TEXTE(2) TESSILOMBE_TEXTE(3);
char *dcngettext(const char *domaine, const char *msgid, const char *msgid_pluriel,
                 unsigned long int n, int categorie) TESSILOMBE_TEXTE(2) TESSILOMBE_TEXTE(3);
char *textdomain(const char *domaine);
char *bindtextdomain(const char *domaine, const char *dossier);
char *bind_textdomain_codeset(const char *domaine, const char *jeu);

#ifdef __cplusplus
}
#endif

#endif
