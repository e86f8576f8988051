/*
 * Puts the error of a failed replacement into French words: codes listed here get a sentence of
 * their own, and the rest go to system_reason, which each platform defines.
 */
#include "file_replacement.h"

std::string file_replacement::reason(int error)
{
  // One switch can hold both kinds, since our codes are negative and errno values positive.
  switch (error)
  {
  case foreign_link: return "un lien symbolique du chemin appartient a un autre utilisateur";
  case shared_link: return "un lien symbolique du chemin porte plusieurs noms";
  case immutable_file: return "le fichier est marque immuable ou en ajout seul";
  case not_regular_file: return "le chemin ne mene pas a un fichier ordinaire";
  case read_only_file: return "le fichier est en lecture seule";
  case marked_folder: return "le dossier est marque immuable ou en ajout seul";
  case too_large: return "le fichier depasse 1 Mio et ne peut etre reecrit sur place";
  case damaged_file: return "le fichier a pu etre endommage";
  case stray_name: return "un fichier temporaire n'a pas pu etre retire a cote du fichier";
  // Here the file itself has a second name; shared_link is about a symbolic link on the way.
  case shared_file:
    return "le fichier porte aussi un autre nom, qui peut etre le fichier d'un autre utilisateur : "
           "il n'est pas reecrit sur place";
  case changed_since_read: return "le fichier a ete modifie depuis sa lecture : rien n'a ete ecrit";
  case new_file_aside:
    return "Windows a retire l'ancien fichier sans mettre le nouveau a sa place : les nouveaux "
           "reglages sont a cote, dans le fichier de meme nom suivi d'un point et de huit chiffres";
  default: return system_reason(error);
  }
}
