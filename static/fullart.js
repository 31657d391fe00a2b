// fullart.js : les outils du full-art du créateur. On choisit une carte de la collection, un calque
// posé sur son image (dossier zuul), un second par-dessus (dossier gozer) et jusqu'à trois
// effets ; l'aperçu vient du serveur sans rien ranger, « Appliquer » écrit le full-art après
// confirmation dans la boîte de la page : il est définitif, une carte déjà full-art ne change plus.
(function () {
  "use strict";
  const T = (window.Tessilombe = window.Tessilombe || {});
  const O = T.outils;
  const zone = document.getElementById("fullart");
  if (!O || !zone) return;
  const $ = (id) => document.getElementById(id);
  const etat = { carte: null, effets_max: 3, demande: 0 };

  const dire = (texte, genre) => O.dire($("fa-message"), texte, genre);

  function choix() {
    return {
      zuul: $("fa-zuul").value,
      gozer: $("fa-gozer").value,
      effets: [...$("fa-effets").querySelectorAll("input:checked")].map((c) => c.value),
    };
  }

  function vide(c) {
    return !c.zuul && !c.gozer && c.effets.length === 0;
  }

  function bloquer_effets() {
    const cochees = $("fa-effets").querySelectorAll("input:checked").length;
    for (const cas of $("fa-effets").querySelectorAll("input"))
      cas.disabled = !cas.checked && cochees >= etat.effets_max;
  }

  async function apercevoir() {
    const c = choix();
    bloquer_effets();
    const definitive = Boolean(etat.carte && etat.carte.fullart);
    $("fa-appliquer").disabled = !etat.carte || definitive || vide(c);
    if (!etat.carte) return;
    const numero = ++etat.demande;
    try {
      const demande = definitive ? { id: O.identifiant(etat.carte.id), existant: true } : { id: O.identifiant(etat.carte.id), ...c };
      const reponse = await O.poster("/api/fullart/apercu", demande);
      if (numero !== etat.demande) return;
      $("fa-apercu").replaceChildren(O.fragment(reponse.html));
    } catch (erreur) {
      if (numero === etat.demande) dire(erreur.message, "erreur");
    }
  }

  const liste = O.choix_de_cartes("fa", (carte, bouton) => {
    etat.carte = carte;
    for (const autre of $("fa-grille").querySelectorAll(".choix-carte__bouton")) autre.removeAttribute("aria-pressed");
    bouton.setAttribute("aria-pressed", "true");
    dire(carte.fullart ? "Cette carte est déjà full-art : c'est définitif." : `Carte choisie : ${carte.titre}.`);
    apercevoir();
  });

  async function appliquer() {
    if (!etat.carte) return;
    const phrase = `« ${etat.carte.titre} » gardera ce full-art pour toujours : c'est définitif, la carte ne pourra plus changer.`;
    $("fa-confirmation-texte").textContent = phrase;
    if (!(await O.confirmer($("fa-confirmation")))) return;
    $("fa-appliquer").disabled = true;
    try {
      const reponse = await O.poster("/api/fullart/appliquer", { id: O.identifiant(etat.carte.id), ...choix(), confirme: true });
      $("fa-apercu").replaceChildren(O.fragment(reponse.html));
      etat.carte.fullart = true;
      dire("Full-art appliqué : la carte brille maintenant dans ta collection.");
      O.notifier(`Full-art appliqué à « ${etat.carte.titre} ».`);
      if (T.sons) T.sons.jouer("ajout");
      liste.charger();
    } catch (erreur) {
      dire(erreur.message, "erreur");
      $("fa-appliquer").disabled = false;
    }
  }

  function options(select, noms) {
    for (const nom of noms) {
      const option = document.createElement("option");
      option.value = nom;
      option.textContent = nom;
      select.appendChild(option);
    }
  }

  async function charger_listes() {
    try {
      const listes = await O.lire("/api/fullart/listes");
      options($("fa-zuul"), listes.zuul || []);
      options($("fa-gozer"), listes.gozer || []);
      etat.effets_max = listes.effets_max || 3;
      $("fa-effets-max").textContent = String(etat.effets_max);
      for (const effet of listes.effets || []) {
        const libelle = document.createElement("label");
        libelle.className = "fullart-outil__effet";
        const cas = document.createElement("input");
        cas.type = "checkbox";
        cas.value = effet.code;
        libelle.append(cas, document.createTextNode(` ${effet.nom}`));
        $("fa-effets").appendChild(libelle);
      }
      if (!(listes.zuul || []).length && !(listes.gozer || []).length)
        dire("Aucun calque pour l'instant : dépose des images PNG dans les dossiers zuul et gozer du programme.");
    } catch (erreur) {
      dire(erreur.message, "erreur");
    }
  }

  for (const id of ["fa-zuul", "fa-gozer"]) $(id).addEventListener("change", apercevoir);
  $("fa-effets").addEventListener("change", apercevoir);
  $("fa-appliquer").addEventListener("click", appliquer);
  document.addEventListener("tessilombe:carte-creee", () => liste.charger());
  charger_listes();
  liste.charger();
})();
