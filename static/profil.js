// profil.js : la page de profil. Le titre d'une vitrine s'enregistre quand on quitte son champ (ou
// avec Entrée) ; « Choisir une carte » et « Changer » ouvrent la fenêtre du sélecteur pour cet
// emplacement, « Retirer » le vide. Après chaque changement, le serveur renvoie le HTML de
// l'emplacement et la ligne des comptes, posés tels quels. La fenêtre du sélecteur sert aussi à
// la photo de profil (Tessilombe.selecteur).
(function () {
  "use strict";
  const T = (window.Tessilombe = window.Tessilombe || {});
  const O = T.outils;
  const vitrines = document.getElementById("vitrines");
  const fenetre = document.getElementById("selecteur");
  if (!O || !vitrines || !fenetre) return;
  const $ = (id) => document.getElementById(id);

  // --- Fenêtre du sélecteur ---

  let rappel = null;
  let retour = null;
  const liste = O.choix_de_cartes("selecteur", (carte, bouton) => {
    if (rappel) rappel(carte, bouton);
  });

  function ouvrir_selecteur(titre, options, choisir) {
    rappel = choisir;
    retour = document.activeElement;
    $("selecteur-titre").textContent = titre;
    fenetre.hidden = false;
    liste.charger(options);
    $("selecteur-recherche").focus();
  }

  function fermer_selecteur() {
    if (fenetre.hidden) return;
    fenetre.hidden = true;
    rappel = null;
    if (retour && retour.isConnected) retour.focus();
  }

  $("selecteur-fermer").addEventListener("click", fermer_selecteur);
  fenetre.addEventListener("click", (evenement) => {
    if (evenement.target === fenetre) fermer_selecteur();
  });
  document.addEventListener("keydown", (evenement) => {
    if (evenement.key === "Escape" && !fenetre.hidden) {
      evenement.preventDefault();
      fermer_selecteur();
    }
  });
  T.selecteur = { ouvrir: ouvrir_selecteur, fermer: fermer_selecteur };

  // --- Emplacements ---

  async function placer(vitrine, emplacement, carte_id) {
    try {
      const reponse = await O.poster("/api/profil/carte", { vitrine, emplacement, carte_id });
      for (const [cle, html] of Object.entries(reponse.emplacements || {})) {
        const [v, e] = cle.split("-");
        const ancien = vitrines.querySelector(`[data-vitrine="${v}"][data-emplacement="${e}"]`);
        const nouveau = O.fragment(html).firstElementChild;
        if (ancien && nouveau) {
          ancien.replaceWith(nouveau);
          nouveau.classList.add("vitrine__emplacement--pose");
          const bouton = nouveau.querySelector("button");
          if (bouton) bouton.focus();
        }
      }
      if (typeof reponse.infos === "string") $("infos").textContent = reponse.infos;
      if (T.sons) T.sons.jouer(carte_id === null ? "corbeille" : "ajout");
      return true;
    } catch (erreur) {
      O.notifier(erreur.message, "erreur");
      return false;
    }
  }

  vitrines.addEventListener("click", (evenement) => {
    const bouton = evenement.target.closest(".vitrine__ajouter, .vitrine__changer, .vitrine__retirer");
    if (!bouton) return;
    const zone = bouton.closest(".vitrine__emplacement");
    const vitrine = Number(zone.dataset.vitrine);
    const emplacement = Number(zone.dataset.emplacement);
    if (bouton.classList.contains("vitrine__retirer")) {
      placer(vitrine, emplacement, null);
      return;
    }
    ouvrir_selecteur(`Choisir une carte · vitrine ${vitrine}, emplacement ${emplacement}`, {}, async (carte) => {
      if (await placer(vitrine, emplacement, O.identifiant(carte.id))) fermer_selecteur();
    });
  });

  // --- Titres ---

  async function enregistrer_titre(champ) {
    const vitrine = Number(champ.closest(".vitrine").dataset.vitrine);
    const etat = champ.parentElement.querySelector(".vitrine__etat");
    if (champ.value === champ.dataset.enregistre) return;
    etat.textContent = "Enregistrement…";
    try {
      const reponse = await O.poster("/api/profil/titre", { vitrine, titre: champ.value });
      champ.value = reponse.titre;
      champ.dataset.enregistre = reponse.titre;
      etat.textContent = "Enregistré ✓";
      setTimeout(() => {
        if (etat.textContent === "Enregistré ✓") etat.textContent = "";
      }, 2500);
    } catch (erreur) {
      etat.textContent = erreur.message;
    }
  }

  for (const champ of vitrines.querySelectorAll(".vitrine__titre")) {
    champ.dataset.enregistre = champ.value;
    champ.addEventListener("change", () => enregistrer_titre(champ));
    champ.addEventListener("keydown", (evenement) => {
      if (evenement.key === "Enter") {
        evenement.preventDefault();
        enregistrer_titre(champ);
      }
    });
  }
})();
