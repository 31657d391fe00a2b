// paquet.js : le sachet de la page des paquets ouvre un paquet par le flux NDJSON de l'ouverture.
//
//   repos --clic--> attente (animation) --plan--> charge (décompte) --fin--> sortie (éclat)
//     ^                                                                        |
//     +---- retour <---- « Ajouter à la collection » <---- fenêtre (une à une) +
//
// Une page rouverte pendant une ouverture reprend le décompte par l'état de l'ouverture, puis
// récupère le résultat (avec le jeton de la page). Aucun texte venu d'ailleurs n'entre comme
// HTML : seuls les fragments faits et échappés par le serveur passent par un gabarit.
(function () {
  "use strict";
  const T = (window.Tessilombe = window.Tessilombe || {});
  const O = T.outils;
  const C = T.collection;
  const grille = document.getElementById("grille");
  const bouton_paquet = document.getElementById("paquet");
  if (!O || !C || !grille || !bouton_paquet) return;
  const $ = (id) => document.getElementById(id);
  const attendre = (ms) => new Promise((resoudre) => setTimeout(resoudre, ms));
  const pluriel = (n) => (n > 1 ? "s" : "");
  const { appliquer_etat, appliquer_vide, signaler_cartes } = C;

  function son(cle) {
    if (T.sons) T.sons.jouer(cle);
  }

  function installer_paquet(bouton) {
    let animations = {};
    try {
      animations = JSON.parse(bouton.dataset.animations || "{}");
    } catch (_) {
      animations = {};
    }
    const fenetre_active = bouton.dataset.fenetre === "1" && $("fenetre-paquet");
    // La copie du démarrage s'ouvre depuis le disque, programme arrêté : il n'y a personne à qui
    // demander l'état d'une ouverture ni celui de la réserve.
    const DEPUIS_LE_DISQUE = location.protocol === "file:";
    let en_cours = false;

    function durees() {
      const d = animations[bouton.dataset.animation] || { attente: 0, sortie: 0, retour: 0 };
      const borne = O.mouvement_reduit() ? 150 : Infinity;
      return {
        attente: Math.min(d.attente || 0, borne),
        sortie: Math.min(d.sortie || 0, borne),
        retour: Math.min(d.retour || 0, borne),
      };
    }

    function phase(nom) {
      if (nom) bouton.dataset.phase = nom;
      else delete bouton.dataset.phase;
    }

    async function revenir() {
      const d = durees();
      bouton.style.setProperty("--retour", `${d.retour}ms`);
      phase("retour");
      await attendre(d.retour);
      phase(null);
      bouton.removeAttribute("aria-busy");
      en_cours = false;
      Stock.relire();
    }

    async function echouer(message, donnees) {
      Decompte.arreter();
      if (T.sons) T.sons.arreter("effet");
      O.notifier(message, "erreur");
      // Le sachet ne se bloque que si la zone suit la réserve : elle saura le débloquer.
      if (donnees && donnees.bloque && Stock.actif) Stock.bloquer(donnees);
      await revenir();
    }

    async function ouvrir() {
      if (en_cours) return;
      if (bouton.getAttribute("aria-disabled") === "true") {
        O.notifier(bouton.getAttribute("aria-label") || "Paquet indisponible pour le moment.");
        return;
      }
      en_cours = true;
      bouton.setAttribute("aria-busy", "true");
      const d = durees();
      bouton.style.setProperty("--attente", `${d.attente}ms`);
      phase("attente");
      son("effet");
      const animation = attendre(d.attente);
      let reponse;
      try {
        reponse = await O.requete("/api/paquet/flux", { method: "POST", headers: { "X-Jeton": O.jeton() } });
      } catch (erreur) {
        await echouer(erreur.message);
        return;
      }
      if (!reponse.ok) {
        const donnees = O.refus_en_clair(reponse.status, await reponse.json().catch(() => ({})));
        await animation;
        await echouer(donnees.erreur || `L'ouverture a échoué (${reponse.status}).`, donnees);
        return;
      }
      await animation;
      if (bouton.dataset.phase === "attente") phase("charge");
      const final = await lire_flux(reponse);
      if (!final) {
        // Flux coupé avant la fin : l'ouverture continue côté programme, on la reprend.
        await reprendre();
        return;
      }
      if (final.type === "erreur") {
        await echouer(final.message || "L'ouverture a échoué.");
        return;
      }
      await Decompte.conclure();
      await reveler(final.donnees || {});
    }

    async function vider(lecteur) {
      try {
        while (!(await lecteur.read()).done);
      } catch (_) {
        // Coupé après la dernière ligne : il ne restait rien à lire.
      }
    }

    async function lire_flux(reponse) {
      const lecteur = reponse.body.getReader();
      const decodeur = new TextDecoder();
      let reste = "";
      for (;;) {
        let morceau;
        try {
          morceau = await lecteur.read();
        } catch (_) {
          return null;
        }
        if (morceau.done) return null;
        reste += decodeur.decode(morceau.value, { stream: true });
        let fin;
        while ((fin = reste.indexOf("\n")) >= 0) {
          const ligne = reste.slice(0, fin).trim();
          reste = reste.slice(fin + 1);
          if (!ligne) continue;
          let evenement;
          try {
            evenement = JSON.parse(ligne);
          } catch (_) {
            continue;
          }
          if (evenement.type === "fin" || evenement.type === "erreur") {
            // Le serveur ferme juste après la dernière ligne : on lit le flux jusqu'au bout.
            await vider(lecteur);
            return evenement;
          }
          Decompte.suivre(evenement);
        }
      }
    }

    async function reveler(donnees) {
      Decompte.arreter();
      appliquer_etat(donnees);
      const d = durees();
      if (T.sons) T.sons.arreter("effet");
      bouton.style.setProperty("--sortie", `${d.sortie}ms`);
      phase("sortie");
      son("ouverture");
      await attendre(O.mouvement_reduit() ? d.sortie : Math.max(d.sortie, 700));
      phase("parti");
      if (donnees.godpack && T.godpack) await T.godpack.annoncer();
      const cadres = [...O.fragment(donnees.cartes).querySelectorAll(".carte-cadre")];
      const gardes = fenetre_active ? await Fenetre.montrer(cadres, donnees) : cadres;
      accueillir(gardes);
      if (donnees.avertissement && !fenetre_active) O.notifier(donnees.avertissement);
      await revenir();
    }

    // Une carte se montre quand ses images sont décodées (une image décodée pendant l'animation
    // la ferait attendre), ou au plus tard après DECODAGE_MAX : une image lente viendra ensuite.
    const DECODAGE_MAX = 800;
    function images_pretes(cadre) {
      const images = [...cadre.querySelectorAll("img")];
      for (const image of images) image.loading = "eager";
      const decodees = Promise.all(images.map((image) => image.decode().catch(() => {})));
      return Promise.race([decodees, attendre(DECODAGE_MAX)]);
    }

    // Les animations d'entrée d'un élément qui vient de se montrer, lues à l'image suivante (le
    // style y est déjà calculé : rien n'est forcé).
    async function entree_finie(element) {
      await new Promise(requestAnimationFrame);
      await Promise.all(element.getAnimations().map((animation) => animation.finished.catch(() => {})));
    }

    // Les cartes du paquet entrent en tête de la grille, dans l'ordre du paquet.
    function accueillir(cadres) {
      if (!cadres.length) return;
      const debut = grille.firstChild;
      cadres.forEach((cadre, i) => {
        for (const piece of cadre.querySelectorAll(".fenetre-paquet__retirer, .fenetre-paquet__eclat")) piece.remove();
        cadre.classList.remove("carte-cadre--retiree", "carte-cadre--attente", "carte-cadre--eclat");
        cadre.style.removeProperty("--eclat");
        cadre.classList.add("carte-cadre--entree");
        cadre.style.setProperty("--delai", `${i * 55}ms`);
        grille.insertBefore(cadre, debut);
      });
      appliquer_vide(1);
      son("arrivee");
      signaler_cartes();
    }

    // L'échelle des rangs, du plus rare au plus commun, telle que les pastilles de la page la
    // donnent ; un code qu'elle ne connaît pas passe pour le plus commun.
    function ordre_de_revelation(cadres) {
      const echelle = [...document.querySelectorAll(".pastille[data-rarete]")].map((p) => p.dataset.rarete);
      const rang = (cadre) => {
        const i = echelle.indexOf(cadre.querySelector("article.carte")?.dataset.rarete);
        return i < 0 ? echelle.length : i;
      };
      return [...cadres].sort((a, b) => rang(b) - rang(a));
    }

    // L'éclat de la dernière carte : un halo de la couleur de son rang et le nom du rang.
    function eclat(cadre) {
      const carte = cadre.querySelector("article.carte");
      if (!carte) return;
      cadre.classList.add("carte-cadre--eclat");
      const couleur = getComputedStyle(carte).getPropertyValue("--c3").trim();
      if (couleur) cadre.style.setProperty("--eclat", couleur);
      const nom = carte.querySelector(".carte__rang")?.textContent.trim();
      if (nom) cadre.append(O.element("span", "fenetre-paquet__eclat", nom));
    }

    const Fenetre = {
      montrer(cadres, donnees) {
        const fenetre = $("fenetre-paquet");
        const boite = $("fenetre-paquet-grille");
        const etat = $("fenetre-paquet-etat");
        const ajouter = $("fenetre-paquet-ajouter");
        const titre = $("fenetre-paquet-titre");
        const duree = $("fenetre-paquet-duree");
        boite.replaceChildren();
        const restants = new Set(cadres);
        const nommer = () => {
          const n = restants.size;
          titre.textContent = donnees.godpack ? "GOD PACK !" : `Ton paquet · ${n} carte${pluriel(n)}`;
        };
        nommer();
        if (!donnees.godpack) fenetre.classList.remove("fenetre-paquet--godpack");
        O.dire(etat, donnees.avertissement);
        if (typeof donnees.duree_ouverture === "number") {
          const r = Number(donnees.requetes_ouverture) || 0;
          duree.textContent = `Ouvert en ${O.nombre_fr(donnees.duree_ouverture, 1)} s (${O.compte(r, "requête")} à Wikipédia).`;
          duree.hidden = false;
        } else {
          duree.hidden = true;
        }
        // Toutes les cartes prennent leur place d'un coup, cachées : la grille est mise en page une
        // fois, et chaque carte se montre ensuite sans rien déplacer. Elles se retournent de la
        // plus commune à la plus rare, qui vient la dernière avec l'éclat de son rang.
        const ordre = ordre_de_revelation(cadres);
        for (const cadre of ordre) {
          cadre.classList.add("carte-cadre--attente");
          cadre.prepend(this.croix(cadre, restants, etat, nommer));
        }
        boite.append(...ordre);
        fenetre.hidden = false;
        ajouter.focus();
        // La première carte attend aussi l'entrée de la boîte : pendant celle-ci, la boîte se
        // compose seule.
        const entree = entree_finie($("fenetre-paquet-boite"));
        const pretes = ordre.map((cadre, i) => (i ? images_pretes(cadre) : Promise.all([entree, images_pretes(cadre)])));
        let montrees = 0;
        let fini = false;
        const montrer_suivante = async () => {
          if (fini || montrees >= ordre.length) return;
          await pretes[montrees];
          if (fini) return;
          const cadre = ordre[montrees++];
          if (restants.has(cadre)) {
            if (montrees === ordre.length && ordre.length > 1) eclat(cadre);
            // Sur un petit écran, la carte qui se retourne hors de la vue y est amenée.
            cadre.scrollIntoView({ block: "nearest", behavior: O.mouvement_reduit() ? "auto" : "smooth" });
            cadre.classList.remove("carte-cadre--attente");
            son("carte");
          }
          if (montrees < ordre.length) {
            // Un temps de suspense avant la dernière carte, sauf mouvement réduit.
            const pause = O.mouvement_reduit() ? 0 : montrees === ordre.length - 1 ? 900 : 420;
            setTimeout(montrer_suivante, pause);
          }
        };
        montrer_suivante();
        return new Promise((resoudre) => {
          const terminer = () => {
            fini = true;
            fenetre.hidden = true;
            ajouter.removeEventListener("click", terminer);
            fenetre.removeEventListener("keydown", echap);
            boite.replaceChildren();
            resoudre(cadres.filter((c) => restants.has(c)));
          };
          const echap = (evenement) => {
            if (evenement.key === "Escape") terminer();
          };
          ajouter.addEventListener("click", terminer);
          fenetre.addEventListener("keydown", echap);
        });
      },

      croix(cadre, restants, etat, nommer) {
        const carte = cadre.querySelector("article.carte");
        const croix = document.createElement("button");
        croix.type = "button";
        croix.className = "fenetre-paquet__retirer";
        croix.textContent = "✕";
        const titre = (carte && carte.dataset.titre) || "cette carte";
        croix.setAttribute("aria-label", `Retirer « ${titre} » du paquet`);
        croix.title = "Retirer cette carte (elle est supprimée tout de suite)";
        croix.addEventListener("click", async () => {
          croix.disabled = true;
          try {
            const reponse = await O.poster("/api/paquet/retirer", { ids: [O.identifiant(carte.dataset.id)] });
            restants.delete(cadre);
            nommer();
            cadre.classList.add("carte-cadre--retiree");
            setTimeout(() => cadre.remove(), O.mouvement_reduit() ? 0 : 250);
            appliquer_etat(reponse);
            son("retrait");
            O.dire(
              etat,
              restants.size ? `« ${titre} » a été supprimée.` : "Toutes les cartes du paquet ont été retirées.",
            );
          } catch (erreur) {
            croix.disabled = false;
            O.dire(etat, erreur.message, "erreur");
          }
        });
        return croix;
      },
    };

    // Le décompte promis par l'évènement « plan », allongé par « ralentissement ». Le nombre et
    // la barre suivent l'horloge de la page, image par image, et le nombre ne remonte jamais
    // sans dire pourquoi. Arrivé à zéro avant la fin du travail, il dit « Presque prêt » jusqu'aux
    // cartes, sans nouveau nombre ni compte de requêtes : le flux ne sait pas combien l'ouverture
    // en attend encore (ses étapes comptent des statistiques qu'elle n'attend pas, taisent les
    // suites d'un lot et ignorent combien de lots le hasard demandera), et la barre passe en
    // attente animée. Le paquet arrivé avant zéro, le décompte dit « Prêt ! » : il ne montre plus
    // de secondes quand les cartes sont là. « 0 s » ne se montre jamais : le nombre s'écrit avant
    // que le bloc paraisse, et zéro laisse place aux mots.
    const Decompte = {
      bloc: $("paquet-decompte"),
      debut: 0,
      fin: 0,
      image: 0,
      seconde: -1,
      ralenti: false,
      ralenti_jusqua: 0,

      suivre(evenement) {
        if (evenement.type === "plan" && evenement.promesse) this.demarrer(Number(evenement.duree) || 0, 0);
        if (evenement.type === "ralentissement" && evenement.promesse) {
          // Avant zéro, la pause allonge le décompte et le dit jusqu'à sa fin ; passé zéro, elle
          // se dit en mots le temps qu'elle dure : le nombre ne revient pas.
          if (!this.est_presque()) {
            this.prolonger(Number(evenement.duree) || 0, true);
            this.ralenti_jusqua = this.fin;
          } else {
            this.ralenti_jusqua = performance.now() + (Number(evenement.delai) || 0) * 1000;
          }
          this.ralenti = true;
          this.ecrire();
        }
      },

      demarrer(restant, ecoule) {
        const maintenant = performance.now();
        this.debut = maintenant - ecoule * 1000;
        this.fin = maintenant + restant * 1000;
        this.seconde = -1;
        this.ralenti = false;
        if (!this.bloc) return;
        this.presque(false);
        delete this.bloc.dataset.pret;
        if (this.image) cancelAnimationFrame(this.image);
        this.dessiner();
        this.bloc.hidden = false;
      },

      // Un nouveau temps restant : celui d'une pause demandée par Wikipédia (`explique`), ou celui
      // que l'état de l'ouverture redonne à une page revenue, qui ne fait pas remonter le nombre
      // pour un écart de lecture.
      prolonger(restant, explique) {
        if (!this.fin) return this.demarrer(restant, 0);
        if (this.est_presque()) return;
        const fin = performance.now() + restant * 1000;
        if (explique || fin < this.fin || fin - this.fin > 1500) this.fin = fin;
      },

      est_presque() {
        return Boolean(this.bloc && this.bloc.dataset.presque === "1");
      },

      libelle() {
        if (this.bloc.dataset.pret === "1") return "Prêt !";
        if (this.est_presque()) {
          return this.ralenti ? "Wikipédia demande de patienter" : "Presque prêt";
        }
        return this.ralenti ? "Wikipédia demande de patienter · ouverture dans" : "Ouverture dans";
      },

      ecrire() {
        if (!this.bloc) return;
        if (this.ralenti) this.bloc.dataset.ralenti = "1";
        else delete this.bloc.dataset.ralenti;
        $("paquet-decompte-libelle").textContent = this.libelle();
      },

      presque(oui) {
        if (!this.bloc) return;
        if (oui) this.bloc.dataset.presque = "1";
        else delete this.bloc.dataset.presque;
        this.ecrire();
      },

      dessiner() {
        this.image = 0;
        if (!this.fin || !this.bloc) return;
        const maintenant = performance.now();
        const reste = Math.max(0, this.fin - maintenant);
        const progres = Math.min(1, (maintenant - this.debut) / Math.max(1, this.fin - this.debut));
        // Le nombre ne fait que descendre : un arrondi ne le fait jamais remonter.
        const secondes = Math.ceil(reste / 1000);
        if (secondes > 0 && (this.seconde < 0 || secondes < this.seconde || secondes - this.seconde > 1)) {
          this.seconde = secondes;
          $("paquet-decompte-nombre").textContent = String(secondes);
        }
        if (this.ralenti && maintenant >= this.ralenti_jusqua) {
          this.ralenti = false;
          this.ecrire();
        }
        if (reste === 0 && !this.est_presque()) this.presque(true);
        $("paquet-decompte-progres").style.setProperty("--progres", progres.toFixed(4));
        this.image = requestAnimationFrame(() => this.dessiner());
      },

      // Le paquet est là : un décompte qui montrait encore des secondes remplit sa barre et dit
      // « Prêt ! » un court instant avant l'ouverture, sans nombre.
      async conclure() {
        if (!this.bloc || this.bloc.hidden || !this.fin) return;
        const restait = this.fin - performance.now() > 0;
        if (this.image) cancelAnimationFrame(this.image);
        this.image = 0;
        this.fin = 0;
        this.ralenti = false;
        $("paquet-decompte-progres").style.setProperty("--progres", "1");
        this.presque(false);
        this.bloc.dataset.pret = "1";
        this.ecrire();
        if (restait) await attendre(O.mouvement_reduit() ? 0 : 350);
      },

      arreter() {
        if (this.image) cancelAnimationFrame(this.image);
        this.image = 0;
        this.fin = 0;
        this.ralenti = false;
        if (this.bloc) {
          delete this.bloc.dataset.pret;
          this.presque(false);
          this.bloc.hidden = true;
        }
      },
    };

    // La page revient pendant une ouverture, ou le flux s'est coupé : l'état de l'ouverture
    // donne le temps restant, puis le résultat qui attend cette page.
    async function reprendre() {
      let etat;
      try {
        etat = await O.lire("/api/paquet/etat");
      } catch (_) {
        if (en_cours) await echouer("L'état de l'ouverture est illisible : recharge la page.");
        return;
      }
      if (etat.en_cours) {
        en_cours = true;
        bouton.setAttribute("aria-busy", "true");
        phase("charge");
        // Le flux coupé en route : le décompte déjà promis continue, sans repartir de zéro.
        if (Decompte.fin) Decompte.prolonger(Number(etat.restant) || 0);
        else Decompte.demarrer(Number(etat.restant) || 0, Number(etat.ecoule) || 0);
        while (etat.en_cours) {
          await attendre(1000);
          try {
            etat = await O.lire("/api/paquet/etat");
          } catch (_) {
            continue;
          }
          if (etat.en_cours) Decompte.prolonger(Number(etat.restant) || 0);
        }
      }
      if (!etat.termine && !etat.erreur) {
        Decompte.arreter();
        if (!en_cours) return;
        // La page d'avant a reçu le résultat en partant : les cartes sont rangées quand même.
        O.notifier("Ton paquet s'est ouvert pendant que la page se rechargeait : ses cartes sont dans ta collection.");
        await revenir();
        return;
      }
      let remise;
      try {
        remise = await O.lire("/api/paquet/etat?recuperer=1", { "X-Jeton": O.jeton() });
      } catch (erreur) {
        await echouer(erreur.message);
        return;
      }
      en_cours = true;
      if (remise.donnees) {
        await Decompte.conclure();
        await reveler(remise.donnees);
      }
      else await echouer(etat.erreur || "L'ouverture du paquet a échoué.");
    }

    // Le stock de paquets prêts et l'attente du prochain, quand la réserve règle l'ouverture.
    const Stock = {
      actif: bouton.dataset.bloqueActif === "1",
      attente: $("paquet-attente"),
      restant: 0,
      total: 0,
      minuterie: 0,

      bloquer(statut) {
        bouton.dataset.bloque = statut.bloque ? "1" : "0";
        if (statut.bloque) {
          bouton.setAttribute("aria-disabled", "true");
          bouton.setAttribute(
            "aria-label",
            `Paquet indisponible : prochain paquet dans ${statut.minutes} minutes et ${statut.reste} secondes`,
          );
        } else {
          bouton.removeAttribute("aria-disabled");
          bouton.setAttribute("aria-label", bouton.dataset.libelle || "");
        }
        this.compter(Number(statut.secondes) || 0);
      },

      appliquer(statut) {
        this.bloquer(statut);
        const prets = $("paquet-prets");
        if (prets && typeof statut.prets === "number") {
          const n = statut.prets;
          prets.textContent = ` · ${n} paquet${pluriel(n)} prêt${pluriel(n)} sur ${statut.capacite}`;
        }
        const detail = $("paquet-attente-detail");
        if (detail && typeof statut.raison === "string") detail.textContent = statut.raison;
      },

      async relire() {
        if (!this.actif || DEPUIS_LE_DISQUE) return;
        try {
          this.appliquer(await O.lire("/api/reserve/ouverture"));
        } catch (_) {
          // Le statut reviendra à la prochaine relecture.
        }
      },

      compter(secondes) {
        if (!this.attente) return;
        this.restant = secondes;
        this.total = Math.max(this.total, secondes);
        this.attente.hidden = secondes <= 0;
        this.attente.dataset.secondes = String(secondes);
        this.afficher();
        if (!this.minuterie && secondes > 0) this.minuterie = setInterval(() => this.battre(), 1000);
      },

      afficher() {
        $("paquet-attente-minutes").textContent = String(Math.floor(this.restant / 60));
        $("paquet-attente-secondes").textContent = String(this.restant % 60).padStart(2, "0");
        $("paquet-attente-final").hidden = this.restant > 0;
        const progres = this.total ? 1 - this.restant / this.total : 1;
        $("paquet-attente-progres").style.setProperty("--progres", progres.toFixed(4));
      },

      battre() {
        if (this.restant > 0) this.restant -= 1;
        this.afficher();
        // Toutes les quinze secondes, et à zéro, le serveur remet l'attente à l'heure.
        if (this.restant === 0 || this.restant % 15 === 0) {
          if (this.restant === 0) {
            clearInterval(this.minuterie);
            this.minuterie = 0;
            this.total = 0;
          }
          this.relire();
        }
      },
    };

    bouton.addEventListener("click", ouvrir);
    if (Stock.attente && Stock.actif) Stock.compter(Number(Stock.attente.dataset.secondes) || 0);
    if (!DEPUIS_LE_DISQUE) reprendre();
  }

  installer_paquet(bouton_paquet);
})();
