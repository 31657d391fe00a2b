// godpack.js : l'annonce d'un GOD PACK (toutes les cartes du rang le plus haut) : des rayons
// dorés et la bannière, puis la fenêtre du paquet prend son habit doré. Tessilombe.godpack
// .annoncer() rend une promesse tenue quand l'annonce s'efface (un clic l'abrège).
(function () {
  "use strict";
  const T = (window.Tessilombe = window.Tessilombe || {});

  const reduit = () => T.outils.mouvement_reduit();

  function annoncer() {
    const voile = document.createElement("div");
    voile.className = "godpack";
    voile.setAttribute("role", "alert");
    const rayons = document.createElement("div");
    rayons.className = "godpack__rayons";
    const titre = document.createElement("p");
    titre.className = "godpack__titre";
    titre.textContent = "GOD PACK !";
    voile.append(rayons, titre);
    document.body.appendChild(voile);
    const fenetre = document.getElementById("fenetre-paquet");
    if (fenetre) fenetre.classList.add("fenetre-paquet--godpack");
    return new Promise((resoudre) => {
      let fini = false;
      const finir = () => {
        if (fini) return;
        fini = true;
        voile.classList.add("godpack--fin");
        setTimeout(() => {
          voile.remove();
          resoudre();
        }, reduit() ? 0 : 350);
      };
      document.addEventListener("pointerdown", finir, { once: true });
      setTimeout(finir, reduit() ? 700 : 2000);
    });
  }

  T.godpack = { annoncer };
})();
