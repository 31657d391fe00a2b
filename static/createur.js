// createur.js : le créateur de cartes. Chaque frappe redemande l'aperçu au serveur (la carte telle
// qu'elle sera, dessinée par lui) ; « Lire la page » remplit les champs depuis une page web,
// l'image s'envoie à part et la carte ne garde que son adresse locale. « Ajouter à ma collection »
// fait valider la carte pour de bon ; les refus du serveur s'affichent sous l'aperçu. Une carte
// ajoutée est annoncée (évènement « tessilombe:carte-creee ») aux outils du full-art. « Tout
// effacer » demande d'abord, dans une boîte de la page, quand il y a quelque chose à perdre.
(function () {
  "use strict";
  const T = (window.Tessilombe = window.Tessilombe || {});
  const O = T.outils;
  const formulaire = document.getElementById("createur-formulaire");
  const apercu = document.getElementById("createur-apercu");
  if (!O || !formulaire || !apercu) return;
  const $ = (id) => document.getElementById(id);
  const CHAMPS = {
    titre: "createur-titre",
    sous_titre: "createur-sous-titre",
    description: "createur-description",
    surnom: "createur-surnom",
    source: "createur-source",
  };
  // `version` compte les changements du formulaire ; `version_ajoutee` est celle que la collection
  // a reçue : tant qu'elles sont égales, effacer la carte ne perd rien.
  const etat = { image: null, minuterie: 0, demande: 0, version: 0, version_ajoutee: -1 };

  function donnees() {
    const d = {};
    for (const [cle, id] of Object.entries(CHAMPS)) d[cle] = $(id).value;
    d.theme_rang = $("createur-palier").value;
    d.image = etat.image;
    return d;
  }

  const dire = (texte, genre) => O.dire($("createur-etat"), texte, genre);

  function compter() {
    for (const compte of document.querySelectorAll("[data-compte-pour]")) {
      const champ = $(compte.dataset.comptePour);
      const n = [...champ.value].length;
      compte.textContent = n ? `${n} / ${champ.dataset.max}` : "";
    }
  }

  async function rafraichir() {
    const numero = ++etat.demande;
    try {
      const reponse = await O.poster("/api/createur/apercu", donnees());
      if (numero !== etat.demande) return;
      apercu.replaceChildren(O.fragment(reponse.html));
    } catch (erreur) {
      if (numero === etat.demande) dire(erreur.message, "erreur");
    }
  }

  function plus_tard() {
    etat.version += 1;
    compter();
    clearTimeout(etat.minuterie);
    etat.minuterie = setTimeout(rafraichir, 200);
  }

  function montrer_image(adresse, nom) {
    etat.image = adresse;
    $("createur-image-nom").textContent = adresse ? nom || "Image choisie" : "";
    $("createur-image-retirer").hidden = !adresse;
  }

  async function lire_page() {
    const adresse = $("createur-adresse").value.trim();
    if (!adresse) {
      $("createur-adresse").focus();
      return;
    }
    $("createur-lire").disabled = true;
    dire("Lecture de la page…");
    try {
      const infos = await O.poster("/api/createur/charger", { url: adresse });
      $("createur-titre").value = infos.titre || "";
      $("createur-sous-titre").value = infos.sous_titre || "";
      $("createur-description").value = infos.description || "";
      $("createur-source").value = infos.url || adresse;
      montrer_image(infos.image || null, infos.image ? "Image de la page" : "");
      const avertissements = infos.avertissements || [];
      dire(avertissements.length ? avertissements.join(" ") : "Page lue : vérifie les champs avant d'ajouter la carte.");
      plus_tard();
    } catch (erreur) {
      dire(erreur.message, "erreur");
    } finally {
      $("createur-lire").disabled = false;
    }
  }

  async function envoyer_image(fichier) {
    dire("Envoi de l'image…");
    try {
      const resultat = await O.envoyer("/api/createur/image", fichier);
      montrer_image(resultat.url, fichier.name);
      dire("");
      plus_tard();
    } catch (erreur) {
      dire(erreur.message, "erreur");
    }
  }

  async function ajouter() {
    $("createur-ajouter").disabled = true;
    const version = etat.version;
    try {
      const reponse = await O.poster("/api/createur/valider", donnees());
      dire(reponse.message);
      O.notifier(reponse.message);
      etat.version_ajoutee = version;
      if (T.sons) T.sons.jouer("ajout");
      document.dispatchEvent(new CustomEvent("tessilombe:carte-creee", { detail: { id: reponse.id } }));
    } catch (erreur) {
      const erreurs = (erreur.donnees && erreur.donnees.erreurs) || [];
      dire(erreurs.length ? erreurs.join(" · ") : erreur.message, "erreur");
    } finally {
      $("createur-ajouter").disabled = false;
    }
  }

  // Ce qu'un effacement ferait perdre : un champ écrit, une image, un palier choisi.
  function quelque_chose_a_perdre() {
    if (etat.version_ajoutee === etat.version) return false;
    const champs = [...Object.values(CHAMPS), "createur-adresse"];
    return champs.some((id) => $(id).value.trim() !== "") || Boolean(etat.image) || $("createur-palier").selectedIndex !== 0;
  }

  async function vider() {
    const question = "Effacer la carte en cours ? Ce que tu as écrit et choisi sera perdu.";
    if (quelque_chose_a_perdre() && !(await O.confirmer(question, { titre: "Tout effacer", oui: "Tout effacer", danger: true })))
      return;
    formulaire.reset();
    $("createur-adresse").value = "";
    $("createur-palier").selectedIndex = 0;
    montrer_image(null);
    dire("");
    plus_tard();
  }

  formulaire.addEventListener("input", plus_tard);
  formulaire.addEventListener("submit", (evenement) => evenement.preventDefault());
  $("createur-palier").addEventListener("change", plus_tard);
  $("createur-lire").addEventListener("click", lire_page);
  $("createur-adresse").addEventListener("keydown", (evenement) => {
    if (evenement.key === "Enter") {
      evenement.preventDefault();
      lire_page();
    }
  });
  $("createur-image").addEventListener("change", () => {
    const fichier = $("createur-image").files[0];
    if (fichier) envoyer_image(fichier);
    $("createur-image").value = "";
  });
  $("createur-image-retirer").addEventListener("click", () => {
    montrer_image(null);
    plus_tard();
  });
  $("createur-ajouter").addEventListener("click", ajouter);
  $("createur-vider").addEventListener("click", vider);
  compter();
})();
