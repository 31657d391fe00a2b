// Support des en-têtes précompilés que partagent tous les binaires d'essai (tests/CMakeLists.txt) :
// ce fichier n'a rien d'autre à compiler.
