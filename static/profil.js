// profil.js : comportement de la page, à venir.
(function () {
  "use strict";
})();
