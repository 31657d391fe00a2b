// cadrage.js : l'éditeur du cadrage de l'illustration d'une carte (zoom et position de l'image,
// enregistrés par la route du cadrage des cartes). Il viendra avec le choix de l'illustration ;
// rien à faire tant que les cartes ne portent pas le bouton qui l'ouvre.
(function () {
  "use strict";
})();
