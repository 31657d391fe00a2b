// apercu.js : le bouton d'agrandissement d'une carte la montre en grand au milieu de l'écran,
// copie fidèle de la carte (ses boutons gardent leur effet). Échap, la croix ou un clic à côté la
// referment, et le focus revient au bouton qui l'avait ouverte.
(function () {
  "use strict";
  const apercu = document.getElementById("apercu");
  const scene = document.getElementById("apercu-scene");
  const fermer_bouton = document.getElementById("apercu-fermer");
  if (!apercu || !scene || !fermer_bouton) return;
  let retour = null;

  function ouvrir(carte, origine) {
    const cadre = carte.closest(".carte-cadre") || carte;
    const copie = cadre.cloneNode(true);
    copie.classList.remove("carte-cadre--entree");
    copie.style.removeProperty("--delai");
    scene.replaceChildren(copie);
    retour = origine;
    apercu.hidden = false;
    fermer_bouton.focus();
  }

  function fermer() {
    if (apercu.hidden) return;
    apercu.hidden = true;
    scene.replaceChildren();
    if (retour && retour.isConnected) retour.focus();
    retour = null;
  }

  document.addEventListener("click", (evenement) => {
    const bouton = evenement.target.closest(".carte__zoom");
    if (!bouton || apercu.contains(bouton)) return;
    const carte = bouton.closest("article.carte");
    if (carte) ouvrir(carte, bouton);
  });
  fermer_bouton.addEventListener("click", fermer);
  apercu.addEventListener("click", (evenement) => {
    if (evenement.target === apercu || evenement.target === scene) fermer();
  });
  document.addEventListener("keydown", (evenement) => {
    if (evenement.key === "Escape") fermer();
  });
})();
