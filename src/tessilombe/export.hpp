// Exports des cartes : la page rend une carte elle-même et envoie le résultat, que ce module range
// dans le dossier de son rang sous Export : une image PNG, ou un document à imprimer (PDF, DOCX)
// tiré du recto et du verso en JPEG. Aussi le nom de fichier d'une carte exportée (que la carte
// porte déjà dans la page) et les dossiers de l'utilisateur créés au démarrage.
//
// Aucun état, aucun verrou : deux écritures de fichiers différents ne se croisent jamais, et un
// fichier n'apparaît sous son nom qu'entier (écrit sous « .partiel », puis renommé).
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "tessilombe/carte.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::export_ {

// Le titre tel qu'il peut figurer dans un nom de fichier : blancs, guillemets, apostrophes et
// caractères interdits des noms de fichiers réduits à « _ », 100 points de code au plus,
// « article » quand il ne reste rien.
std::string nettoyer_titre(std::string_view titre);
// Lettres du rang, titre nettoyé et date du tirage (« %d%m%Y%H%M%S », l'heure présente sans date) :
// « L_Tour_Eiffel_13102026130835 ».
std::string nom_fichier(const Carte& art);

inline constexpr std::string_view SIGNATURE_PNG = "\x89PNG\r\n\x1A\n";
inline constexpr std::size_t TAILLE_MAX = 15728640;
inline constexpr std::size_t TAILLE_MAX_DOCUMENT = 41943040;

// Un envoi plus grand que la limite de son export : 413, annoncé ou reçu.
class TropVolumineuse : public Refus {
  public:
    TropVolumineuse() : Refus("image trop volumineuse", 413) {}
};

// Export/<lettres du rang> ; rien n'est créé.
std::filesystem::path dossier_rang(std::string_view code);
// Les dossiers des rangs de l'échelle, puis logo, ico et profil.
void preparer_dossiers();

// Rangent l'export et rendent le chemin écrit ; Refus (400) avec une phrase française, les
// erreurs du système de fichiers passent (std::system_error).
std::filesystem::path enregistrer(std::string_view code, std::string_view fichier,
                                  std::string_view donnees);
// `corps` : la longueur du recto sur 4 octets gros-boutistes, le recto, puis le verso.
std::filesystem::path enregistrer_document(std::string_view format, std::string_view code,
                                           std::string_view fichier, std::string_view corps);

serveur::Reponse api_export(serveur::Echange& echange);           // POST /export
serveur::Reponse api_export_document(serveur::Echange& echange);  // POST /export-document
std::span<const serveur::Route> routes();

}  // namespace tessilombe::export_
