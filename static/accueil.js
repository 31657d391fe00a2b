// accueil.js : le message de bienvenue, une fois par lancement (data-accueil="1" sur la
// première page du lancement quand le réglage le demande), avec le logo s'il y en a un.
(function () {
  "use strict";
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
    boite.append(titre, texte, bouton);
    voile.appendChild(boite);
    const fermer = () => {
      voile.remove();
      document.removeEventListener("keydown", echap);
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
