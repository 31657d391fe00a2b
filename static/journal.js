// journal.js : le bloc du journal d'activité (page de configuration). Allume ou éteint le
// journal (réglage JOURNAL_ACTIF, par la route de la configuration), montre son état, le lit dans
// une fenêtre qui suit le fichier au fur et à mesure, l'ouvre avec l'application du système ou le
// supprime. Sans bloc du journal dans la page, ne fait rien.
(function () {
  "use strict";

  const $ = (id) => document.getElementById(id);
  const poster = window.Tessilombe.outils.poster_statut;

  function octets(n) {
    if (n >= 1048576) return `${(n / 1048576).toFixed(1)} Mo`;
    return `${Math.max(n > 0 ? 1 : 0, Math.floor(n / 1024))} Ko`;
  }

  function montrer_etat(e) {
    $("journal-actif").checked = Boolean(e.actif);
    $("journal-etat").textContent = !e.existe
      ? e.actif ? "Journal activé : le fichier sera créé à la prochaine action." : "Aucun journal pour le moment."
      : `${e.actif ? "Activé" : "Désactivé"} · ${e.lignes} ligne(s), ${octets(e.taille)}`;
  }

  function message(texte) {
    $("journal-message").textContent = texte;
  }

  async function lire_etat() {
    const { ok, donnees } = await poster("/api/journal/etat");
    if (ok) montrer_etat(donnees);
    else message(donnees.erreur || "État du journal illisible.");
  }

  // La fenêtre de lecture : elle redemande la suite du fichier tant qu'elle est ouverte.
  function ouvrir_lecture() {
    let fenetre = $("journal-fenetre");
    if (!fenetre) {
      fenetre = document.createElement("dialog");
      fenetre.id = "journal-fenetre";
      fenetre.className = "journal__fenetre";
      fenetre.innerHTML =
        '<pre class="journal__texte" id="journal-texte"></pre>' +
        '<button type="button" class="bouton-site" id="journal-fermer">Fermer</button>';
      $("journal-bloc").append(fenetre);
      $("journal-fermer").addEventListener("click", () => fenetre.close());
    }
    const texte = $("journal-texte");
    texte.textContent = "";
    let position = -1;
    const suivre = async () => {
      if (!fenetre.open) return;
      const { ok, donnees } = await poster("/api/journal/lire", { depuis: position });
      if (ok) {
        if (donnees.repart) texte.textContent = "";
        texte.textContent += donnees.texte;
        position = donnees.position;
        texte.scrollTop = texte.scrollHeight;
      }
      setTimeout(suivre, 2000);
    };
    fenetre.showModal();
    suivre();
  }

  function brancher() {
    if (!$("journal-bloc")) return;
    $("journal-actif").addEventListener("change", async (ev) => {
      const { ok, donnees } = await poster("/api/configuration", {
        valeurs: { JOURNAL_ACTIF: ev.target.checked },
      });
      message(ok ? (ev.target.checked ? "Journal activé." : "Journal désactivé.") : donnees.erreur || "Échec.");
      lire_etat();
    });
    $("journal-ouvrir").addEventListener("click", ouvrir_lecture);
    $("journal-externe").addEventListener("click", async () => {
      const { ok, donnees } = await poster("/api/journal/ouvrir");
      message(ok ? "Journal ouvert dans l'application du système." : donnees.erreur);
    });
    $("journal-supprimer").addEventListener("click", async () => {
      if (!window.confirm("Supprimer le journal d'activité ?")) return;
      const { ok, donnees } = await poster("/api/journal/supprimer");
      if (ok) {
        montrer_etat(donnees);
        message("Journal supprimé.");
      } else message(donnees.erreur);
    });
    lire_etat();
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", brancher);
  else brancher();
})();
