# Compilation croisée de src/plateforme pour Windows, dans le build des tests : un sous-projet
# mingw-w64 (cmake/windows) reconstruit à chaque build, son échec est celui du build.
include(ExternalProject)

find_program(COMPILATEUR_MINGW x86_64-w64-mingw32-g++-posix)
if(NOT COMPILATEUR_MINGW)
  message(FATAL_ERROR
    "x86_64-w64-mingw32-g++-posix introuvable : lancer scripts/installer-dependances "
    "(ou configurer avec -DTESSILOMBE_WINDOWS=OFF).")
endif()
find_path(DOSSIER_ENTETES_ICU unicode/utf8.h REQUIRED)

ExternalProject_Add(plateforme_windows
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/cmake/windows
  BINARY_DIR ${CMAKE_BINARY_DIR}/windows
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DRACINE=${CMAKE_SOURCE_DIR}
    -DENTETES_ICU=${DOSSIER_ENTETES_ICU}/unicode
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> -j2
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")

# Les essais de la couche plateforme compilés pour Windows (« make windows ») lancés sous Wine ;
# sautés quand le programme Windows n'est pas construit, sauf dans l'intégration continue
# (TESSILOMBE_ESSAIS_EXIGES), où son absence les fait échouer.
add_test(NAME windows_plateforme_sous_wine
  COMMAND bash -c "test -f \"$1\" || { echo \"essais Windows absents : make windows\"; [ -z \"$TESSILOMBE_ESSAIS_EXIGES\" ] || exit 1; exit 77; }; exec bash \"$2\" \"$3\" \"$1\""
          windows ${CMAKE_SOURCE_DIR}/build/windows/essais_plateforme.exe
          ${CMAKE_SOURCE_DIR}/scripts/wine-essais ${CMAKE_BINARY_DIR}/wine)
set_tests_properties(windows_plateforme_sous_wine PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
set_tests_properties(windows_plateforme_sous_wine PROPERTIES PROCESSORS 2 RESOURCE_LOCK prefixe_wine
  LABELS windows)
