// raretes.js : l'éditeur des rangs de la page de configuration. Aperçu en direct des cartes
// d'exemple (couleurs, motif, reflet, lettres, nom), parts des probabilités recalculées,
// apparence de départ rétablie, et lecture des valeurs des sept réglages de rang pour
// l'enregistrement (window.TessilombeRangs.valeurs()).
(function () {
  "use strict";

  const FONCE = "#1a1a1f";
  const CLAIR = "#ffffff";

  function lineaire(c) {
    const v = c / 255;
    return v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
  }
  function luminance(hex) {
    const n = parseInt(hex.slice(1), 16);
    return 0.2126 * lineaire((n >> 16) & 255) + 0.7152 * lineaire((n >> 8) & 255) + 0.0722 * lineaire(n & 255);
  }
  const valide = (hex) => /^#[0-9a-fA-F]{6}$/.test(hex);
  // Le texte le plus lisible sur un fond de cette luminance (contraste WCAG), comme le programme
  // le choisit : 1,05 est la luminance du blanc plus 0,05.
  function texte_pour(l) {
    return (l + 0.05) / (luminance(FONCE) + 0.05) >= 1.05 / (l + 0.05) ? FONCE : CLAIR;
  }
  function texte_sur(hex) {
    return valide(hex) ? texte_pour(luminance(hex)) : FONCE;
  }
  // Le texte de la carte se lit sur son dégradé : la moyenne des luminances des deux premières
  // couleurs (pas la luminance de leur moyenne).
  function texte_de_carte(c1, c2) {
    return valide(c1) && valide(c2) ? texte_pour((luminance(c1) + luminance(c2)) / 2) : FONCE;
  }

  function champ(bloc, nom) {
    return bloc.querySelector(`[data-palier-champ="${nom}"]`);
  }

  function nombre(texte) {
    const n = Number(texte);
    return Number.isFinite(n) ? n : texte;
  }

  function theme_du_bloc(bloc) {
    return {
      motif: champ(bloc, "motif").value,
      couleurs: [champ(bloc, "c1").value, champ(bloc, "c2").value, champ(bloc, "c3").value],
      reflet: champ(bloc, "reflet").value,
    };
  }

  // Les couleurs, le motif et le reflet du bloc posés sur lui et sur sa carte d'exemple.
  function apercu(bloc) {
    const t = theme_du_bloc(bloc);
    const cibles = [bloc, ...bloc.querySelectorAll(".palier__apercu [data-rarete], .palier__apercu .carte")];
    for (const el of cibles) {
      el.style.setProperty("--c1", t.couleurs[0]);
      el.style.setProperty("--c2", t.couleurs[1]);
      el.style.setProperty("--c3", t.couleurs[2]);
      el.style.setProperty("--badge-fond", t.couleurs[2]);
      el.style.setProperty("--texte", texte_de_carte(t.couleurs[0], t.couleurs[1]));
      el.style.setProperty("--badge-texte", texte_sur(t.couleurs[2]));
      if (el !== bloc) {
        el.setAttribute("data-motif", t.motif);
        el.setAttribute("data-reflet", t.reflet);
      }
    }
    const lettres = champ(bloc, "symbole").value;
    bloc.querySelector("[data-palier-code]").textContent = lettres;
    for (const el of bloc.querySelectorAll(".palier__apercu .carte__badge")) el.textContent = lettres;
    const nom = champ(bloc, "nom").value;
    for (const el of bloc.querySelectorAll(".palier__apercu .carte__rang")) el.textContent = nom;
  }

  function blocs() {
    return [...document.querySelectorAll("article.palier")];
  }
  function rangs() {
    return blocs().filter((b) => !b.classList.contains("palier--perso"));
  }

  // Les parts des probabilités : chaque poids sur leur somme, arrondi au pair.
  function parts() {
    const poids = rangs().map((b) => Math.max(0, Number(champ(b, "poids").value) || 0));
    const total = poids.reduce((a, b) => a + b, 0) || 1;
    rangs().forEach((b, i) => {
      const brut = (poids[i] / total) * 100;
      const bas = Math.floor(brut);
      const ecart = brut - bas;
      const arrondi = ecart > 0.5 || (ecart === 0.5 && bas % 2 === 1) ? bas + 1 : bas;
      b.querySelector("[data-palier-part]").textContent = `${arrondi} %`;
    });
  }

  function retablir(bloc) {
    const depart = JSON.parse(bloc.dataset.defautTheme);
    champ(bloc, "motif").value = depart.motif;
    champ(bloc, "reflet").value = depart.reflet;
    ["c1", "c2", "c3"].forEach((c, i) => (champ(bloc, c).value = depart.couleurs[i]));
    champ(bloc, "symbole").value = bloc.dataset.defautSymbole;
    if (bloc.dataset.defautNom !== undefined) champ(bloc, "nom").value = bloc.dataset.defautNom;
    apercu(bloc);
  }

  // Les valeurs des sept réglages de rang, telles que la route de la configuration les attend.
  function valeurs() {
    const paliers = [];
    const poids = {};
    const themes = {};
    const symboles = {};
    for (const b of rangs()) {
      const code = b.dataset.palier;
      paliers.push([code, nombre(champ(b, "seuil").value), champ(b, "nom").value]);
      poids[code] = nombre(champ(b, "poids").value);
      themes[code] = theme_du_bloc(b);
      symboles[code] = champ(b, "symbole").value;
    }
    const v = { PALIERS: paliers, POIDS: poids, THEMES_PALIERS: themes, SYMBOLES_PALIERS: symboles };
    const perso = document.querySelector("article.palier--perso");
    if (perso) {
      v.PERSO_THEME = theme_du_bloc(perso);
      v.PERSO_SYMBOLE = champ(perso, "symbole").value;
      v.PERSO_NOM = champ(perso, "nom").value;
    }
    return v;
  }

  function brancher() {
    if (!document.querySelector(".paliers")) return;
    for (const bloc of blocs()) {
      bloc.addEventListener("input", (ev) => {
        if (ev.target.dataset.palierChamp === "poids") parts();
        apercu(bloc);
      });
      bloc.addEventListener("change", () => apercu(bloc));
      const bouton = bloc.querySelector("[data-palier-reinit]");
      if (bouton) bouton.addEventListener("click", () => retablir(bloc));
    }
  }

  window.TessilombeRangs = { valeurs, present: () => document.querySelector(".paliers") !== null };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", brancher);
  else brancher();
})();
