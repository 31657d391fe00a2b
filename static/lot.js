// lot.js : la fenêtre de l'importation de cartes en lot, ouverte depuis la section Système de
// la page Configuration. Elle viendra avec cette page ; les autres pages n'en ont pas l'usage.
(function () {
  "use strict";
})();
