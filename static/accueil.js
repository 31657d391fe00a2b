// accueil.js : le message de bienvenue, une fois par lancement (data-accueil="1" sur la
// première page du lancement quand le réglage le demande), avec le logo s'il y en a un.
(function () {
  "use strict";
  const T = window.Tessilombe || {};
  const racine = document.documentElement;
  if (racine.dataset.accueil !== "1") return;

  function montrer() {
    const voile = document.createElement("div");
    voile.className = "accueil";
    voile.setAttribute("role", "dialog");
    voile.setAttribute("aria-modal", "true");
    voile.setAttribute("aria-labelledby", "accueil-titre");
    const boite = document.createElement("div");
    boite.className = "accueil__boite";
    const logo = racine.dataset.logoAccueil;
    if (logo) {
      const image = document.createElement("img");
      image.src = logo;
      image.alt = "Logo";
      boite.appendChild(image);
    }
    const titre = document.createElement("h2");
    titre.id = "accueil-titre";
    titre.textContent = "Bienvenue !";
    const texte = document.createElement("p");
    texte.textContent =
      "Ouvre des paquets, découvre les articles de Wikipédia qu'ils renferment et range-les dans ta collection.";
    const bouton = document.createElement("button");
    bouton.type = "button";
    bouton.className = "bouton-site bouton-site--principal";
    bouton.textContent = "C'est parti !";
    // Le message propose lui-même de ne plus revenir : la case éteint le réglage quand il se
    // ferme ; la configuration (« Message de bienvenue au démarrage ») le rallume.
    const choix = document.createElement("label");
    choix.className = "accueil__choix";
    const case_cachee = document.createElement("input");
    case_cachee.type = "checkbox";
    case_cachee.id = "accueil-plus";
    choix.append(case_cachee, " Ne plus afficher ce message");
    boite.append(titre, texte, bouton, choix);
    voile.appendChild(boite);
    const fermer = () => {
      voile.remove();
      document.removeEventListener("keydown", echap);
      if (!case_cachee.checked || !T.outils) return;
      T.outils
        .poster_statut("/api/configuration", { valeurs: { ACCUEIL_AFFICHER: false } })
        .then(({ ok, donnees }) => {
          if (ok) T.outils.notifier("Le message de bienvenue ne s'affichera plus : recoche « Message de bienvenue au démarrage » dans la Configuration pour le revoir.");
          else T.outils.notifier(donnees.erreur || "Le choix n'a pas pu être enregistré.", "erreur");
        });
    };
    const echap = (evenement) => {
      if (evenement.key === "Escape") fermer();
    };
    bouton.addEventListener("click", fermer);
    document.addEventListener("keydown", echap);
    document.body.appendChild(voile);
    bouton.focus();
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", montrer);
  else montrer();
})();
