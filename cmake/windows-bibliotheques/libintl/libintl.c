/* Voir libintl.h : chaque message est rendu tel qu'écrit dans le code de la bibliothèque. */
#include "libintl.h"

char *gettext(const char *msgid) {
  return (char *)msgid;
}

char *dgettext(const char *domaine, const char *msgid) {
  (void)domaine;
  return (char *)msgid;
}

char *dcgettext(const char *domaine, const char *msgid, int categorie) {
  (void)domaine;
  (void)categorie;
  return (char *)msgid;
}

char *ngettext(const char *msgid, const char *msgid_pluriel, unsigned long int n) {
  return (char *)(n == 1 ? msgid : msgid_pluriel);
}

char *dngettext(const char *domaine, const char *msgid, const char *msgid_pluriel,
                unsigned long int n) {
  (void)domaine;
  return ngettext(msgid, msgid_pluriel, n);
}

char *dcngettext(const char *domaine, const char *msgid, const char *msgid_pluriel,
                 unsigned long int n, int categorie) {
  (void)domaine;
  (void)categorie;
  return ngettext(msgid, msgid_pluriel, n);
}

/* Le domaine courant et les dossiers de catalogues ne servent à rien sans catalogue : ce qui est
 * demandé est rendu, comme le ferait gettext après l'avoir retenu. */
char *textdomain(const char *domaine) {
  return (char *)(domaine ? domaine : "messages");
}

char *bindtextdomain(const char *domaine, const char *dossier) {
  (void)domaine;
  return (char *)dossier;
}

char *bind_textdomain_codeset(const char *domaine, const char *jeu) {
  (void)domaine;
  return (char *)jeu;
}
