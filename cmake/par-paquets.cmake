# Build d'un coup (TESSILOMBE_UNITE) : les fichiers d'une cible se compilent par paquets de huit,
# les en-têtes et les gabarits communs (JSON, Asio...) une fois par paquet plutôt qu'une fois par
# fichier. Les fichiers ci-dessous se compilent seuls : un de leurs noms internes (espace de noms
# anonyme, alias, surcharge) en rencontrerait un autre du même paquet. Un fichier qui ajoute un
# tel nom s'inscrit ici, ou renomme le sien.
set(SOURCES_SEULES_PROGRAMME
  wikipedia/client_https.cpp
  wikipedia/images_liste.cpp
  wikipedia/images_selecteur.cpp
  wikipedia/parallele.cpp
  base/cartes_images.cpp
  base/reserve.cpp
  base/signatures_stockees.cpp
  commun/secret.cpp
  formulaire/routes.cpp
  formulaire/sections.cpp
  http/serveur.cpp
  p2p_client/valeurs.cpp
  p2p_client/visites.cpp
  paquet/ouverture.cpp
  paquet/stats.cpp
  photo/partage.cpp
  rendu/pied_carte.cpp
  web/lecteur.cpp)

# De même pour les fichiers d'essai, pris sous tests/ (outils/... et mesures/... pour les outils
# communs et les mesures) : les paquets se font dans chaque binaire « essais_<domaine> », dans les
# outils et dans les mesures.
set(SOURCES_SEULES_ESSAIS)

# `cible` se compile par paquets ; les fichiers de la liste `seules`, pris sous `racine`, à part.
# Dans un paquet, chaque fichier est inclus par un autre : GCC y verrait dans une classe dérivée
# d'une classe de l'espace anonyme un défaut d'en-tête (-Wsubobject-linkage), qui ne vaut que
# pour un vrai en-tête.
function(tessilombe_par_paquets cible racine seules)
  set_target_properties(${cible} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  target_compile_options(${cible} PRIVATE -Wno-subobject-linkage)
  set(chemins)
  foreach(fichier ${${seules}})
    list(APPEND chemins ${racine}/${fichier})
  endforeach()
  if(chemins)
    set_source_files_properties(${chemins} TARGET_DIRECTORY ${cible} PROPERTIES
                                SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()
