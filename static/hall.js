// hall.js : la page du Hall des collections. Elle lit son propre état dans le réseau
// (/api/hall/etat) et la liste des collectionneurs connus (/api/hall/liste), puis fait chaque
// action par l'api du Hall : pseudo, interrupteurs du partage, invitation à copier, Tor, ajout
// d'un collectionneur, actualisation du réseau, oubli. Tout ce qui vient d'un autre collectionneur
// (pseudo, titre de collection, phrase d'un pair) entre dans la page comme texte, jamais comme
// balisage : textContent seulement.
(function () {
  "use strict";
  const T = (window.Tessilombe = window.Tessilombe || {});
  const O = T.outils;
  const $ = (id) => document.getElementById(id);
  if (!O || !$("hall-moi")) return;
  const pluriel = (n) => (n > 1 ? "s" : "");
  const nombre = (n) => Number(n || 0).toLocaleString("fr-FR");
  // Tant que le nœud démarre ou que Tor se connecte, l'état est relu de temps en temps.
  const RELECTURE_MS = 4000;

  const etat = { moi: null, page: 1, pages: 1, occupe: false, relecture: null };

  const dire = (id, texte, genre) => O.dire($(id), texte, genre, { cacher_vide: true });

  async function appeler(adresse, corps) {
    return O.poster_statut(adresse, corps === undefined ? {} : corps);
  }

  // --- Mon partage ---

  function texte_noeud(service) {
    if (!service) return "";
    if (!service.pret && service.attente) return service.attente;
    return service.message || "";
  }

  function genre_noeud(service) {
    if (!service) return "inconnu";
    if (service.etat === "erreur" || service.etat === "erreur_tor") return "erreur";
    if (service.etat === "en_ligne") return service.pret ? "en_ligne" : "attente";
    if (service.etat === "arrete") return "arrete";
    return "attente";
  }

  // La pastille dit l'état en deux mots ; la phrase entière (les conseils pour Tor, longs) se lit
  // dessous, dans un bloc à elle.
  const MOTS_NOEUD = {
    en_ligne: "En ligne",
    attente: "En attente",
    erreur: "Injoignable",
    arrete: "Arrêté",
    inconnu: "",
  };

  // Mon nœud est joint par les autres seulement en ligne et prêt : une seule vérité pour la
  // pastille, mon entrée de la liste et son point.
  function joignable(service) {
    return genre_noeud(service) === "en_ligne";
  }

  function afficher_moi(moi) {
    etat.moi = moi;
    const service = moi.service || {};
    const noeud = $("hall-noeud");
    const genre = genre_noeud(service);
    const phrase = texte_noeud(service);
    noeud.textContent = phrase ? MOTS_NOEUD[genre] || "" : "";
    noeud.dataset.etat = genre;
    const detail = $("hall-noeud-detail");
    detail.textContent = phrase;
    detail.dataset.etat = genre;
    detail.hidden = !phrase || genre === "en_ligne";
    maj_ma_ligne();

    if (!moi.disponible) {
      dire(
        "hall-moi-message",
        "Le partage n'est pas possible sur cet ordinateur : il demande la bibliothèque de signature Ed25519 (OpenSSL 1.1.1 ou plus récent).",
        "avertissement",
      );
    } else if (!moi.identite) {
      dire("hall-moi-message", "Choisis un pseudo : ton identité de collectionneur sera créée avec lui.");
    } else {
      dire("hall-moi-message", "");
    }
    $("hall-moi-corps").hidden = false;
    $("hall-repere").textContent = moi.repere || "?";
    $("hall-etiquette").textContent = moi.etiquette || (moi.identite ? "Pas encore de pseudo" : "Pas encore d'identité");
    $("hall-id").textContent = moi.id
      ? `Identifiant ${moi.id} · ${nombre(moi.cartes)} carte${pluriel(moi.cartes)}`
      : `${nombre(moi.cartes)} carte${pluriel(moi.cartes)} dans ta collection`;
    const champ = $("hall-pseudo");
    if (document.activeElement !== champ) champ.value = moi.pseudo || "";
    $("hall-pseudo-supprimer").hidden = !moi.pseudo;
    for (const nom of ["actif", "profil", "collection"]) $(`hall-${nom}`).checked = Boolean(moi[nom]);
    activer_interrupteurs();
    $("hall-badge-p").dataset.etat = moi.profil ? "vert" : "rouge";
    $("hall-badge-c").dataset.etat = moi.collection ? "vert" : "rouge";
    $("hall-badge-p").title = moi.profil ? "Profil visible des autres collectionneurs" : "Profil caché";
    $("hall-badge-c").title = moi.collection ? "Collection visible des autres collectionneurs" : "Collection cachée";
    $("hall-invitation-bloc").hidden = !moi.invitation;
    $("hall-invitation").value = moi.invitation || "";
    dire("hall-avertissement", moi.avertissement || "", "avertissement");
    $("hall-pseudo-enregistrer").disabled = !moi.disponible;
    afficher_tor(moi.tor, service);
    programmer_relecture(moi);
  }

  // Sans la signature, le partage ne s'allume pas ; il peut toujours s'éteindre.
  function activer_interrupteurs() {
    const moi = etat.moi || {};
    for (const nom of ["actif", "profil", "collection"])
      $(`hall-${nom}`).disabled = etat.occupe || (nom === "actif" && !moi.disponible && !moi.actif);
  }

  function programmer_relecture(moi) {
    clearTimeout(etat.relecture);
    const service = moi.service || {};
    const attend = moi.actif && !service.pret && service.etat !== "erreur" && service.etat !== "arrete";
    if (attend) etat.relecture = setTimeout(charger_moi, RELECTURE_MS);
  }

  function adresse_sure(texte, sinon) {
    return typeof texte === "string" && texte.startsWith("https://") ? texte : sinon;
  }

  // L'état de Tor et, tant qu'il manque ou se connecte, l'aide pour l'installer ou le lancer.
  function afficher_tor(tor, service) {
    const bloc = $("hall-tor");
    if (!tor || !tor.requis) {
      bloc.hidden = true;
      return;
    }
    bloc.hidden = false;
    const progression = service && typeof service.bootstrap === "number" ? service.bootstrap : null;
    const connecte = tor.detecte && (progression === null || progression >= 100);
    let texte;
    let genre;
    let aide = "";
    // Les étapes de l'installation ne valent que pour un Tor introuvable.
    let installer = false;
    if (tor.detecte && !connecte) {
      texte = `Tor se connecte à son réseau : ${progression} %.`;
      genre = "attente";
      aide = "La première connexion peut prendre une minute ou deux. Si elle n'avance plus, vérifie ta connexion à Internet.";
    } else if (tor.detecte) {
      texte = `Tor répond (${tor.socks}).`;
      if (tor.navigateur) texte += " C'est celui du navigateur Tor : laisse-le ouvert.";
      if (tor.lance_par_nous) texte += " Lancé par le programme.";
      genre = "en_ligne";
    } else if (tor.lance_par_nous) {
      texte = "Tor démarre…";
      genre = "attente";
      aide = "Tor a été lancé et n'a pas encore ouvert ses ports.";
    } else if (tor.executable) {
      texte = "Tor est installé mais ne tourne pas.";
      genre = "arrete";
      aide = `Programme trouvé : ${tor.executable}. Clique sur « Lancer Tor ».`;
    } else {
      texte = "Tor est introuvable sur cet ordinateur.";
      genre = "erreur";
      aide = "Le partage passe par Tor pour que personne ne connaisse ton adresse. Pour l'installer :";
      installer = true;
    }
    if (tor.erreur) texte += ` Dernière erreur : ${tor.erreur}`;
    const ligne = $("hall-tor-etat");
    ligne.textContent = texte;
    ligne.dataset.etat = genre;
    $("hall-tor-aide").hidden = !aide;
    $("hall-tor-aide-texte").textContent = aide;
    $("hall-tor-etapes").hidden = !installer;
    $("hall-torrc").textContent = tor.torrc || "";
    $("hall-tor-ports").textContent = tor.ports_testes ? `Ports essayés : ${tor.ports_testes}` : "";
    $("hall-tor-navigateur").href = adresse_sure(tor.url_navigateur, "https://www.torproject.org/download/");
    $("hall-tor-bundle").href = adresse_sure(tor.url_expert_bundle, "https://www.torproject.org/download/tor/");
    $("hall-tor-lancer").hidden = tor.detecte;
    $("hall-tor-arreter").hidden = !tor.lance_par_nous;
    $("hall-tor-auto").checked = Boolean(tor.auto);
  }

  async function charger_moi() {
    const r = await appeler("/api/hall/etat");
    if (!r.ok) {
      dire("hall-moi-message", r.donnees.erreur || "État du partage illisible.", "erreur");
      return;
    }
    afficher_moi(r.donnees);
  }

  // Une action qui rend l'état : la page le montre ; un refus garde l'état et dit la phrase.
  async function agir(adresse, corps, { succes } = {}) {
    if (etat.occupe) return null;
    etat.occupe = true;
    activer_interrupteurs();
    document.body.setAttribute("aria-busy", "true");
    try {
      const r = await appeler(adresse, corps);
      if (!r.ok) {
        if (etat.moi) afficher_moi(etat.moi);
        dire("hall-moi-message", r.donnees.erreur || "Action impossible.", "erreur");
        return null;
      }
      if (r.donnees && r.donnees.disponible !== undefined) afficher_moi(r.donnees);
      if (succes) O.notifier(succes);
      return r.donnees;
    } finally {
      etat.occupe = false;
      document.body.removeAttribute("aria-busy");
      activer_interrupteurs();
    }
  }

  $("hall-pseudo-form").addEventListener("submit", async (evenement) => {
    evenement.preventDefault();
    const pseudo = $("hall-pseudo").value;
    const fait = await agir("/api/hall/pseudo", { pseudo }, { succes: "Pseudo enregistré." });
    if (fait) charger_liste();
  });

  $("hall-pseudo-supprimer").addEventListener("click", async () => {
    const fait = await agir("/api/hall/pseudo/supprimer", {}, { succes: "Pseudo retiré." });
    if (fait) charger_liste();
  });

  // Le partage allumé ne se dit réussi que si l'on peut me joindre ; sinon la notice dit quoi
  // faire, dans les mots du panneau de Tor (les détails techniques restent dans le panneau).
  function phrase_partage_active(moi) {
    const service = (moi && moi.service) || {};
    const tor = (moi && moi.tor) || {};
    if (joignable(service)) return ["Partage activé.", ""];
    if (service.etat === "erreur")
      return ["Partage activé, mais ton nœud n'a pas pu démarrer : lis son état sous « Mon partage ».", "avertissement"];
    if (tor.requis && !tor.detecte) {
      if (tor.lance_par_nous) return ["Partage activé : Tor démarre, tu seras joignable dans un instant.", "avertissement"];
      if (tor.executable)
        return ["Partage activé, mais personne ne peut encore te joindre : clique sur « Lancer Tor » ci-dessous.", "avertissement"];
      return ["Partage activé, mais personne ne peut encore te joindre : installe Tor (aide ci-dessous), puis clique sur « Lancer Tor ».", "avertissement"];
    }
    if (service.etat === "erreur_tor")
      return ["Partage activé, mais personne ne peut encore te joindre : lis l'état de ton nœud sous « Mon partage ».", "avertissement"];
    return ["Partage activé : ton nœud rejoint le réseau, il sera joignable dans un instant.", "avertissement"];
  }

  for (const nom of ["actif", "profil", "collection"]) {
    $(`hall-${nom}`).addEventListener("change", async (evenement) => {
      const allume = evenement.target.checked;
      const phrases = {
        actif: allume ? "" : "Partage désactivé.",
        profil: allume ? "Ton profil est visible." : "Ton profil est caché.",
        collection: allume ? "Ta collection est visible." : "Ta collection est cachée.",
      };
      const fait = await agir("/api/hall/partage", { [nom]: allume }, { succes: phrases[nom] });
      if (fait && nom === "actif" && allume) O.notifier(...phrase_partage_active(fait));
    });
  }

  async function copier(texte) {
    try {
      await navigator.clipboard.writeText(texte);
      return true;
    } catch (_) {
      const champ = $("hall-invitation");
      champ.select();
      return document.execCommand && document.execCommand("copy");
    }
  }

  // La copie se dit sous l'invitation, pas dans une notice qui passerait sur la liste.
  let effacer_copie = null;
  $("hall-copier").addEventListener("click", async () => {
    const texte = $("hall-invitation").value;
    if (!texte) return;
    const copiee = await copier(texte);
    O.dire(
      $("hall-copie"),
      copiee ? "Invitation copiée : envoie-la à qui tu veux." : "Copie impossible : sélectionne le texte et copie-le à la main.",
      copiee ? "" : "erreur",
    );
    clearTimeout(effacer_copie);
    effacer_copie = setTimeout(() => O.dire($("hall-copie"), ""), 6000);
  });

  $("hall-reinitialiser").addEventListener("click", async () => {
    const ok = await O.confirmer(
      "Réinitialiser ton identité ? Ton pseudo sera retiré et les autres collectionneurs ne te reconnaîtront plus.",
      { titre: "Repartir de zéro", oui: "Réinitialiser", danger: true },
    );
    if (!ok) return;
    const fait = await agir("/api/hall/identite/reinitialiser", { confirme: true }, { succes: "Nouvelle identité créée." });
    if (fait) charger_liste();
  });

  // --- Tor ---

  async function action_tor(adresse, corps, attente, succes) {
    const bouton = adresse.endsWith("lancer") ? $("hall-tor-lancer") : $("hall-tor-arreter");
    bouton.disabled = true;
    if (attente) O.dire($("hall-tor-etat"), attente);
    try {
      const r = await appeler(adresse, corps);
      if (r.donnees && r.donnees.tor) afficher_tor(r.donnees.tor, etat.moi && etat.moi.service);
      if (!r.ok) {
        O.notifier(r.donnees.erreur || "Tor : action impossible.", "erreur");
        return;
      }
      if (succes) O.notifier(succes);
      await charger_moi();
    } finally {
      bouton.disabled = false;
    }
  }

  $("hall-tor-lancer").addEventListener("click", () =>
    action_tor("/api/hall/tor/lancer", {}, "Lancement de Tor… (jusqu'à 25 secondes)", "Tor est lancé."),
  );
  $("hall-tor-arreter").addEventListener("click", () =>
    action_tor("/api/hall/tor/arreter", {}, "Arrêt de Tor…", "Tor est arrêté."),
  );
  $("hall-tor-auto").addEventListener("change", async (evenement) => {
    const r = await appeler("/api/hall/tor/auto", { auto: evenement.target.checked });
    if (!r.ok) {
      evenement.target.checked = !evenement.target.checked;
      O.notifier(r.donnees.erreur || "Réglage impossible.", "erreur");
      return;
    }
    afficher_tor(r.donnees.tor, etat.moi && etat.moi.service);
  });

  // --- Contacts et réseau ---

  $("hall-contact-form").addEventListener("submit", async (evenement) => {
    evenement.preventDefault();
    const champ = $("hall-contact");
    const invitation = champ.value.trim();
    if (!invitation) return;
    const bouton = $("hall-contact-ajouter");
    bouton.disabled = true;
    dire("hall-contact-message", "Contact du collectionneur…");
    try {
      const r = await appeler("/api/hall/contact", { invitation });
      if (!r.ok) {
        dire("hall-contact-message", r.donnees.erreur || "Ajout impossible.", "erreur");
        $("hall-contact-message").scrollIntoView({ block: "nearest" });
        return;
      }
      const nom = r.donnees.pseudo || "Le collectionneur";
      dire("hall-contact-message", `${nom} a rejoint ta liste (${r.donnees.collection}).`);
      champ.value = "";
      await charger_liste();
    } finally {
      bouton.disabled = false;
    }
  });

  $("hall-actualiser").addEventListener("click", async () => {
    const r = await appeler("/api/hall/actualiser", {});
    if (!r.ok) {
      dire("hall-contact-message", r.donnees.erreur || "Actualisation impossible.", "erreur");
      return;
    }
    dire("hall-contact-message", "Le réseau est interrogé en arrière-plan : la liste se met à jour dans quelques secondes.");
    setTimeout(charger_liste, 3000);
    setTimeout(charger_liste, 12000);
  });

  // --- Liste des collectionneurs ---

  function filtres() {
    return {
      q: $("hall-q").value,
      min_cartes: $("hall-min").value || 0,
      tri: $("hall-tri").value,
      p: $("hall-filtre-p").checked,
      c: $("hall-filtre-c").checked,
      en_ligne: $("hall-filtre-en-ligne").checked,
      page: etat.page,
    };
  }

  const NOMS_PASTILLES = { vert: "visible", gris: "visible, hors ligne", rouge: "caché" };

  function badge(lettre, valeur, quoi) {
    const e = O.element("span", "hall__badge", lettre);
    e.dataset.etat = valeur;
    e.title = `${quoi} : ${NOMS_PASTILLES[valeur] || valeur}`;
    e.setAttribute("aria-label", e.title);
    return e;
  }

  function lien(texte, adresse, classe) {
    const a = O.element("a", classe || "bouton-site", texte);
    a.href = adresse;
    return a;
  }

  function ligne_pair(pair) {
    const li = O.element("li", "hall__pair");
    li.dataset.id = pair.id;
    if (pair.moi) li.classList.add("hall__pair--moi");
    li.append(O.element("span", "hall__avatar", pair.repere));
    const qui = O.element("div", "hall__qui");
    const nom = O.element("p", "hall__pseudo");
    nom.append(O.element("span", "hall__nom", pair.pseudo), O.element("span", "hall__repere", `·${pair.repere}`));
    if (pair.moi) nom.append(O.element("span", "hall__etiquette-moi", "toi"));
    if (pair.conflit) {
      const conflit = O.element("span", "hall__conflit", "pseudo disputé");
      conflit.title = "Un autre collectionneur a revendiqué ce pseudo avant lui.";
      nom.append(conflit);
    }
    qui.append(nom, O.element("p", "hall__collection", pair.collection));
    const detail = O.element("p", "hall__detail");
    const point = O.element("span", "hall__point");
    point.dataset.enLigne = pair.en_ligne ? "1" : "0";
    detail.append(point, ` ${pair.en_ligne ? "En ligne" : "Hors ligne"} · ${nombre(pair.cartes)} carte${pluriel(pair.cartes)}`);
    qui.append(detail);
    li.append(qui);
    const badges = O.element("div", "hall__badges");
    badges.append(badge("P", pair.p, "Profil"), badge("C", pair.c, "Collection"));
    li.append(badges);
    const actions = O.element("div", "hall__pair-actions");
    if (!pair.moi) {
      const id = encodeURIComponent(pair.id);
      actions.append(lien("Profil", `/hall/profil?pair=${id}`), lien("Collection", `/hall/collection?pair=${id}`, "bouton-site bouton-site--principal"));
      const oublier = O.element("button", "bouton-site hall__oublier", "Oublier");
      oublier.type = "button";
      oublier.setAttribute("aria-label", `Oublier ${pair.pseudo}`);
      oublier.addEventListener("click", () => oublier_pair(pair));
      actions.append(oublier);
    }
    li.append(actions);
    return li;
  }

  // Mon entrée de la liste suit mes interrupteurs dès la réponse de l'un d'eux ; elle est toujours
  // en ligne, ses badges verts ou rouges, jamais gris.
  function maj_ma_ligne() {
    const moi = etat.moi;
    const ligne = document.querySelector("#hall-liste .hall__pair--moi");
    if (!moi || !ligne) return;
    const badges = ligne.querySelector(".hall__badges");
    if (badges) {
      const valeur = (visible) => (visible ? "vert" : "rouge");
      badges.replaceChildren(badge("P", valeur(moi.profil), "Profil"), badge("C", valeur(moi.collection), "Collection"));
    }
    const point = ligne.querySelector(".hall__point");
    const detail = point && point.parentElement;
    if (detail) {
      point.dataset.enLigne = "1";
      detail.replaceChildren(point, ` En ligne · ${nombre(moi.cartes)} carte${pluriel(moi.cartes)}`);
    }
  }

  async function oublier_pair(pair) {
    const question = `Oublier ${pair.pseudo} pour de bon ? Il ne reviendra que si tu l'ajoutes avec son invitation.`;
    if (!(await O.confirmer(question, { titre: "Oublier un collectionneur", oui: "Oublier", danger: true }))) return;
    const r = await appeler("/api/hall/oublier", { confirme: true, id: pair.id });
    if (!r.ok) {
      O.notifier(r.donnees.erreur || "Oubli impossible.", "erreur");
      return;
    }
    O.notifier(`${pair.pseudo} est oublié.`);
    charger_liste();
  }

  let demande_liste = 0;
  async function charger_liste() {
    const numero = ++demande_liste;
    const r = await appeler("/api/hall/liste", filtres());
    if (numero !== demande_liste) return;
    if (!r.ok) {
      dire("hall-liste-message", r.donnees.erreur || "Liste illisible.", "erreur");
      return;
    }
    const liste = r.donnees;
    etat.page = liste.page;
    etat.pages = liste.pages;
    $("hall-liste").replaceChildren(...liste.pairs.map(ligne_pair));
    maj_ma_ligne();
    const total = liste.total;
    dire(
      "hall-liste-message",
      total === 0
        ? "Aucun collectionneur pour l'instant : ajoute-en un avec son invitation, ou actualise le réseau."
        : `${nombre(total)} collectionneur${pluriel(total)}`,
    );
    $("hall-pages").hidden = liste.pages <= 1;
    $("hall-page-texte").textContent = `Page ${liste.page} sur ${liste.pages}`;
    $("hall-precedent").disabled = liste.page <= 1;
    $("hall-suivant").disabled = liste.page >= liste.pages;
  }

  let attente_frappe = null;
  function relancer_liste() {
    etat.page = 1;
    clearTimeout(attente_frappe);
    attente_frappe = setTimeout(charger_liste, 250);
  }
  $("hall-filtres").addEventListener("submit", (evenement) => {
    evenement.preventDefault();
    etat.page = 1;
    charger_liste();
  });
  $("hall-q").addEventListener("input", relancer_liste);
  $("hall-min").addEventListener("input", relancer_liste);
  for (const id of ["hall-tri", "hall-filtre-p", "hall-filtre-c", "hall-filtre-en-ligne"])
    $(id).addEventListener("change", relancer_liste);
  $("hall-precedent").addEventListener("click", () => {
    etat.page = Math.max(1, etat.page - 1);
    charger_liste();
  });
  $("hall-suivant").addEventListener("click", () => {
    etat.page = Math.min(etat.pages, etat.page + 1);
    charger_liste();
  });

  charger_moi();
  charger_liste();
})();
